// The toolkit as a host sees it: PelkSkin.so loaded and bound through
// MsgOutlet, driven by skin messages, with QTest input on the offscreen
// platform and the host's callbacks recorded.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/messages_skin.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "skin/control_ids.h"
#include "skin/records.h"
#include "test_support.h"
#include "test_support/qt_pool.h"
#include "ui_fixture.h"

namespace {

using namespace skintest;

QRgb Rgb(int r, int g, int b) {
    return qRgb(r, g, b);
}

// Palette of the generated skin, and its layout at 1024 x 768.
const QRgb kDisplay = Rgb(16, 12, 24), kBar = Rgb(72, 40, 112), kFace = Rgb(96, 56, 144);
const QRgb kWhite = Rgb(255, 255, 255), kRed = Rgb(220, 40, 40), kGreen = Rgb(60, 200, 80);
const QRgb kThumb = Rgb(208, 192, 232), kGroove = Rgb(32, 16, 48), kFaceHover = Rgb(136, 96, 192);
constexpr int kBarTop = 768 - 104;
constexpr int kButtonY = kBarTop + 30;
int SlotX(int slot) {
    return 16 + slot * 40;
}

TEST_F(SkinUi, NothingHappensBeforeTheInterfaceIsBuilt) {
    EXPECT_EQ(Send(SKIN_MSG_SET_VALUE, SD_SLIDER0, 5), 0);
    EXPECT_EQ(Send(SKIN_MSG_GET_MAIN_WINDOW), 0);
    EXPECT_EQ(Send(SKIN_MSG_IS_UI_VISIBLE), 0);
    EXPECT_EQ(Send(SKIN_MSG_GET_ID_BY_NAME, reinterpret_cast<MsgArg>("WIN_MAIN")), 0);
    LoadFile("PBUIInfo.txt");
    EXPECT_EQ(Send(SKIN_MSG_GET_MAIN_WINDOW), 0);
}

TEST_F(SkinUi, LiveScreenPaintsItsBitmaps) {
    CreateDefault();
    QWidget* main = Main();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(Send(SKIN_MSG_IS_UI_VISIBLE), 1);
    EXPECT_EQ(main->size(), QSize(1024, 768));
    QImage image = Grab(main);
    EXPECT_EQ(image.pixel(500, 300), kDisplay);
    EXPECT_EQ(image.pixel(500, kBarTop + 2), kRed);  // the live screen's accent line
    EXPECT_EQ(image.pixel(700, 760), kBar);
    // BN_BUTTON0: face, the grid glyph in white, the keyed corner shows the bar.
    EXPECT_EQ(image.pixel(20, kButtonY + 6), kFace);
    EXPECT_EQ(image.pixel(25, kButtonY + 16), kWhite);
    EXPECT_EQ(image.pixel(16, kButtonY), kBar);
    // BN_BUTTON6 (record) has a red dot in its middle.
    EXPECT_EQ(image.pixel(SlotX(6) + 18, kButtonY + 18), kRed);
}

TEST_F(SkinUi, PlaybackScreenAndStatesPaint) {
    CreateDefault("PBUIInfo.txt");
    QWidget* main = Main();
    ASSERT_NE(main, nullptr);
    QImage image = Grab(main);
    EXPECT_EQ(image.pixel(500, kBarTop + 2), kGreen);
    EXPECT_EQ(image.pixel(SlotX(11) + 14, kButtonY + 18), kGreen);  // the play triangle
    EXPECT_EQ(image.pixel(20, kBarTop + 12 + 8), kThumb);           // thumb at the track start
    EXPECT_EQ(image.pixel(500, kBarTop + 12 + 7), kGroove);

    // Latching BN_BUTTON24 draws its pressed image; hiding it its disabled look.
    const int pauseX = SlotX(10) + 4;
    Send(SKIN_MSG_SET_STATE, BN_BUTTON24, 1);
    EXPECT_EQ(Send(SKIN_MSG_GET_STATE, BN_BUTTON24), 1);
    EXPECT_EQ(Grab(main).pixel(pauseX, kButtonY + 4), Rgb(56, 28, 88));
    Send(SKIN_MSG_SET_STATE, BN_BUTTON24, 0);
    Send(SKIN_MSG_SHOW_CONTROL, BN_BUTTON24, 0);
    EXPECT_EQ(Grab(main).pixel(pauseX, kButtonY + 4), Rgb(88, 80, 96));
    EXPECT_EQ(Send(SKIN_MSG_GET_STATE, TX_TEXT0), 0);  // neither button nor check box

    // The host moves the position to 50 of 0..1000: the thumb goes half way.
    SkinRange range{0, 1000};
    Send(SKIN_MSG_SET_RANGE, SD_SLIDER, &range);
    Send(SKIN_MSG_SET_VALUE, SD_SLIDER, 500);
    auto* thumb = reinterpret_cast<const SkinPoint*>(Send(SKIN_MSG_GET_THUMB_POS, SD_SLIDER));
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->x, 16 + 491);
    EXPECT_EQ(Grab(main).pixel(thumb->x + 4, kBarTop + 20), kThumb);
    Send(SKIN_MSG_SET_VALUE, SD_SLIDER, 1001);  // outside the range: ignored
    EXPECT_EQ(reinterpret_cast<const SkinPoint*>(Send(SKIN_MSG_GET_THUMB_POS, SD_SLIDER))->x,
              16 + 491);
    EXPECT_TRUE(g_calls.empty());  // values set by the host raise no events

