// The pane composer, painted offscreen and read back pixel by pixel.
#include "pane_composer.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <cstring>
#include <filesystem>

#include "hub/output_records.h"
#include "picture_check.h"
#include "test_support/temp_folder.h"

namespace output {
namespace {

// Builds a picture of one colour in the layout SetPane takes: three bytes a pixel, blue first,
// rows without padding.
std::vector<std::uint8_t> Plain(int width, int height, std::uint8_t blue, std::uint8_t green,
                                std::uint8_t red) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = blue;
        bgr[i + 1] = green;
        bgr[i + 2] = red;
    }
    return bgr;
}

// Fills a text item. The colour has red in its lowest byte, so 0x0000FF is red and 0x00FF00 green.
// The reference size matters for anchor 6 alone, so it defaults to 0.
OsdTextItem Item(int anchor, int x, int y, const char* text, std::int32_t colour = 0xFFFFFF,
                 int referenceWidth = 0, int referenceHeight = 0) {
    // The braces zero the whole item and strncpy leaves the last byte alone, so the text ends in a
    // zero even when it is cut.
    OsdTextItem item{};
    item.anchor = anchor;
    item.x = x;
    item.y = y;
    std::strncpy(item.text, text, sizeof item.text - 1);
    item.colour = colour;
    item.referenceWidth = referenceWidth;
    item.referenceHeight = referenceHeight;
    return item;
}

// The smallest rectangle holding every pixel of a colour inside `area`.
QRect Bounds(const QImage& image, QColor colour, QRect area) {
    // Starts as a null rectangle, which a union ignores, and stays null when the colour does not
    // occur. Colours have to match exactly, so blended edge pixels do not count.
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour) found |= QRect(x, y, 1, 1);
    return found;
}

// No layout is chosen, so this also shows that layout 2 is the default. One source is smaller than
// its 400 x 300 quadrant and one larger, so both directions of scaling are covered.
TEST(PaneComposer, PanesZeroAndOneFillTheUpperQuadrantsOfLayoutTwo) {
    PaneComposer composer;
    const auto red = Plain(40, 30, 0, 0, 255);
    const auto green = Plain(640, 480, 0, 255, 0);
    ASSERT_TRUE(composer.SetPane(0, red.data(), 40, 30));
    ASSERT_TRUE(composer.SetPane(1, green.data(), 640, 480));
    ASSERT_TRUE(composer.SetPane(2, red.data(), 40, 30));  // kept, never drawn
    const QImage& canvas = composer.Compose();
    ASSERT_EQ(canvas.size(), QSize(800, 600));
    EXPECT_EQ(Bounds(canvas, Qt::red, canvas.rect()), QRect(0, 0, 400, 300));
    EXPECT_EQ(Bounds(canvas, Qt::green, canvas.rect()), QRect(400, 0, 400, 300));
    // Pane 2 is red as well, so red in the lower half would mean that it was drawn.
    EXPECT_TRUE(Bounds(canvas, Qt::red, QRect(0, 300, 800, 300)).isNull());
    EXPECT_EQ(canvas.pixelColor(200, 450), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(600, 599), QColor(Qt::black));
}

