#pragma once
// A reader of "[section]" / "key=value" profile files as the camera makers'
// detail files are written: section and key names match whatever their case,
// values lose their surrounding blanks (and one pair of surrounding quotes),
// a missing value reads as the default, and no value is longer than 255
// characters. Commas stay part of the value ("1,0,1" is one text). Of equal
// names, the first section and the first key in it win.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace discovery {

class ProfileFile {
public:
    static constexpr std::size_t kMaxValueChars = 255;

    // False when the file cannot be read; it then reads as empty.
    bool Load(const std::filesystem::path& path);
    void Parse(std::string_view text);

    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view fallback = "") const;
    // The leading decimal number of the value (an optional sign, then
    // digits), or the fallback when the value has none.
    std::int32_t GetInt(std::string_view section, std::string_view key,
                        std::int32_t fallback) const;
    // Names of the sections, in the file's order, as written.
    const std::vector<std::string>& Sections() const { return m_order; }

private:
    using Keys = std::unordered_map<std::string, std::string>;
    const std::string* Find(std::string_view section, std::string_view key) const;

    std::unordered_map<std::string, Keys> m_sections;  // by lower-case name
    std::vector<std::string> m_order;
};

}  // namespace discovery
