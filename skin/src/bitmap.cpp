/*
 * Turns skin picture files into Qt images, keys colours out of them and builds window regions from
 * masks. BMP files and the bitmap form of cursors share one path: ReadDibInfo checks the header
 * and fills a DibInfo, then DecodeDibPixels relies on those checked values to find the colour
 * table and rows. JPEG files go through libjpeg instead, whose errors come back by a long jump.
 * The readers report failure by a null image or false, plus a reason when the caller passed a
 * string for it. KeyedImage and RegionFromMask work on pictures already decoded.
 */
#include "bitmap.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

extern "C" {
#include <jpeglib.h>
}

namespace skin {

namespace {

// Assembles the value byte by byte, lowest first, so neither the alignment of p nor the byte order
// of the machine matters: 28 00 00 00 gives 40. There is no bounds check here; the caller must
// have made sure that four bytes are present.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::int32_t I32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(U32(p));
}

// The constant false lets a bool reader fail in a single return statement. Readers that return a
// picture write "Fail(...), QImage()": the comma operator records the reason first and then yields
// the null image.
bool Fail(std::string* error, const char* why) {
    if (error != nullptr) *error = why;
    return false;
}

// One colour channel out of a bit-field pixel, scaled to 8 bits.
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask) {
    // A zero mask has no lowest set bit to count to and would make the division below divide by
    // zero, so a missing channel reads as 0.
    if (mask == 0) return 0;
    int shift = __builtin_ctz(mask);
    std::uint32_t max = mask >> shift;
    std::uint32_t v = (pixel & mask) >> shift;
    // Adding max / 2 rounds to nearest. With mask 0x7C00 the shift is 10 and max is 31: a channel
    // value of 16 gives (4080 + 15) / 31 = 132, and 31 gives the full 255.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

struct DibInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows of the colour picture (positive)
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t headerSize = 0;
    // Can be nonzero above 8 bits too: such a table is not used for colours, but it still takes up
    // space before the pixels.
    std::uint32_t colours = 0;  // colour table entries
    // Red, green, blue. Filled only for 16 and 32 bits; the other depths leave them zero and do
    // not read them.
    std::uint32_t masks[3] = {0, 0, 0};
    std::size_t tableEnd = 0;  // offset (from the header) after header, masks and table
};

// Reads and checks the info header at data[0..size). With halfHeight (cursor
// and icon pictures) the header's height counts the picture and its AND mask.
bool ReadDibInfo(const std::uint8_t* data, std::size_t size, bool halfHeight, DibInfo* info,
                 std::string* error) {
    if (size < 40) return Fail(error, "short info header");
    info->headerSize = U32(data);
    if (info->headerSize < 40 || info->headerSize > size)
        return Fail(error, "bad info header size");
    info->width = I32(data + 4);
    std::int32_t height = I32(data + 8);
    if (U16(data + 12) != 1) return Fail(error, "bad plane count");
    info->bits = U16(data + 14);
    info->compression = U32(data + 16);
    std::uint32_t used = U32(data + 32);
    // Must come before the negation below, because the smallest 32-bit integer has no positive
    // counterpart and negating it would overflow.
    if (height == INT32_MIN) return Fail(error, "bad height");
    info->topDown = height < 0;
    height = height < 0 ? -height : height;
    // A 32 x 32 cursor states a height of 64. Halving comes before the range check, so the limit
    // applies to the rows of the colour picture alone.
    if (halfHeight) height /= 2;
    info->height = height;
    if (info->width <= 0 || info->width > kMaxPictureSide || height <= 0 ||
        height > kMaxPictureSide) {
        return Fail(error, "bad picture size");
    }
    switch (info->bits) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return Fail(error, "bad bit count");
    }
    std::size_t at = info->headerSize;
    if (info->compression == 3) {
        if (info->bits != 16 && info->bits != 32)
            return Fail(error, "bit fields need 16 or 32 bits");
        // The three masks sit right after the 40 bytes of the basic header:
        // after a 40-byte header, inside a larger one. A header of 41 to 51
        // bytes leaves them partly behind it; whatever the header says, the
        // masks and everything after them must lie in the data.
        constexpr std::size_t kMasksEnd = 40 + 3 * 4;
        if (size < kMasksEnd) return Fail(error, "short bit fields");
        for (int i = 0; i < 3; ++i) info->masks[i] = U32(data + 40 + 4 * i);
        // With a 40-byte header the table starts at 52, behind the masks; with a 108-byte header
        // the masks lie inside it and the start stays at 108.
        at = std::max(at, kMasksEnd);
    } else if (info->compression == 0) {
        if (info->bits == 16) {
            info->masks[0] = 0x7C00;
            info->masks[1] = 0x03E0;
            info->masks[2] = 0x001F;
        } else if (info->bits == 32) {
            info->masks[0] = 0x00FF0000;
            info->masks[1] = 0x0000FF00;
            info->masks[2] = 0x000000FF;
        }
    } else {
        return Fail(error, "compressed pictures are not read");
    }
    if (info->bits <= 8) {
        std::uint32_t most = 1u << info->bits;
        // Zero means a full table: 16 entries at 4 bits, 256 at 8. A smaller count is accepted, so
        // pixels may hold indexes beyond the table; DecodeDibPixels deals with those.
        info->colours = used == 0 ? most : used;
        if (info->colours > most) return Fail(error, "colour table too large");
    } else {
        info->colours = used > 256 ? 0 : used;  // an optional table, unused for true colour
        if (used > 256) return Fail(error, "colour table too large");
    }
    // Cannot overflow: the header size was checked against the data and the table has at most 256
    // entries, or 1024 bytes.
    at += static_cast<std::size_t>(info->colours) * 4;
    if (at > size) return Fail(error, "colour table beyond the end");
    info->tableEnd = at;
    return true;
}

