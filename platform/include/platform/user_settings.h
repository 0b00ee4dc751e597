#pragma once
// Per-user program settings that live outside the installation folder, such
// as the language of the user interface: a small text file of "key = value"
// lines with keys like "Language/ID". Written atomically; lines of other keys
// are kept as they are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UserSettings {
public:
    // "$XDG_CONFIG_HOME/Movara/Movara.conf", or the same below "$HOME/.config"
    // when XDG_CONFIG_HOME is unset or not an absolute path. Empty when
    // neither is known: then nothing can be read or written.
    static std::filesystem::path DefaultFile();

    explicit UserSettings(std::filesystem::path file) : m_file(std::move(file)) {}

    const std::filesystem::path& File() const { return m_file; }

    // The value of the key; nothing when the file or the key is missing.
    std::optional<std::string> Read(std::string_view key) const;
    // The value as a decimal number; nothing when missing or not a number.
    std::optional<std::int32_t> ReadInt(std::string_view key) const;

    // Sets the key, creating the folder (0700) and the file (0600) when
    // missing. Refuses (false, nothing written) an empty key, a key holding
    // "=" or blanks at its ends, and any CR, LF or NUL in key or value.
    bool Write(std::string_view key, std::string_view value);
    bool WriteInt(std::string_view key, std::int32_t value);

private:
    std::filesystem::path m_file;
};

}  // namespace platform
