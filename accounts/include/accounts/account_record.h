#pragma once
// One user account as the account module keeps it. The settings' account page
// and the network server read these records through the module's messages
// (the list, or one record by index) and may change them in place.
//
// No password is ever kept here: PasswordHash holds the Argon2id hash string.
// A caller that wants to set a password writes it into NewPassword and hands
// the record to the module (add, or "account edited" after an edit in place);
// the module hashes it and clears the field at once.

#include <cstdint>

enum AccountType : std::int32_t {
    ACCOUNT_TYPE_ADMINISTRATOR = 1,
    ACCOUNT_TYPE_USER = 2,
};

// Names, descriptions and passwords hold at most 39 bytes and a terminator.
constexpr int kAccountTextBytes = 40;
// An Argon2id hash string with its terminator (libsodium's crypto_pwhash_STRBYTES).
constexpr int kAccountHashBytes = 128;

struct AccountRecord {
    std::int32_t Type;  // AccountType
    char Name[kAccountTextBytes];
    char PasswordHash[kAccountHashBytes];  // "" for an account no password opens
    char NewPassword[kAccountTextBytes];   // carries a typed password in; always "" at rest
    char Explain[kAccountTextBytes];       // description shown in the account page
    std::uint32_t Limit;  // Limit to DisplayLimit: copied into the current values at login
    std::uint32_t RecordLimit;
    std::uint32_t NetLimit;
    std::uint32_t DisplayLimit;
    std::uint32_t CameraLimit;    // stored and loaded only
    std::int32_t RemoteViewTime;  // stored and loaded only
};