    // A segment marker moves; GET_RECT is {x, y, width, height}.
    SkinPoint to{300, kBarTop + 4};
    Send(SKIN_MSG_MOVE_CONTROL, PIC_PICTURE0, &to);
    const SkinRect* marker = Rect(PIC_PICTURE0);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->x, 300);
    EXPECT_EQ(marker->width, 7);
    EXPECT_EQ(marker->height, 8);
    EXPECT_EQ(Grab(main).pixel(300, kBarTop + 6), Rgb(240, 200, 40));
}

TEST_F(SkinUi, TextsShowWhatTheHostSets) {
    CreateDefault();
    QWidget* main = Main();
    const SkinRect* r = Rect(TX_TEXT0);
    ASSERT_NE(r, nullptr);
    auto lit = [&](const QImage& image) {
        int count = 0;
        for (int y = r->y; y < r->y + r->height; ++y) {
            for (int x = r->x; x < r->x + r->width; ++x) count += image.pixel(x, y) != kBar;
        }
        return count;
    };
    EXPECT_EQ(lit(Grab(main)), 0);
    Send(SKIN_MSG_SET_TEXT, TX_TEXT0, reinterpret_cast<MsgArg>("2026-12-16 12:34:56"));
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(SKIN_MSG_GET_TEXT, TX_TEXT0)),
                 "2026-12-16 12:34:56");
    EXPECT_GT(lit(Grab(main)), 50);
}

