/*
 * Checks ConvertBgr24ToYuy2 in three ways: against fixed colour values, against libswscale on
 * random pictures, and on rows that carry padding. The first two go through Convert, which passes
 * tightly packed rows, while the padding test calls the converter directly with its own stride.
 * Reference makes the same conversion with libswscale, so the two outputs can be compared byte by
 * byte.
 */
#include "rgb_converter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <random>
#include <vector>

namespace capture {
namespace {

std::vector<std::uint8_t> Convert(const std::vector<std::uint8_t>& bgr, int width, int height) {
    // Filled with 0xEE rather than zero, so bytes the converter leaves unwritten stand out in the
    // comparisons.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 2, 0xEE);
    ConvertBgr24ToYuy2(bgr.data(), static_cast<std::size_t>(width) * 3, width, height, out.data());
    return out;
}

std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& bgr, int width, int height) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 2, 0);
    // Source and destination have the same size, so libswscale changes only the pixel format and
    // scales nothing.
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height,
                                     AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const std::uint8_t* src[1] = {bgr.data()};
    const int srcStride[1] = {width * 3};
    std::uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {width * 2};
    sws_scale(sws, src, srcStride, 0, height, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

TEST(RgbConverter, PlainColoursExactly) {
    struct Case {
        const char* what;
        std::uint8_t b, g, r;
        std::uint8_t y, u, v;
    };
    const Case cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},
        {"white", 255, 255, 255, 235, 128, 128},
        {"blue", 255, 0, 0, 41, 240, 110},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bgr;
        for (int i = 0; i < 4 * 2; ++i) bgr.insert(bgr.end(), {c.b, c.g, c.r});
        const auto out = Convert(bgr, 4, 2);
        // YUY2 stores two pixels in four bytes, Y0 U Y1 V, so the 4x2 picture gives 16 bytes and
        // this loop runs four times.
        for (std::size_t i = 0; i < out.size(); i += 4) {
            EXPECT_EQ(out[i], c.y) << c.what;
            EXPECT_EQ(out[i + 1], c.u) << c.what;
            EXPECT_EQ(out[i + 2], c.y) << c.what;
            EXPECT_EQ(out[i + 3], c.v) << c.what;
        }
    }
}

// Pictures made of pixel pairs of one colour, so that any way of taking a
// pair's chroma gives the same reference.
TEST(RgbConverter, MatchesLibswscaleWithinOne) {
    // The fixed seed produces the same pictures on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The widths are even, so a pixel pair never straddles two rows.
    for (const auto& [width, height] : {std::pair{640, 4}, std::pair{64, 48}, std::pair{1280, 2}}) {
        std::vector<std::uint8_t> bgr;
        for (int p = 0; p < width * height / 2; ++p) {
            const std::uint8_t b = static_cast<std::uint8_t>(random()),
                               g = static_cast<std::uint8_t>(random()),
                               r = static_cast<std::uint8_t>(random());
            bgr.insert(bgr.end(), {b, g, r, b, g, r});
        }
        const auto ours = Convert(bgr, width, height);
        const auto theirs = Reference(bgr, width, height);
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 1) << width << "x" << height;
    }
}

TEST(RgbConverter, PaddedRowsAreSkippedAndOutputRowsPacked) {
    // A row is 12 bytes of pixels and 8 of padding, so the bottom row starts at byte 20 of the
    // input.
    const int width = 4, height = 2, stride = width * 3 + 8;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(stride) * height,
                                  0xFF);                                       // padding white
    for (int x = 0; x < width * 3; ++x) bgr[static_cast<std::size_t>(x)] = 0;  // top row black
    for (int x = 0; x < width * 3; ++x)
        bgr[static_cast<std::size_t>(stride + x)] = 255;  // bottom row white
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 2, 0);
    ConvertBgr24ToYuy2(bgr.data(), stride, width, height, out.data());
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[width * 2 - 2], 16);  // the whole top row is black up to its last pair
    // Byte 8 holds the bottom row's first luma only if the output rows follow each other without
    // padding.
    EXPECT_EQ(out[width * 2], 235);
}

}  // namespace
}  // namespace capture
