// The library's interface numbers, the picture layouts and the converters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "formats.h"
#include "library.h"

namespace vidforge {
namespace {

// Checks the mapping through FFmpeg's own names, which do not depend on the numeric values of its
// enums. A number mapped to the wrong codec then fails with a readable name.
TEST(Formats, InterfaceNumbersNameTheIntendedCodecsAndFormats) {
    const std::pair<LibCodecId, const char*> codecs[] = {
        {LibCodecId::Mpeg1Video, "mpeg1video"},
        {LibCodecId::Mpeg2Video, "mpeg2video"},
        {LibCodecId::Mjpeg, "mjpeg"},
        {LibCodecId::Mpeg4, "mpeg4"},
        {LibCodecId::H264, "h264"},
        {LibCodecId::PcmMulaw, "pcm_mulaw"},
        {LibCodecId::PcmAlaw, "pcm_alaw"},
        {LibCodecId::AdpcmG726, "adpcm_g726"},
        {LibCodecId::Mp2, "mp2"},
    };
    for (const auto& [codec, name] : codecs) {
        EXPECT_STREQ(avcodec_get_name(ToAvCodec(codec)), name) << static_cast<int>(codec);
    }
    // Numbers without a mapping must give NONE and not pass through as FFmpeg's own numbers.
    EXPECT_EQ(ToAvCodec(static_cast<LibCodecId>(7)), AV_CODEC_ID_NONE);
    EXPECT_EQ(ToAvCodec(static_cast<LibCodecId>(27)), AV_CODEC_ID_NONE);

    // Written as plain numbers, so a changed constant in LibPixelFormat cannot hide a change of
    // the interface.
    const std::pair<int, const char*> formats[] = {
        {0, "yuv420p"},   {1, "yuyv422"},   {2, "rgb24"},     {3, "bgr24"},     {4, "yuv422p"},
        {5, "yuv444p"},   {6, "yuv410p"},   {7, "yuv411p"},   {12, "yuvj420p"}, {13, "yuvj422p"},
        {14, "yuvj444p"}, {27, "argb"},     {28, "rgba"},     {29, "abgr"},     {30, "bgra"},
        {33, "yuv440p"},  {34, "yuvj440p"}, {44, "rgb565le"}, {46, "rgb555le"}, {48, "bgr565le"},
        {50, "bgr555le"},
    };
    for (const auto& [number, name] : formats) {
        // EXPECT_STREQ accepts a null pointer, so a format without a name fails the check and does
        // not crash it.
        EXPECT_STREQ(av_get_pix_fmt_name(ToAvPixelFormat(static_cast<LibPixelFormat>(number))),
                     name)
            << number;
    }
    EXPECT_EQ(ToAvPixelFormat(static_cast<LibPixelFormat>(25)), AV_PIX_FMT_NONE);
}

// Both JPEG constants lead to the same decoder. A codec the library does not handle, and a number
// outside the list such as -1, give None.
TEST(Formats, MediaCodecsMapToLibraryCodecs) {
    EXPECT_EQ(LibCodecFor(CODEC_MPV), LibCodecId::Mpeg2Video);
    EXPECT_EQ(LibCodecFor(CODEC_MP4V_ES), LibCodecId::Mpeg4);
    EXPECT_EQ(LibCodecFor(CODEC_H264), LibCodecId::H264);
    EXPECT_EQ(LibCodecFor(CODEC_JPEG), LibCodecId::Mjpeg);
    EXPECT_EQ(LibCodecFor(CODEC_MJPEG_REC), LibCodecId::Mjpeg);
    EXPECT_EQ(LibCodecFor(CODEC_MPA), LibCodecId::Mp2);
    EXPECT_EQ(LibCodecFor(CODEC_G726), LibCodecId::AdpcmG726);
    EXPECT_EQ(LibCodecFor(CODEC_PCMU), LibCodecId::PcmMulaw);
    EXPECT_EQ(LibCodecFor(CODEC_PCMA), LibCodecId::PcmAlaw);
    EXPECT_EQ(LibCodecFor(CODEC_MPEG4_GENERIC), LibCodecId::None);
    EXPECT_EQ(LibCodecFor(CODEC_BOARD_AUDIO), LibCodecId::None);
    EXPECT_EQ(LibCodecFor(-1), LibCodecId::None);
}

TEST(Formats, PlanesLieOneAfterAnotherWithRoundedUpChroma) {
    struct Row {
        LibPixelFormat format;
        int width, height;
        // Byte offsets of the second and third plane from the start of the buffer, and the size of
        // the whole picture.
        std::size_t second, third, size;
        int lumaStride, chromaStride;
    };
    // Odd sizes show the rounding. For 4:2:0 at 5 x 3 the luma takes 15 bytes and each chroma
    // plane is 3 x 2 = 6, so the planes start at 0, 15 and 21 and the picture ends at 27. Rounding
    // down would give 2 x 1 and lose the last column and row.
    const Row rows[] = {
        {LibPixelFormat::Yuv420p, 352, 288, 352 * 288, 352 * 288 * 5 / 4, 352 * 288 * 3 / 2, 352,
         176},
        {LibPixelFormat::Yuv420p, 5, 3, 15, 15 + 6, 15 + 12, 5, 3},
        {LibPixelFormat::Yuvj422p, 8, 4, 32, 48, 64, 8, 4},
        {LibPixelFormat::Yuv444p, 4, 4, 16, 32, 48, 4, 4},
        {LibPixelFormat::Yuv410p, 8, 8, 64, 68, 72, 8, 2},
        {LibPixelFormat::Yuv411p, 8, 2, 16, 20, 24, 8, 2},
        // 4:4:0: full-width, half-height chroma.
        {LibPixelFormat::Yuv440p, 8, 4, 32, 48, 64, 8, 8},
        {LibPixelFormat::Yuvj440p, 8, 5, 40, 64, 88, 8, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.format));
        std::vector<std::uint8_t> buffer(row.size);
        PictureLayout layout;
        ASSERT_TRUE(LayoutPicture(row.format, row.width, row.height, buffer.data(), &layout));
        EXPECT_EQ(layout.planes[1] - buffer.data(), static_cast<std::ptrdiff_t>(row.second));
        EXPECT_EQ(layout.planes[2] - buffer.data(), static_cast<std::ptrdiff_t>(row.third));
        EXPECT_EQ(layout.sizeBytes, row.size);
        EXPECT_EQ(layout.strides[0], row.lumaStride);
        EXPECT_EQ(layout.strides[1], row.chromaStride);
        EXPECT_EQ(layout.strides[2], row.chromaStride);
    }
    struct Packed {
        LibPixelFormat format;
        int bytesPerPixel;
    };
    for (const Packed& p : {Packed{LibPixelFormat::Yuyv422, 2}, Packed{LibPixelFormat::Rgb24, 3},
                            Packed{LibPixelFormat::Bgr24, 3}, Packed{LibPixelFormat::Bgra, 4},
                            Packed{LibPixelFormat::Argb, 4}, Packed{LibPixelFormat::Rgb565le, 2}}) {
        // Rows follow each other without padding: 10 x 3 is 30 pixels, so 3-byte formats give 90
        // bytes.
        EXPECT_EQ(PictureSizeBytes(p.format, 10, 3),
                  static_cast<std::size_t>(30 * p.bytesPerPixel));
    }
    // 0 is the answer for a picture that has no size: an unknown format, an empty side, or a side
    // one above the limit.
    EXPECT_EQ(PictureSizeBytes(static_cast<LibPixelFormat>(9), 10, 10), 0u);
    EXPECT_EQ(PictureSizeBytes(LibPixelFormat::Yuv420p, 0, 10), 0u);
    EXPECT_EQ(PictureSizeBytes(LibPixelFormat::Yuv420p, kMaxPictureSide + 1, 10), 0u);
}

TEST(Converter, Yuv420pToYuyvReadsThePlanesWhereTheLayoutPutsThem) {
    constexpr int w = 352, h = 288;
    // Exactly w * h * 3 / 2 = 152064 bytes: full luma and two quarter-size chroma planes.
    std::vector<std::uint8_t> source(w * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        // The luma changes along both axes, so a wrong row length or a shifted plane shows up in
        // the comparison.
        for (int x = 0; x < w; ++x)
            source[y * w + x] = static_cast<std::uint8_t>(16 + (x + y) % 200);
    }
    // Each chroma plane is flat but has its own value, so swapped planes would be seen.
    std::fill(source.begin() + w * h, source.begin() + w * h * 5 / 4, 60);  // U
    std::fill(source.begin() + w * h * 5 / 4, source.end(), 190);           // V
    std::vector<std::uint8_t> destination(w * h * 2);
    Converter converter;
    // Open reports success with a value other than 0, while Convert reports it with 0.
    EXPECT_NE(converter.Open(LibPixelFormat::Yuv420p, LibPixelFormat::Yuyv422, w, h), 0);
    ASSERT_EQ(converter.Convert(source.data(), destination.data(), w, h), 0);
    // The first conversion makes the converter again: its stored size starts at 0.
    EXPECT_EQ(converter.ScalersMade(), 2);
    // Looks at every 37th row only; since 37 is odd, both even and odd rows are visited.
    for (int y = 0; y < h; y += 37) {
        const std::uint8_t* row =
            &destination[static_cast<std::size_t>(y) * w * 2];  // 704 bytes a row
        for (int x = 0; x < w; x += 2) {
            // Two pixels share four bytes, Y U Y V: for x = 2 these are bytes 4 to 7. Luma must be
            // copied exactly, while chroma may be off by one.
            ASSERT_EQ(row[x * 2], source[y * w + x]) << x << "," << y;
            ASSERT_EQ(row[x * 2 + 2], source[y * w + x + 1]);
            ASSERT_NEAR(row[x * 2 + 1], 60, 1);
            ASSERT_NEAR(row[x * 2 + 3], 190, 1);
        }
    }
    ASSERT_EQ(converter.Convert(source.data(), destination.data(), w, h), 0);
    EXPECT_EQ(converter.ScalersMade(), 2) << "same size: the converter is kept";
}

// 4:4:0 chroma has full width and half height, the same byte count as 4:2:2 but another row
// length. Converting to 4:4:4 makes each chroma sample visible.
TEST(Converter, FourFourZeroPicturesKeepTheirChroma) {
    constexpr int w = 64, h = 48;
    for (LibPixelFormat format : {LibPixelFormat::Yuv440p, LibPixelFormat::Yuvj440p}) {
        SCOPED_TRACE(static_cast<int>(format));
        // Exactly the picture's bytes: reading a wrong layout's planes would
        // run past the end.
        std::vector<std::uint8_t> source(w * h * 2);
        std::fill(source.begin(), source.begin() + w * h, 128);
        std::fill(source.begin() + w * h, source.begin() + w * h * 3 / 2, 50);  // U, w x h/2
        std::fill(source.begin() + w * h * 3 / 2, source.end(), 200);           // V, w x h/2
        // The target has the same value range as the source, limited or full, so flat chroma
        // should keep its value.
        const LibPixelFormat full =
            format == LibPixelFormat::Yuv440p ? LibPixelFormat::Yuv444p : LibPixelFormat::Yuvj444p;
        std::vector<std::uint8_t> destination(w * h * 3);
        Converter converter;
        converter.Open(format, full, w, h);
        ASSERT_EQ(converter.Convert(source.data(), destination.data(), w, h), 0);
        // In the 4:4:4 target each plane has w * h = 3072 bytes, so U starts at 3072 and V at
        // 6144.
        for (int i = 0; i < w * h; ++i) {
            ASSERT_NEAR(destination[w * h + i], 50, 1) << i;
            ASSERT_NEAR(destination[2 * w * h + i], 200, 1) << i;
        }
    }
}

TEST(Converter, RefusesUnknownFormatsAndUnopenedConverters) {
    Converter converter;
    std::vector<std::uint8_t> buffer(64 * 64 * 4);
    EXPECT_EQ(converter.Convert(buffer.data(), buffer.data(), 8, 8), -1);
    EXPECT_EQ(converter.Open(static_cast<LibPixelFormat>(9), LibPixelFormat::Yuyv422, 8, 8), 0);
    // A failed Open leaves the converter unopened, so Convert refuses just as it did before.
    EXPECT_EQ(converter.Convert(buffer.data(), buffer.data(), 8, 8), -1);
    converter.Open(LibPixelFormat::Yuv420p, LibPixelFormat::Bgra, 8, 8);
    // The size given to Convert counts, not the 8 x 8 from Open. A 16 x 16 source takes 384 bytes,
    // so a target starting at 1024 in the same buffer does not overlap it.
    EXPECT_EQ(converter.Convert(buffer.data(), buffer.data() + 1024, 16, 16), 0);
    converter.Close();
    // After Close the converter is back in its first state and refuses again.
    EXPECT_EQ(converter.Convert(buffer.data(), buffer.data(), 8, 8), -1);
}

}  // namespace
}  // namespace vidforge
