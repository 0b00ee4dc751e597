#pragma once
// Small text helpers of the stream client: base64, MD5 in hex, case-blind
// comparison and the check that keeps outside text out of request headers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace streampull {

std::string Base64Encode(std::string_view bytes);
// Decodes standard base64. A missing "=" padding is accepted; any other
// character, or "=" before the last group, fails (false, out cleared).
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>* out);

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);
// Random bytes from the kernel as lower-case hexadecimal digits.
std::string RandomHex(int byteCount);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view text, std::string_view part);

// True when the text can go into a request line or header: no control
// characters (CR, LF, NUL and the rest below 0x20, and DEL).
bool IsHeaderSafe(std::string_view text);

// Splits "host[:port]" (user information before an '@' dropped). port stays
// as given when the text names none; false for an empty host, a bracketed
// address or a port that is not 1-65535.
bool SplitHostPort(std::string_view authority, std::string* host, int* port);

}  // namespace streampull
