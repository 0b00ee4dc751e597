// A skin's JPEG picture, read through libjpeg.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_files.h"
#include "bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteFile("picture.jpg", data, size);
    skin::LoadJpeg(path);
    return 0;
}
