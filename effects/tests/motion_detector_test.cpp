#include "motion_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <set>
#include <thread>
#include <utility>

#include "yuy2_pictures.h"

namespace {

using effects::MotionDetector;
using effects_test::Picture;

// Raises the 16 sampled luma points of the block at (x, y) above a black
// reference so that the block's sum of differences is exactly `sum`.
void MakeBlockSum(Picture& picture, std::int32_t x, std::int32_t y, int sum) {
    int point = 0;
    for (std::int32_t row = y; row < y + 8; row += 2)
        for (std::int32_t column = x; column < x + 8; column += 2, ++point)
            picture.Luma(column, row) = static_cast<std::uint8_t>(sum / 16 + (point < sum % 16));
}

class Detector : public ::testing::Test {
protected:
    MotionRequest Request(std::int32_t channel, Picture& picture, std::int32_t sensitivity) {
        return MotionRequest{channel,     picture.Data(), ++m_frameId,
                             sensitivity, picture.width,  picture.height};
    }
    // Sizes the channel anew, so that the next picture is the reference.
    void Restart(std::int32_t channel, std::int32_t width, std::int32_t height) {
        ASSERT_TRUE(m_detector.Resize(channel, width + 8, height));
        ASSERT_TRUE(m_detector.Resize(channel, width, height));
    }
    // Right after a resize: the reference as the first picture, eight
    // pictures between, then the tested picture: the answer of the tenth call.
    int Evaluate(std::int32_t channel, Picture& reference, Picture& picture,
                 std::int32_t sensitivity) {
        for (int call = 0; call < 9; ++call) {
            EXPECT_EQ(m_detector.Detect(Request(channel, reference, sensitivity)), -1) << call;
        }
        return m_detector.Detect(Request(channel, picture, sensitivity));
    }
    std::set<std::pair<int, int>> ResultCells(std::int32_t channel) {
        std::set<std::pair<int, int>> cells;
        const MotionGrid& grid = *m_detector.Result(channel);
        for (int row = 0; row < MotionGrid::kRows; ++row)
            for (int column = 0; column < MotionGrid::kColumns; ++column)
                if (MotionCell(grid, column, row)) cells.insert({column, row});
        // No bit beyond the cells.
        EXPECT_EQ(grid.Cells[150], 0);
        EXPECT_EQ(grid.Cells[151], 0);
        return cells;
    }

