#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "display/picture_convert.h"
#include "planar_picture.h"

extern "C" {
#include <libswscale/swscale.h>
}

using canvas::ConvertPicture;
using canvas::WorkerPool;

namespace {

std::vector<std::uint8_t> Yuy2(int width, int height, std::uint8_t y, std::uint8_t u,
                               std::uint8_t v) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = y;
        picture[i + 1] = u;
        picture[i + 2] = y;
        picture[i + 3] = v;
    }
    return picture;
}

// A picture where every pixel pair differs, so that strips cannot be mixed up.
std::vector<std::uint8_t> Pattern(int width, int height) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>((i * 37 + i / 701) & 0xFF);
    return picture;
}

TEST(Yuy2Convert, BlackAndWhite) {
    struct Case {
        std::uint8_t y;
        std::uint32_t rgb32;
        std::uint16_t rgb565;
    };
    for (const Case c : {Case{16, 0xFF000000u, 0x0000}, Case{235, 0xFFFFFFFFu, 0xFFFF}}) {
        const auto picture = Yuy2(8, 1, c.y, 128, 128);
        std::uint32_t rgb32[8];
        std::uint16_t rgb565[8];
        canvas::ConvertRowToRgb32(picture.data(), rgb32, 8);
        canvas::ConvertRowToRgb565(picture.data(), rgb565, 8);
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(rgb32[x], c.rgb32);
            EXPECT_EQ(rgb565[x], c.rgb565);
        }
    }
}

// A 356-pixel row converts every pixel: no stale tail from an earlier picture.
TEST(Yuy2Convert, RowsNotAMultipleOfEightConvertEveryPixel) {
    const auto picture = Yuy2(356, 1, 235, 128, 128);
    std::vector<std::uint32_t> row(356, 0x12345678u);
    canvas::ConvertRowToRgb32(picture.data(), row.data(), 356);
    for (int x = 0; x < 356; ++x) ASSERT_EQ(row[x], 0xFFFFFFFFu) << x;
}

// Eight pixels at a time and the pair-by-pair tail of a row give the same
// pixels for every luma and chroma value: a row of 10 pixels puts the same
// pair at pixel 0 (the eight-pixel step) and at pixel 8 (the tail).
TEST(Yuy2Convert, EightPixelStepsMatchTheTail) {
    std::uint8_t row[20] = {};
    std::uint32_t rgb32[10];
    std::uint16_t rgb565[10];
    for (int y = 0; y < 256; y += 3)
        for (int u = 0; u < 256; u += 5)
            for (int v = 0; v < 256; v += 7) {
                const std::uint8_t pair[4] = {
                    static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                    static_cast<std::uint8_t>(255 - y), static_cast<std::uint8_t>(v)};
                std::memcpy(row, pair, 4);
                std::memcpy(row + 16, pair, 4);
                canvas::ConvertRowToRgb32(row, rgb32, 10);
                canvas::ConvertRowToRgb565(row, rgb565, 10);
                ASSERT_EQ(rgb32[0], rgb32[8]) << y << " " << u << " " << v;
                ASSERT_EQ(rgb32[1], rgb32[9]) << y << " " << u << " " << v;
                ASSERT_EQ(rgb565[0], rgb565[8]) << y << " " << u << " " << v;
                ASSERT_EQ(rgb565[1], rgb565[9]) << y << " " << u << " " << v;
            }
}

