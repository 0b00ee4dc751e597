// The replies of a camera that gives single pictures over HTTP, fed in reads
// of varying size: status lines, headers, challenges, Content-Length and
// picture bodies, several replies on one keep-alive connection.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "http_pull.h"

using namespace streampull;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte sets the size of the reads (1 to 256 bytes).
    const std::size_t readBytes = std::size_t(data[0]) + 1;
    ++data;
    --size;

    static const std::atomic<bool> abort{false};
    HttpPull pull(&abort, [] { return std::int64_t{1000}; });
    pull.SetSinks(
        [](const std::uint8_t* picture, std::size_t pictureSize) {
            // A picture is handed out whole and never larger than the limit.
            if (pictureSize > HttpPull::kMaxPictureBytes || (pictureSize > 0 && !picture))
                __builtin_trap();
        },
        [](int) {});
    for (std::size_t at = 0; at < size; at += readBytes)
        pull.Receive(data + at, size - at < readBytes ? size - at : readBytes);
    return 0;
}
