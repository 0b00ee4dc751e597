/*
 * Converts packed YUY2 rows to blue-green-red rows with tables that the constructor fills once, so
 * that each pixel costs only lookups, additions and shifts.
 */
#include "yuy2_to_bgr.h"

namespace output {

Yuy2Converter::Yuy2Converter() {
    // 16.16 fixed point.
    for (int i = 0; i < 256; ++i) {
        m_luma[i] = (i - 16) * 76309;
        m_redFromV[i] = (i - 128) * 104597;
        m_greenFromU[i] = (i - 128) * 25675;
        m_greenFromV[i] = (i - 128) * 53279;
        m_blueFromU[i] = (i - 128) * 132201;
    }
    // Entry i + 384 holds i limited to 0-255. The sums in Pixel run from -277 (blue, y = 0, u = 0)
    // to 534 (blue, y = 255, u = 255), so they stay inside the table.
    for (int i = -384; i < 640; ++i)
        m_clip[static_cast<std::size_t>(i + 384)] =
            static_cast<std::uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

void Yuy2Converter::Pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v, std::uint8_t* bgr) const {
    const std::int32_t luma = m_luma[y];
    bgr[0] = Clip((luma + m_blueFromU[u]) >> 16);
    bgr[1] = Clip((luma - m_greenFromV[v] - m_greenFromU[u]) >> 16);
    bgr[2] = Clip((luma + m_redFromV[v]) >> 16);
}

void Yuy2Converter::Convert(const std::uint8_t* yuy2, int width, int height,
                            std::uint8_t* bgr) const {
    const std::size_t sourceRow = static_cast<std::size_t>(width) * 2;
    const std::size_t targetRow = static_cast<std::size_t>(width) * 3;
    // Four bytes hold two pixels: two lumas and one shared pair of chroma values. A row 5 wide has
    // 10 bytes: two pairs and 2 bytes for the last pixel.
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = yuy2 + sourceRow * static_cast<std::size_t>(row);
        std::uint8_t* out = bgr + targetRow * static_cast<std::size_t>(row);
        for (int pair = 0; pair < pairs; ++pair, in += 4, out += 6) {
            Pixel(in[0], in[1], in[3], out);
            Pixel(in[2], in[1], in[3], out + 3);
        }
        // An odd width: the last pixel has its luma and blue-difference
        // chroma; the red-difference one is the previous pair's.
        if (width % 2 != 0) Pixel(in[0], in[1], pairs > 0 ? in[-1] : 128, out);
    }
}

}  // namespace output
