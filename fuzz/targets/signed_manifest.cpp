// The browser viewer's check of a recorder's module set: the publisher's key
// file, the signature file and the list of files it signs. Input: the key
// text and the signature text, each after its length (16 bits,
// little-endian); the rest is the list. Without a readable key the check
// uses a fixed one. A list taken holds plain, distinct paths, no more than
// asked for.

#include "signed_manifest.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "../fuzz_files.h"
#include "safe_zip.h"

using namespace browser;

namespace {

constexpr std::size_t kMaxEntries = 64;

std::string_view Text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::InputCursor input{data, size};
    const std::string_view keyText = Text(input.TakePart());
    const std::string_view signature = Text(input.TakePart());
    const std::string_view manifest = Text(input.Rest());

    PublicKey key{};
    key.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    key.key[0] = 0x55;
    if (auto parsed = ParsePublicKey(keyText)) key = *parsed;
    std::string error;
    VerifySignature(key, manifest, signature, &error);

    const auto entries = ParseManifest(manifest, kMaxEntries, &error);
    if (!entries) return 0;
    if (entries->size() > kMaxEntries) __builtin_trap();
    std::set<std::string> paths;
    for (const ManifestEntry& entry : *entries)
        if (!IsPlainRelativePath(entry.path) || !paths.insert(entry.path).second) __builtin_trap();
    return 0;
}
