#pragma once
// Small helpers for the fixed text fields of an account and for secrets.

#include <cstddef>
#include <string_view>

// Copies text into a fixed field of `size` bytes: at most size - 1 bytes, cut
// at a UTF-8 character boundary, always terminated.
void CopyAccountText(char* field, std::size_t size, std::string_view text);

template <std::size_t N>
void CopyAccountText(char (&field)[N], std::string_view text) {
    CopyAccountText(field, N, text);
}

// Overwrites a buffer that held a password, so that it does not linger.
void WipeSecret(void* buffer, std::size_t size);
