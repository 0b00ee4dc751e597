/*
 * Checks the conversion between a value in a range and a pixel on a track. Setting a value moves
 * the pixel at once; after moving the pixel, the tests call ValueFromPixel to bring the value into
 * line.
 */
#include "range_model.h"

#include <gtest/gtest.h>

using skin::RangeModel;

namespace {

RangeModel Model(std::int32_t min, std::int32_t max, std::int32_t start, std::int32_t end) {
    RangeModel m;
    m.SetRange(min, max);
    m.SetTrack(start, end);
    return m;
}

TEST(RangeModel, ConvertsBothWaysWithRounding) {
    RangeModel m = Model(0, 100, 10, 110);
    m.SetPixelPos(60);
    m.ValueFromPixel();
    EXPECT_EQ(m.GetValue(), 50);
    m.SetValue(33);
    EXPECT_EQ(m.GetPixelPos(), 43);
    // 0..1000 on 100 pixels: 504 -> 50.4 + 10 + 0.5 -> 60; 505 -> 61.
    RangeModel wide = Model(0, 1000, 10, 110);
    wide.SetValue(504);
    EXPECT_EQ(wide.GetPixelPos(), 60);
    wide.SetValue(505);
    EXPECT_EQ(wide.GetPixelPos(), 61);
}

TEST(RangeModel, ValuesOutsideTheRangeChangeNothing) {
    RangeModel m = Model(0, 100, 10, 110);
    m.SetValue(40);
    // Values outside the range are ignored, whereas pixels outside the track are clamped to its
    // ends.
    m.SetValue(101);
    m.SetValue(-1);
    EXPECT_EQ(m.GetValue(), 40);
    EXPECT_EQ(m.GetPixelPos(), 50);
    m.SetPixelPos(500);
    EXPECT_EQ(m.GetPixelPos(), 110);
    m.SetPixelPos(-5);
    EXPECT_EQ(m.GetPixelPos(), 10);
}

TEST(RangeModel, EmptyRangeOrTrackIsGuarded) {
    RangeModel emptyRange = Model(7, 7, 10, 110);
    emptyRange.SetValue(7);
    EXPECT_EQ(emptyRange.GetPixelPos(), 10);
    emptyRange.SetPixelPos(90);
    emptyRange.ValueFromPixel();
    EXPECT_EQ(emptyRange.GetValue(), 7);

    RangeModel noTrack = Model(0, 100, 30, 30);
    noTrack.SetValue(80);
    EXPECT_EQ(noTrack.GetPixelPos(), 30);
    // With no track length to divide by, the value falls back to the minimum, replacing 80.
    noTrack.ValueFromPixel();
    EXPECT_EQ(noTrack.GetValue(), 0);
}

TEST(RangeModel, TrackAndTakeChange) {
    RangeModel m = Model(0, 100, 10, 110);
    m.SetDirection(1);
    EXPECT_FALSE(m.Track(50, 10));  // equal to the last pixel (the track start)
    // Direction 1 follows the second coordinate: 70 is taken and 999 ignored.
    EXPECT_TRUE(m.Track(999, 70));
    EXPECT_EQ(m.GetPixelPos(), 70);
    m.ValueFromPixel();
    EXPECT_TRUE(m.TakeChange());
    // Taking the change clears it, so a second call reports nothing.
    EXPECT_FALSE(m.TakeChange());
    m.SetDirection(2);
    EXPECT_FALSE(m.Track(20, 20));
}

}  // namespace
