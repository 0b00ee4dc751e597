// The display module through its library boundary, painted offscreen.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "display/picture_convert.h"
#include "display/split_layout.h"
#include "hub/display_records.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "planar_picture.h"
#include "platform/dynlib.h"

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// Sixteen colours far apart, one per channel.
Yuv ChannelColour(int channel) {
    // The index is not checked, so channels must lie in 0 to 15.
    static constexpr Yuv kColours[16] = {
        {81, 90, 240},   {145, 54, 34},   {41, 240, 110},  {210, 16, 146},
        {170, 166, 16},  {106, 202, 222}, {60, 60, 60},    {200, 200, 60},
        {120, 30, 200},  {30, 200, 30},   {150, 128, 128}, {90, 150, 90},
        {220, 100, 170}, {50, 110, 180},  {180, 60, 120},  {235, 128, 128}};
    return kColours[channel];
}

QRgb Expected(Yuv colour) {
    // One YUY2 group of two equal pixels. Taking the wanted colour from the scalar converter keeps
    // its rounding out of the comparisons, so tests need no RGB constants of their own.
    const std::uint8_t pair[4] = {colour.y, colour.u, colour.y, colour.v};
    std::uint32_t rgb[2];
    canvas::ConvertRowToRgb32(pair, rgb, 2);
    return rgb[0];
}

// Compares red, green and blue separately and ignores alpha. With the default tolerance the three
// must match exactly.
bool Near(QRgb a, QRgb b, int tolerance = 0) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// frame.data points into pixels, so a copy of a Picture would still refer to the buffer of the
// original. Keep the object alive while its frame is in use.
struct Picture {
    std::vector<std::uint8_t> pixels;
    VideoFrame frame{};
};

std::unique_ptr<Picture> MakePicture(int width, int height, Yuv colour) {
    auto picture = std::make_unique<Picture>();
    picture->pixels.resize(static_cast<std::size_t>(width) * height * 2);
    // Writes whole four-byte groups, so width * height must be even. A width of 351 works with 288
    // rows because the groups simply run on across the row ends.
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
        picture->pixels[i] = picture->pixels[i + 2] = colour.y;
        picture->pixels[i + 1] = colour.u;
        picture->pixels[i + 3] = colour.v;
    }
    picture->frame.header.width = static_cast<std::uint16_t>(width);
    picture->frame.header.height = static_cast<std::uint16_t>(height);
    picture->frame.data = picture->pixels.data();
    return picture;
}

// Messages the display sent to the hub, in order of arrival. Start empties the list for each test.
std::vector<std::int32_t> g_upward;

MsgArg HubCallback(std::int32_t message, MsgArg, MsgArg) noexcept {
    g_upward.push_back(message);
    // Answers 16, one past the highest channel used here, so that the mixed layouts can wrap from
    // channel 15 to channel 0. Other messages get 0.
    return message == PX_MSG_GET_BIG_PANE_CHANNEL ? 16 : 0;
}

OsdTextSlot Text(int slot, int anchor, const char* text, std::int32_t colour, int x = 0,
                 int y = 0) {
    OsdTextSlot record{};
    record.slot = slot;
    record.item.anchor = anchor;
    record.item.x = x;
    record.item.y = y;
    // The record starts zeroed and the copy stops one byte short of the field, so the text stays
    // terminated even when it is cut.
    std::strncpy(record.item.text, text, sizeof record.item.text - 1);
    // Red is in the lowest byte, the reverse of QRgb: 0x000000FF is red and 0x0000FFFF is yellow.
    record.item.colour = colour;
    return record;
}

class CanvasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // Released from its owner so that one loaded library serves all tests of the suite and
        // stays loaded after them.
        s_library = platform::DynamicLibrary::Open(CANVAS_LIBRARY, &error).release();
        ASSERT_NE(s_library, nullptr) << error;
    }

    void SetUp() override { Start(kRgb32Format); }
    // The exit message goes out while m_parent still exists, as the fixture's members are
    // destroyed after TearDown.
    void TearDown() override { Call(PX_MSG_EXIT); }

    // Also called in the middle of a test to change the format, which is passed with PX_MSG_INIT.
    // PX_MSG_EXIT has to come first then, because the old parent widget is destroyed here.
    void Start(int format) {
        g_upward.clear();
        m_parent = std::make_unique<QWidget>();
        m_parent->resize(640, 480);
        m_parent->show();
        auto outlet = s_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        // Fills in the dispatcher that Call uses, so it must precede the first message. The
        // callback record is a member and outlives the messages of the test.
        ASSERT_EQ(outlet(&m_record, &m_callback), &m_record);
        Call(PX_MSG_INIT, reinterpret_cast<MsgArg>(m_parent.get()), format);
        Call(PX_MSG_SHOW, 1);
    }

    MsgArg Call(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_record.dispatcher(message, p1, p2);
    }
    QWidget* Window() { return reinterpret_cast<QWidget*>(Call(PX_MSG_GET_DISPLAY_WINDOW)); }
    // grab() paints the window at once, without waiting for the display's own timer. The fixed
    // format makes pixels comparable whatever the screen's depth.
    QImage Grab() { return Window()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    void Draw(int channel, Yuv colour, int width = 352, int height = 288) {
        // The picture is freed when Draw returns, so the display has to be done with its pixels by
        // the end of the call.
        auto picture = MakePicture(width, height, colour);
        Call(PX_MSG_DRAW_FRAME, channel, reinterpret_cast<MsgArg>(&picture->frame));
    }
    void DrawAll() {
        for (int channel = 0; channel < 16; ++channel) Draw(channel, ChannelColour(channel));
    }

    // The pane rectangles of a layout of the window's size, from the layout class.
    canvas::SplitLayout Reference(int type, int first = 0) {
        canvas::SplitLayout layout;
        // The size comes first because SetFirstChannel and SetLayout compute the rectangles
        // immediately from it. No channel sizes are set, so callers should rely on the pixel
        // rectangle and not on the virtual one.
        layout.SetSize(Window()->width(), Window()->height());
        layout.SetFirstChannel(first);
        layout.SetLayout(type, true);
        return layout;
    }

    // Pane centre and the pixels just inside its corners.
    void ExpectPaneColour(const QImage& image, const canvas::PaneRecord& pane, QRgb colour,
                          const char* what) {
        // The corner points lie one pixel inside the pane, which catches a rectangle that is off
        // by two or more pixels as well as a picture that does not fill it.
        const QPoint points[] = {{pane.x + pane.width / 2, pane.y + pane.height / 2},
                                 {pane.x + 1, pane.y + pane.height - 2},
                                 {pane.x + pane.width - 2, pane.y + 1},
                                 {pane.x + pane.width - 2, pane.y + pane.height - 2}};
        for (const QPoint p : points)
            EXPECT_TRUE(Near(image.pixel(p), colour, 1))
                << what << " at " << p.x() << "," << p.y() << ": " << std::hex << image.pixel(p)
                << " wanted " << colour;
    }

    static constexpr int kRgb32Format = 2;
    static inline platform::DynamicLibrary* s_library = nullptr;
    std::unique_ptr<QWidget> m_parent;
    OutletRecord m_record{};
    OutletCallbackRecord m_callback{{}, HubCallback};
};

TEST_F(CanvasTest, EveryLayoutShowsEachChannelInItsPane) {
    for (int type = 1; type <= 7; ++type) {
        // Starting from channel 3 makes pane and channel numbers differ, so a mix-up of the two
        // cannot pass.
        for (const int first : {0, 3}) {
            Call(PX_MSG_SET_FIRST_CHANNEL, first);
            Call(PX_MSG_SET_LAYOUT, type, 1);
            EXPECT_EQ(Call(PX_MSG_GET_LAYOUT), type);
            DrawAll();
            const QImage image = Grab();
            canvas::SplitLayout layout = Reference(type, first);
            int shown = 0;
            for (int channel = 0; channel < 16; ++channel) {
                // Judged by the pixel width, since the virtual size of the single pane would
                // depend on channel sizes that Reference does not set.
                const bool inLayout = layout.GetPaneRecord(channel).width > 0;
                EXPECT_EQ(Call(PX_MSG_IS_CHANNEL_SHOWN, channel), inLayout ? 1 : 0);
                if (!inLayout) continue;
                ++shown;
                const std::string what = "type " + std::to_string(type) + " first " +
                                         std::to_string(first) + " channel " +
                                         std::to_string(channel);
                ExpectPaneColour(image, layout.GetPaneRecord(channel),
                                 Expected(ChannelColour(channel)), what.c_str());
            }
            // From channel 3 some panes may stay empty: the 4 x 4 layout then has only channels 3
            // to 15 for its sixteen panes. The full count therefore holds from channel 0 alone.
            if (first == 0) {
                EXPECT_EQ(shown, canvas::SplitLayout::PaneCount(type));
            }
        }
    }
}

TEST_F(CanvasTest, PicturesAreIgnoredOutsideTheLayoutAndBeforeShow) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);  // channels 0-3
    Draw(5, ChannelColour(5));
    Call(PX_MSG_SHOW, 0);
    // The channel is in the layout this time, so the hidden state must be what keeps the picture
    // out. Showing the window again and repeating the draw confirms it.
    Draw(0, ChannelColour(0));
    const QImage image = Grab();
    for (int channel = 0; channel < 4; ++channel)
        ExpectPaneColour(image, Reference(2).GetPaneRecord(channel), qRgb(0, 0, 0), "blank");
    Call(PX_MSG_SHOW, 1);
    Draw(0, ChannelColour(0));
    ExpectPaneColour(Grab(), Reference(2).GetPaneRecord(0), Expected(ChannelColour(0)), "shown");
}

