#pragma once
// The one rule for a password chosen for an account, wherever it is chosen:
// the first-run dialog, the account page's Add and Edit, and the account
// module itself, which checks every password handed to it again. Only a
// password being set is checked: an account whose stored password is
// shorter, made before the rule, keeps logging in until its password is
// changed.

#include <string_view>

// A password chosen for an account has at least this many characters.
inline constexpr int kMinPasswordChars = 8;

// What the operator is told when a password is too short; "%d" stands for
// kMinPasswordChars. The string tables hold it in every language
// (TXT_ACCOUNT_PASSWORD_SHORT); this is the built-in English one.
inline constexpr const char* kPasswordTooShortText = "The password needs at least %d characters.";

// Characters, not bytes, of UTF-8 text: a character of several bytes counts
// once, as the operator sees it.
inline int PasswordCharacters(std::string_view utf8) {
    int characters = 0;
    for (const char byte : utf8)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
    return characters;
}

// True when the UTF-8 password may be set for an account.
inline bool IsPasswordLongEnough(std::string_view utf8) {
    return PasswordCharacters(utf8) >= kMinPasswordChars;
}
