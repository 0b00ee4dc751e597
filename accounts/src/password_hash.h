#pragma once
// Account passwords are stored only as Argon2id hash strings (libsodium's
// crypto_pwhash_str format, "$argon2id$v=19$m=...,t=...,p=...$salt$hash").
// The cost is libsodium's interactive setting: well under a second per hash.

#include <cstddef>

// False when libsodium cannot be used at all.
bool InitPasswordHashing();
// Writes the hash of the password into out (kAccountHashBytes); false (and
// out empty) when hashing failed, for example for lack of memory.
bool HashPassword(const char* password, char* out, std::size_t outSize);
// True when the hash is a valid hash of the password. An empty or malformed
// hash matches no password.
bool VerifyPassword(const char* hash, const char* password);
// True when the hash was made with other limits than today's and should be
// made again from the password (after a successful login).
bool HashNeedsRehash(const char* hash);