// Rows are padded to a multiple of four bytes. Five pixels at 24 bits are 120 bits: (120 + 31) /
// 32 = 4 words, so 16 bytes, of which 15 carry pixels. Also used with 1 bit for the AND mask.
std::size_t RowBytes(std::int32_t width, int bits) {
    return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
}

// Decodes the colour picture whose rows start at data[pixelsAt].
bool DecodeDibPixels(const std::uint8_t* data, std::size_t size, const DibInfo& info,
                     std::size_t pixelsAt, QImage* out, std::string* error) {
    std::size_t stride = RowBytes(info.width, info.bits);
    // The first test keeps the subtraction in the second from wrapping below zero. The product
    // stays small because ReadDibInfo limits both sides: at most 65536 bytes times 16384 rows.
    // Passing this check is what allows the loops below to read rows without further tests.
    if (pixelsAt > size || stride * static_cast<std::size_t>(info.height) > size - pixelsAt) {
        return Fail(error, "pixels beyond the end of the file");
    }
    std::vector<QRgb> palette(info.colours);
    // The table is found backwards from its end, which works whether or not bit masks stand
    // between header and table. Its entries are blue, green, red and an unused byte.
    const std::uint8_t* table = data + info.tableEnd - static_cast<std::size_t>(info.colours) * 4;
    for (std::uint32_t i = 0; i < info.colours; ++i) {
        palette[i] = qRgb(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
    }
    QImage image(info.width, info.height, QImage::Format_RGB32);
    if (image.isNull()) return Fail(error, "out of memory");
    for (std::int32_t row = 0; row < info.height; ++row) {
        const std::uint8_t* src = data + pixelsAt + stride * static_cast<std::size_t>(row);
        std::int32_t y = info.topDown ? row : info.height - 1 - row;
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (std::int32_t x = 0; x < info.width; ++x) {
            QRgb colour = qRgb(0, 0, 0);
            if (info.bits <= 8) {
                int perByte = 8 / info.bits;
                std::uint8_t byte = src[x / perByte];
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 2 is in byte 1
                // with shift 4 and pixel 3 in the same byte with shift 0.
                int shift = 8 - info.bits * (x % perByte + 1);
                std::uint32_t index = (byte >> shift) & ((1u << info.bits) - 1);
                // An index past a shortened table keeps the black set above, for example index 12
                // with 10 colours.
                if (index < palette.size()) colour = palette[index];
            } else if (info.bits == 24) {
                const std::uint8_t* p = src + 3 * x;
                colour = qRgb(p[2], p[1], p[0]);
            } else {
                std::uint32_t pixel = info.bits == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
                colour = qRgb(Channel(pixel, info.masks[0]), Channel(pixel, info.masks[1]),
                              Channel(pixel, info.masks[2]));
            }
            dst[x] = colour;
        }
    }
    *out = image;
    return true;
}

// The manager must stay the first member: libjpeg only hands back a pointer to it, and
// JpegErrorExit casts that to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error exit must not return: it jumps back into the reader,
// which frees the decompressor and closes the file.
extern "C" void JpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    // Valid only while LoadJpeg, which called setjmp, is still running. The message is formatted
    // beforehand because the landing code destroys the decompressor.
    std::longjmp(error->jump, 1);
}

}  // namespace

