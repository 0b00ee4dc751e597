// A skin description ("UIInfo.txt"): counts of every kind in [Base] and
// one section per window or control.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_files.h"
#include "description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteFile("UIInfo.txt", data, size);
    const skin::SkinDescription description = skin::LoadDescription(path);
    (void)description;
    return 0;
}