TEST(PaneComposer, ItemsArePlacedByTheirAnchorInsideThePane) {
    // Pane 1 of layout 2: left 400, top 0, right 800, bottom 300.
    const struct {
        OsdTextItem item;
        int x, y;
    } cases[] = {
        {Item(1, 10, 5, "a"), 410, 5},
        {Item(2, 10, -20, "b"), 410, 280},
        {Item(3, -50, 5, "c"), 750, 5},
        {Item(4, -50, -20, "d"), 750, 280},
        {Item(6, 400, 300, "e", 0xFFFFFF, 800, 600), 600, 150},
        {Item(6, 100, 100, "f", 0xFFFFFF, 300, 300), 533, 100},  // truncated, not rounded
    };
    PaneComposer composer;
    // Each item has to be accepted, or the indices of Items() and cases would no longer match.
    for (const auto& c : cases) ASSERT_TRUE(composer.AddOsd(1, c.item)) << c.item.text;
    ASSERT_EQ(composer.Items().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Items are stored with their final canvas position and anchor 1, whatever anchor they
        // came with. Offsets count from the edge the anchor names: x = -50 from the right edge 800
        // gives 750. Anchor 6 scales from the reference size instead: 400 + 400 * 400 / 800 = 600,
        // and 400 + 100 * 400 / 300 = 533.3 becomes 533.
        EXPECT_EQ(composer.Items()[i].anchor, 1);
        EXPECT_EQ(composer.Items()[i].x, cases[i].x) << cases[i].item.text;
        EXPECT_EQ(composer.Items()[i].y, cases[i].y) << cases[i].item.text;
    }
    // Layout 3 divides the canvas in thirds and leaves the remainder unused:
    // pane 1 ends at 532, not at the canvas's right edge.
    composer.SetLayout(3);
    // Anchor 4 without an offset is the pane's bottom-right corner. 800 / 3 is 266 in whole
    // numbers, so pane 1 ends at 2 * 266 = 532, and the first row ends at 600 / 3 = 200.
    ASSERT_TRUE(composer.AddOsd(1, Item(4, 0, 0, "g")));
    EXPECT_EQ(composer.Items().back().x, 532);
    EXPECT_EQ(composer.Items().back().y, 200);
}

TEST(PaneComposer, ItemsThatCannotBePlacedAreRefused) {
    // Covers the values just outside the ranges, panes -1 and 16 and anchors 0 and 7, and anchor 6
    // with a reference side of 0, which cannot be divided by.
    const struct {
        int pane;
        OsdTextItem item;
    } cases[] = {
        {-1, Item(1, 0, 0, "x")},          {16, Item(1, 0, 0, "x")},
        {0, Item(0, 0, 0, "x")},           {0, Item(7, 0, 0, "x")},
        {0, Item(6, 5, 5, "x", 1, 0, 10)}, {0, Item(6, 5, 5, "x", 1, 10, 0)},
    };
    PaneComposer composer;
    for (const auto& c : cases) {
        EXPECT_FALSE(composer.AddOsd(c.pane, c.item)) << c.pane << " " << c.item.anchor;
        EXPECT_FALSE(composer.DrawText(c.pane, c.item)) << c.pane;  // no picture in any pane
    }
    // A refused item leaves nothing in the list.
    EXPECT_TRUE(composer.Items().empty());
    const auto picture = Plain(4, 4, 0, 0, 0);
    EXPECT_FALSE(composer.SetPane(16, picture.data(), 4, 4));
    EXPECT_FALSE(composer.SetPane(0, picture.data(), 0, 4));
    EXPECT_FALSE(composer.SetPane(0, nullptr, 4, 4));
}

TEST(PaneComposer, ACentredItemIsCentredInItsPaneWithANearBlackOutline) {
    PaneComposer composer;
    // Grey differs from both the red text and the near-black outline, so each can be found by its
    // exact colour.
    const auto grey = Plain(8, 8, 128, 128, 128);
    ASSERT_TRUE(composer.SetPane(0, grey.data(), 8, 8));
    ASSERT_TRUE(composer.AddOsd(0, Item(5, 0, 0, "MMMMMMMM", 0x0000FF)));
    const QImage& canvas = composer.Compose();
    const QRect text = Bounds(canvas, Qt::red, QRect(0, 0, 400, 300));
    ASSERT_FALSE(text.isNull());
    // Bounds measures the inked pixels and not the text cell, whose space above and below the
    // letters is uneven; the vertical tolerance is the wider one.
    EXPECT_NEAR(text.center().x(), 200, 3) << text.x() << "," << text.width();
    EXPECT_NEAR(text.center().y(), 150, 5) << text.y() << "," << text.height();
    // The outline surrounds the text: near-black pixels one step outside it.
    const QRect outline = Bounds(canvas, QColor(1, 0, 0), QRect(0, 0, 400, 300));
    // The outline is (1, 0, 0) and not pure black, so it cannot be mistaken for the empty canvas.
    ASSERT_FALSE(outline.isNull());
    EXPECT_TRUE(outline.contains(text));
    // One pixel on the left and one on the right make the outline at most 2 wider than the text.
    EXPECT_LE(outline.width() - text.width(), 2);
}