// The colour maths agree with libswscale's BT.601 limited-range conversion.
TEST(Yuy2Convert, AgreesWithTheMediaLibrary) {
    const int width = 256, height = 64;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (int row = 0; row < height; ++row)
        for (int pair = 0; pair < width / 2; ++pair) {
            std::uint8_t* p = &picture[(static_cast<std::size_t>(row) * width + pair * 2) * 2];
            p[0] = p[2] = static_cast<std::uint8_t>(16 + (pair * 219) / 127);
            p[1] = static_cast<std::uint8_t>(16 + row * 224 / 63);
            p[3] = static_cast<std::uint8_t>(240 - row * 224 / 63 + (pair % 3));
        }
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(width) * height * 4);
    ConvertPicture(nullptr, picture.data(), width, height, ours.data(), 4);

    std::vector<std::uint8_t> theirs(ours.size());
    SwsContext* sws =
        sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_BGRA,
                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const std::uint8_t* source[1] = {picture.data()};
    const int sourceStride[1] = {width * 2};
    std::uint8_t* destination[1] = {theirs.data()};
    const int destinationStride[1] = {width * 4};
    sws_scale(sws, source, sourceStride, 0, height, destination, destinationStride);
    sws_freeContext(sws);
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); i += 4)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(ours[i + k] - theirs[i + k]));
    EXPECT_LE(worst, 3);
}

// Strips on worker threads give exactly the picture that one thread gives,
// for pools of several sizes and heights that do not divide evenly.
TEST(Yuy2Convert, WorkerStripsMatchOneThread) {
    for (const int height : {1, 7, 288}) {
        const int width = 352;
        const auto picture = Pattern(width, height);
        for (const int bytesPerPixel : {4, 2}) {
            std::vector<std::uint8_t> single(static_cast<std::size_t>(width) * height *
                                             bytesPerPixel);
            ConvertPicture(nullptr, picture.data(), width, height, single.data(), bytesPerPixel);
            for (const int workers : {0, 1, 2, 5}) {
                WorkerPool pool(workers);
                for (int batch = 0; batch < 3; ++batch) {
                    std::vector<std::uint8_t> split(single.size(), 0xAB);
                    ConvertPicture(&pool, picture.data(), width, height, split.data(),
                                   bytesPerPixel);
                    ASSERT_EQ(split, single) << "height " << height << " workers " << workers;
                }
            }
        }
    }
}

