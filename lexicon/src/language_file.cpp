/*
 * Turns the bytes of a string-table file into a two-level map, section name to key to value, and
 * supplies the number and UTF-8 helpers used around it. Read splits the bytes into lines and hands
 * the acceptable ones to TakeLine, which opens a section or stores a key. The current section is a
 * pointer carried from line to line, so a key's meaning depends on the lines before it. Get
 * answers from the finished map and changes nothing.
 */
#include "lexicon/language_file.h"

#include <cstdio>

#include "platform/atomic_file.h"

namespace lexicon {

namespace {

// Far beyond any 32-bit value, small enough never to overflow while parsing.
constexpr std::int64_t kSaturation = std::int64_t{1} << 40;

// The -1 for any other character is what ends the digit loop in ParseHex.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead == 0) return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t lowest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, lowest = 0x10000;
        } else {
            return false;
        }
        // A character cut off by the end of the text fails here, before its missing bytes could be
        // read.
        if (size - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code for each length rejects overlong forms: C0 80 decodes to 0, below
        // 0x80. ED A0 80 decodes to 0xD800, a surrogate, and fails too.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte left out; if it continues a character, that whole character must
    // go. With the bytes 61 C3 A9 and a limit of 2, end moves from 2 to 1 and only 61 remains.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::int64_t ParseDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Once the number reaches 2^40, further digits are passed over without being added. The last
    // step starts below 2^40, so the result stays below about 1.1e13 and fits 64 bits.
    std::int64_t number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (number < kSaturation) number = number * 10 + (text[i] - '0');
    return negative ? -number : number;
}

std::int64_t ParseHex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    std::int64_t number = 0;
    for (std::size_t i = 0; i < text.size() && HexDigit(text[i]) >= 0; ++i)
        if (number < kSaturation) number = number * 16 + HexDigit(text[i]);
    return number;
}

void Report(const std::string& text) {
    std::fprintf(stderr, "LZ_Lexicon: %s\n", text.c_str());
}

bool LanguageFileReader::Read(const std::string& path) {
    m_sections.clear();
    m_current = nullptr;
    // Read whole and at once: a FIFO or a huge file in the folder is refused,
    // never waited on.
    const platform::FileRead read = platform::ReadSmallFile(path);
    if (read.Refused()) Report(path + ": not read, " + read.reason);
    if (!read.Read()) return false;

    // Lines are collected up to the format's limit; a longer line is only
    // counted to its end and then dropped.
    std::string line;
    // A line of exactly 2047 bytes is kept; one more byte sets this flag.
    bool tooLong = false;
    bool lastWasCr = false;
    long lineNumber = 1;
    const auto endLine = [&] {
        // Length is tested first, so an overlong line gets one report even if its kept part ends
        // inside a character.
        if (tooLong) {
            Report(path + " line " + std::to_string(lineNumber) + ": longer than " +
                   std::to_string(kMaxLineBytes) + " bytes, skipped");
        } else if (!IsValidUtf8(line)) {
            Report(path + " line " + std::to_string(lineNumber) + ": not valid UTF-8, skipped");
        } else if (!line.empty()) {
            TakeLine(line);
        }
        line.clear();
        tooLong = false;
        ++lineNumber;
    };

    for (const char c : read.bytes) {
        // The CR has already ended the line, so the LF is swallowed; otherwise each CR LF would
        // count as two lines and the reported line numbers would be wrong.
        if (c == '\n' && lastWasCr) {
            lastWasCr = false;  // CR LF ends one line
        } else if (c == '\r' || c == '\n') {
            lastWasCr = c == '\r';
            endLine();
        } else {
            lastWasCr = false;
            if (line.size() < kMaxLineBytes)
                line.push_back(c);
            else
                tooLong = true;
        }
    }
    // Handles a last line that has no line end.
    if (!line.empty() || tooLong) endLine();
    return true;
}

void LanguageFileReader::TakeLine(std::string_view line) {
    if (line.front() == ';') return;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        const std::string name(line.substr(1, std::min(line.size() - 2, kMaxSectionNameBytes)));
        // Names are compared after the cut to 255 bytes. The pointer kept in m_current stays valid
        // as sections are added, because an unordered_map does not move its elements when it
        // grows.
        const auto [where, added] = m_sections.try_emplace(name);
        m_current = added ? &where->second : nullptr;  // a repeated section is not read
        return;
    }
    // "a=b=c" gives the key "a=b" and the value "c". A line starting with its only "=" is dropped,
    // as is a key outside a section being read.
    const std::size_t equals = line.rfind('=');
    if (equals == std::string_view::npos || equals == 0 || m_current == nullptr) return;
    std::string key;
    for (const char c : line.substr(0, equals))
        if (c != ' ') key.push_back(c);
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    m_current->try_emplace(std::move(key), value);
}

// The reference points into the map or to the shared empty string, so a found value lasts only
// until the next Read or the end of the reader.
const std::string& LanguageFileReader::Get(const std::string& section,
                                           const std::string& key) const {
    static const std::string kEmpty;
    const auto where = m_sections.find(section);
    if (where == m_sections.end()) return kEmpty;
    const auto found = where->second.find(key);
    return found == where->second.end() ? kEmpty : found->second;
}

}  // namespace lexicon
