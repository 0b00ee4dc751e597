#pragma once
#include <cstdint>

// What the stream agent's probe channel measured of an IP camera.
struct ProbeResult {
    std::uint8_t reserved[256];
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t Codec;  // MediaCodecId
    std::int32_t Found;  // 1 once a probe frame was measured
};