// Converting and scaling in one pass gives, pixel for pixel, the full-size
// conversion sampled at the source pixel under each pane pixel's centre:
// shrinking, enlarging, a zoomed part, odd pane sizes, both formats, and a
// pane large enough to be split among workers.
TEST(Yuy2Convert, ScalingToAPaneSamplesTheConvertedPicture) {
    struct Case {
        int width, height;       // the picture
        canvas::ScaleRect part;  // the part shown
        int paneWidth, paneHeight;
        int workers;
    };
    const Case cases[] = {
        {1920, 1080, {0, 0, 1920, 1080}, 480, 270, 0},   // a 1080p camera in a 4 x 4 pane
        {704, 576, {0, 0, 704, 576}, 466, 200, 0},       // odd pane width, not a group of 8
        {352, 288, {0, 0, 352, 288}, 1000, 750, 0},      // enlarged
        {704, 576, {101, 37, 300, 201}, 355, 281, 0},    // a zoomed part at odd places
        {1920, 1080, {0, 0, 1920, 1080}, 1600, 900, 3},  // split among workers
        {6, 2, {0, 0, 6, 2}, 3, 1, 0},                   // narrower than one group
        {704, 576, {0, 0, 704, 576}, 704, 576, 0},       // one to one
        {704, 576, {2, 10, 400, 300}, 400, 500, 0},      // columns one to one, rows stretched
        {704, 576, {3, 10, 401, 300}, 401, 300, 0},      // one to one from an odd column
    };
    for (const Case& c : cases) {
        const auto picture = Pattern(c.width, c.height);
        for (const int bytesPerPixel : {4, 2}) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " -> " << c.paneWidth
                                              << "x" << c.paneHeight << " at " << bytesPerPixel);
            std::vector<std::uint8_t> full(static_cast<std::size_t>(c.width) * c.height *
                                           bytesPerPixel);
            ConvertPicture(nullptr, picture.data(), c.width, c.height, full.data(), bytesPerPixel);
            const int stride = c.paneWidth * bytesPerPixel + 12;  // rows with a gap after them
            std::vector<std::uint8_t> pane(static_cast<std::size_t>(stride) * c.paneHeight, 0xAB);
            WorkerPool pool(c.workers);
            canvas::ScalePicture(&pool, canvas::ScaleJob{picture.data(),
                                                         c.width * 2,
                                                         c.part,
                                                         {pane.data(), stride, c.paneWidth,
                                                          c.paneHeight, bytesPerPixel}});
            int wrong = 0;
            for (int y = 0; y < c.paneHeight; ++y) {
                const int sy =
                    c.part.y + static_cast<int>((y + 0.5) * c.part.height / c.paneHeight);
                for (int x = 0; x < c.paneWidth; ++x) {
                    const int sx =
                        c.part.x + static_cast<int>((x + 0.5) * c.part.width / c.paneWidth);
                    wrong +=
                        std::memcmp(
                            &pane[static_cast<std::size_t>(y) * stride +
                                  static_cast<std::size_t>(x) * bytesPerPixel],
                            &full[(static_cast<std::size_t>(sy) * c.width + sx) * bytesPerPixel],
                            static_cast<std::size_t>(bytesPerPixel)) != 0;
                }
                // Nothing is written past the pane's row.
                const std::uint8_t* gap =
                    &pane[static_cast<std::size_t>(y) * stride + c.paneWidth * bytesPerPixel];
                wrong += std::count(gap, gap + 12, 0xAB) != 12;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// A 4:2:0 picture scaled from its planes gives exactly the pane that its
// YUY2 interleave gives: the same columns and rows, the chroma of the 2 x 2
// block, the same colour maths, in both formats. For an odd width the
// interleave has one more column and the YUY2 pane shows only the picture's
// own columns of it (the same part), so both sample the same pixels. With
// byte shuffles and sixteen-pixel steps (where the processor has them),
// with byte shuffles alone and with SSE2 alone: strong shrinking spreads a
// group of pane columns over several loads or past them, the loads near the
// right edge of the part must stay inside the rows, and one-to-one rows are
// read straight in steps of sixteen and eight before the rest is sampled.
TEST(PlanarScale, MatchesTheYuy2InterleaveOfThePicture) {
    struct Case {
        const char* what;
        int width, height;       // the picture
        canvas::ScaleRect part;  // the part shown
        int paneWidth, paneHeight;
        int padding;  // bytes after each plane row
        int workers;
    };
    const Case cases[] = {
        {"1080p into a quad pane", 1920, 1080, {0, 0, 1920, 1080}, 640, 360, 64, 0},
        {"enlarged", 352, 288, {0, 0, 352, 288}, 1000, 750, 0, 0},
        {"zoomed part at odd places", 704, 576, {101, 37, 300, 201}, 355, 281, 32, 0},
        {"odd width and height, shrunk", 351, 287, {0, 0, 351, 287}, 200, 150, 1, 0},
        {"odd width and height, enlarged", 175, 143, {0, 0, 175, 143}, 402, 301, 0, 0},
        {"odd width one to one", 351, 287, {0, 0, 351, 287}, 351, 287, 5, 0},
        {"one to one", 704, 576, {0, 0, 704, 576}, 704, 576, 0, 0},
        {"one to one from an even column", 704, 576, {2, 10, 403, 300}, 403, 300, 16, 0},
        {"one to one from an odd column", 704, 576, {3, 10, 401, 300}, 401, 300, 0, 0},
        {"split among workers", 1920, 1080, {0, 0, 1920, 1080}, 1600, 900, 32, 3},
        {"narrower than one group", 5, 3, {0, 0, 5, 3}, 3, 1, 0, 0},
        {"a single pixel", 1, 1, {0, 0, 1, 1}, 9, 2, 0, 0},
        {"1080p shrunk sixfold", 1920, 1080, {0, 0, 1920, 1080}, 320, 180, 0, 0},
        {"1080p shrunk eightfold", 1920, 1080, {0, 0, 1920, 1080}, 240, 135, 0, 0},
        {"shrunk past the widest loads", 1920, 1080, {0, 0, 1920, 1080}, 150, 90, 0, 0},
        {"shrunk at the right edge", 704, 576, {560, 0, 144, 576}, 50, 40, 0, 0},
        {"shrunk from a narrow part", 704, 576, {675, 3, 29, 60}, 11, 20, 0, 0},
        {"narrow picture shrunk", 30, 20, {0, 0, 30, 20}, 12, 10, 0, 0},
        // One to one: sixteen pixels a step where the processor has AVX2,
        // then a group of eight and the sampled rest of the row.
        {"1080p one to one", 1920, 1080, {0, 0, 1920, 1080}, 1920, 1080, 0, 3},
        {"one to one, eight after the sixteens", 1936, 24, {2, 1, 1928, 20}, 1928, 20, 0, 0},
        {"one to one, eight and a sampled tail", 1936, 24, {0, 0, 1934, 24}, 1934, 24, 0, 0},
        {"one to one from an odd column, 1934", 1936, 24, {1, 3, 1934, 21}, 1934, 21, 0, 0},
        {"one to one from an odd column, 1920", 1924, 24, {3, 0, 1920, 24}, 1920, 24, 7, 0},
        {"narrow one to one", 30, 20, {0, 0, 30, 20}, 30, 20, 0, 0},
        {"narrow one to one from an even column", 40, 20, {4, 2, 30, 16}, 30, 16, 2, 0},
        {"narrow one to one from an odd column", 40, 20, {7, 2, 30, 16}, 30, 16, 0, 0},
    };
    for (const Case& c : cases) {
        const canvas_test::PlanarPicture picture(c.width, c.height, c.padding);
        const PlanarVideoFrame& frame = picture.Frame();
        const auto yuy2 = picture.Yuy2();
        for (const int bytesPerPixel : {4, 2}) {
            SCOPED_TRACE(::testing::Message() << c.what << " at " << bytesPerPixel);
            const int stride = c.paneWidth * bytesPerPixel + 12;  // rows with a gap after them
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(stride) * c.paneHeight,
                                               0xAB);
            const std::vector<std::uint8_t> untouched = expected;
            WorkerPool pool(c.workers);
            canvas::ScalePicture(&pool, canvas::ScaleJob{yuy2.data(),
                                                         picture.Yuy2Width() * 2,
                                                         c.part,
                                                         {expected.data(), stride, c.paneWidth,
                                                          c.paneHeight, bytesPerPixel}});
            ASSERT_NE(expected, untouched);
            using canvas::ScalerInstructions;
            for (const auto& [instructions, name] :
                 {std::pair{ScalerInstructions::kFastest, "fastest"},
                  std::pair{ScalerInstructions::kSsse3, "up to SSSE3"},
                  std::pair{ScalerInstructions::kSse2, "SSE2 alone"}}) {
                SCOPED_TRACE(name);
                std::vector<std::uint8_t> planar = untouched;
                canvas::PlanarScaleJob job{
                    {},
                    {},
                    c.part,
                    {planar.data(), stride, c.paneWidth, c.paneHeight, bytesPerPixel}};
                std::copy_n(frame.planes, 3, job.planes);
                std::copy_n(frame.strides, 3, job.strides);
                canvas::ScalePlanarPicture(&pool, job, instructions);
                int wrong = 0;
                for (std::size_t i = 0; i < planar.size(); ++i) wrong += planar[i] != expected[i];
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

TEST(Yuy2Convert, PoolRunsMoreJobsThanWorkers) {
    WorkerPool pool(2);
    std::vector<int> done(7, 0);
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < 7; ++i) jobs.push_back([&done, i] { done[i] += 1; });
    pool.Run(jobs);
    EXPECT_EQ(done, std::vector<int>(7, 1));
}

}  // namespace
