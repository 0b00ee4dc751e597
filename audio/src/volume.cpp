/*
 * Maps volume between percent and hundredths of a decibel along a straight line, and scales PCM
 * samples in place by the gain that an attenuation stands for.
 */
#include "volume.h"

#include <cmath>
#include <cstring>

namespace audio {

int PercentToHundredthsDb(int percent) {
    if (percent <= 0) return kSilentHundredthsDb;
    if (percent >= 100) return 0;
    // Percent 1 to 99 covers -4950 to -50, so 50 gives -2500; 0 percent jumps to silence instead
    // of ending at -5000.
    return percent * 5000 / 100 - 5000;
}

int HundredthsDbToPercent(int hundredthsDb) {
    if (hundredthsDb <= kSilentHundredthsDb) return 0;
    return (hundredthsDb * 100 + 500000) / 5000;
}

void ApplyAttenuation(std::uint8_t* data, int bytes, int bitsPerSample, int hundredthsDb) {
    if (hundredthsDb >= 0 || bytes <= 0) return;
    if (hundredthsDb <= kSilentHundredthsDb) {
        std::memset(data, bitsPerSample == 8 ? 0x80 : 0, static_cast<std::size_t>(bytes));
        return;
    }
    // Amplitude falls tenfold per 20 dB, so -2000 gives a gain of 0.1.
    const double gain = std::pow(10.0, hundredthsDb / 2000.0);
    if (bitsPerSample == 8) {
        // 8-bit samples swing around 128: at gain 0.1, 228 becomes 100 * 0.1 + 128 = 138.
        for (int i = 0; i < bytes; ++i)
            data[i] = static_cast<std::uint8_t>(std::lround((data[i] - 128) * gain) + 128);
        return;
    }
    for (int i = 0; i + 1 < bytes; i += 2) {
        const auto sample = static_cast<std::int16_t>(data[i] | (data[i + 1] << 8));
        const auto scaled = static_cast<std::int16_t>(std::lround(sample * gain));
        data[i] = static_cast<std::uint8_t>(scaled & 0xFF);
        data[i + 1] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(scaled) >> 8) & 0xFF);
    }
}

}  // namespace audio