// A new picture repaints its own pane: four cameras must not repaint the
// whole window at the display's check rate.
TEST_F(CanvasTest, ANewPictureRepaintsOnlyItsPane) {
    // Collects the union of the painted regions and lets the events through by returning false, so
    // the window still paints normally.
    struct PaintRecorder : QObject {
        QRegion painted;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                painted += static_cast<QPaintEvent*>(event)->region();
                ++paints;
            }
            return false;
        }
    } recorder;
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    Window()->installEventFilter(&recorder);
    const auto settle = [&] {
        // The display checks for changes on its own timer: wait for a paint,
        // then until 100 ms pass without another.
        QElapsedTimer quiet;
        int seen = 0;
        // Keeps going until a first paint has come and 100 ms have passed since the latest one.
        // The limit of 400 rounds, each at least 5 ms long, ends the wait if no paint ever
        // arrives.
        for (int i = 0; i < 400 && (recorder.paints == 0 || quiet.elapsed() < 100); ++i) {
            if (recorder.paints != seen || !quiet.isValid()) {
                seen = recorder.paints;
                quiet.start();
            }
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    };
    settle();  // the layout change repaints everything
    // Forgets the full repaint caused by the layout change, so that what follows belongs to the
    // picture alone.
    recorder.painted = QRegion();
    recorder.paints = 0;
    Draw(3, ChannelColour(3));
    settle();
    const canvas::PaneRecord pane = Reference(2).GetPaneRecord(3);
    // The regions must be equal: a larger one means needless repainting, a smaller one a pane left
    // partly stale. This check has to come before Grab, which makes the window paint in full and
    // would add to the record.
    EXPECT_EQ(recorder.painted, QRegion(pane.x, pane.y, pane.width, pane.height));
    ExpectPaneColour(Grab(), pane, Expected(ChannelColour(3)), "repainted pane");
}

// An idle display does not wake its thread: with nothing changing its check
// stops (the window keeps no timer), a picture drawn from another thread, as
// the frame loop draws, starts it again and is painted, and then it stops
// once more.
TEST_F(CanvasTest, TheCheckSleepsWhileNothingChangesAndAPictureWakesIt) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    QWidget* window = Window();
    window->installEventFilter(&counter);
    // Runs the event loop until the condition holds or ten seconds are over. The condition is
    // evaluated once more at the end, so a change in the last round still counts.
    const auto reached = [](const std::function<bool()>& done) {
        QElapsedTimer limit;
        limit.start();
        while (!done() && limit.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    const auto asleep = [window] {
        // Looks at the timers registered for the window in the current thread, so it must run on
        // the thread that owns the window.
        return QAbstractEventDispatcher::instance()->registeredTimers(window).isEmpty();
    };
    ASSERT_TRUE(reached(asleep)) << "the check never stopped";
    // Reset once the check sleeps, so a later paint can only come after the picture.
    counter.paints = 0;

    // The main thread blocks in join and handles no events meanwhile. Drawing must therefore
    // return without waiting for the window's thread, or the test would hang here.
    std::thread([this] { Draw(3, ChannelColour(3)); }).join();
    ASSERT_TRUE(reached([&] { return counter.paints > 0; })) << "the picture was never painted";
    ExpectPaneColour(Grab(), Reference(2).GetPaneRecord(3), Expected(ChannelColour(3)), "woken");
    EXPECT_TRUE(reached(asleep)) << "the check did not stop again";
}

// Pictures are sized from themselves: a 5-megapixel picture is drawn, one
// beyond what the display takes is refused without harm.
TEST_F(CanvasTest, LargePicturesAreDrawnOrRefused) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    // All three are drawn before the one grab, so a refused picture must also leave the accepted
    // one in the neighbouring pane alone.
    Draw(1, ChannelColour(1), 2592, 1944);
    Draw(2, ChannelColour(2), 5000, 16);
    Draw(3, ChannelColour(3), 351, 288);  // YUY2 needs an even width
    const QImage image = Grab();
    canvas::SplitLayout layout = Reference(2);
    ExpectPaneColour(image, layout.GetPaneRecord(1), Expected(ChannelColour(1)), "5 MP");
    ExpectPaneColour(image, layout.GetPaneRecord(2), qRgb(0, 0, 0), "too wide");
    ExpectPaneColour(image, layout.GetPaneRecord(3), qRgb(0, 0, 0), "odd width");
}

