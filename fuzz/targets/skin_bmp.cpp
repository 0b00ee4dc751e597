// A skin's Windows BMP picture, decoded, keyed by its mask colour and
// turned into a window region.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    const QImage picture = skin::DecodeBmp(file);
    if (picture.isNull()) return 0;
    const skin::Rgb key{255, 0, 255};
    skin::KeyedImage(picture, key);
    skin::RegionFromMask(picture, key);
    return 0;
}
