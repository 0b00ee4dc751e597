#pragma once
// Protection of stored secrets (camera, FTP and mail passwords in the settings
// file) with a key that belongs to this installation.
//
// A protected value is text: kPrefix followed by the base64 of a random
// nonce and the authenticated ciphertext, so it fits any "key = value" line
// and is told apart from a plain value by its prefix. The 32-byte key lives
// in its own file of mode 0600, made with a fresh random key the first time a
// value is protected. Anyone who can read the key file can read the secrets:
// keep it beside the settings, in a folder only this user can write.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class SecretBox {
public:
    static constexpr std::string_view kPrefix = "enc1:";
    static constexpr std::size_t kKeyBytes = 32;

    explicit SecretBox(std::filesystem::path keyFile);
    ~SecretBox();
    SecretBox(const SecretBox&) = delete;
    SecretBox& operator=(const SecretBox&) = delete;

    // True when the text is in the protected form (starts with kPrefix).
    static bool IsProtected(std::string_view text);

    // The protected form of plain. False when the key file can be neither
    // read nor created.
    bool Protect(std::string_view plain, std::string* protectedText);

    // The plain text of a protected value. False (plain emptied) when the
    // value is not in the protected form, is damaged, was made with another
    // key, or when there is no readable key file; never creates the key.
    bool Unprotect(std::string_view protectedText, std::string* plain);

    const std::filesystem::path& KeyFile() const { return m_keyFile; }

private:
    bool LoadKey();
    bool CreateKey();

    std::filesystem::path m_keyFile;
    unsigned char m_key[kKeyBytes] = {};
    bool m_haveKey = false;
};

}  // namespace platform