TEST_F(CanvasTest, FullScreenAndBack) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    Call(PX_MSG_SET_FULL_SCREEN, 1);
    // The pointer is kept over both switches: the display has to move the same widget out of its
    // parent and back, not create a new one.
    QWidget* window = Window();
    const QSize screen = m_parent->screen()->geometry().size();
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_EQ(window->size(), screen);
    Draw(3, ChannelColour(3));
    // The panes are laid out for the screen's size instead of the window's, so the test does not
    // take the tested window's word for it.
    canvas::SplitLayout full;
    full.SetSize(screen.width(), screen.height());
    full.SetLayout(2, true);
    ExpectPaneColour(Grab(), full.GetPaneRecord(3), Expected(ChannelColour(3)), "full screen");

    Call(PX_MSG_SET_FULL_SCREEN, 0);
    EXPECT_EQ(window->parentWidget(), m_parent.get());
    EXPECT_EQ(window->size(), QSize(640, 480));
    Draw(3, ChannelColour(3));
    ExpectPaneColour(Grab(), Reference(2).GetPaneRecord(3), Expected(ChannelColour(3)), "back");
}

TEST_F(CanvasTest, EscapeLeavesFullScreenAndTellsTheHub) {
    Call(PX_MSG_SET_FULL_SCREEN, 1);
    // Drops whatever entering full screen sent, so that the comparison below demands exactly one
    // message, the one caused by the key.
    g_upward.clear();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key synchronously, so the result can be checked without running the
    // event loop.
    QApplication::sendEvent(Window(), &escape);
    EXPECT_EQ(Window()->parentWidget(), m_parent.get());
    EXPECT_EQ(g_upward, std::vector<std::int32_t>{PX_MSG_FULL_SCREEN_EXITED});
}

TEST_F(CanvasTest, ClickingAPaneShowsItAloneAndClickingAgainRestores) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    const canvas::PaneRecord pane = Reference(2).GetPaneRecord(2);
    // The position is packed with x in the low 16 bits and y above them. Pane 2 starts at (0, 240)
    // in the 640 x 480 window, so this is (10, 250).
    const MsgArg point = (pane.x + 10) | (pane.y + 10) << 16;
    Call(PX_MSG_MOUSE_DOWN, 0, point);
    EXPECT_EQ(Call(PX_MSG_GET_LAYOUT), 1);
    // The single pane shows the clicked channel because the first channel moves to it.
    EXPECT_EQ(Call(PX_MSG_GET_FIRST_CHANNEL), 2);
    DrawAll();
    ExpectPaneColour(Grab(), Reference(1, 2).GetPaneRecord(2), Expected(ChannelColour(2)), "alone");
    // Any point will do now, as one pane fills the window. The click must bring back the earlier
    // first channel as well as the layout.
    Call(PX_MSG_MOUSE_DOWN, 0, 100 | 100 << 16);
    EXPECT_EQ(Call(PX_MSG_GET_LAYOUT), 2);
    EXPECT_EQ(Call(PX_MSG_GET_FIRST_CHANNEL), 0);
}

// The button that changed is the left one in each event, while buttons holds those still down
// afterwards. A release of the left button alone therefore passes Qt::NoButton.
void SendMouse(QWidget* window, QEvent::Type type, QPoint point, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers keys) {
    QMouseEvent event(type, QPointF(point), window->mapToGlobal(QPointF(point)), Qt::LeftButton,
                      buttons, keys);
    QApplication::sendEvent(window, &event);
}

