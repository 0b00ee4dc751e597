/*
 * Turns packed YUYV rows into opaque 32-bit pixels. Both picture functions check their sizes, work
 * out where each row starts and pass it to the vector converter in canvas; the portable row goes
 * through Pixel and the clip table instead. Nothing is kept between calls except that constant
 * table.
 */
#include "preview_converter.h"

#include <array>
#include <cstring>

#include "display/picture_convert.h"

namespace preview {
namespace {

// Index -256..511 clamped to 0..255.
struct ClipTable {
    std::array<std::uint8_t, 768> values{};
    constexpr ClipTable() {
        for (int i = 0; i < 768; ++i) {
            const int v = i - 256;
            values[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v < 0     ? 0
                                                                            : v > 255 ? 255
                                                                                      : v);
        }
    }
    std::uint32_t operator()(std::int32_t fixed) const {
        // The products of valid bytes stay inside the table's range; clamp
        // anyway so no input reads outside it.
        std::int32_t index = (fixed >> 16) + 256;
        // Bytes outside the video range do reach this clamp: Y 255 with U 255 gives 534 for blue,
        // so index 790 becomes 767; Y 0 with U 0 gives -277, so index -21 becomes 0.
        index = index < 0 ? 0 : index > 767 ? 767 : index;
        return values[static_cast<std::size_t>(index)];
    }
};
constexpr ClipTable kClip;

inline std::uint32_t Pixel(std::int32_t y, std::int32_t u, std::int32_t v) {
    // (Y - 16) x 1.164, plus one half so that the shift rounds: Y 235
    // reaches 255 (truncated, 219 x 1.164 stays a hair below it).
    const std::int32_t luma = y * 76309 - 1220944 + (1 << 15);
    const std::uint32_t r = kClip(luma + 104597 * v);
    const std::uint32_t g = kClip(luma - 25674 * u - 53278 * v);
    const std::uint32_t b = kClip(luma + 132201 * u);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

}  // namespace

void Yuy2ToRgb32RowC(std::uint32_t* destination, const std::uint8_t* source, std::int32_t pixels) {
    // An odd count leaves the last pixel unwritten: 5 pixels fill destination[0] to
    // destination[3].
    for (std::int32_t x = 0; x + 1 < pixels; x += 2, source += 4) {
        const std::int32_t u = source[1] - 128;
        const std::int32_t v = source[3] - 128;
        destination[x] = Pixel(source[0], u, v);
        destination[x + 1] = Pixel(source[2], u, v);
    }
}

void Yuy2ToRgb32Row(std::uint32_t* destination, const std::uint8_t* source, std::int32_t pixels) {
    canvas::ConvertRowToRgb32(source, destination, pixels & ~1);
}

void Yuy2ToRgb32BottomUp(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                         std::int32_t height) {
    if (source == nullptr || destination == nullptr || width <= 0 || height <= 0) return;
    const std::size_t sourceStride = static_cast<std::size_t>(width & ~1) * 2;
    // The strides differ for odd widths: width 5 means 8 source bytes but 5 destination pixels per
    // row.
    const std::size_t destinationStride = static_cast<std::size_t>(width);
    for (std::int32_t row = 0; row < height; ++row) {
        Yuy2ToRgb32Row(destination + destinationStride * static_cast<std::size_t>(height - 1 - row),
                       source + sourceStride * static_cast<std::size_t>(row), width);
    }
}

QImage Yuy2ToImage(const std::uint8_t* source, std::size_t sourceBytes, std::int32_t width,
                   std::int32_t height) {
    if (source == nullptr || width <= 0 || height <= 0) return {};
    const std::size_t sourceStride = static_cast<std::size_t>(width & ~1) * 2;
    // Dividing avoids an overflow in stride times height, and height is already known to be
    // positive. For 4 x 3 pixels, 23 bytes give 7, below the stride of 8.
    if (sourceBytes / static_cast<std::size_t>(height) < sourceStride) return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // A new QImage has uninitialised pixels, and the rows below skip an odd last column, so its
    // black comes from here.
    image.fill(Qt::black);
    for (std::int32_t row = 0; row < height; ++row) {
        Yuy2ToRgb32Row(reinterpret_cast<std::uint32_t*>(image.scanLine(row)),
                       source + sourceStride * static_cast<std::size_t>(row), width);
    }
    return image;
}

}  // namespace preview
