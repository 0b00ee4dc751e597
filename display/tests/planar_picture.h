#pragma once
// A 4:2:0 test picture in three planes whose rows are longer than the
// picture (as decoders pad them), and the same picture interleaved as YUY2.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hub/frame_records.h"

namespace canvas_test {

class PlanarPicture {
public:
    // Each plane's rows are padded differently (padding x 1, 2 and 3
    // bytes). Neighbouring samples differ in every plane, over the whole 0-255
    // range; the padding after each row holds a value of its own, so a read
    // from the wrong column, row or plane shows in the colours.
    PlanarPicture(int width, int height, int padding) : m_width(width), m_height(height) {
        const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane == 0 ? width : chromaWidth;
            const int h = plane == 0 ? height : chromaHeight;
            m_strides[plane] = w + padding * (1 + plane);
            m_planes[plane].assign(static_cast<std::size_t>(m_strides[plane]) * h, 0xEE);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    m_planes[plane][static_cast<std::size_t>(y) * m_strides[plane] + x] =
                        static_cast<std::uint8_t>(x * (7 + plane * 4) + y * (13 - plane * 4) +
                                                  (x * y) % 11 + plane * 90);
        }
        m_frame.header.width = static_cast<std::uint16_t>(width);
        m_frame.header.height = static_cast<std::uint16_t>(height);
        for (int plane = 0; plane < 3; ++plane) {
            m_frame.planes[plane] = m_planes[plane].data();
            m_frame.strides[plane] = m_strides[plane];
        }
    }
    PlanarPicture(const PlanarPicture&) = delete;
    PlanarPicture& operator=(const PlanarPicture&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const PlanarVideoFrame& Frame() const { return m_frame; }
    const PlanarVideoFrame* FramePointer() const { return &m_frame; }

    // The same pixels as YUY2 (Y0 U Y1 V, row y with chroma row y / 2),
    // rows of Yuy2Width() pixels: an odd width gets one more column, a copy
    // of the last.
    int Yuy2Width() const { return (m_width + 1) / 2 * 2; }
    std::vector<std::uint8_t> Yuy2() const {
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(Yuy2Width()) * m_height * 2);
        for (int y = 0; y < m_height; ++y)
            for (int pair = 0; pair < Yuy2Width() / 2; ++pair) {
                std::uint8_t* p =
                    &picture[(static_cast<std::size_t>(y) * Yuy2Width() + pair * 2) * 2];
                p[0] = Sample(0, pair * 2, y);
                p[1] = Sample(1, pair, y / 2);
                p[2] = Sample(0, std::min(pair * 2 + 1, m_width - 1), y);
                p[3] = Sample(2, pair, y / 2);
            }
        return picture;
    }

    // Plane 0 luma, 1 blue, 2 red, at the plane's own (x, y).
    std::uint8_t Sample(int plane, int x, int y) const {
        return m_planes[plane][static_cast<std::size_t>(y) * m_strides[plane] + x];
    }

private:
    int m_width, m_height;
    std::vector<std::uint8_t> m_planes[3];
    std::int32_t m_strides[3] = {};
    PlanarVideoFrame m_frame{};
};

}  // namespace canvas_test