// On failure ok is false and the result empty, whether the file is missing, too large or
// unreadable. An empty file is a success with no bytes, so callers must look at ok, not at the
// size.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::size_t maxBytes, bool* ok) {
    std::vector<std::uint8_t> bytes;
    *ok = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return bytes;
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length < 0 || static_cast<std::uint64_t>(length) > maxBytes) return bytes;
    in.seekg(0);
    bytes.resize(static_cast<std::size_t>(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length)) return {};
    *ok = true;
    return bytes;
}

QImage DecodeBmp(const std::vector<std::uint8_t>& file, std::string* error) {
    if (file.size() < 14 + 40) return Fail(error, "short file"), QImage();
    if (U16(file.data()) != 0x4D42) return Fail(error, "not a BMP file"), QImage();
    std::uint32_t pixelOffset = U32(file.data() + 10);
    const std::uint8_t* info = file.data() + 14;
    std::size_t infoSize = file.size() - 14;
    DibInfo dib;
    if (!ReadDibInfo(info, infoSize, false, &dib, error)) return QImage();
    // tableEnd counts from the info header, while pixelOffset counts from the start of the file,
    // 14 bytes earlier. Pixels may start later than the table's end, but not inside the header or
    // table.
    if (pixelOffset < 14 + dib.tableEnd || pixelOffset > file.size()) {
        return Fail(error, "bad pixel offset"), QImage();
    }
    QImage image;
    if (!DecodeDibPixels(info, infoSize, dib, pixelOffset - 14, &image, error)) return QImage();
    return image;
}

// Only the three-letter form matches: "a.jpg" is JPEG, while "a.jpeg" goes to the BMP reader and
// is refused there by its signature.
bool IsJpegName(const std::string& path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == "JPG";
}

