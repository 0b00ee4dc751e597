/*
 * Keeps settings as "key = value" lines in a text file. Both reading and writing go through the
 * whole file, with nothing cached between calls, and take the first line whose key matches. Write
 * keeps all other lines in their order and replaces the file in one step. A file that exists but
 * was refused reads as having no settings, and Write then fails instead of overwriting it.
 */
#include "platform/user_settings.h"

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t";

// Returns a view into text, so the text must outlive it. Inner blanks stay: " a b " gives "a b".
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool HasLineBreakOrNul(std::string_view text) {
    // The length of 3 is needed: without it the view would end at the NUL and not search for it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The lines of the file; none when it is missing. Nothing at all when it is
// there but cannot be read (a link, a FIFO, a folder, too large): it is then
// neither read nor written over.
std::optional<std::vector<std::string>> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    if (file.empty()) return lines;
    const FileRead read = ReadSmallFile(file);
    if (read.Refused()) return std::nullopt;
    std::istringstream in(read.bytes);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of a CRLF file; Write then saves every line with a plain line
        // feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The key of a "key = value" line, or empty for any other line.
std::string_view KeyOf(std::string_view line) {
    // The first equals sign divides the line: "a = b=c" has key "a" and value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    return Trim(line.substr(0, equals));
}

}  // namespace

std::filesystem::path UserSettings::DefaultFile() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored in favour of HOME. With neither usable the result is empty, and
    // Write refuses an empty path.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        base = std::filesystem::path(home) / ".config";
    }
    return base / "Movara" / "Movara.conf";
}

std::optional<std::string> UserSettings::Read(std::string_view key) const {
    if (key.empty()) return std::nullopt;
    for (const std::string& line : ReadLines(m_file).value_or(std::vector<std::string>{})) {
        if (KeyOf(line) != key) continue;
        const std::string_view value = Trim(std::string_view(line).substr(line.find('=') + 1));
        // A key with nothing after the equals sign gives an empty string, unlike a missing key.
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::int32_t> UserSettings::ReadInt(std::string_view key) const {
    const std::optional<std::string> text = Read(key);
    if (!text || text->empty()) return std::nullopt;
    std::int32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // The whole value must be a number: "-5" passes, while "12x", "+5" and "3000000000" (beyond 32
    // bits) do not.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool UserSettings::Write(std::string_view key, std::string_view value) {
    // KeyOf trims keys, so one with outer blanks could never be found again.
    if (m_file.empty() || key.empty() || Trim(key) != key) return false;
    // Key "a=b" would read back as "a", and a line break would start a second setting.
    if (key.find('=') != std::string_view::npos || HasLineBreakOrNul(key)) return false;
    if (HasLineBreakOrNul(value)) return false;

    std::error_code ec;
    const std::filesystem::path folder = m_file.parent_path();
    // Only a folder created here gets its permissions narrowed; an existing one keeps its own.
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return false;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }

    // Blanks at the ends of value are stored but trimmed by Read.
    const std::string newLine = std::string(key) + " = " + std::string(value);
    std::optional<std::vector<std::string>> read = ReadLines(m_file);
    if (!read) return false;
    std::vector<std::string>& lines = *read;
    bool replaced = false;
    for (std::string& line : lines) {
        if (KeyOf(line) != key) continue;
        line = newLine;
        replaced = true;
        // Later duplicates stay, but Read never reaches them.
        break;
    }
    if (!replaced) lines.push_back(newLine);

    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\n";
    return ReplaceFileAtomically(m_file, bytes, 0600);
}

bool UserSettings::WriteInt(std::string_view key, std::int32_t value) {
    return Write(key, std::to_string(value));
}

}  // namespace platform