TEST_F(SkinUi, ClicksReachTheHost) {
    CreateDefault();
    QWidget* main = Main();
    Click(main, SlotX(0) + 18, kButtonY + 18);
    Click(main, SlotX(13) + 18, kButtonY + 18);
    Click(main, SlotX(14) + 18, kButtonY + 18);  // the check box
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_CLICK, BN_BUTTON0, 0},
                                          {SKIN_MSG_CLICK, BN_BUTTON33, 0},
                                          {SKIN_MSG_CLICK, CB_CHECK_BOX0, 0}}));
    EXPECT_EQ(Send(SKIN_MSG_GET_STATE, CB_CHECK_BOX0), 1);
    g_calls.clear();
    // Exit calls the host's exit; the minimise button is an ordinary id here.
    Click(main, 1024 - 16 - 36 + 18, kButtonY + 18);
    Click(main, 1024 - 16 - 76 + 18, kButtonY + 18);
    EXPECT_EQ(g_calls,
              (std::vector<Call>{{SKIN_MSG_EXIT, 0, 0}, {SKIN_MSG_CLICK, BN_BUTTON43, 0}}));
    g_calls.clear();
    // Pressed on a button, dragged off and released elsewhere: no click.
    QTest::mousePress(main, Qt::LeftButton, {}, QPoint(SlotX(1) + 18, kButtonY + 18));
    QTest::mouseRelease(main, Qt::LeftButton, {}, QPoint(500, 300));
    Click(main, 500, 300);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(SkinUi, KeyedPixelsEndHoverButStillTakePresses) {
    CreateDefault();
    QWidget* main = Main();
    QTest::mouseMove(main, QPoint(SlotX(0), kButtonY));  // the keyed corner of BN_BUTTON0
    EXPECT_TRUE(g_calls.empty());
    QTest::mouseMove(main, QPoint(SlotX(0) + 18, kButtonY + 18));
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_HOVER, BN_BUTTON0, 0}}));
    EXPECT_EQ(Grab(main).pixel(SlotX(0) + 4, kButtonY + 6), kFaceHover);
    g_calls.clear();
    Click(main, SlotX(0), kButtonY);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_CLICK, BN_BUTTON0, 0}}));
}

TEST_F(SkinUi, SliderDragReportsTrackAndValue) {
    CreateDefault("PBUIInfo.txt");
    QWidget* main = Main();
    const int y = kBarTop + 12 + 8;
    QTest::mousePress(main, Qt::LeftButton, {}, QPoint(20, y));
    QTest::mouseMove(main, QPoint(520, y));
    QTest::mouseRelease(main, Qt::LeftButton, {}, QPoint(520, y));
    // Track 16..998 for 0..100: the thumb corner at 516 is value 51.
    ASSERT_GE(g_calls.size(), 3u);
    EXPECT_EQ(g_calls.front(), (Call{SKIN_MSG_TRACK_BEGIN, SD_SLIDER, 0}));
    EXPECT_EQ(g_calls[g_calls.size() - 2], (Call{SKIN_MSG_VALUE_CHANGED, SD_SLIDER, 51}));
    EXPECT_EQ(g_calls.back(), (Call{SKIN_MSG_TRACK_END, SD_SLIDER, 51}));
}