QImage LoadJpeg(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error != nullptr) *error = "JPEG :\nCan't open " + path + "\n";
        return QImage();
    }
    jpeg_decompress_struct decoder;
    JpegError jerr;
    QImage image;
    std::memset(jerr.message, 0, sizeof jerr.message);
    decoder.err = jpeg_std_error(&jerr.manager);
    jerr.manager.error_exit = JpegErrorExit;
    // Returns 0 when first called and nonzero when JpegErrorExit jumps here. It has to be set
    // before jpeg_create_decompress, since any libjpeg call from there on may fail.
    if (setjmp(jerr.jump) != 0) {
        jpeg_destroy_decompress(&decoder);
        std::fclose(file);
        if (error != nullptr) *error = jerr.message;
        image = QImage();
        return image;
    }
    jpeg_create_decompress(&decoder);
    jpeg_stdio_src(&decoder, file);
    jpeg_read_header(&decoder, TRUE);
    // The output colour space has to be chosen after the header is read, which sets defaults, and
    // before decompression starts. Pictures with other component counts are turned away by the
    // check below.
    decoder.out_color_space = decoder.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    const auto usable = [](JDIMENSION w, JDIMENSION h, int components) {
        return w > 0 && h > 0 && w <= static_cast<JDIMENSION>(kMaxPictureSide) &&
               h <= static_cast<JDIMENSION>(kMaxPictureSide) &&
               std::int64_t{w} * std::int64_t{h} <= kMaxJpegPixels &&
               (components == 1 || components == 3);
    };
    const auto refuse = [&] {
        jpeg_destroy_decompress(&decoder);
        std::fclose(file);
        if (error != nullptr) *error = "JPEG :\nunsupported picture size or colours";
        return QImage();
    };
    // Checked from the header first: starting the decoder already takes
    // memory in proportion to the size.
    if (!usable(decoder.image_width, decoder.image_height, decoder.num_components)) return refuse();
    jpeg_start_decompress(&decoder);
    const JDIMENSION width = decoder.output_width;
    const JDIMENSION height = decoder.output_height;
    const int components = decoder.output_components;
    if (!usable(width, height, components)) return refuse();
    image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull()) {
        jpeg_destroy_decompress(&decoder);
        std::fclose(file);
        if (error != nullptr) *error = "JpegFile :\nOut of memory";
        return QImage();
    }
    // Taken from the decompressor's image pool, so destroying the decompressor releases it, on the
    // error jump as well.
    JSAMPLE* row = static_cast<JSAMPLE*>((*decoder.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&decoder), JPOOL_IMAGE,
        static_cast<std::size_t>(width) * static_cast<std::size_t>(components)));
    while (decoder.output_scanline < height) {
        // Read before the call below, which advances output_scanline and thereby also ends the
        // loop.
        JDIMENSION y = decoder.output_scanline;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&decoder, rows, 1);
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (JDIMENSION x = 0; x < width; ++x) {
            if (components == 1) {
                dst[x] = qRgb(row[x], row[x], row[x]);
            } else {
                dst[x] = qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            }
        }
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return image;
}

QImage LoadPicture(const std::string& path, std::string* error) {
    if (IsJpegName(path)) return LoadJpeg(path, error);
    bool ok = false;
    // The limit of 256 MiB applies to this path only; LoadJpeg streams its file and limits the
    // pixel count instead.
    std::vector<std::uint8_t> bytes = ReadWholeFile(path, 256u << 20, &ok);
    if (!ok) {
        if (error != nullptr) *error = "cannot read the file";
        return QImage();
    }
    return DecodeBmp(bytes, error);
}

bool DecodeCursor(const std::vector<std::uint8_t>& file, CursorPicture* out, std::string* error) {
    if (file.size() < 6 + 16) return Fail(error, "short cursor file");
    std::uint16_t type = U16(file.data() + 2);
    if (U16(file.data()) != 0 || (type != 1 && type != 2) || U16(file.data() + 4) == 0) {
        return Fail(error, "not a cursor file");
    }
    const std::uint8_t* entry = file.data() + 6;
    std::uint32_t bytes = U32(entry + 8);
    std::uint32_t offset = U32(entry + 12);
    // Comparing with the space left after offset avoids the overflow that offset + bytes could
    // cause. The minimum of 40 bytes also covers the eight-byte signature comparison below.
    if (offset > file.size() || bytes > file.size() - offset || bytes < 40) {
        return Fail(error, "cursor picture beyond the end of the file");
    }
    const std::uint8_t* data = file.data() + offset;
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(data, kPng, 8) == 0) {
        QImage png = QImage::fromData(data, static_cast<int>(bytes), "PNG");
        if (png.isNull()) return Fail(error, "bad PNG cursor picture");
        out->image = png.convertToFormat(QImage::Format_ARGB32);
    } else {
        DibInfo dib;
        if (!ReadDibInfo(data, bytes, true, &dib, error)) return false;
        QImage colour;
        if (!DecodeDibPixels(data, bytes, dib, dib.tableEnd, &colour, error)) return false;
        std::size_t andAt =
            dib.tableEnd + RowBytes(dib.width, dib.bits) * static_cast<std::size_t>(dib.height);
        std::size_t andStride = RowBytes(dib.width, 1);
        // The mask follows the colour rows. A 32 x 32 picture at 4 bits has its table end at 104
        // and 512 bytes of colour rows, so the mask starts at 616 and ends at 744. A mask that
        // does not fit entirely is ignored rather than refused.
        bool hasAnd =
            andAt <= bytes && andStride * static_cast<std::size_t>(dib.height) <= bytes - andAt;
        QImage argb = colour.convertToFormat(QImage::Format_ARGB32);
        for (std::int32_t row = 0; row < dib.height; ++row) {
            std::int32_t y = dib.topDown ? row : dib.height - 1 - row;
            QRgb* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
            const std::uint8_t* andRow =
                hasAnd ? data + andAt + andStride * static_cast<std::size_t>(row) : nullptr;
            const std::uint8_t* xorRow =
                data + dib.tableEnd + RowBytes(dib.width, dib.bits) * static_cast<std::size_t>(row);
            for (std::int32_t x = 0; x < dib.width; ++x) {
                int alpha = 255;
                if (dib.bits == 32) {
                    alpha = xorRow[4 * x + 3];
                    // A 32-bit picture with no alpha at all relies on its mask.
                }
                bool transparent = andRow != nullptr && ((andRow[x / 8] >> (7 - x % 8)) & 1) != 0;
                if (dib.bits != 32 || alpha == 0) alpha = transparent ? 0 : 255;
                line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), alpha);
            }
        }
        out->image = argb;
    }
    out->hotX = U16(entry + 4);
    out->hotY = U16(entry + 6);
    // Clamped to the last column and row, so the hot spot lies inside the picture whatever the
    // file says.
    if (out->hotX >= out->image.width()) out->hotX = out->image.width() - 1;
    if (out->hotY >= out->image.height()) out->hotY = out->image.height() - 1;
    return true;
}

