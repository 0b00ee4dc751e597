/*
 * Turns BGR rows into YUY2 with integer arithmetic, two pixels at a time: each pixel gets its own
 * luma, and the pair shares one U and one V.
 */
#include "rgb_converter.h"

namespace capture {
namespace {

// Luma of one pixel in 15-bit fixed point, offset 16 and rounded.
inline std::int32_t Luma(std::int32_t b, std::int32_t g, std::int32_t r) {
    // 540672 is 16.5 x 32768, the offset plus half for rounding: black gives 16 and white 235.
    return (3208 * b + 16519 * g + 8414 * r + 540672) >> 15;
}

}  // namespace

void ConvertBgr24ToYuy2(const std::uint8_t* source, std::size_t sourceStride, std::int32_t width,
                        std::int32_t height, std::uint8_t* destination) {
    for (std::int32_t row = 0; row < height; ++row) {
        const std::uint8_t* in = source + static_cast<std::size_t>(row) * sourceStride;
        std::uint8_t* out =
            destination + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 2;
        std::int32_t x = 0;
        for (; x + 1 < width; x += 2, in += 6, out += 4) {
            const std::int32_t y1 = Luma(in[0], in[1], in[2]);
            const std::int32_t y2 = Luma(in[3], in[4], in[5]);
            // Colour differences from the pair's mean, scaled to studio range.
            const std::int32_t t = (y1 + y2 - 32) * 19077;
            const std::int32_t u = (((in[0] + in[3]) << 14) - t) >> 9;
            const std::int32_t v = (((in[2] + in[5]) << 14) - t) >> 9;
            out[0] = static_cast<std::uint8_t>(y1);
            out[1] = static_cast<std::uint8_t>((u * 507 + 8421376) >> 16);
            out[2] = static_cast<std::uint8_t>(y2);
            out[3] = static_cast<std::uint8_t>((v * 642 + 8421376) >> 16);
        }
        // Writes two bytes, not four, to stay inside the row: width 3 has 6.
        if (x < width) {
            out[0] = static_cast<std::uint8_t>(Luma(in[0], in[1], in[2]));
            out[1] = 128;
        }
    }
}

}  // namespace capture
