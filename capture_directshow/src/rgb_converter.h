#pragma once
// RGB24 pictures (B G R per pixel, top row first) to YUY2, studio-range BT.601.

#include <cstddef>
#include <cstdint>

namespace capture {

// Converts width x height pixels whose rows are `sourceStride` bytes apart
// into packed YUY2 rows of width x 2 bytes. An odd last pixel keeps its luma
// with neutral colour.
void ConvertBgr24ToYuy2(const std::uint8_t* source, std::size_t sourceStride, std::int32_t width,
                        std::int32_t height, std::uint8_t* destination);

}  // namespace capture