// Control-drag zooms into the selected part of a pane's picture; a left
// click while the right button is held returns to the whole picture.
TEST_F(CanvasTest, ControlDragZoomsIntoThePicture) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);  // pane 0 is 320 x 240 at (0, 0)
    // A picture whose top-left quadrant is red-ish and the rest blue-ish.
    auto picture = MakePicture(352, 288, ChannelColour(1));
    const Yuv corner = ChannelColour(0);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 176; x += 2) {
            // Two bytes per pixel. x advances by two because a group of two pixels shares its U
            // and V, so the quadrant's edge has to fall on an even column.
            std::uint8_t* p = &picture->pixels[(static_cast<std::size_t>(y) * 352 + x) * 2];
            p[0] = p[2] = corner.y;
            p[1] = corner.u;
            p[3] = corner.v;
        }
    auto draw = [&] { Call(PX_MSG_DRAW_FRAME, 0, reinterpret_cast<MsgArg>(&picture->frame)); };
    // Lies in the pane's bottom right part, which shows the second colour in the whole picture and
    // the corner colour only when zoomed.
    const QPoint bottomRight(300, 220);
    draw();
    EXPECT_TRUE(Near(Grab().pixel(bottomRight), Expected(ChannelColour(1)), 1));

    QWidget* window = Window();
    SendMouse(window, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::ControlModifier);
    // The selection from (10, 10) to (150, 110) in the 320 x 240 pane covers picture columns 11 to
    // 165 and rows 12 to 132. That is inside the 176 x 144 quadrant, so the zoomed pane has to
    // show one colour.
    SendMouse(window, QEvent::MouseMove, {150, 110}, Qt::LeftButton, Qt::ControlModifier);
    SendMouse(window, QEvent::MouseButtonRelease, {150, 110}, Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(Call(PX_MSG_GET_LAYOUT), 2);  // a zoom is not a click
    draw();
    EXPECT_TRUE(Near(Grab().pixel(bottomRight), Expected(corner), 1));

    SendMouse(window, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton | Qt::RightButton,
              Qt::NoModifier);
    // The right button is still held after the left one is released. Like the drag, this must not
    // count as a click on the pane, so the layout stays as it is.
    SendMouse(window, QEvent::MouseButtonRelease, {50, 50}, Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(Call(PX_MSG_GET_LAYOUT), 2);
    draw();
    EXPECT_TRUE(Near(Grab().pixel(bottomRight), Expected(ChannelColour(1)), 1));
}

// Counts the pixels of a colour inside a rectangle.
int CountColour(const QImage& image, const QRect& area, QRgb colour, int tolerance = 0) {
    int count = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive comparisons. The area must lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += Near(image.pixel(x, y), colour, tolerance);
    return count;
}

TEST_F(CanvasTest, IconsAppearAtTheirPlacesAndFollowTheFlags) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    Call(PX_MSG_SET_RECORD_ICON, 1, 1);
    Call(PX_MSG_SET_MOTION_ICON, 1, 1);
    const Yuv darkGrey{40, 128, 128};
    Draw(1, darkGrey);
    const canvas::PaneRecord pane = Reference(2).GetPaneRecord(1);
    // The two icon rectangles do not overlap: the motion icon ends at column 13 of the pane and
    // the recording icon starts at column 16.
    const QRect recordIcon(pane.x + 16, pane.y + 2, 15, 15);
    const QRect motionIcon(pane.x + 0, pane.y + 2, 14, 19);
    // The motion icon is the skin's picture (a figure on a clear ground):
    // what differs from the pane's grey there is the icon.
    const auto motionShown = [&](const QImage& image) {
        return motionIcon.width() * motionIcon.height() -
               CountColour(image, motionIcon, Expected(darkGrey), 1);
    };
    QImage image = Grab();
    // The recording icon is a solid red square, so its whole area must match exactly.
    EXPECT_EQ(CountColour(image, recordIcon, qRgb(255, 0, 0)), 15 * 15);
    EXPECT_GT(motionShown(image), 20);
    // Elsewhere in the pane no icon colour.
    EXPECT_EQ(CountColour(image, QRect(pane.x + 40, pane.y + 30, 100, 100), qRgb(255, 0, 0)), 0);

    Call(PX_MSG_SET_OSD_FLAGS, 12, 0);  // both kinds off
    image = Grab();
    EXPECT_EQ(CountColour(image, recordIcon, qRgb(255, 0, 0)), 0);
    EXPECT_EQ(motionShown(image), 0);
    // Flag 4 stands for the recording icons and 12 for both kinds together. With only 4 back on, a
    // request to clear 12 does not find all its bits set and is ignored, so the red icon has to
    // stay.
    Call(PX_MSG_SET_OSD_FLAGS, 4, 1);   // recording icons back on
    Call(PX_MSG_SET_OSD_FLAGS, 12, 0);  // not all of 12 are set: no change
    EXPECT_EQ(CountColour(Grab(), recordIcon, qRgb(255, 0, 0)), 15 * 15);

    // A redrawn pane shows no icons until the next picture.
    Call(PX_MSG_REDRAW_PANE, 1);
    EXPECT_EQ(CountColour(Grab(), recordIcon, qRgb(255, 0, 0)), 0);
    EXPECT_EQ(Call(PX_MSG_CLEAR_AUDIO_ICONS), 0);
}

