#pragma once
// YUY2 camera frames to 24-bit blue-green-red pictures, through fixed-point
// tables (ITU-R BT.601: luma 16-235, chroma around 128) and no
// multiplication per pixel.

#include <array>
#include <cstddef>
#include <cstdint>

namespace output {

// The largest frame the module converts, in pixels (width x height).
constexpr std::int64_t kMaxFramePixels = 3145728;

class Yuy2Converter {
public:
    Yuy2Converter();

    // Converts a frame of `width` x `height` pixels whose rows are width x 2
    // bytes, top-down, into `bgr`: rows of exactly width x 3 bytes, top-down.
    // A frame of an odd width gives its last pixel the chroma of the pair
    // before it. `bgr` holds at least width x height x 3 bytes.
    void Convert(const std::uint8_t* yuy2, int width, int height, std::uint8_t* bgr) const;

    // One pixel, for callers and tests that need a single value.
    void Pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v, std::uint8_t* bgr) const;

private:
    std::uint8_t Clip(std::int32_t value) const {
        return m_clip[static_cast<std::size_t>(value + 384)];
    }

    std::array<std::int32_t, 256> m_luma;
    std::array<std::int32_t, 256> m_redFromV;
    std::array<std::int32_t, 256> m_greenFromU;
    std::array<std::int32_t, 256> m_greenFromV;
    std::array<std::int32_t, 256> m_blueFromU;
    std::array<std::uint8_t, 1024> m_clip;  // indices -384 to 639
};

}  // namespace output
