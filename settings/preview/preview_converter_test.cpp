// The preview converter against its formula, against the vector row, and
// against ffmpeg's own conversion of a test picture.
#include "preview_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

// In 0xAARRGGBB a shift of 0 picks blue, 8 green and 16 red.
int Channel(std::uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

// Largest difference of the colour channels of two pixels; alpha must match.
int Distance(std::uint32_t a, std::uint32_t b) {
    // Two channels differ by 255 at most, so 256 fails whatever limit a test sets.
    if ((a >> 24) != (b >> 24)) return 256;
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
    return worst;
}

std::vector<std::uint8_t> Pairs(std::initializer_list<std::uint8_t> bytes) {
    return std::vector<std::uint8_t>(bytes);
}

TEST(PreviewConverter, GreyEndsAreOpaqueBlackAndWhiteExactly) {
    struct Case {
        std::uint8_t y;
        std::uint32_t expected;
    };
    // U and V of 128 add nothing, so the three channels equal the scaled luma. Y 0 comes out as
    // -19 and Y 255 as 278 before the clip, which brings them to 0 and 255.
    const Case cases[] = {
        {16, 0xFF000000u}, {235, 0xFFFFFFFFu}, {0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        const auto source = Pairs({c.y, 128, c.y, 128});
        std::uint32_t portable[2] = {};
        std::uint32_t vector[2] = {};
        preview::Yuy2ToRgb32RowC(portable, source.data(), 2);
        preview::Yuy2ToRgb32Row(vector, source.data(), 2);
        // The cast prints the luma as a number; a bare uint8_t would be streamed as a character.
        EXPECT_EQ(portable[0], c.expected) << int(c.y);
        EXPECT_EQ(portable[1], c.expected) << int(c.y);
        EXPECT_EQ(vector[0], c.expected) << int(c.y);
    }
}

TEST(PreviewConverter, PortableRowFollowsTheFixedPointFormula) {
    // Saturated colours and a mid grey, each pixel of a pair with its own luma.
    struct Case {
        std::uint8_t y0, u, y1, v;
        std::uint32_t first, second;
    };
    // Red traced: Y 81, U 90, V 240 give u -38 and v 112. Red comes to 254, green to 0, and blue
    // to -1, which clips to 0, so the result is one step from the expected pixel.
    const Case cases[] = {
        {81, 90, 81, 240, 0xFFFF0000u, 0xFFFF0000u},    // red
        {145, 54, 145, 34, 0xFF00FF00u, 0xFF00FF00u},   // green
        {41, 240, 41, 110, 0xFF0000FFu, 0xFF0000FFu},   // blue
        {126, 128, 16, 128, 0xFF7F7F7Fu, 0xFF000000u},  // grey, then black
    };
    for (const Case& c : cases) {
        const auto source = Pairs({c.y0, c.u, c.y1, c.v});
        std::uint32_t out[2] = {};
        preview::Yuy2ToRgb32RowC(out, source.data(), 2);
        // Within one step of the ideal colour: the formula's own rounding.
        EXPECT_LE(Distance(out[0], c.first), 2) << std::hex << out[0];
        // The last case has two lumas: 126 gives 128, one step above 0x7F, and 16 gives black.
        // Taking both pixels from the same luma byte would fail here.
        EXPECT_LE(Distance(out[1], c.second), 2) << std::hex << out[1];
    }
}

TEST(PreviewConverter, VectorRowStaysCloseToThePortableRowOverASweep) {
    // The vector row rounds each of its products down on its own: a few
    // steps at most apart from the portable row over the valid video range.
    int worst = 0;
    // All combinations go into one long row. The luma steps end exactly on 235 and the chroma
    // steps on 240, so both ends of the video range are covered: 74 x 33 x 33 groups of four
    // bytes.
    std::vector<std::uint8_t> row;
    for (int y = 16; y <= 235; y += 3)
        for (int u = 16; u <= 240; u += 7)
            for (int v = 16; v <= 240; v += 7) {
                row.insert(row.end(), {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                                       static_cast<std::uint8_t>(std::min(y + 1, 235)),
                                       static_cast<std::uint8_t>(v)});
            }
    // Four bytes hold two pixels, so the byte count halves to 161172 pixels, which is even as the
    // row functions need.
    const auto pixels = static_cast<std::int32_t>(row.size() / 2);
    std::vector<std::uint32_t> portable(pixels), vector(pixels);
    preview::Yuy2ToRgb32RowC(portable.data(), row.data(), pixels);
    preview::Yuy2ToRgb32Row(vector.data(), row.data(), pixels);
    for (std::int32_t i = 0; i < pixels; ++i)
        worst = std::max(worst, Distance(portable[i], vector[i]));
    EXPECT_LE(worst, 3);
}

TEST(PreviewConverter, ShortRowsConvertEveryPixel) {
    // 10 pixels: one group of eight and a pair; 2 pixels: the pair alone.
    for (std::int32_t width : {10, 2}) {
        // Luma climbs along the row, up to 160 and 170 in the last pair of ten pixels, so it stays
        // within a byte. Neighbouring pixels differ by more than the limit of 3, which exposes a
        // misplaced one.
        std::vector<std::uint8_t> source;
        for (std::int32_t x = 0; x < width; x += 2)
            source.insert(source.end(), {static_cast<std::uint8_t>(40 + 15 * x), 60,
                                         static_cast<std::uint8_t>(50 + 15 * x), 200});
        // Zero also means zero alpha, so a pixel left unwritten differs from the opaque portable
        // one by 256.
        std::vector<std::uint32_t> picture(static_cast<std::size_t>(width), 0u);
        std::vector<std::uint32_t> portable(static_cast<std::size_t>(width), 0u);
        // With a height of 1 the reversal changes nothing, and the output can be compared index by
        // index.
        preview::Yuy2ToRgb32BottomUp(source.data(), picture.data(), width, 1);
        preview::Yuy2ToRgb32RowC(portable.data(), source.data(), width);
        for (std::int32_t x = 0; x < width; ++x)
            EXPECT_LE(Distance(picture[x], portable[x]), 3) << "width " << width << " x " << x;
    }
}

TEST(PreviewConverter, BottomUpReversesTheRowsAndTheImageKeepsThemInOrder) {
    // Three rows: black, white, grey.
    const std::uint8_t lumas[3] = {16, 235, 126};
    std::vector<std::uint8_t> source;
    for (std::uint8_t y : lumas)
        for (int pair = 0; pair < 2; ++pair) source.insert(source.end(), {y, 128, y, 128});
    // Four pixels by three rows; index row x 4 + x addresses a pixel. Source row 0 lands at row 2,
    // row 1 stays in place and row 2 lands at row 0.
    std::vector<std::uint32_t> bottomUp(4 * 3, 0u);
    preview::Yuy2ToRgb32BottomUp(source.data(), bottomUp.data(), 4, 3);
    EXPECT_EQ(bottomUp[2 * 4], 0xFF000000u);  // first source row, last destination row
    EXPECT_EQ(bottomUp[1 * 4 + 3], 0xFFFFFFFFu);
    EXPECT_LE(Distance(bottomUp[0], 0xFF7F7F7Fu), 1);

    // The same bytes now go through the top-down path, so black is expected in row 0 and white in
    // row 1.
    const QImage image = preview::Yuy2ToImage(source.data(), source.size(), 4, 3);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(image.pixel(3, 1), 0xFFFFFFFFu);
}

TEST(PreviewConverter, AnImageIsRefusedWhenTheSourceIsShorterThanItsSize) {
    // Exactly the 24 bytes that 4 x 3 pixels need, so taking one away crosses the limit.
    std::vector<std::uint8_t> source(4 * 3 * 2, 128);
    EXPECT_TRUE(preview::Yuy2ToImage(source.data(), source.size() - 1, 4, 3).isNull());
    // A height of zero has to be refused before the size check divides by it.
    EXPECT_TRUE(preview::Yuy2ToImage(source.data(), source.size(), 4, 0).isNull());
    // 24 / 3000 is 0, far below the stride of 8000 bytes.
    EXPECT_TRUE(preview::Yuy2ToImage(source.data(), source.size(), 4000, 3000).isNull());
    EXPECT_FALSE(preview::Yuy2ToImage(source.data(), source.size(), 4, 3).isNull());
}

TEST(PreviewConverter, MatchesFfmpegOnATestPicture) {
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    testsupport::TempFolder folder("preview-");
    const std::filesystem::path yuv = folder.Path() / "picture.yuv";
    const std::filesystem::path bgra = folder.Path() / "picture.bgra";
    constexpr int kWidth = 96, kHeight = 64;
    // A smooth colour gradient: the chroma of neighbouring pixels is close,
    // so ffmpeg's chroma filtering and our pairwise chroma agree.
    testsupport::RunProgram(
        {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "gradients=size=96x64:c0=red:c1=blue:c2=green:c3=white:n=4", "-frames:v", "1", "-f",
         "rawvideo", "-pix_fmt", "yuyv422", yuv.string()},
        60);
    // The second run reads the file that the first one wrote, so both converters start from the
    // same bytes. Raw video has no header, which is why the size and pixel format are given again.
    testsupport::RunProgram(
        {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s",
         "96x64", "-i", yuv.string(), "-f", "rawvideo", "-pix_fmt", "bgra", bgra.string()},
        60);
    const std::string sourceText = testsupport::ReadBytes(yuv);
    const std::string peerText = testsupport::ReadBytes(bgra);
    const std::vector<std::uint8_t> source(sourceText.begin(), sourceText.end());
    const std::vector<std::uint8_t> peer(peerText.begin(), peerText.end());
    // 12288 bytes of YUYV and 24576 of BGRA. These checks come before the loop because it indexes
    // the peer data without looking at its length.
    ASSERT_EQ(source.size(), std::size_t{kWidth * kHeight * 2});
    ASSERT_EQ(peer.size(), std::size_t{kWidth * kHeight * 4});
    const QImage image = preview::Yuy2ToImage(source.data(), source.size(), kWidth, kHeight);
    ASSERT_FALSE(image.isNull());
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The peer's bytes lie in the order blue, green, red, alpha. They are assembled by
            // hand into 0xFFRRGGBB, with a fixed alpha in place of p[3].
            const std::uint8_t* p = peer.data() + (y * kWidth + x) * 4;
            const std::uint32_t theirs = 0xFF000000u | std::uint32_t{p[2]} << 16 |
                                         std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]};
            worst = std::max(worst, Distance(image.pixel(x, y), theirs));
        }
    EXPECT_LE(worst, 2);
}

}  // namespace