TEST_F(CanvasTest, TextsAtTheirAnchorsAndVideoLoss) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    Call(PX_MSG_SET_OSD_FONT, 2);
    const canvas::PaneRecord pane = Reference(2).GetPaneRecord(3);
    // Colours the pane first, so that the black checked later proves the redraw removed a picture.
    Draw(3, ChannelColour(3));
    // Video loss: the pane is redrawn black with its notice in the middle.
    OsdTextSlot loss = Text(0, 5, "Video Loss", 0x0000FFFF);  // yellow
    Call(PX_MSG_SET_OSD_TEXT, 3, reinterpret_cast<MsgArg>(&loss));
    OsdTextSlot title = Text(1, 1, "Cam4", 0x0000FF00, 40, 0);  // green, top left
    Call(PX_MSG_SET_OSD_TEXT, 3, reinterpret_cast<MsgArg>(&title));
    // Anchor 4 measures from the pane's bottom right corner, so negative offsets move the text
    // inward.
    OsdTextSlot corner = Text(2, 4, "R", 0x000000FF, -30, -30);  // red, from the bottom right
    Call(PX_MSG_SET_OSD_TEXT, 3, reinterpret_cast<MsgArg>(&corner));
    Call(PX_MSG_REDRAW_PANE, 3);
    const QImage image = Grab();
    const QRect bottomRight(pane.x + pane.width - 32, pane.y + pane.height - 32, 32, 32);
    // The counts of text pixels are only lower bounds, as the exact number depends on the font.
    EXPECT_GT(CountColour(image, bottomRight, qRgb(255, 0, 0)), 10);
    // No red at the bottom left shows that the text hangs on the right side and was not placed
    // from the left.
    EXPECT_EQ(CountColour(image, QRect(pane.x, pane.y + pane.height - 32, 32, 32), qRgb(255, 0, 0)),
              0);
    const QPoint centre(pane.x + pane.width / 2, pane.y + pane.height / 2);
    const QRect middle(centre.x() - 70, centre.y() - 15, 140, 30);
    EXPECT_GT(CountColour(image, middle, qRgb(255, 255, 0)), 40);
    EXPECT_EQ(CountColour(image, middle, qRgb(0, 255, 0)), 0);
    // Starts one pixel left of the title's offset of 40, to leave room for the edge of the first
    // letter.
    const QRect topLeft(pane.x + 39, pane.y, 70, 30);
    EXPECT_GT(CountColour(image, topLeft, qRgb(0, 255, 0)), 20);
    // The picture is gone: the pane is black around the texts.
    EXPECT_TRUE(Near(image.pixel(pane.x + 5, pane.y + pane.height - 5), qRgb(0, 0, 0)));
    // Other panes carry no text.
    EXPECT_EQ(CountColour(image, QRect(0, 0, 320, 240), qRgb(255, 255, 0)), 0);

    // Cleared texts are gone.
    Call(PX_MSG_CLEAR_OSD);
    EXPECT_EQ(CountColour(Grab(), middle, qRgb(255, 255, 0)), 0);
}

TEST_F(CanvasTest, TextSlotsAndBadRecords) {
    Call(PX_MSG_SET_LAYOUT, 2, 1);
    OsdTextSlot item = Text(0, 1, "x", 0xFFFFFF);
    // Slots are handed out from the highest number down: the first text gets 19, the twentieth
    // gets 0, and the next call finds none left and returns -1.
    for (int expected = 19; expected >= 0; --expected)
        EXPECT_EQ(Call(PX_MSG_ADD_OSD_TEXT, 0, reinterpret_cast<MsgArg>(&item)), expected);
    EXPECT_EQ(Call(PX_MSG_ADD_OSD_TEXT, 0, reinterpret_cast<MsgArg>(&item)), -1);
    EXPECT_EQ(Call(PX_MSG_ADD_OSD_TEXT, 9, reinterpret_cast<MsgArg>(&item)), -1);  // not shown

    // Slot numbers and channels out of range change nothing; a text without
    // its terminator is cut at the end of its field.
    OsdTextSlot bad = Text(20, 1, "", 0xFFFFFF);
    Call(PX_MSG_SET_OSD_TEXT, 1, reinterpret_cast<MsgArg>(&bad));
    bad.slot = -1;
    Call(PX_MSG_SET_OSD_TEXT, 1, reinterpret_cast<MsgArg>(&bad));
    Call(PX_MSG_SET_OSD_TEXT, 99, reinterpret_cast<MsgArg>(&item));
    OsdTextSlot unterminated = Text(0, 5, "", 0x00FF00FF);
    std::memset(unterminated.item.text, 'W', sizeof unterminated.item.text);
    Call(PX_MSG_SET_OSD_TEXT, 1, reinterpret_cast<MsgArg>(&unterminated));
    // Painting is what reads the unterminated text, so the grab is the check here: it has to come
    // through without running past the field.
    Grab();
}

TEST_F(CanvasTest, MessageLinesAtTheBottom) {
    // Two items are passed with no count, so the array must hold both. The second has anchor 0,
    // which switches its line off.
    OsdTextItem lines[2] = {Text(0, 1, "Recording", 0x00FFFF00).item,
                            Text(0, 0, "Hidden", 0x000000FF).item};
    Call(PX_MSG_SET_MESSAGE_LINES, reinterpret_cast<MsgArg>(lines));
    const QImage image = Grab();
    // The bottom 50 rows of the 640 x 480 window. The hidden line is searched for in the whole
    // window, so it may not turn up elsewhere either.
    const QRect strip(0, 480 - 50, 640, 50);
    EXPECT_GT(CountColour(image, strip, qRgb(0, 255, 255)), 20);               // cyan line 0
    EXPECT_EQ(CountColour(image, QRect(0, 0, 640, 480), qRgb(255, 0, 0)), 0);  // line 1 off
}

