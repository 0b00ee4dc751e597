/*
 * Turns bytes into text and back, and checks or splits text meant for requests. The base64 encoder
 * looks six-bit groups up in one alphabet, and the decoder maps characters back by ranges that
 * must agree with it. The digest and random helpers share one hexadecimal writer. No state is kept
 * between calls.
 */
#include "text_util.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cctype>

namespace streampull {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The offsets follow the order of kAlphabet: 'a' gives 26, '0' gives 52. '=' gives -1, so padding
// left inside the text makes Base64Decode fail.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep a byte of 0x80 or more from spreading its sign over the other bytes'
        // bits.
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                                std::uint8_t(bytes[i + 2]);
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two characters, the last four bits being zero: 'M' (0x4D) gives 19 and
        // 16, so "TQ==".
        const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>* out) {
    out->clear();
    std::size_t end = text.size();
    int padding = 0;
    // At most two '=' are taken off; a third stays in the range and fails as a character.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    if (padding > 0 && text.size() % 4 != 0) return false;
    // A single character over holds six bits, too few for a byte.
    if (end % 4 == 1) return false;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int v = Base64Value(text[i]);
        if (v < 0) {
            out->clear();
            return false;
        }
        bits = (bits << 6) | std::uint32_t(v);
        bitCount += 6;
        // Leftover bits are dropped: "TWE" brings 18 bits, gives 0x4D and 0x61 and leaves two. The
        // cast cuts off bits already written.
        if (bitCount >= 8) {
            bitCount -= 8;
            out->push_back(std::uint8_t(bits >> bitCount));
        }
    }
    return true;
}

std::string Md5Hex(std::string_view bytes) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return Hex(digest, size);
}

std::string RandomHex(int byteCount) {
    std::vector<std::uint8_t> bytes(std::size_t(byteCount), 0);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return Hex(bytes.data(), bytes.size());
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// An empty part is found in every text, even an empty one.
bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

bool IsHeaderSafe(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative and UTF-8 text would
        // be refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool SplitHostPort(std::string_view authority, std::string* host, int* port) {
    // The last '@' counts, so a password may hold one, and its colons are gone before the port is
    // looked for.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        // Five digits at most keep stoi within int. A bare IPv6 address fails here too: "::1"
        // leaves ":1" after its first colon.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const int value = std::stoi(std::string(digits));
        if (value < 1 || value > 65535) return false;
        *port = value;
        authority = authority.substr(0, colon);
    }
    if (authority.empty() || authority.find('[') != std::string_view::npos) return false;
    *host = std::string(authority);
    return true;
}

}  // namespace streampull
