#pragma once
// Volume as the module's callers see it (percent, 0-100) and as it is kept
// (hundredths of a decibel of attenuation, -10000 being silence), and the
// software gain that applies it to PCM samples.
#include <cstdint>

namespace audio {

constexpr int kSilentHundredthsDb = -10000;

int PercentToHundredthsDb(int percent);
int HundredthsDbToPercent(int hundredthsDb);

// Scales 8-bit (unsigned) or 16-bit (signed little-endian) samples in place
// by the attenuation; 0 leaves them alone, -10000 makes them silence.
void ApplyAttenuation(std::uint8_t* data, int bytes, int bitsPerSample, int hundredthsDb);

}  // namespace audio
