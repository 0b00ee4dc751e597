/*
 * Fills fixed-size text fields without splitting a UTF-8 character, and zeroes secret buffers
 * through libsodium.
 */
#include "account_text.h"

#include <sodium.h>

#include <cstring>

void CopyAccountText(char* field, std::size_t size, std::string_view text) {
    if (field == nullptr || size == 0) return;
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    // Step back over continuation bytes so that no character is split.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field, text.data(), length);
    // Zeroes the whole tail, not just one terminator, so bytes of a longer earlier text do not
    // stay behind.
    std::memset(field + length, 0, size - length);
}

void WipeSecret(void* buffer, std::size_t size) {
    if (buffer != nullptr) sodium_memzero(buffer, size);
}