// Exact comparison over an area that must lie inside both images.
int DifferentPixels(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

// A 4:2:0 picture drawn from its planes shows exactly the pixels that its
// YUY2 interleave shows: enlarged, shrunk, with an odd height, zoomed, from
// padded rows, and in a 16-bit display format (composed in 32 bits on a
// deeper screen, as the offscreen one is). A picture of odd width has no
// YUY2 interleave the display takes; its reference is built pixel by pixel:
// each pane pixel shows the source pixel under its centre, (luma at (sx, sy),
// chroma at (sx / 2, sy / 2)) in the colour of the scalar conversion.
TEST_F(CanvasTest, PlanarPicturesShowWhatTheirYuy2InterleaveShows) {
    struct Case {
        const char* what;
        int format, layout, channel;
        int width, height, padding;
        bool zoom;
    };
    const Case cases[] = {
        {"enlarged into the single pane", 2, 1, 0, 352, 288, 0, false},
        {"1080p shrunk into a quad pane", 2, 2, 3, 1920, 1080, 64, false},
        {"odd height in a 4 x 4 pane", 2, 4, 9, 704, 577, 7, false},
        {"zoomed", 2, 2, 0, 704, 576, 16, true},
        {"RGB565 display format", 1, 2, 1, 352, 288, 16, false},
        {"odd width shrunk into a quad pane", 2, 2, 2, 351, 287, 3, false},
        {"odd width enlarged into the single pane", 2, 1, 0, 175, 143, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The format is given at start, so each case restarts the display. This also drops the
        // zoom and the pictures of the case before.
        Call(PX_MSG_EXIT);
        Start(c.format);
        Call(PX_MSG_SET_LAYOUT, c.layout, 1);
        if (c.zoom) {  // the top left of the quad layout's first pane
            // The same drag as in the zoom test. It comes before both pictures, so the two are
            // drawn with the same selection.
            QWidget* window = Window();
            SendMouse(window, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton,
                      Qt::ControlModifier);
            SendMouse(window, QEvent::MouseMove, {150, 110}, Qt::LeftButton, Qt::ControlModifier);
            SendMouse(window, QEvent::MouseButtonRelease, {150, 110}, Qt::NoButton,
                      Qt::ControlModifier);
        }
        const canvas_test::PlanarPicture picture(c.width, c.height, c.padding);
        const auto pixels = picture.Yuy2();
        VideoFrame yuy2{};
        // Both pictures use one header, so they differ just in how the pixels are stored.
        yuy2.header = picture.Frame().header;
        yuy2.data = pixels.data();
        const canvas::PaneRecord record = Reference(c.layout).GetPaneRecord(c.channel);
        const QRect pane(record.x, record.y, record.width, record.height);

        QImage expected;
        if (c.width % 2 == 0) {
            Call(PX_MSG_DRAW_FRAME, c.channel, reinterpret_cast<MsgArg>(&yuy2));
            expected = Grab();
            // Blanks the pane again. Without this the planar comparison could pass on the YUY2
            // picture still standing there.
            Call(PX_MSG_REDRAW_PANE, c.channel);
        } else {
            // Starts from the blank window and replaces the pane's pixels, so everything outside
            // the pane is expected to stay as it is.
            expected = Grab();
            for (int y = 0; y < pane.height(); ++y)
                for (int x = 0; x < pane.width(); ++x) {
                    // Doubling both sides keeps the half-pixel centre in integers. For 351 columns
                    // in a 320-pixel pane, x = 0 gives 351 / 640 = 0 and x = 319 gives 639 * 351 /
                    // 640 = 350, the last column.
                    const int sx = (2 * x + 1) * c.width / (2 * pane.width());
                    const int sy = (2 * y + 1) * c.height / (2 * pane.height());
                    const Yuv colour{picture.Sample(0, sx, sy), picture.Sample(1, sx / 2, sy / 2),
                                     picture.Sample(2, sx / 2, sy / 2)};
                    expected.setPixel(pane.x() + x, pane.y() + y, Expected(colour));
                }
        }
        const QImage blank = Grab();
        // Requires more than half of the pane to differ from the blank one. Otherwise two black
        // images would count as a match.
        ASSERT_GT(DifferentPixels(expected, blank, pane), pane.width() * pane.height() / 2);
        Call(PX_MSG_DRAW_PLANAR_FRAME, c.channel, reinterpret_cast<MsgArg>(picture.FramePointer()));
        // Compares the whole window, so a planar picture that spills over its pane fails too.
        EXPECT_EQ(DifferentPixels(Grab(), expected, QRect(0, 0, 640, 480)), 0);
    }
}

// Planes that cannot be read are refused as YUY2 pictures are: nothing is
// drawn, and each channel reports it once however often they come. Odd
// sides and rows exactly as long as the picture are drawn.
TEST_F(CanvasTest, UnreadablePlanesAreRefusedOnce) {
    Call(PX_MSG_SET_LAYOUT, 4, 1);  // sixteen panes
    struct Case {
        const char* what;
        int width, height;  // as the record says
        int missingPlane;   // -1: none
        std::int32_t strides[3];
        bool drawn;
    };
    const Case cases[] = {
        {"no luma plane", 352, 288, 0, {352, 176, 176}, false},
        {"no blue plane", 352, 288, 1, {352, 176, 176}, false},
        {"no red plane", 352, 288, 2, {352, 176, 176}, false},
        {"zero width", 0, 288, -1, {352, 176, 176}, false},
        {"zero height", 352, 0, -1, {352, 176, 176}, false},
        {"too wide", 4097, 16, -1, {352, 176, 176}, false},
        {"too high", 16, 5000, -1, {352, 176, 176}, false},
        {"luma rows shorter than the picture", 351, 287, -1, {350, 176, 176}, false},
        {"blue rows shorter than half the picture", 351, 287, -1, {352, 175, 176}, false},
        {"red rows shorter than half the picture", 351, 287, -1, {352, 176, 175}, false},
        {"rows upward", 352, 288, -1, {-352, 176, 176}, false},
        {"odd sides, rows as long as the picture", 351, 287, -1, {351, 176, 176}, true},
    };
    // One 352 x 288 picture backs all the cases, and each case only changes what its record
    // claims. The case that is drawn claims 351 x 287 and rows no longer than the real ones, so it
    // stays within these planes.
    const canvas_test::PlanarPicture picture(352, 288, 0);
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        PlanarVideoFrame frame = picture.Frame();
        frame.header.width = static_cast<std::uint16_t>(c.width);
        frame.header.height = static_cast<std::uint16_t>(c.height);
        if (c.missingPlane >= 0) frame.planes[c.missingPlane] = nullptr;
        std::copy_n(c.strides, 3, frame.strides);
        // Sent twice so that a second report for the same channel would be counted below.
        for (int twice = 0; twice < 2; ++twice)
            Call(PX_MSG_DRAW_PLANAR_FRAME, static_cast<MsgArg>(i),
                 reinterpret_cast<MsgArg>(&frame));
    }
    const std::string reports = ::testing::internal::GetCapturedStderr();
    const QImage image = Grab();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The report counts channels from 1, so case 0 appears as channel 1. The size in the text
        // is the claimed one.
        const std::string report = "Display: channel " + std::to_string(i + 1) + " picture of " +
                                   std::to_string(c.width) + " x " + std::to_string(c.height) +
                                   " refused\n";
        std::size_t count = 0;
        for (std::size_t at = reports.find(report); at != std::string::npos;
             at = reports.find(report, at + 1))
            ++count;
        EXPECT_EQ(count, c.drawn ? 0u : 1u) << reports;
        const canvas::PaneRecord pane = Reference(4).GetPaneRecord(static_cast<int>(i));
        const QRect area(pane.x, pane.y, pane.width, pane.height);
        const int black = CountColour(image, area, qRgb(0, 0, 0));
        // A drawn picture may hold a few black pixels of its own, so under a tenth is allowed. A
        // refused one must leave the pane entirely black.
        if (c.drawn)
            EXPECT_LT(black, pane.width * pane.height / 10);
        else
            EXPECT_EQ(black, pane.width * pane.height);
    }
}

