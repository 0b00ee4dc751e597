/*
 * Drives a FramePool by hand on one thread. Resize sets up two frames, Write copies a sample into
 * one that is not being read, and GetNewest lends out the latest together with its sequence
 * number. That number is what Release takes to give the frame back, so a reader has to keep it for
 * as long as it holds the frame.
 */
#include "frame_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace capture {
namespace {

std::vector<std::uint8_t> Sample(std::size_t bytes, std::uint8_t value) {
    return std::vector<std::uint8_t>(bytes, value);
}

TEST(FramePool, ResizeMakesTwoFramesOfThePictureBytes) {
    FramePool pool;
    pool.Resize(4, 2, 24);
    ASSERT_EQ(pool.Frames().size(), 2u);
    EXPECT_EQ(pool.FrameBytes(), 24);
    for (const PoolFrame& f : pool.Frames()) {
        EXPECT_EQ(f.data.size(), 24u);
        // A new frame counts as ready although it holds no picture; GetNewest still answers null
        // until the first Write.
        EXPECT_TRUE(f.ready);
        EXPECT_EQ(f.width, 4);
    }
    std::int32_t sequence = 0;
    EXPECT_EQ(pool.GetNewest(&sequence), nullptr);
}

TEST(FramePool, ReaderKeepsItsFrameWhileNewSamplesGoToTheOther) {
    FramePool pool;
    pool.Resize(2, 2, 24);
    ASSERT_TRUE(pool.Write(Sample(12, 1).data(), 12));
    std::int32_t held = 0;
    PoolFrame* reading = pool.GetNewest(&held);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(held, 1);

    // Two samples while the first is read: both land in the other frame.
    ASSERT_TRUE(pool.Write(Sample(12, 2).data(), 12));
    // Replaces sample 2, which nobody has read. The sequence counts each accepted sample, so the
    // newest is 3 although only two frames exist.
    ASSERT_TRUE(pool.Write(Sample(12, 3).data(), 12));
    EXPECT_EQ(reading->data[0], 1);
    EXPECT_EQ(reading->sequence, 1);
    std::int32_t newest = 0;
    PoolFrame* latest = pool.GetNewest(&newest);
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(newest, 3);
    EXPECT_EQ(latest->data[0], 3);

    // Both frames read: the sample is dropped and nothing is overwritten.
    EXPECT_FALSE(pool.Write(Sample(12, 4).data(), 12));
    EXPECT_EQ(reading->data[0], 1);
    EXPECT_EQ(latest->data[0], 3);

    // Each frame is returned by its own number, 1 and 3 here.
    pool.Release(held);
    pool.Release(newest);
    ASSERT_TRUE(pool.Write(Sample(12, 5).data(), 12));
    PoolFrame* after = pool.GetNewest(&newest);
    EXPECT_EQ(after->data[0], 5);
    pool.Release(newest);
}

TEST(FramePool, OversizedSampleIsCutToTheFrame) {
    FramePool pool;
    pool.Resize(2, 2, 24);
    const auto big = Sample(5000, 9);
    ASSERT_TRUE(pool.Write(big.data(), big.size()));
    std::int32_t sequence = 0;
    PoolFrame* f = pool.GetNewest(&sequence);
    ASSERT_NE(f, nullptr);
    // 2 * 2 pixels at 24 bits are 12 bytes, the most a frame takes of the 5000.
    EXPECT_EQ(f->length, 12);
    pool.Release(sequence);
    EXPECT_FALSE(pool.Write(nullptr, 12));
}

TEST(FramePool, ResizeToTheSameSizeKeepsTheFrames) {
    FramePool pool;
    pool.Resize(2, 2, 24);
    ASSERT_TRUE(pool.Write(Sample(12, 7).data(), 12));
    pool.Resize(2, 2, 24);
    std::int32_t sequence = 0;
    // The sample written before the second Resize is still there; only a real change of size, to 4
    // * 4 * 3 = 48 bytes, discards it.
    ASSERT_NE(pool.GetNewest(&sequence), nullptr);
    pool.Release(sequence);
    pool.Resize(4, 4, 24);
    EXPECT_EQ(pool.GetNewest(&sequence), nullptr);
    EXPECT_EQ(pool.FrameBytes(), 48);
}

}  // namespace
}  // namespace capture