    MotionDetector m_detector;
    std::int32_t m_frameId = 0;
};

struct ThresholdCase {
    std::int32_t sensitivity;
    bool masked;
    int threshold;  // the largest block sum that is still no motion
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << (c.masked ? "masked" : "plain") << ", sensitivity " << c.sensitivity;
}

class Thresholds : public Detector, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(Thresholds, ABlockSumAboveTheThresholdIsMotion) {
    const ThresholdCase c = GetParam();
    ASSERT_TRUE(m_detector.Resize(0, 320, 240));
    m_detector.SetMaskMode(0, c.masked);
    Picture black(320, 240);
    for (const int sum : {c.threshold, c.threshold + 1}) {
        Picture moved(320, 240);
        MakeBlockSum(moved, 304, 224, sum);  // the last examined block
        const bool motion = sum > c.threshold;
        EXPECT_EQ(Evaluate(0, black, moved, c.sensitivity), motion ? 1 : 0) << sum;
        if (c.masked) {
            const std::set<std::pair<int, int>> expected =
                motion ? std::set<std::pair<int, int>>{{38, 28}} : std::set<std::pair<int, int>>{};
            EXPECT_EQ(ResultCells(0), expected) << sum;
        }
        Restart(0, 320, 240);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PlainAndMasked, Thresholds,
    ::testing::Values(ThresholdCase{0, false, 1320}, ThresholdCase{50, false, 420},
                      ThresholdCase{100, false, 120}, ThresholdCase{0, true, 2640},
                      ThresholdCase{50, true, 840}, ThresholdCase{100, true, 240}));

struct SquareCase {
    std::int32_t width, height;
    std::int32_t left, top, right, bottom;  // the moved pixels
    std::int32_t firstColumn, lastColumn;   // the cells expected set
    std::int32_t firstRow, lastRow;
};

void PrintTo(const SquareCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class MovingSquare : public Detector, public ::testing::WithParamInterface<SquareCase> {};

TEST_P(MovingSquare, SetsTheCellsOfTheBlocksItCovers) {
    const SquareCase c = GetParam();
    ASSERT_TRUE(m_detector.Resize(1, c.width, c.height));
    m_detector.SetMaskMode(1, true);
    Picture still(c.width, c.height, 20), moved(c.width, c.height, 20);
    for (std::int32_t y = c.top; y < c.bottom; ++y)
        for (std::int32_t x = c.left; x < c.right; ++x) moved.Luma(x, y) = 220;
    EXPECT_EQ(Evaluate(1, still, moved, 100), 1);
    std::set<std::pair<int, int>> expected;
    for (int row = c.firstRow; row <= c.lastRow; ++row)
        for (int column = c.firstColumn; column <= c.lastColumn; ++column)
            expected.insert({column, row});
    EXPECT_EQ(ResultCells(1), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MovingSquare,
                         ::testing::Values(
                             // 8 x 8 cells: the blocks from (96, 56) to (128, 88) see the square.
                             SquareCase{320, 240, 100, 60, 132, 92, 12, 16, 7, 11},
                             // 8 x 9 cells: the right edge's blocks (x 320..336) belong to the last
                             // column, not to the first cells of the next row.
                             SquareCase{352, 288, 320, 100, 352, 120, 39, 39, 10, 12}));

TEST_F(Detector, OnlyEveryNinthNewPictureIsTestedAndRepeatsDoNotCount) {
    ASSERT_TRUE(m_detector.Resize(2, 64, 48));
    Picture black(64, 48), white(64, 48, 255);
    // First picture: the reference. Then new ids 2..9, with id 5 sent twice.
    for (std::int32_t id : {1, 2, 3, 4, 5, 5, 6, 7, 8, 9}) {
        EXPECT_EQ(m_detector.Detect({2, white.Data(), id, 100, 64, 48}), -1) << id;
    }
    EXPECT_EQ(m_detector.Detect({2, black.Data(), 10, 100, 64, 48}), 1);
    // The same id again is not looked at, whatever the picture.
    EXPECT_EQ(m_detector.Detect({2, white.Data(), 10, 100, 64, 48}), -1);
    // The tested picture is the new reference: nine pictures later, a still
    // black picture shows no motion.
    for (std::int32_t id = 11; id < 19; ++id) {
        EXPECT_EQ(m_detector.Detect({2, white.Data(), id, 100, 64, 48}), -1) << id;
    }
    EXPECT_EQ(m_detector.Detect({2, black.Data(), 19, 100, 64, 48}), 0);

    // Resizing to the same size changes nothing; a new size starts over with
    // a new reference, and the last frame id survives it.
    ASSERT_TRUE(m_detector.Resize(2, 64, 48));
    for (std::int32_t id = 20; id < 28; ++id)
        EXPECT_EQ(m_detector.Detect({2, black.Data(), id, 100, 64, 48}), -1) << id;
    EXPECT_EQ(m_detector.Detect({2, white.Data(), 28, 100, 64, 48}), 1);
    ASSERT_TRUE(m_detector.Resize(2, 64, 40));
    EXPECT_EQ(m_detector.Detect({2, black.Data(), 28, 100, 64, 40}), -1);  // same id
}

TEST_F(Detector, APictureOfAnotherSizeIsRefusedAndChangesNothing) {
    ASSERT_TRUE(m_detector.Resize(3, 64, 48));
    Picture black(64, 48), white(64, 48, 255), small(32, 24, 255);
    EXPECT_EQ(m_detector.Detect({3, black.Data(), 1, 100, 64, 48}), -1);
    for (std::int32_t id = 2; id < 10; ++id) {
        // A smaller picture between the frames is never read or counted.
        EXPECT_EQ(m_detector.Detect({3, small.Data(), 100 + id, 100, 32, 24}), -1);
        EXPECT_EQ(m_detector.Detect({3, black.Data(), id, 100, 64, 48}), -1) << id;
    }
    EXPECT_EQ(m_detector.Detect({3, white.Data(), 10, 100, 64, 48}), 1);
    // Out of range channels and sizes.
    EXPECT_EQ(m_detector.Detect({16, white.Data(), 11, 100, 64, 48}), -1);
    EXPECT_EQ(m_detector.Detect({-1, white.Data(), 11, 100, 64, 48}), -1);
    EXPECT_FALSE(m_detector.Resize(16, 64, 48));
    EXPECT_FALSE(m_detector.Resize(3, 0, 48));
    EXPECT_FALSE(m_detector.Resize(3, 65536, 65536));
}

TEST_F(Detector, OnlySampledLumaOfBlocksInsideThePictureCounts) {
    ASSERT_TRUE(m_detector.Resize(0, 320, 240));
    Picture black(320, 240, 0, 0), changed(320, 240, 0, 0);
    for (std::int32_t y = 0; y < 240; ++y)
        for (std::int32_t x = 0; x < 320; ++x) {
            changed.Chroma(x, y) = 255;
            // Odd pixels, odd rows, and the blocks that end at the right or
            // bottom edge are not looked at.
            if (x % 2 == 1 || y % 2 == 1 || x >= 312 || y >= 232) changed.Luma(x, y) = 255;
        }
    EXPECT_EQ(Evaluate(0, black, changed, 100), 0);
    changed.Luma(310, 230) = 121;  // one sampled point of the last block
    Restart(0, 320, 240);
    EXPECT_EQ(Evaluate(0, black, changed, 100), 1);
}

TEST_F(Detector, AnEmptyMaskFindsNothingAndClearsTheResult) {
    ASSERT_TRUE(m_detector.Resize(4, 320, 240));
    m_detector.SetMaskMode(4, true);
    Picture black(320, 240), white(320, 240, 255);
    EXPECT_EQ(Evaluate(4, black, white, 100), 1);
    EXPECT_EQ(ResultCells(4).size(), 39u * 29u);
    std::memset(m_detector.Mask(4)->Cells, 0, MotionGrid::kCellBytes);
    Restart(4, 320, 240);
    EXPECT_EQ(Evaluate(4, black, white, 100), 0);
    EXPECT_TRUE(ResultCells(4).empty());
}

TEST_F(Detector, GridsThatCannotMapThePictureAnswerNotEvaluated) {
    Picture black(32, 24), white(32, 24, 255);
    // At creation every channel is 10 x 10 with grids of size 0.
    EXPECT_EQ(m_detector.Mask(5)->Width, 0);
    m_detector.SetMaskMode(5, true);
    Picture tiny(10, 10), tinyWhite(10, 10, 255);
    EXPECT_EQ(Evaluate(5, tiny, tinyWhite, 100), -1);
    // Narrower than 40 pixels: no cell is one pixel wide.
    ASSERT_TRUE(m_detector.Resize(5, 32, 24));
    EXPECT_EQ(Evaluate(5, black, white, 100), -1);
    // The plain test needs no grid.
    m_detector.SetMaskMode(5, false);
    Restart(5, 32, 24);
    EXPECT_EQ(Evaluate(5, black, white, 100), 1);
    // A mask whose size a caller cleared.
    Picture large(320, 240), largeWhite(320, 240, 255);
    ASSERT_TRUE(m_detector.Resize(5, 320, 240));
    m_detector.SetMaskMode(5, true);
    m_detector.Mask(5)->Height = 0;
    EXPECT_EQ(Evaluate(5, large, largeWhite, 100), -1);
}

TEST_F(Detector, TheReferenceIsCopiedOnlyIntoABufferThatHoldsIt) {
    ASSERT_TRUE(m_detector.Resize(6, 48, 32));
    Picture first = effects_test::RandomPicture(48, 32, 7);
    EXPECT_EQ(m_detector.Detect({6, first.Data(), 1, 50, 48, 32}), -1);

    std::vector<std::uint8_t> buffer(48 * 32 * 2 - 1, 0xAB);
    ReferenceFrameRequest request{buffer.data(), 0, 0, buffer.size()};
    EXPECT_EQ(m_detector.GetReference(6, request), -1);
    EXPECT_EQ(request.width, 48);
    EXPECT_EQ(request.height, 32);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), static_cast<long>(buffer.size()));

    buffer.assign(48 * 32 * 2, 0);
    request = {buffer.data(), 0, 0, buffer.size()};
    EXPECT_EQ(m_detector.GetReference(6, request), 0);
    EXPECT_EQ(buffer, first.bytes);
    EXPECT_EQ(m_detector.GetReference(16, request), -1);
}

// Resizes and detections of one channel from two threads: every detection
// sees a whole reference of its own size (run under the address sanitizer).
TEST_F(Detector, ResizingAndDetectingFromTwoThreadsIsSafe) {
    std::atomic<bool> done{false};
    std::thread resizer([&] {
        for (int i = 0; i < 2000; ++i) {
            m_detector.Resize(7, i % 2 ? 352 : 64, i % 2 ? 288 : 48);
            ReferenceFrameRequest request{nullptr, 0, 0, 0};
            m_detector.GetReference(7, request);
        }
        done = true;
    });
    Picture small(64, 48, 10), large(352, 288, 200);
    m_detector.SetMaskMode(7, true);
    std::int32_t id = 0;
    while (!done) {
        for (Picture* picture : {&small, &large})
            m_detector.Detect({7, picture->Data(), ++id, 100, picture->width, picture->height});
    }
    resizer.join();
    // Once the resizes stop, the channel works again at its last size.
    Picture still(352, 288, 200), moved(352, 288, 0);
    Restart(7, 352, 288);
    EXPECT_EQ(Evaluate(7, still, moved, 100), 1);
}

}  // namespace