// The host switches screens from inside the click of the check box, and may
// even destroy the interface there: the objects on the stack stay alive.
TEST_F(SkinUi, RebuildAndDestroyFromInsideACallback) {
    CreateDefault();
    QWidget* main = Main();
    g_onCall = [this](const Call& call) {
        if (call.message == SKIN_MSG_CLICK && call.p1 == CB_CHECK_BOX0) LoadFile("PBUIInfo.txt");
    };
    Click(main, SlotX(14) + 18, kButtonY + 18);
    EXPECT_NE(Rect(BN_BUTTON25), nullptr);
    EXPECT_EQ(Send(SKIN_MSG_IS_UI_VISIBLE), 1);
    EXPECT_EQ(Main(), main);  // the same window for the same class name
    EXPECT_EQ(Grab(main).pixel(500, kBarTop + 2), kGreen);

    g_onCall = [this](const Call& call) {
        if (call.message == SKIN_MSG_CLICK) Send(SKIN_MSG_DESTROY_UI);
    };
    Click(main, SlotX(11) + 18, kButtonY + 18);
    EXPECT_EQ(Send(SKIN_MSG_GET_MAIN_WINDOW), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A new interface can be built after that.
    CreateDefault();
    EXPECT_EQ(Send(SKIN_MSG_IS_UI_VISIBLE), 1);
}

TEST_F(SkinUi, EmbedsTheHostDisplayAndGivesItBack) {
    auto display = std::make_unique<QWidget>();
    CreateDefault("UIInfo.txt", display.get());
    EXPECT_EQ(display->parentWidget(), Main());
    EXPECT_EQ(display->geometry(), QRect(0, 0, 1024, kBarTop));
    EXPECT_TRUE(display->isVisible());
    LoadFile("PBUIInfo.txt");
    EXPECT_EQ(display->parentWidget(), Main());
    Send(SKIN_MSG_DESTROY_UI);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(display->parentWidget(), nullptr);  // still the host's, and alive
}

TEST_F(SkinUi, MessagesFromOtherThreadsAreQueued) {
    CreateDefault("PBUIInfo.txt");
    SkinRange range{0, 100};
    Send(SKIN_MSG_SET_RANGE, SD_SLIDER, &range);
    auto thumbX = [this] {
        return reinterpret_cast<const SkinPoint*>(Send(SKIN_MSG_GET_THUMB_POS, SD_SLIDER))->x;
    };
    const int start = thumbX();
    MsgArg offThreadGet = -1;
    std::thread worker([&] {
        for (int v : {10, 20, 100}) m_out.dispatcher(SKIN_MSG_SET_VALUE, SD_SLIDER, v);
        m_out.dispatcher(SKIN_MSG_SET_TEXT, TX_TEXT1, reinterpret_cast<MsgArg>("from a worker"));
        offThreadGet = m_out.dispatcher(SKIN_MSG_GET_MAIN_WINDOW, 0, 0);
    });
    worker.join();
    EXPECT_EQ(offThreadGet, 0);
    EXPECT_EQ(thumbX(), start);  // nothing touched the widgets yet
    QCoreApplication::processEvents();
    EXPECT_EQ(thumbX(), 16 + 982);  // the newest value won
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(SKIN_MSG_GET_TEXT, TX_TEXT1)), "from a worker");
}

TEST_F(SkinUi, LookupsAndUnknownIds) {
    CreateDefault();
    EXPECT_EQ(Send(SKIN_MSG_GET_ID_BY_NAME, reinterpret_cast<MsgArg>("BN_BUTTON43")), BN_BUTTON43);
    EXPECT_EQ(Send(SKIN_MSG_GET_ID_BY_NAME, reinterpret_cast<MsgArg>("bn_button43")), 0);
    EXPECT_EQ(Send(SKIN_MSG_GET_RECT, BN_BUTTON59), 0);  // not in this screen
    const SkinRect* exit = Rect(SYS_BN_EXIT);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ((std::vector<int>{exit->x, exit->y, exit->width, exit->height}),
              (std::vector<int>{1024 - 16 - 36, kButtonY, 36, 36}));
    EXPECT_EQ(Send(22041), 0);
    EXPECT_EQ(Send(SKIN_MSG_CLICK, BN_BUTTON0), 0);  // a callback number
    EXPECT_EQ(Send(22100), 0);
    // A second create changes nothing.
    QWidget* main = Main();
    CreateDefault("PBUIInfo.txt");
    EXPECT_EQ(Main(), main);
    EXPECT_EQ(Send(SKIN_MSG_GET_RECT, BN_BUTTON25), 0);
    Send(SKIN_MSG_SET_TITLE, 0, 0);
    Send(SKIN_MSG_SET_TITLE, reinterpret_cast<MsgArg>("Recorder"));
    EXPECT_EQ(main->windowTitle(), QString("Recorder"));
    SkinEdgeRect area{10, 20, 110, 70};
    auto* child = reinterpret_cast<QWidget*>(
        Send(SKIN_MSG_CREATE_CHILD_WINDOW, reinterpret_cast<MsgArg>(&area)));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parentWidget(), main);
    EXPECT_EQ(child->geometry(), QRect(10, 20, 100, 50));
    EXPECT_EQ(Grab(child).pixel(5, 5), Rgb(200, 200, 200));
}

