/*
 * Checks how SplitLayout divides an area into panes and which channel each pane shows. Most tests
 * build a layout through one helper, then ask it by channel for a pane number, a rectangle or
 * visibility; a channel without a pane answers with -1 or an empty record. Expected rectangles are
 * written out as numbers, while a separate test counts pixel coverage for layout types 1 to 7.
 */
#include "display/split_layout.h"

#include <gtest/gtest.h>

#include <vector>

using canvas::PaneRecord;
using canvas::SplitLayout;

namespace {

// The default big of 16 lies just past channels 0 to 15. With it, the first channel takes the
// large pane in the mixed layouts: type 5 from channel 0 gives that channel 426 x 320.
SplitLayout Layout(int type, int width, int height, int first = 0, int big = 16) {
    SplitLayout layout;
    layout.SetSize(width, height);
    layout.SetBigPaneChannel(big);
    layout.SetFirstChannel(first);
    layout.SetLayout(type, true);
    return layout;
}

// The first line holds the inputs, the second the expected rectangle in pixels.
struct PaneCase {
    int type, width, height, first, channel;
    int x, y, w, h;
};

// The last column takes the pixels that division leaves over: 800 / 3 is 266, so type 3 starts its
// third column at 532 and makes it 800 - 532 = 268 wide.
TEST(SplitLayout, PanesOfTheDocumentedCases) {
    const PaneCase cases[] = {
        {3, 800, 600, 0, 0, 0, 0, 266, 200},      {3, 800, 600, 0, 2, 532, 0, 268, 200},
        {3, 800, 600, 0, 8, 532, 400, 268, 200},  {5, 640, 480, 0, 0, 0, 0, 426, 320},
        {5, 640, 480, 0, 3, 0, 320, 213, 160},    {5, 640, 480, 0, 5, 426, 320, 214, 160},
        {7, 640, 480, 0, 0, 0, 0, 480, 480},      {7, 640, 480, 0, 2, 480, 160, 160, 160},
        {1, 640, 480, 5, 5, 0, 0, 640, 480},      {2, 640, 480, 4, 7, 320, 240, 320, 240},
        {4, 640, 480, 0, 15, 480, 360, 160, 120}, {6, 640, 480, 0, 0, 0, 0, 320, 240},
        {6, 640, 480, 0, 12, 480, 360, 160, 120},
    };
    for (const PaneCase& c : cases) {
        SplitLayout layout = Layout(c.type, c.width, c.height, c.first);
        const PaneRecord pane = layout.GetPaneRecord(c.channel);
        EXPECT_EQ((std::vector<int>{pane.x, pane.y, pane.width, pane.height}),
                  (std::vector<int>{c.x, c.y, c.w, c.h}))
            << "type " << c.type << " channel " << c.channel;
    }
}

// Type 6 has 13 panes. Starting at channel 4, channels 4 to 15 fill panes 0 to 11, channel 0 wraps
// into pane 12, and channel 1 finds none left.
TEST(SplitLayout, MixedLayoutsWrapAroundToTheFirstChannels) {
    SplitLayout six = Layout(6, 640, 480, 4);
    for (int channel = 4; channel < 16; ++channel)
        EXPECT_EQ(six.PaneOfChannel(channel), channel - 4);
    EXPECT_EQ(six.PaneOfChannel(0), 12);
    EXPECT_EQ(six.PaneOfChannel(1), -1);

    // Six panes from channel 12: four go to channels 12 to 15, the last two to 0 and 1.
    SplitLayout five = Layout(5, 640, 480, 12);
    for (int channel = 12; channel < 16; ++channel)
        EXPECT_EQ(five.PaneOfChannel(channel), channel - 12);
    EXPECT_EQ(five.PaneOfChannel(0), 4);
    EXPECT_EQ(five.PaneOfChannel(1), 5);
    EXPECT_EQ(five.PaneOfChannel(2), -1);
    EXPECT_FALSE(five.IsChannelVisible(2));
}

TEST(SplitLayout, ChannelOutsideTheLayoutHasAnEmptyRecord) {
    SplitLayout layout = Layout(2, 640, 480, 0);
    // Draw the first channel's pane first: the scratch record must not leak it.
    layout.GetPaneRect(0);
    const PaneRecord outside = layout.GetPaneRect(9);
    EXPECT_EQ(outside.virtualWidth, 0);
    EXPECT_EQ(outside.width, 0);
    EXPECT_EQ(outside.x, 0);
    EXPECT_FALSE(layout.IsChannelVisible(9));
    EXPECT_TRUE(layout.IsChannelVisible(3));
    EXPECT_FALSE(layout.IsChannelVisible(-1));
    EXPECT_FALSE(layout.IsChannelVisible(16));
}

// Every layout tiles an area whose sides divide by 12 exactly: each pixel
// belongs to one pane.
TEST(SplitLayout, PanesTileTheAreaWithoutOverlap) {
    for (int type = 1; type <= 7; ++type) {
        for (const auto& [width, height] : {std::pair{640, 480}, std::pair{804, 612}}) {
            SplitLayout layout = Layout(type, width, height, 0);
            std::vector<int> cover(static_cast<std::size_t>(width) * height, 0);
            int panes = 0;
            for (int channel = 0; channel < 16; ++channel) {
                const PaneRecord p = layout.GetPaneRecord(channel);
                // Zero width marks a channel without a pane, so the channels left over must number
                // exactly PaneCount.
                if (p.width == 0) continue;
                ++panes;
                for (int y = p.y; y < p.y + p.height; ++y)
                    for (int x = p.x; x < p.x + p.width; ++x) ++cover[y * width + x];
            }
            EXPECT_EQ(panes, SplitLayout::PaneCount(type)) << type;
            int wrong = 0;
            // A count of 0 is a gap and 2 or more an overlap; both are wrong.
            for (int count : cover) wrong += count != 1;
            EXPECT_EQ(wrong, 0) << "type " << type << " " << width << "x" << height;
        }
    }
}

TEST(SplitLayout, SetLayoutKeepsTheTypeForZeroAndMinusOne) {
    SplitLayout layout = Layout(4, 640, 480);
    layout.SetLayout(0, true);
    EXPECT_EQ(layout.GetLayoutType(), 4);
    layout.SetLayout(-1, false);
    EXPECT_EQ(layout.GetLayoutType(), 4);
    // Type 9, above the highest type used here, also leaves the current type in place.
    layout.SetLayout(9, false);
    EXPECT_EQ(layout.GetLayoutType(), 4);
}

TEST(SplitLayout, CellPositionsAndLabels) {
    int column = -7, row = -7;
    SplitLayout::CellPosition(13, 5, &column, &row);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 2);
    SplitLayout::CellPosition(-4, 3, &column, &row);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(row, 2);
    column = row = -7;
    SplitLayout::CellPosition(5, 1, &column, &row);
    // The preset -7 survives, so a second argument of 1 leaves the column unwritten.
    EXPECT_EQ(column, -7);

    SplitLayout layout = Layout(2, 640, 480);
    int x = -1, y = -1;
    layout.LabelPosition(0, 4, &x, &y);
    // Pane 0 is 320 x 240: x is measured from its middle, 160, and y from its bottom edge, 240.
    EXPECT_EQ(x, 160 - 90);
    EXPECT_EQ(y, 240 - 15);
    x = y = -1;
    layout.LabelPosition(0, 10, &x, &y);
    // Channel 10 has no pane among the four, so x keeps its preset value.
    EXPECT_EQ(x, -1);
}

}  // namespace
