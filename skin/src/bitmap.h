#pragma once
// Readers of the skin's picture files (Windows BMP, JPEG, ".cur" cursors),
// the colour-key mask and the window region made from a mask picture.
// Every size, offset and count read from a file is checked against the file
// before it is used: skins can come from a download.

#include <QImage>
#include <QRegion>
#include <cstdint>
#include <string>
#include <vector>

#include "description.h"

namespace skin {

// Pictures larger than this in either direction are refused.
constexpr std::int32_t kMaxPictureSide = 16384;
// A JPEG of a few hundred bytes can name any size, and a progressive one
// makes libjpeg hold every coefficient of the picture: JPEG pictures of more
// pixels than this (8192 x 8192) are refused before anything is decoded.
constexpr std::int64_t kMaxJpegPixels = std::int64_t{1} << 26;

// A Windows BMP file (1, 4, 8, 16, 24 or 32 bits per pixel, uncompressed or
// with bit fields; info headers of 40 bytes or more; bottom-up or top-down).
// Returns a null image and the reason when the file is not such a picture.
QImage DecodeBmp(const std::vector<std::uint8_t>& file, std::string* error = nullptr);

// A JPEG file through libjpeg; grey pictures come out grey. A null image and
// libjpeg's message on failure, or "unsupported picture size or colours" for
// a size beyond the limits above or other than one or three components.
QImage LoadJpeg(const std::string& path, std::string* error = nullptr);

// By the name's extension: the part after the last dot, in any letter case,
// "JPG" is JPEG, anything else BMP.
bool IsJpegName(const std::string& path);

// Reads a picture file by its extension; null on failure.
QImage LoadPicture(const std::string& path, std::string* error = nullptr);

struct CursorPicture {
    QImage image;  // ARGB32, transparent where the AND mask says so
    std::int32_t hotX = 0;
    std::int32_t hotY = 0;
};

// The first picture of a ".cur" (or ".ico") file.
bool DecodeCursor(const std::vector<std::uint8_t>& file, CursorPicture* out,
                  std::string* error = nullptr);

// The picture with alpha 0 wherever the pixel has the key colour.
QImage KeyedImage(const QImage& picture, Rgb key);

// The window region of a mask picture: the bounding box of the pixels that
// are not the key colour, grown by one to the left and top, its right edge
// moved out to keep the width even, less every key-coloured pixel inside.
// An empty region when every pixel has the key colour.
QRegion RegionFromMask(const QImage& mask, Rgb key);

std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::size_t maxBytes, bool* ok);

}  // namespace skin
