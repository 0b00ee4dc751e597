/*
 * Makes and checks Argon2id hash strings through libsodium, at a cost the caller passes in. The
 * functions that hash or verify initialise libsodium themselves, so callers need no set-up order.
 * Stored strings are measured with strnlen against the field size before libsodium sees them, as
 * they may lack a terminator. IsWellFormedHash judges the form alone and needs no password.
 */
#include "accounts/password_hash.h"

#include <sodium.h>

#include <cstring>
#include <string_view>

#include "accounts/account_record.h"

static_assert(kAccountHashBytes == crypto_pwhash_STRBYTES);

PasswordHashCost InteractiveHashCost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

bool InitPasswordHashing() {
    // sodium_init gives 1 when it has already run, so repeated calls count as success.
    return sodium_init() >= 0;
}

bool HashPassword(const char* password, char* out, std::size_t outSize,
                  const PasswordHashCost& cost) {
    if (out == nullptr || outSize < crypto_pwhash_STRBYTES) return false;
    std::memset(out, 0, outSize);
    if (password == nullptr || !InitPasswordHashing()) return false;
    if (crypto_pwhash_str(out, password, std::strlen(password), cost.opsLimit,
                          cost.memLimitBytes) != 0) {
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

bool HashNeedsRehash(const char* hash, const PasswordHashCost& cost) {
    if (hash == nullptr || strnlen(hash, crypto_pwhash_STRBYTES) >= crypto_pwhash_STRBYTES)
        return true;
    // A malformed string gives -1, which counts as needing a new hash, as does 1 for other limits.
    return crypto_pwhash_str_needs_rehash(hash, cost.opsLimit, cost.memLimitBytes) != 0;
}

namespace {

// Takes the prefix off the text; false when the text does not start with it.
bool Take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Takes one or more decimal digits off the text.
bool TakeDigits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    text.remove_prefix(n);
    return n > 0;
}

// Takes exactly `count` characters of unpadded base64 off the text.
bool TakeBase64(std::string_view& text, std::size_t count) {
    if (text.size() < count) return false;
    for (std::size_t n = 0; n < count; ++n) {
        const char c = text[n];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    text.remove_prefix(count);
    return true;
}

// Base64 characters of the salt (16 bytes) and of the hash (32 bytes).
constexpr std::size_t kSaltChars = 22;
// Six bits a character without padding: 128 / 6 rounds up to 22, and 256 / 6 to 43.
constexpr std::size_t kHashChars = 43;

}  // namespace

bool IsWellFormedHash(const char* hash) {
    if (hash == nullptr) return false;
    std::string_view text(hash, strnlen(hash, crypto_pwhash_STRBYTES));
    if (text.size() >= crypto_pwhash_STRBYTES) return false;
    // Each step eats its part from the front, so the order is that of the format, and text.empty()
    // refuses anything left over. The libsodium call comes last: its limits do not matter here,
    // only that it can parse the string (-1 means it cannot).
    return Take(text, "$argon2id$v=19$m=") && TakeDigits(text) && Take(text, ",t=") &&
           TakeDigits(text) && Take(text, ",p=") && TakeDigits(text) && Take(text, "$") &&
           TakeBase64(text, kSaltChars) && Take(text, "$") && TakeBase64(text, kHashChars) &&
           text.empty() &&
           crypto_pwhash_str_needs_rehash(hash, crypto_pwhash_OPSLIMIT_MIN,
                                          crypto_pwhash_MEMLIMIT_MIN) != -1;
}