TEST(PaneComposer, CaptionsStandAboveTheBottomEdgeOneLineApart) {
    PaneComposer composer;
    const std::string longText(150, 'W');
    composer.SetCaptions("FIRST CAPTION", longText.c_str());
    // A caption that is too long is cut to the limit and not refused.
    EXPECT_EQ(composer.Caption(1).size(), PaneComposer::kMaxCaptionBytes);
    // A second call replaces both captions, so the long one does not appear in the picture.
    composer.SetCaptions("FIRST CAPTION", "SECOND");
    const QImage& canvas = composer.Compose();
    const QRect all = Bounds(canvas, Qt::white, canvas.rect());
    ASSERT_FALSE(all.isNull());
    // The expected line height is measured with this font, so family and pixel size have to stay
    // equal to those the composer draws with.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(15);
    const int lineHeight = QFontMetrics(font).height();
    const QRect first = Bounds(canvas, Qt::white, QRect(0, 550, 800, lineHeight));
    // The second band starts one line height and 5 pixels below the first.
    const QRect second = Bounds(canvas, Qt::white, QRect(0, 550 + lineHeight + 5, 800, lineHeight));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    // The text cell of the first caption starts 50 pixels above the bottom.
    EXPECT_GE(first.top(), 550);
    EXPECT_LT(first.top(), 550 + lineHeight / 2);
    // Together these two checks show that there is no white above the first caption or below the
    // second.
    EXPECT_EQ(all.top(), first.top());
    EXPECT_EQ(all.bottom(), second.bottom());
    EXPECT_NEAR(first.center().x(), 400, 3);
    EXPECT_NEAR(second.center().x(), 400, 3);
    // The 13 characters of the first caption are wider than the 6 of the second, which proves that
    // the order is right.
    EXPECT_GT(first.width(), second.width());
}

TEST(PaneComposer, ANewPaneClearsTextsCaptionsAndTheCanvas) {
    PaneComposer composer;
    const auto blue = Plain(20, 20, 255, 0, 0);
    ASSERT_TRUE(composer.SetPane(0, blue.data(), 20, 20));
    ASSERT_TRUE(composer.AddOsd(0, Item(1, 10, 10, "OLD")));
    composer.SetCaptions("one", "two");
    // Composing once puts the old texts on the canvas, so the later check also covers pixels left
    // over from an earlier picture.
    composer.Compose();
    composer.SetLayout(1);  // one pane over the whole canvas
    // Setting any pane starts a new composition, even one the layout does not show. The pictures
    // of the other panes are kept, which is why pane 0 is still drawn below.
    ASSERT_TRUE(composer.SetPane(1, blue.data(), 20, 20));
    EXPECT_TRUE(composer.Items().empty());
    EXPECT_TRUE(composer.Caption(0).empty());
    EXPECT_TRUE(composer.Caption(1).empty());
    const QImage& canvas = composer.Compose();
    EXPECT_TRUE(Bounds(canvas, Qt::white, canvas.rect()).isNull());
    // Pane 0 alone fills the canvas; pane 1 has no place in layout 1.
    EXPECT_EQ(Bounds(canvas, Qt::blue, canvas.rect()), canvas.rect());
}

TEST(PaneComposer, TextDrawnIntoAPaneMovesWithItsPicture) {
    PaneComposer composer;
    // The picture is exactly as large as the quadrant, so it is not resized and the text keeps its
    // pure green.
    const auto black = Plain(400, 300, 0, 0, 0);
    ASSERT_TRUE(composer.SetPane(1, black.data(), 400, 300));
    ASSERT_TRUE(composer.DrawText(1, Item(1, 10, 10, "X", 0x00FF00)));
    const QImage& canvas = composer.Compose();
    const QRect text = Bounds(canvas, Qt::green, canvas.rect());
    ASSERT_FALSE(text.isNull());
    // Position 10,10 is counted in the picture, and pane 1 starts at x = 400, so the text has to
    // appear from 410,10 on.
    EXPECT_TRUE(QRect(410, 10, 20, 20).contains(text)) << text.x() << "," << text.y();
}

