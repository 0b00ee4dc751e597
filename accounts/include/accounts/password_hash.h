#pragma once
// Account passwords are stored only as Argon2id hash strings (libsodium's
// crypto_pwhash_str format, "$argon2id$v=19$m=...,t=...,p=...$salt$hash").

#include <cstddef>

// The cost of one hash: libsodium's operations limit and memory limit.
struct PasswordHashCost {
    unsigned long long opsLimit;
    std::size_t memLimitBytes;
};

// libsodium's interactive setting, the cost of every hash the recorder makes:
// well under a second per hash.
PasswordHashCost InteractiveHashCost();

// False when libsodium cannot be used at all.
bool InitPasswordHashing();
// Writes the hash of the password at the given cost into out
// (kAccountHashBytes); false (and out empty) when hashing failed, for example
// for lack of memory.
bool HashPassword(const char* password, char* out, std::size_t outSize,
                  const PasswordHashCost& cost);
// True when the hash is a valid hash of the password. An empty or malformed
// hash matches no password.
bool VerifyPassword(const char* hash, const char* password);
// True when the text has the shape of a hash this module makes: an Argon2id
// string with its parameters, a 16-byte salt and a 32-byte hash.
bool IsWellFormedHash(const char* hash);
// True when the hash was made at another cost than the given one and should
// be made again from the password (after a successful login).
bool HashNeedsRehash(const char* hash, const PasswordHashCost& cost);
