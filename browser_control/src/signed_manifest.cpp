/*
 * Turns three kinds of text into checked values: a public key, a signature over a message, and a
 * manifest's list of files. Lines cuts a text into views that point into it, and Base64 and Hex
 * decode the fields, refusing input they cannot use whole. VerifySignature and ParseManifest do
 * not call each other, so a caller has to verify the manifest's bytes before it relies on the
 * parsed entries.
 */
#include "signed_manifest.h"

#include <sodium.h>

#include <charconv>
#include <cstring>
#include <set>

#include "safe_zip.h"
#include "scoped_fd.h"

namespace browser {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm bytes, the eight-byte key id, then the key or the signature: 42 and 74 bytes.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;

// A closing newline adds no empty last line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::vector<std::uint8_t>> Base64(std::string_view text) {
    // No text (a file of comments only): no bytes, and no null pointer for
    // the decoder.
    if (text.empty()) return std::vector<std::uint8_t>{};
    // Decoded Base64 is shorter than its text, so this is room enough.
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    // With no end pointer to report to, the decoder fails on trailing text instead of stopping
    // quietly before it.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

bool Hex(std::string_view text, std::array<std::uint8_t, 32>& out) {
    if (text.size() != 64) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned value = 0;
        // Both digits must be used: "4g" stops after the 4 and is refused, as are signs and a "0x"
        // prefix.
        const auto [end, ec] =
            std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
        if (ec != std::errc() || end != text.data() + 2 * i + 2) return false;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view text) {
    if (sodium_init() < 0) return std::nullopt;
    std::string_view keyLine;
    for (const std::string_view line : Lines(text)) {
        if (line.empty() || line.substr(0, kUntrusted.size()) == kUntrusted) continue;
        if (!keyLine.empty()) return std::nullopt;  // one key only
        keyLine = line;
    }
    // When there was no key line this decodes to zero bytes, which the size test refuses.
    const auto bytes = Base64(keyLine);
    if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

bool VerifySignature(const PublicKey& key, std::string_view message, std::string_view signatureFile,
                     std::string* error) {
    if (sodium_init() < 0) return Fail(error, "no signature library");
    // lines[1] holds the signature of the message, lines[3] the one that covers that signature and
    // the comment in lines[2].
    const auto lines = Lines(signatureFile);
    if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return Fail(error, "not a signature file");
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty()) return Fail(error, "not a signature file");
    const auto signature = Base64(lines[1]);
    const auto global = Base64(lines[3]);
    if (!signature || signature->size() != kSignatureBytes || !global ||
        global->size() != crypto_sign_BYTES)
        return Fail(error, "not a signature file");
    // Only the prehashed form: the algorithm bytes are not themselves signed.
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D')
        return Fail(error, "signature is not of the prehashed kind");
    // Gives a clearer reason early; a matching id proves nothing by itself, since the checks with
    // key.key below decide.
    if (std::memcmp(signature->data() + 2, key.keyId.data(), key.keyId.size()) != 0)
        return Fail(error, "signed by another key");
    const std::uint8_t* ed25519 = signature->data() + 10;

    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    if (crypto_sign_verify_detached(ed25519, digest, sizeof digest, key.key.data()) != 0)
        return Fail(error, "signature does not match");

    // The second signature covers the 64 signature bytes followed by the comment without its
    // prefix, so a comment taken from another signature fails.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    std::vector<std::uint8_t> signedComment(ed25519, ed25519 + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(),
                                    key.key.data()) != 0)
        return Fail(error, "trusted comment does not match");
    return true;
}

std::optional<std::vector<ManifestEntry>> ParseManifest(std::string_view text,
                                                        std::size_t maxEntries,
                                                        std::string* error) {
    std::vector<ManifestEntry> entries;
    std::set<std::string> seen;
    for (const std::string_view line : Lines(text)) {
        if (line.empty()) continue;
        // Only the first two spaces separate fields, so a path may hold spaces: "<hash> 12 my
        // file.txt" names "my file.txt" with 12 bytes.
        const std::size_t first = line.find(' ');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos) {
            Fail(error, "malformed manifest line");
            return std::nullopt;
        }
        ManifestEntry entry;
        const std::string_view size = line.substr(first + 1, second - first - 1);
        const auto [end, ec] =
            std::from_chars(size.data(), size.data() + size.size(), entry.sizeBytes);
        entry.path = std::string(line.substr(second + 1));
        // ec also catches a size too big for 64 bits, and the end test catches "12x". A path
        // ending in "/" is refused, because the manifest lists files, not folders.
        if (!Hex(line.substr(0, first), entry.sha256) || ec != std::errc() ||
            end != size.data() + size.size() || size.empty() || !IsPlainRelativePath(entry.path)) {
            Fail(error, "malformed manifest line");
            return std::nullopt;
        }
        // A repeated path could carry two different hashes, and a manifest cannot hold the hash of
        // itself or of the signature made over it.
        if (entry.path == kManifestName || entry.path == kSignatureName ||
            !seen.insert(entry.path).second) {
            Fail(error, "manifest names a file twice or names itself");
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
        if (entries.size() > maxEntries) {
            Fail(error, "manifest too long");
            return std::nullopt;
        }
    }
    return entries;
}

}  // namespace browser
