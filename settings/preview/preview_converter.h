#pragma once
// Packed YUV 4:2:2 (Y0 U Y1 V, two pixels in four bytes) into 32-bit RGB
// pixels 0xFFRRGGBB for the preview pictures of the camera and playback
// dialogs.

#include <QImage>
#include <cstddef>
#include <cstdint>

namespace preview {

// One row of `pixels` pixels (even) in 16.16 fixed point through a clip table.
void Yuy2ToRgb32RowC(std::uint32_t* destination, const std::uint8_t* source, std::int32_t pixels);

// One row through the vector converter (eight pixels at a time, the rest
// pair by pair); the same transform with coefficients scaled by 8192.
void Yuy2ToRgb32Row(std::uint32_t* destination, const std::uint8_t* source, std::int32_t pixels);

// A whole picture into a bottom-up bitmap: source row i (stride (width & ~1)
// x 2) goes to destination row height - 1 - i (stride width x 4). The
// destination holds at least width x height x 4 bytes; nothing is allocated.
void Yuy2ToRgb32BottomUp(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                         std::int32_t height);

// A picture as a top-down RGB32 image of its own size; a null image when the
// size is not positive or the source holds fewer than width x height x 2
// bytes. Odd widths convert their even part; the last column stays black.
QImage Yuy2ToImage(const std::uint8_t* source, std::size_t sourceBytes, std::int32_t width,
                   std::int32_t height);

}  // namespace preview
