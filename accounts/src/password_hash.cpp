#include "password_hash.h"

#include <sodium.h>

#include <cstring>

#include "accounts/account_record.h"

namespace {
static_assert(kAccountHashBytes == crypto_pwhash_STRBYTES);
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimitBytes = crypto_pwhash_MEMLIMIT_INTERACTIVE;
}  // namespace

bool InitPasswordHashing() {
    return sodium_init() >= 0;
}

bool HashPassword(const char* password, char* out, std::size_t outSize) {
    if (out == nullptr || outSize < crypto_pwhash_STRBYTES) return false;
    std::memset(out, 0, outSize);
    if (password == nullptr || !InitPasswordHashing()) return false;
    if (crypto_pwhash_str(out, password, std::strlen(password), kOpsLimit, kMemLimitBytes) != 0) {
        std::memset(out, 0, outSize);
        return false;
    }
    return true;
}

bool VerifyPassword(const char* hash, const char* password) {
    if (hash == nullptr || password == nullptr || hash[0] == '\0') return false;
    if (strnlen(hash, crypto_pwhash_STRBYTES) >= crypto_pwhash_STRBYTES) return false;
    if (!InitPasswordHashing()) return false;
    return crypto_pwhash_str_verify(hash, password, std::strlen(password)) == 0;
}

bool HashNeedsRehash(const char* hash) {
    if (hash == nullptr || strnlen(hash, crypto_pwhash_STRBYTES) >= crypto_pwhash_STRBYTES)
        return true;
    return crypto_pwhash_str_needs_rehash(hash, kOpsLimit, kMemLimitBytes) != 0;
}
