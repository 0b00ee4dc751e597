#pragma once
// Texts in the fixed char fields of the shared records.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

// The text of a fixed field, which need not be terminated.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Copies text into a fixed field: cut to fit, always terminated, the rest of
// the field zeroed. A cut through a UTF-8 character moves before that
// character; text in another encoding is cut at the byte.
template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    std::size_t length = std::min(text.size(), N - 1);
    if (length < text.size()) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        std::size_t start = length;
        // A UTF-8 character has at most three continuation bytes after its lead byte.
        while (start > 0 && length - start < 3 && (byte(start) & 0xC0) == 0x80) --start;
        if (start < length && byte(start) >= 0xC0) length = start;
    }
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}
