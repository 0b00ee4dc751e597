/*
 * Translates codec and pixel format ids between the library's enums and FFmpeg's, and computes
 * where the planes of a picture lie in one contiguous buffer. Two constant tables hold all the
 * knowledge, and the functions search them from the top. Supporting another format therefore takes
 * a new row, not new code. An id without a row gives a "none" value, false or a size of 0.
 */
#include "formats.h"

namespace vidforge {
namespace {

struct CodecName {
    LibCodecId codec;
    AVCodecID av;
};

constexpr CodecName kCodecs[] = {
    {LibCodecId::Mpeg1Video, AV_CODEC_ID_MPEG1VIDEO},
    {LibCodecId::Mpeg2Video, AV_CODEC_ID_MPEG2VIDEO},
    {LibCodecId::Mjpeg, AV_CODEC_ID_MJPEG},
    {LibCodecId::Mpeg4, AV_CODEC_ID_MPEG4},
    {LibCodecId::H264, AV_CODEC_ID_H264},
    {LibCodecId::PcmMulaw, AV_CODEC_ID_PCM_MULAW},
    {LibCodecId::PcmAlaw, AV_CODEC_ID_PCM_ALAW},
    {LibCodecId::AdpcmG726, AV_CODEC_ID_ADPCM_G726},
    {LibCodecId::Mp2, AV_CODEC_ID_MP2},
};

// How a pixel format lies in a contiguous buffer. Planar formats have three
// planes; chromaShiftX/Y halve the chroma planes' width/height that many times
// (rounded up). Packed formats have one plane of bytesPerPixel per pixel.
struct FormatLayout {
    LibPixelFormat format;
    AVPixelFormat av;
    bool planar;
    int chromaShiftX;
    int chromaShiftY;
    // Zero in planar rows, where the layout code does not read it.
    int bytesPerPixel;
};

// Each FFmpeg format appears once, so the lookup is unambiguous in both directions. The J variants
// share the plane geometry of their plain counterparts but need rows of their own to keep their
// ids.
constexpr FormatLayout kFormats[] = {
    {LibPixelFormat::Yuv420p, AV_PIX_FMT_YUV420P, true, 1, 1, 0},
    {LibPixelFormat::Yuyv422, AV_PIX_FMT_YUYV422, false, 0, 0, 2},
    {LibPixelFormat::Rgb24, AV_PIX_FMT_RGB24, false, 0, 0, 3},
    {LibPixelFormat::Bgr24, AV_PIX_FMT_BGR24, false, 0, 0, 3},
    {LibPixelFormat::Yuv422p, AV_PIX_FMT_YUV422P, true, 1, 0, 0},
    {LibPixelFormat::Yuv444p, AV_PIX_FMT_YUV444P, true, 0, 0, 0},
    {LibPixelFormat::Yuv410p, AV_PIX_FMT_YUV410P, true, 2, 2, 0},
    {LibPixelFormat::Yuv411p, AV_PIX_FMT_YUV411P, true, 2, 0, 0},
    {LibPixelFormat::Yuvj420p, AV_PIX_FMT_YUVJ420P, true, 1, 1, 0},
    {LibPixelFormat::Yuvj422p, AV_PIX_FMT_YUVJ422P, true, 1, 0, 0},
    {LibPixelFormat::Yuvj444p, AV_PIX_FMT_YUVJ444P, true, 0, 0, 0},
    {LibPixelFormat::Argb, AV_PIX_FMT_ARGB, false, 0, 0, 4},
    {LibPixelFormat::Rgba, AV_PIX_FMT_RGBA, false, 0, 0, 4},
    {LibPixelFormat::Abgr, AV_PIX_FMT_ABGR, false, 0, 0, 4},
    {LibPixelFormat::Bgra, AV_PIX_FMT_BGRA, false, 0, 0, 4},
    // 4:4:0 has full-width, half-height chroma.
    {LibPixelFormat::Yuv440p, AV_PIX_FMT_YUV440P, true, 0, 1, 0},
    {LibPixelFormat::Yuvj440p, AV_PIX_FMT_YUVJ440P, true, 0, 1, 0},
    {LibPixelFormat::Rgb565le, AV_PIX_FMT_RGB565LE, false, 0, 0, 2},
    {LibPixelFormat::Rgb555le, AV_PIX_FMT_RGB555LE, false, 0, 0, 2},
    {LibPixelFormat::Bgr565le, AV_PIX_FMT_BGR565LE, false, 0, 0, 2},
    {LibPixelFormat::Bgr555le, AV_PIX_FMT_BGR555LE, false, 0, 0, 2},
};

// The pointer refers to the constant table and stays valid for the whole run.
const FormatLayout* FindFormat(LibPixelFormat format) {
    for (const FormatLayout& f : kFormats) {
        if (f.format == format) return &f;
    }
    return nullptr;
}

std::size_t ShiftUp(int value, int shift) {
    // Divides by 2 to the power of shift, rounding up: 5 shifted by 1 gives 3, 5 shifted by 2
    // gives 2, and a shift of 0 changes nothing.
    return (static_cast<std::size_t>(value) + (std::size_t{1} << shift) - 1) >> shift;
}

}  // namespace

AVCodecID ToAvCodec(LibCodecId codec) {
    for (const CodecName& c : kCodecs) {
        if (c.codec == codec) return c.av;
    }
    // FindCoder and the container writer test for this value before using the id.
    return AV_CODEC_ID_NONE;
}

AVPixelFormat ToAvPixelFormat(LibPixelFormat format) {
    const FormatLayout* f = FindFormat(format);
    return f ? f->av : AV_PIX_FMT_NONE;
}

LibPixelFormat FromAvPixelFormat(AVPixelFormat format) {
    for (const FormatLayout& f : kFormats) {
        if (f.av == format) return f.format;
    }
    return LibPixelFormat{-1};
}

bool LayoutPicture(LibPixelFormat format, int width, int height, const std::uint8_t* buffer,
                   PictureLayout* layout) {
    const FormatLayout* f = FindFormat(format);
    // Checked before the first write, so on failure the caller's layout is unchanged.
    if (!f || width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        return false;
    }
    *layout = PictureLayout{};
    // One layout type serves reading and writing, so the const is dropped here; whoever passed a
    // read-only buffer must not write through the planes.
    auto* base = const_cast<std::uint8_t*>(buffer);
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (!f->planar) {
        layout->planes[0] = base;
        // Rows follow each other without padding: 640 pixels of Rgb24 take 1920 bytes.
        layout->strides[0] = width * f->bytesPerPixel;
        layout->sizeBytes = w * h * static_cast<std::size_t>(f->bytesPerPixel);
        return true;
    }
    // Example: Yuv420p at 5 by 3 has 15 luma bytes and chroma planes of 3 by 2, so the planes
    // start at 0, 15 and 21 and the total is 27.
    const std::size_t chromaWidth = ShiftUp(width, f->chromaShiftX);
    const std::size_t chromaHeight = ShiftUp(height, f->chromaShiftY);
    const std::size_t lumaBytes = w * h;
    const std::size_t chromaBytes = chromaWidth * chromaHeight;
    layout->planes[0] = base;
    layout->strides[0] = width;
    // A null buffer keeps null planes instead of offsets from null; PictureSizeBytes relies on
    // this to ask for the size alone.
    layout->planes[1] = base ? base + lumaBytes : nullptr;
    layout->strides[1] = static_cast<int>(chromaWidth);
    layout->planes[2] = base ? base + lumaBytes + chromaBytes : nullptr;
    layout->strides[2] = static_cast<int>(chromaWidth);
    layout->sizeBytes = lumaBytes + 2 * chromaBytes;
    return true;
}

std::size_t PictureSizeBytes(LibPixelFormat format, int width, int height) {
    PictureLayout layout;
    return LayoutPicture(format, width, height, nullptr, &layout) ? layout.sizeBytes : 0;
}

}  // namespace vidforge