QImage KeyedImage(const QImage& picture, Rgb key) {
    QImage keyed = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb keyColour = qRgb(key.r, key.g, key.b);
    for (int y = 0; y < keyed.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            // The comparison ignores the pixel's own alpha. Zero, transparent black, is also a
            // valid premultiplied value, so it passes unchanged through the final conversion.
            if ((line[x] | 0xFF000000u) == keyColour) line[x] = 0;
        }
    }
    return keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QRegion RegionFromMask(const QImage& mask, Rgb key) {
    const QRgb keyColour = qRgb(key.r, key.g, key.b);
    const QImage image = mask.convertToFormat(QImage::Format_RGB32);
    // Starts as an inverted box that the first pixel not in the key colour sets right; right
    // remains -1 when there is none.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] | 0xFF000000u) == keyColour) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return QRegion();
    // Grown by one to the left and the top; the bottom edge is exclusive
    // right below the last row; the right edge moves out by one, or by two
    // when that keeps the width even.
    const int x0 = left - 1;
    const int y0 = top - 1;
    const int y1 = bottom + 1;
    int x1 = right + 1;
    // Opaque columns 10 to 19 give x0 = 9 and x1 = 20, an odd width of 11, so x1 becomes 21.
    // Columns 10 to 20 give 9 and 21, already even.
    if ((x1 - x0) % 2 != 0) x1 = right + 2;
    QRegion region(QRect(x0, y0, x1 - x0, y1 - y0));
    // The key-coloured pixels inside, one-row bands of runs for QRegion.
    std::vector<QRect> keyRuns;
    // The grown box can reach outside the picture, so the scan is clipped to it. Added rows and
    // columns inside the picture hold only key colour and are subtracted again; those beyond its
    // edges stay. A 10 x 10 mask without key pixels yields a region of 12 x 11 starting at (-1,
    // -1).
    for (int y = std::max(y0, 0); y < std::min(y1, image.height()); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = std::max(x0, 0);
        const int end = std::min(x1, image.width());
        while (x < end) {
            if ((line[x] | 0xFF000000u) != keyColour) {
                ++x;
                continue;
            }
            // Each run is taken to its full length, because setRects requires sorted rectangles
            // that neither overlap nor touch side by side within a band.
            int start = x;
            while (x < end && (line[x] | 0xFF000000u) == keyColour) ++x;
            keyRuns.emplace_back(start, y, x - start, 1);
        }
    }
    if (!keyRuns.empty()) {
        QRegion keyRegion;
        keyRegion.setRects(keyRuns.data(), static_cast<int>(keyRuns.size()));
        region = region.subtracted(keyRegion);
    }
    return region;
}

}  // namespace skin