TEST(CanvasFormats, SixteenBitFormatsShowTheirPictures) {
    // Does without the fixture, which starts the display in its 32-bit format: here each format
    // gets its own parent widget and its own library handle.
    for (const int format : {0, 1}) {
        QWidget parent;
        parent.resize(640, 480);
        std::string error;
        auto library = platform::DynamicLibrary::Open(CANVAS_LIBRARY, &error);
        ASSERT_NE(library, nullptr);
        OutletRecord record{};
        OutletCallbackRecord callback{{}, HubCallback};
        library->Function<MsgOutletFn>("MsgOutlet")(&record, &callback);
        record.dispatcher(PX_MSG_INIT, reinterpret_cast<MsgArg>(&parent), format);
        record.dispatcher(PX_MSG_SHOW, 1, 0);
        record.dispatcher(PX_MSG_SET_LAYOUT, 1, 1);
        auto picture = MakePicture(320, 240, ChannelColour(2));
        record.dispatcher(PX_MSG_DRAW_FRAME, 0, reinterpret_cast<MsgArg>(&picture->frame));
        auto* window =
            reinterpret_cast<QWidget*>(record.dispatcher(PX_MSG_GET_DISPLAY_WINDOW, 0, 0));
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The point is the middle of the single pane. RGB565 drops up to 7 from red and blue and
        // up to 3 from green, which the tolerance of 8 covers.
        EXPECT_TRUE(Near(image.pixel(320, 240), Expected(ChannelColour(2)), 8))
            << std::hex << image.pixel(320, 240);
        // Has to come before the end of the loop body, where the library handle is released first
        // and the parent widget destroyed after it.
        record.dispatcher(PX_MSG_EXIT, 0, 0);
    }
}

}  // namespace