// The test skin: every kind, a shaped window, a bar window, JPEG pictures.
TEST_F(SkinUi, TestSkinBuildsEveryKind) {
    Create(TEST_SKIN_DIR, "UIInfo.txt");
    QWidget* main = Main();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->size(), QSize(320, 240));
    for (std::int32_t id :
         {BN_BUTTON0, BN_BUTTON1, SYS_BN_EXIT, CB_CHECK_BOX0, SD_SLIDER, SR_SCROLLBAR0,
          PR_PROGRESS0, TX_TEXT0, PIC_PICTURE0, PIC_PICTURE1, PIC_PICTURE2, EB_EDITBOX0,
          CBB_COMBOBOX0, CBB_COMBOBOX1, PIC_FOLDER, LB_LISTBOX0, BN_BUTTON2, BN_BUTTON3}) {
        EXPECT_NE(Rect(id), nullptr) << id;
    }
    EXPECT_EQ(Send(SKIN_MSG_GET_FRAME_COUNT, PIC_FOLDER), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(SKIN_MSG_GET_TEXT, TX_TEXT0)), "Ready");
    QImage image = Grab(main);
    EXPECT_EQ(image.pixel(310, 230), Rgb(240, 200, 40));  // the main bitmap's marked corner
    EXPECT_GT(qRed(image.pixel(222, 98)), 180);           // the colour JPEG
    const QColor grey = image.pixelColor(255, 92);
    EXPECT_EQ(grey.red(), grey.blue());                       // the grey JPEG
    EXPECT_EQ(image.pixel(10 + 2, 90 + 5), Rgb(40, 20, 64));  // progress border, empty fill
    Send(SKIN_MSG_SET_VALUE, PR_PROGRESS0, 50);
    EXPECT_EQ(Grab(main).pixel(10 + 50, 90 + 5), Rgb(60, 200, 80));
    EXPECT_EQ(Grab(main).pixel(10 + 150, 90 + 5), Rgb(40, 20, 64));
    EXPECT_EQ(image.pixel(285, 65), Rgb(220, 40, 40));  // animation frame 0
    Send(SKIN_MSG_SET_FRAME, PIC_FOLDER, 2);
    EXPECT_EQ(Grab(main).pixel(285, 65), Rgb(240, 200, 40));

    // The panel is cut to its mask's disc; other windows start hidden.
    QWidget* panel = Window(WIN_WIN0);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->mask().contains(QPoint(48, 32)));
    EXPECT_FALSE(panel->mask().contains(QPoint(3, 3)));
    EXPECT_FALSE(panel->mask().contains(QPoint(92, 60)));
    Send(SKIN_MSG_SHOW_WINDOW, WIN_WIN0, 1);
    EXPECT_TRUE(panel->isVisible());
    SkinPoint at{200, 150};
    Send(SKIN_MSG_MOVE_WINDOW, WIN_WIN0, &at);
    EXPECT_EQ(panel->pos(), QPoint(200, 150));

    // The bar window fills the screen and shifts its button to the bottom.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QWidget* bar = Window(WIN_WIN1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->size(), screen);
    EXPECT_EQ(Rect(BN_BUTTON3)->y, 4 + screen.height() - 40);
    Send(SKIN_MSG_SHOW_WINDOW, WIN_WIN1, 1);
    QImage barImage = Grab(bar);
    EXPECT_EQ(barImage.pixel(5, screen.height() - 5),
              Rgb(120, 88, 168));  // the bitmap's light edge
    EXPECT_EQ(barImage.pixel(100, screen.height() - 20), Rgb(72, 40, 112));  // the bitmap
    EXPECT_EQ(barImage.pixel(6, screen.height() - 40 + 6),
              Rgb(96, 56, 144));  // BN_BUTTON3, moved down with the bar
    EXPECT_EQ(barImage.pixel(205, screen.height() - 20), Rgb(120, 88, 168));  // the first tile
    EXPECT_EQ(barImage.pixel(screen.width() - 1, screen.height() - 20),
              Rgb(120, 88, 168));  // the last tile

    // BN_BUTTON1 has Style 1: its caption "Go" is drawn on the face, and a
    // new caption shows at the next paint.
    auto captionPixels = [&](const QImage& shot) {
        int count = 0;
        for (int y = 14; y < 42; ++y) {
            for (int x = 54; x < 82; ++x) {
                const QRgb p = shot.pixel(x, y);  // light grey to white: the face has none
                count += qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) > 150;
            }
        }
        return count;
    };
    const int go = captionPixels(Grab(main));
    EXPECT_GT(go, 10);
    Send(SKIN_MSG_SET_TEXT, BN_BUTTON1, reinterpret_cast<MsgArg>("Go on"));
    Send(SKIN_MSG_REDRAW_CONTROL, BN_BUTTON1);
    EXPECT_GT(captionPixels(Grab(main)), go);

    // Moves and presses reach every control; a release stops at the first
    // button that claims it.
    g_calls.clear();
    Click(main, 209, 209);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_CLICK, BN_BUTTON4, 0}}));

    // Rebuilding with the same file keeps every window.
    QWidget* before = Window(WIN_WIN1);
    LoadFile("UIInfo.txt");
    EXPECT_EQ(Window(WIN_WIN1), before);
    EXPECT_EQ(Main(), main);
}

