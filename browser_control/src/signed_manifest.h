#pragma once
// The list of files of a module set and its signature. The list names every
// file with its size and SHA-256; the signature is an Ed25519 signature in
// minisign's format (a BLAKE2b-512 prehash, "ED"), with a trusted comment
// signed as well, checked against the publisher's public key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

inline constexpr char kManifestName[] = "MANIFEST";
inline constexpr char kSignatureName[] = "MANIFEST.minisig";

struct PublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign public key: the file ("untrusted comment:" line, then the key)
// or the key line alone. Nothing when it is not an Ed25519 key.
std::optional<PublicKey> ParsePublicKey(std::string_view text);

// Whether `signatureFile` (minisign's four lines) is a signature of
// `message` by `key`, trusted comment included.
bool VerifySignature(const PublicKey& key, std::string_view message, std::string_view signatureFile,
                     std::string* error);

struct ManifestEntry {
    std::string path;  // relative, "/" between folders
    std::uint64_t sizeBytes = 0;
    std::array<std::uint8_t, 32> sha256{};
};

// Lines "<sha256 in hex> <size> <path>". Nothing when a line is malformed,
// a path is not plain or is named twice, or there are more than maxEntries.
std::optional<std::vector<ManifestEntry>> ParseManifest(std::string_view text,
                                                        std::size_t maxEntries, std::string* error);

}  // namespace browser
