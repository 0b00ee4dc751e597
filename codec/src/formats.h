#pragma once
// Translation of the library's interface numbers (codec ids and pixel formats)
// to the media framework's names, and the buffer layout of each pixel format.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

#include "hub/codec_table.h"

namespace vidforge {

// AV_CODEC_ID_NONE for a number the library does not know.
AVCodecID ToAvCodec(LibCodecId codec);

// AV_PIX_FMT_NONE for a number the library does not know.
AVPixelFormat ToAvPixelFormat(LibPixelFormat format);

// The library's number for a framework pixel format; LibPixelFormat{-1} for a
// format without one.
LibPixelFormat FromAvPixelFormat(AVPixelFormat format);

// Plane pointers and strides of a picture kept in one contiguous buffer:
// planar formats have the luma plane first with stride = width, then the two
// chroma planes one after the other with stride = the chroma width; packed
// formats have one plane with stride = width x bytes per pixel.
struct PictureLayout {
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    std::size_t sizeBytes = 0;
};

// Largest picture width or height the library handles.
constexpr int kMaxPictureSide = 16384;

// False for an unknown format or a size outside 1..kMaxPictureSide.
bool LayoutPicture(LibPixelFormat format, int width, int height, const std::uint8_t* buffer,
                   PictureLayout* layout);

// Bytes of a whole picture in that layout; 0 for an unknown format or size.
std::size_t PictureSizeBytes(LibPixelFormat format, int width, int height);

}  // namespace vidforge
