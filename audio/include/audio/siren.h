#pragma once
// The alarm siren: a WAVE file made by code, so that the module plays it
// when the file is missing and the build writes the same bytes to disk.
#include <cstdint>
#include <vector>

namespace audio {

std::vector<std::uint8_t> MakeSirenWave();

}  // namespace audio
