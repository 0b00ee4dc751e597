/*
 * Parses profile text into a map of sections, each a map of keys, and answers lookups from it.
 * Names are lowered both when stored and when looked up, which is what makes matching independent
 * of case; the spelling as written survives only in the section order list. Load empties the
 * reader before it parses, while Parse alone adds to what is already held. GetString and GetInt
 * both go through Find, so a missing section and a missing key give the same fallback.
 */
#include "profile_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

namespace discovery {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F may have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool ProfileFile::Load(const std::filesystem::path& path) {
    m_sections.clear();
    m_order.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    Parse(text.str());
    return true;
}

void ProfileFile::Parse(std::string_view text) {
    Keys* current = nullptr;
    while (!text.empty()) {
        // Either character ends a line, so CR LF yields one extra empty line, which is skipped
        // below.
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // A header without its ']' is ignored, and the keys after it still go to the section
            // before it.
            if (close == std::string_view::npos) continue;
            const std::string_view name = Trim(line.substr(1, close - 1));
            // The pointer kept to a section's keys stays valid while more sections are added,
            // because an unordered_map does not move its elements.
            const auto [entry, added] = m_sections.try_emplace(Lower(name));
            if (added) m_order.emplace_back(name);
            // A repeated section adds nothing: the first one's keys win.
            current = added ? &entry->second : nullptr;
            continue;
        }
        const std::size_t equals = line.find('=');
        // Drops keys that stand before the first section or under a repeated one, and lines with
        // no key name.
        if (current == nullptr || equals == std::string_view::npos || equals == 0) continue;
        std::string_view value = Trim(line.substr(equals + 1));
        // Quotes come off after the trimming, so blanks inside them are kept. The size check keeps
        // a lone quote character as the value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        current->try_emplace(Lower(Trim(line.substr(0, equals))), value.substr(0, kMaxValueChars));
    }
}

// The pointer leads into the map, so it must not be kept across a Load.
const std::string* ProfileFile::Find(std::string_view section, std::string_view key) const {
    const auto keys = m_sections.find(Lower(section));
    if (keys == m_sections.end()) return nullptr;
    const auto value = keys->second.find(Lower(key));
    return value == keys->second.end() ? nullptr : &value->second;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view fallback) const {
    const std::string* value = Find(section, key);
    return std::string(value != nullptr ? std::string_view(*value)
                                        : fallback.substr(0, kMaxValueChars));
}

std::int32_t ProfileFile::GetInt(std::string_view section, std::string_view key,
                                 std::int32_t fallback) const {
    const std::string* value = Find(section, key);
    if (value == nullptr) return fallback;
    std::size_t at = 0;
    const bool negative = at < value->size() && (*value)[at] == '-';
    if (negative || (at < value->size() && (*value)[at] == '+')) ++at;
    // "12abc" reads as 12, but "abc", "-" and an empty value give the fallback.
    if (at >= value->size() || !std::isdigit(static_cast<unsigned char>((*value)[at])))
        return fallback;
    long long number = 0;
    // Capping at every digit keeps long digit runs from overflowing: "3000000000" reads as
    // 2147483647, and with a minus sign as -2147483647.
    for (; at < value->size() && std::isdigit(static_cast<unsigned char>((*value)[at])); ++at)
        number = std::min<long long>(number * 10 + ((*value)[at] - '0'), INT_MAX);
    return static_cast<std::int32_t>(negative ? -number : number);
}

}  // namespace discovery