TEST_F(SkinUi, PanelsDragButTheMainWindowStaysAndCloseDoesNothing) {
    Create(TEST_SKIN_DIR, "UIInfo.txt");
    QWidget* main = Main();
    QWidget* panel = Window(WIN_WIN0);
    ASSERT_NE(panel, nullptr);
    SkinPoint at{200, 150};
    Send(SKIN_MSG_MOVE_WINDOW, WIN_WIN0, &at);
    // A free part of the panel (below its button) drags it.
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(48, 52));
    QTest::mouseMove(panel, QPoint(68, 62));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(68, 62));
    EXPECT_EQ(panel->pos(), QPoint(220, 160));
    const QPoint mainAt = main->pos();
    QTest::mousePress(main, Qt::LeftButton, {}, QPoint(300, 150));
    QTest::mouseMove(main, QPoint(310, 170));
    QTest::mouseRelease(main, Qt::LeftButton, {}, QPoint(310, 170));
    EXPECT_EQ(main->pos(), mainAt);
    // The system's close command (Alt+F4) does nothing.
    EXPECT_FALSE(main->close());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(Send(SKIN_MSG_IS_UI_VISIBLE), 1);
}

TEST_F(SkinUi, SkinFolderMayNameItsPartsWithABackslash) {
    Create(std::string(DIST_DIR) + "/skins/Purple\\DVR", "UIInfo.txt");
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->size(), QSize(1024, 768));
}

TEST_F(SkinUi, WindowsWithoutAClassNameShareOneWindow) {
    skintest::TempFolder folder;
    std::filesystem::copy_file(std::string(TEST_SKIN_DIR) + "/test_main.bmp",
                               folder.File("main.bmp"));
    folder.Write(
        "UIInfo.txt",
        "[Base]\nWindows = 2\nButtons = 1\n"
        "[Window0]\nID = WIN_MAIN\nW = 320\nH = 240\nFileName = main.bmp\n"
        "[Window1]\nID = WIN_WIN0\nW = 100\nH = 100\nFileName = main.bmp\n"
        "[Button0]\nID = BN_BUTTON0\nParentID = WIN_MAIN\nX = 10\nY = 10\nW = 20\nH = 20\n");
    Create(folder.Path(), "UIInfo.txt");
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Window(WIN_WIN0), Main());
    EXPECT_EQ(Main()->objectName(), QString("_SorbaneUI"));
    EXPECT_TRUE(Main()->isVisible());
    // A button without images is still hit, edges included.
    Click(Main(), 30, 30);
    Click(Main(), 31, 20);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_CLICK, BN_BUTTON0, 0}}));
}

