// A skin's ".cur" cursor file: its first picture with the hot spot.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    skin::CursorPicture cursor;
    skin::DecodeCursor(file, &cursor);
    return 0;
}
