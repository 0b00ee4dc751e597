// The YUY2 conversion and the JPEG writer, read back with libjpeg and
// ImageMagick.
#include <gtest/gtest.h>

#include <random>

#include "jpeg_writer.h"
#include "picture_check.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "yuy2_to_bgr.h"

namespace output {
namespace {

using output_test::DecodeJpeg;

struct PixelCase {
    std::uint8_t y, u, v;
    std::uint8_t blue, green, red;
};

TEST(Yuy2Conversion, StudioRangeMapsOntoFullRange) {
    const Yuy2Converter converter;
    const PixelCase cases[] = {
        {16, 128, 128, 0, 0, 0},         // black
        {235, 128, 128, 254, 254, 254},  // white in fixed point
        {255, 128, 128, 255, 255, 255},  // above white is clipped
        {0, 128, 128, 0, 0, 0},          // below black is clipped
        {81, 90, 240, 0, 0, 255},        // saturated red
        {41, 240, 110, 255, 0, 0},       // saturated blue
    };
    for (const PixelCase& c : cases) {
        std::uint8_t bgr[3];
        converter.Pixel(c.y, c.u, c.v, bgr);
        EXPECT_NEAR(bgr[0], c.blue, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_NEAR(bgr[1], c.green, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_NEAR(bgr[2], c.red, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    }
    // The exact fixed-point results at the ends of the luma range.
    std::uint8_t bgr[3];
    converter.Pixel(235, 128, 128, bgr);
    EXPECT_EQ(bgr[1], 254);
    converter.Pixel(16, 128, 128, bgr);
    EXPECT_EQ(bgr[1], 0);
}

// Rows are width x 3 bytes whatever the width: for an odd width a padded or
// misplaced row would shift every later row sideways.
TEST(Yuy2Conversion, OddAndEvenWidthsKeepEveryRowInPlace) {
    const Yuy2Converter converter;
    for (int width : {1, 3, 5, 6, 7, 641}) {
        const int height = 4;
        // Each row has its own luma; the first and the last pixel of a row
        // differ from the rest of it.
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * width + x) * 2;
                p[0] =
                    static_cast<std::uint8_t>(x == 0 ? 235 : (x == width - 1 ? 16 : 40 + 40 * y));
                p[1] = 128;
            }
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3, 0xAA);
        converter.Convert(frame.data(), width, height, bgr.data());
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = bgr.data() + static_cast<std::size_t>(y) * width * 3;
            std::uint8_t expected[3];
            for (int x = 0; x < width; ++x) {
                converter.Pixel(frame[(static_cast<std::size_t>(y) * width + x) * 2], 128, 128,
                                expected);
                ASSERT_EQ(row[x * 3 + 1], expected[1])
                    << "width " << width << " x " << x << " y " << y;
            }
        }
    }
}

class Jpeg : public ::testing::Test {
protected:
    testsupport::TempFolder m_folder{"output-jpeg-"};
};

// The top row of the frame is the top row of the picture, and the file is
// a baseline JPEG with three components sampled 4:2:0.
TEST_F(Jpeg, FramesAreWrittenTopRowFirstAsBaseline420) {
    const Yuy2Converter converter;
    for (int width : {640, 322, 99}) {
        const int height = width == 640 ? 480 : 61;
        const auto frame = output_test::VerticalGradient(width, height);
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
        converter.Convert(frame.data(), width, height, bgr.data());
        const auto path = m_folder / ("gradient" + std::to_string(width) + ".jpg");
        ASSERT_TRUE(SaveJpeg(path, bgr.data(), width, height, width * 3, 100));

        const auto picture = DecodeJpeg(path);
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
        for (int x : {0, width / 2, width - 1}) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(picture.At(x, 0)[c], 0, 2) << width;
                EXPECT_NEAR(picture.At(x, height - 1)[c], 254, 2) << width;
                // The middle row of a vertical gradient: no shear moves it.
                EXPECT_NEAR(picture.At(x, height / 2)[c], bgr[(height / 2) * width * 3 + x * 3], 2)
                    << width;
            }
        }
        const std::string report =
            output_test::Run({"/usr/bin/identify", "-verbose", path.string()});
        EXPECT_NE(report.find("Format: JPEG"), std::string::npos) << report;
        EXPECT_NE(report.find("Geometry: " + std::to_string(width) + "x" + std::to_string(height)),
                  std::string::npos);
        EXPECT_NE(report.find("sampling-factor: 2x2,1x1,1x1"), std::string::npos);
        EXPECT_NE(report.find("Interlace: None"), std::string::npos);  // not progressive
        EXPECT_NE(report.find("Quality: 100"), std::string::npos);
        EXPECT_NE(report.find("Colorspace: sRGB"), std::string::npos);
    }
}

// A small noisy picture at quality 100 needs more bytes than its own raw
// size (tables and headers included); the file is still written whole.
TEST_F(Jpeg, APictureLargerThanItsRawSizeIsWrittenWhole) {
    const int width = 24, height = 16;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    std::mt19937 random(7);
    // Every pixel black or white in each colour on its own: the largest
    // coefficients in every block.
    for (auto& byte : bgr) byte = (random() & 1) != 0 ? 255 : 0;
    const auto path = m_folder / "noise.jpg";
    ASSERT_TRUE(SaveJpeg(path, bgr.data(), width, height, width * 3, 100));
    EXPECT_GT(std::filesystem::file_size(path), bgr.size());
    EXPECT_EQ(DecodeJpeg(path).width, width);
}

TEST_F(Jpeg, NothingIsLeftWhenThePictureCannotBeWritten) {
    const std::uint8_t pixel[3] = {1, 2, 3};
    const struct {
        std::string path;
        int width, height, stride;
    } cases[] = {
        {(m_folder / "empty.jpg").string(), 0, 1, 3},
        {(m_folder / "narrow-stride.jpg").string(), 1, 1, 2},
        {(m_folder / "no-folder" / "a.jpg").string(), 1, 1, 3},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SaveJpeg(c.path, pixel, c.width, c.height, c.stride, 100)) << c.path;
        EXPECT_FALSE(std::filesystem::exists(c.path)) << c.path;
    }
}

}  // namespace
}  // namespace output