// Through the module: every composition is the next frame of the clip.
class ComposedClips : public output_test::ClipWriterTest {
protected:
    testsupport::TempFolder m_folder{"output-compose-"};
};

TEST_F(ComposedClips, EachWriteAppendsACanvasFrame) {
    using output_test::Arg;
    const auto path = m_folder / "panes.avi";
    ASSERT_EQ(Send(XO_MSG_OPEN_AVI, Arg(path.c_str())), 0);
    // The stream has to have the canvas's size, as each composition is written as one whole frame.
    const VideoStreamRequest stream{800, 600, 5.0f};
    ASSERT_EQ(Send(XO_MSG_CREATE_VIDEO_STREAM, Arg(&stream)), 0);
    const auto red = Plain(32, 24, 0, 0, 255);
    // The record type is the one used for camera frames, but for a pane its bytes are
    // blue-green-red, three a pixel.
    const Yuy2FrameRecord pane{red.data(), 32, 24};
    // The pane comes before the texts and captions because setting a pane clears them.
    ASSERT_EQ(Send(XO_MSG_COMPOSE_SET_PANE, 0, Arg(&pane)), 0);
    EXPECT_EQ(Send(XO_MSG_COMPOSE_SET_PANE, 16, Arg(&pane)), -1);
    const OsdTextItem item = Item(5, 0, 0, "NAME");
    EXPECT_EQ(Send(XO_MSG_COMPOSE_ADD_OSD, 0, Arg(&item)), 0);
    // The position counts in the 32 x 24 picture, which is stretched 12.5 times, so the mark lands
    // near 250,175 on the canvas, away from the pixel sampled below.
    const OsdTextItem corner = Item(1, 20, 14, "+", 0x00FF00);  // bottom-right of the pane
    EXPECT_EQ(Send(XO_MSG_COMPOSE_DRAW_TEXT, 0, Arg(&corner)), 0);
    const OsdTextItem unscaled = Item(6, 1, 1, "x", 1, 0, 0);
    EXPECT_EQ(Send(XO_MSG_COMPOSE_ADD_OSD, 0, Arg(&unscaled)), -1);
    static const char kFirst[] = "Camera 1";
    // The second caption may be left out with a 0.
    EXPECT_EQ(Send(XO_MSG_COMPOSE_SET_CAPTIONS, Arg(kFirst), 0), 0);
    EXPECT_EQ(Send(XO_MSG_COMPOSE_SET_LAYOUT, 2), 0);
    // Nothing changes between the writes: the composition stays in place and each message adds it
    // to the clip once more.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(XO_MSG_COMPOSE_WRITE), 0);
    ASSERT_EQ(Send(XO_MSG_CLOSE_AVI), 0);
    // Without a stream of the canvas's size nothing is written.
    EXPECT_EQ(Send(XO_MSG_COMPOSE_WRITE), -1);

    // The option count_frames makes ffprobe decode the stream, so the 3 is a count of frames read
    // and not a number taken from the header.
    const std::string frames = output_test::Run(
        {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", path.string()});
    EXPECT_EQ(frames, "800,600,3\n");
    // The red pane stands in the top-left quadrant of the decoded frame.
    const std::string bgr =
        output_test::Run({"/usr/bin/ffmpeg", "-v", "error", "-i", path.string(), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    ASSERT_EQ(bgr.size(), 800u * 600u * 3u);
    // Reads one byte of a pixel, where c is 0 for blue, 1 for green and 2 for red: at(50, 50, 2)
    // is byte (50 * 800 + 50) * 3 + 2 = 120152.
    auto at = [&](int x, int y, int c) {
        return static_cast<unsigned char>(bgr[(static_cast<std::size_t>(y) * 800 + x) * 3 + c]);
    };
    EXPECT_GT(at(50, 50, 2), 200);
    EXPECT_LT(at(50, 50, 1), 50);
    // This point is in the lower right quadrant, where no pane is set, and above the captions, so
    // it has to be dark.
    EXPECT_LT(at(600, 450, 2), 30);
}

}  // namespace
}  // namespace output
