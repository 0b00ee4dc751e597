#pragma once
// Reading the string-table files.
//
// A string-table file is a text file of "[section]" lines and "key = value"
// lines like every settings file of the system, with one difference: a key
// line is split at its LAST "=", so the key is the text before the last "="
// (blanks removed) and the value the text after it (leading blanks removed).
// Lines end at CR or LF; empty lines and lines starting with ";" carry
// nothing. The first section of a name and, in it, the first line of a key
// win.
//
// A line longer than the format allows (2047 bytes) and a line that is not
// valid UTF-8 (or holds a NUL) are reported on standard error and skipped;
// they never stop the rest of the file from loading.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lexicon {

constexpr std::size_t kMaxLineBytes = 2047;
constexpr std::size_t kMaxSectionNameBytes = 255;

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) and hold no NUL.
bool IsValidUtf8(std::string_view text);

// The longest prefix of at most maxBytes bytes that does not end inside a
// UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// A number as the file states it: optional sign and decimal digits, anything
// after them ignored, no digits reading 0. Saturates far beyond 32 bits, so
// callers can tell an out-of-range number.
std::int64_t ParseDecimal(std::string_view text);
// A hexadecimal number with or without a leading "0x"; saturates likewise.
std::int64_t ParseHex(std::string_view text);

// One line of standard error, prefixed with the module's name.
void Report(const std::string& text);

class LanguageFileReader {
public:
    // Reads the file. False (and nothing read) when it cannot be opened.
    bool Read(const std::string& path);

    // The value of the key in the first section of that name; "" when either is missing.
    const std::string& Get(const std::string& section, const std::string& key) const;
    // Number of distinct section names in the file.
    std::size_t SectionCount() const { return m_sections.size(); }

private:
    void TakeLine(std::string_view line);

    using KeyMap = std::unordered_map<std::string, std::string>;
    std::unordered_map<std::string, KeyMap> m_sections;
    KeyMap* m_current = nullptr;  // null outside a section, or in a repeated one
};

}  // namespace lexicon