// The test skin's "Controls.txt" with every number of its control sections
// (colours aside) replaced by the values in turn.
std::string WithNumbersReplaced(const std::vector<std::string>& values) {
    std::ifstream in(std::string(TEST_SKIN_DIR) + "/Controls.txt");
    std::string line, section, out;
    std::size_t next = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') section = line;
        const std::size_t equals = line.find(" = ");
        const bool control = section != "[Base]" && section != "[Window0]" &&
                             section.find("_Info]") == std::string::npos;
        const std::string key = line.substr(0, equals);
        const bool colour = key.size() > 2 && key[key.size() - 2] == '_' &&
                            std::string("RGB").find(key.back()) != std::string::npos;
        if (control && equals != std::string::npos && !colour &&
            line.find_first_not_of("-0123456789", equals + 3) == std::string::npos) {
            line = line.substr(0, equals + 3) + values[next++ % values.size()];
        }
        out += line + "\n";
    }
    return out;
}

TEST_F(SkinUi, ExtremeNumbersInADescriptionStayWithinTheScreen) {
    const struct {
        const char* what;
        std::vector<std::string> values;
    } cases[] = {
        {"-2^31", {"-2147483648"}},
        {"2^31 - 1", {"2147483647"}},
        {"both in turn", {"-2147483648", "2147483647"}},
        {"both in turn, shifted", {"2147483647", "-2147483648"}},
    };
    skintest::TempFolder folder;
    for (const auto& entry : std::filesystem::directory_iterator(TEST_SKIN_DIR)) {
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), folder.File(entry.path().filename()));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.Write("Controls.txt", WithNumbersReplaced(c.values));
        Create(folder.Path(), "Controls.txt");
        QWidget* main = Main();
        ASSERT_NE(main, nullptr);
        for (std::int32_t id : {BN_BUTTON0, CB_CHECK_BOX1, SD_SLIDER0, SR_SCROLLBAR0, PR_PROGRESS0,
                                EB_EDITBOX0, CBB_COMBOBOX0, LB_LISTBOX0}) {
            const SkinRect* r = Rect(id);
            ASSERT_NE(r, nullptr) << id;
            for (std::int32_t v : {r->x, r->y, r->width, r->height}) {
                EXPECT_GE(v, -32768) << id;
                EXPECT_LE(v, 32767) << id;
            }
        }
        // Painting, pointing, clicking and keys over all of it.
        Grab(main);
        for (int y = 0; y < main->height(); y += 40) {
            for (int x = 0; x < main->width(); x += 40) QTest::mouseMove(main, QPoint(x, y));
        }
        Click(main, 0, 0);
        Click(main, main->width() - 1, main->height() - 1);
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down})
            QTest::keyClick(main, key);
        for (std::int32_t id : {SD_SLIDER0, SR_SCROLLBAR0, PR_PROGRESS0})
            Send(SKIN_MSG_SET_VALUE, id, 1);
        Grab(main);
        Send(SKIN_MSG_DESTROY_UI);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SkinUi, MissingFilesBuildNothing) {
    Create("/nonexistent/skin", "UIInfo.txt");
    EXPECT_EQ(Send(SKIN_MSG_GET_MAIN_WINDOW), 0);
    EXPECT_EQ(Send(SKIN_MSG_IS_UI_VISIBLE), 0);
    Send(SKIN_MSG_CHANGE_SKIN, reinterpret_cast<MsgArg>(TEST_SKIN_DIR));
    EXPECT_NE(Send(SKIN_MSG_GET_MAIN_WINDOW), 0);
}

TEST_F(SkinUi, DefaultPathsWithoutSkinPaths) {
    // With no paths the toolkit looks in "./skins/new" for "UIInfo.txt".
    Send(SKIN_MSG_CREATE_UI, 0, 0);
    EXPECT_EQ(Send(SKIN_MSG_GET_MAIN_WINDOW), 0);
    Send(SKIN_MSG_CHANGE_SKIN, reinterpret_cast<MsgArg>(DIST_DIR "/skins/Purple/DVR"));
    EXPECT_EQ(Main()->size(), QSize(1024, 768));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
