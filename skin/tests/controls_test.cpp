// The interactive control kinds through the library as a host binds it:
// per kind, input sequences on the offscreen platform and the host calls and
// painted pixels they give. The skin is the test skin's "Controls.txt".

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "codes.h"
#include "control.h"
#include "hot_keys.h"
#include "skin/control_ids.h"
#include "test_support.h"
#include "test_support/qt_pool.h"
#include "toolkit.h"
#include "ui_fixture.h"

namespace {

using namespace skintest;

const QRgb kWhite = qRgb(255, 255, 255), kLightGrey = qRgb(192, 192, 192);
const QRgb kRed = qRgb(220, 40, 40), kGreen = qRgb(60, 200, 80), kBorder = qRgb(40, 20, 64);
const QRgb kListBack = qRgb(40, 20, 64), kListBar = qRgb(208, 192, 232);
const QRgb kChecked = qRgb(40, 128, 72), kUnchecked = qRgb(96, 56, 144);

class SkinControls : public SkinUi {
protected:
    void SetUp() override {
        SkinUi::SetUp();
        Create(TEST_SKIN_DIR, "Controls.txt");
        m_main = Main();
        ASSERT_NE(m_main, nullptr);
        g_calls.clear();
    }
    void Key(QWidget* widget, Qt::Key key) { QTest::keyClick(widget, key); }
    void Keys(QWidget* widget, std::initializer_list<Qt::Key> keys) {
        for (Qt::Key key : keys) Key(widget, key);
    }
    // Typed text as a keyboard without an input method sends it: one key
    // event per character carrying the character.
    void Type(QWidget* widget, const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
        }
    }
    std::string Text(std::int32_t id) {
        const char* text = reinterpret_cast<const char*>(Send(SKIN_MSG_GET_TEXT, id));
        return text == nullptr ? std::string("<null>") : std::string(text);
    }
    // The drop-down list windows: the open combo lists are top-level, the
    // list box's is a child of the main window.
    QWidget* OpenList() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName().startsWith("_SorbaneMenu") && w->isVisible()) return w;
        }
        return nullptr;
    }
    QWidget* EmbeddedList() {
        for (QWidget* w : m_main->findChildren<QWidget*>()) {
            if (w->objectName().startsWith("_SorbaneMenu")) return w;
        }
        return nullptr;
    }
    static int RowHeightOfMenuFont() {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        font.setStyleHint(QFont::TypeWriter);
        return QFontMetrics(font).height() + 4;
    }
    QWidget* m_main = nullptr;
};

TEST_F(SkinControls, ButtonsAskTheHostForTheirTipAndShowIt) {
    g_tipText = "Tip from the host";
    QTest::mouseMove(m_main, QPoint(20, 20));
    EXPECT_EQ(g_stringRequests, (std::vector<Call>{{SKIN_MSG_GET_STRING, 0, TIP_BN_BUTTON0}}));
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_HOVER, BN_BUTTON0, 0}}));
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "_SorbaneUITip") tip = w;
    }
    ASSERT_NE(tip, nullptr);
    // Shown on the fifth tick of rest, hidden again on the thirtieth after that.
    EXPECT_FALSE(tip->isVisible());
    Tick(4);
    EXPECT_FALSE(tip->isVisible());
    Tick();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->pos(), m_main->mapToGlobal(QPoint(20 + 8, 20 + 12)));
    Tick(29);
    EXPECT_TRUE(tip->isVisible());
    Tick();
    EXPECT_FALSE(tip->isVisible());
    // A tip that neither waits nor shows has no timer waking the program.
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(tip).isEmpty());
    // Moves over the same control do not ask again; a control without a
    // TipID shows its Description without asking.
    QTest::mouseMove(m_main, QPoint(22, 22));
    QTest::mouseMove(m_main, QPoint(60, 20));
    EXPECT_EQ(g_stringRequests.size(), 1u);
    Tick(4);
    EXPECT_FALSE(tip->isVisible());
    Tick();
    EXPECT_TRUE(tip->isVisible());
}

TEST_F(SkinControls, RadioGroupKeepsOneCheckedByClickHostAndKeys) {
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<int> checked;  // CB_CHECK_BOX1..3
        std::vector<Call> calls;
    };
    const int y = 28;
    const Step steps[] = {
        {"click 2",
         [&] { Click(m_main, 150 + 18, y); },
         {0, 1, 0},
         {{SKIN_MSG_CLICK, CB_CHECK_BOX2, 0}}},
        {"click 1",
         [&] { Click(m_main, 110 + 18, y); },
         {1, 0, 0},
         {{SKIN_MSG_CLICK, CB_CHECK_BOX1, 0}}},
        {"host sets 3", [&] { Send(SKIN_MSG_SET_STATE, CB_CHECK_BOX3, 1); }, {0, 0, 1}, {}},
        // Tab twice reaches the group (first member); Right moves to the
        // second; Enter checks it.
        {"tab tab right enter",
         [&] {
             Keys(m_main, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Right, Qt::Key_Return});
         },
         {0, 1, 0},
         {{SKIN_MSG_CLICK, CB_CHECK_BOX2, 0}}},
    };
    for (const Step& step : steps) {
        g_calls.clear();
        step.act();
        std::vector<int> checked;
        for (std::int32_t id : {CB_CHECK_BOX1, CB_CHECK_BOX2, CB_CHECK_BOX3})
            checked.push_back(static_cast<int>(Send(SKIN_MSG_GET_STATE, id)));
        EXPECT_EQ(checked, step.checked) << step.what;
        EXPECT_EQ(g_calls, step.calls) << step.what;
    }
    // The highlighted member paints its hover image; the checked one its checked image.
    EXPECT_EQ(Send(SKIN_MSG_GET_HIGHLIGHT, CB_CHECK_BOX2), 1);
    EXPECT_EQ(Send(SKIN_MSG_GET_HIGHLIGHT, CB_CHECK_BOX1), 0);
    const QImage image = Grab(m_main);
    EXPECT_EQ(image.pixel(110 + 4, 10 + 4), kUnchecked);
    EXPECT_EQ(image.pixel(190 + 4, 10 + 4), kUnchecked);
    EXPECT_EQ(image.pixel(150 + 4, 10 + 4), qRgb(64, 168, 100));  // checked, highlighted
    Send(SKIN_MSG_SET_STATE, CB_CHECK_BOX2, 1);
    Send(SKIN_MSG_SET_FOCUS, CB_CHECK_BOX2, 0);
    EXPECT_EQ(Grab(m_main).pixel(150 + 4, 10 + 4), kChecked);
}

TEST_F(SkinControls, EditBoxTakesChineseTextAndMovesByCharacters) {
    // A press takes the focus: its second image and the focus event.
    Click(m_main, 100, 70);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_EVENT_EDIT_FOCUS, EB_EDITBOX0, 0}}));
    EXPECT_EQ(Grab(m_main).pixel(10 + 115, 60 + 3), kLightGrey);
    struct Step {
        std::function<void()> act;
        const char* text;
    };
    const Step steps[] = {
        {[&] { Type(m_main, QString::fromUtf8("你好世界")); }, "你好世界"},
        {[&] {
             Keys(m_main, {Qt::Key_Left, Qt::Key_Left, Qt::Key_Backspace});
         },
         "你世界"},
        {[&] { Key(m_main, Qt::Key_Delete); }, "你界"},
        {[&] {
             Keys(m_main, {Qt::Key_Home, Qt::Key_Right});
             Type(m_main, "ab");
         },
         "你ab界"},
        {[&] {
             Keys(m_main, {Qt::Key_End, Qt::Key_Backspace, Qt::Key_Return});
         },
         "你ab"},
        {[&] {
             Keys(m_main, {Qt::Key_Home, Qt::Key_Left, Qt::Key_Backspace});
         },
         "你ab"},
        // Control characters are not text.
        {[&] { QTest::keyClick(m_main, Qt::Key_A, Qt::ControlModifier); }, "你ab"},
    };
    int index = 0;
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Text(EB_EDITBOX0), step.text) << index++;
    }
    // The caret shows at once after a move, in the caret colour, right of "你".
    Keys(m_main, {Qt::Key_Home, Qt::Key_Right});
    const QImage image = Grab(m_main);
    int redColumn = -1;
    for (int x = 12; x < 130 && redColumn < 0; ++x) {
        for (int y = 61; y < 79; ++y) {
            if (image.pixel(x, y) == kRed) redColumn = x;
        }
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    font.setStyleHint(QFont::TypeWriter);
    const int glyph = QFontMetrics(font).horizontalAdvance(QString::fromUtf8("你"));
    EXPECT_GT(glyph, 0);
    EXPECT_EQ(redColumn, 10 + 2 + glyph);
    // A release elsewhere in the window drops the focus; typing then changes nothing.
    Click(m_main, 300, 300);
    Type(m_main, "zz");
    EXPECT_EQ(Text(EB_EDITBOX0), "你ab");
    EXPECT_EQ(Grab(m_main).pixel(10 + 115, 60 + 3), kWhite);
    // The box holds at most 4095 characters, however long the host's text.
    const std::string longText(6000, 'x');
    Send(SKIN_MSG_SET_TEXT, EB_EDITBOX0, reinterpret_cast<MsgArg>(longText.c_str()));
    EXPECT_EQ(Text(EB_EDITBOX0).size(), 4095u);
}

// The caret blinks 500 ms on, 500 ms off while the box holds the focus; the
// window's clock runs only then, so an idle window does not wake the program.
TEST_F(SkinControls, TheCaretClockRunsOnlyWhileABoxHoldsTheFocus) {
    const auto clocks = [&] {
        return QAbstractEventDispatcher::instance()->registeredTimers(m_main).size();
    };
    const auto caretShown = [&] {
        const QImage image = Grab(m_main);
        for (int x = 11; x < 20; ++x)
            for (int y = 61; y < 79; ++y)
                if (image.pixel(x, y) == kRed) return true;
        return false;
    };
    EXPECT_EQ(clocks(), 0);
    Click(m_main, 100, 70);
    EXPECT_EQ(clocks(), 1);
    const struct {
        int ticks;
        bool shown;
    } beats[] = {{1, true}, {4, true}, {1, false}, {4, false}, {1, true}};
    for (const auto& beat : beats) {
        Tick(beat.ticks);
        EXPECT_EQ(caretShown(), beat.shown) << beat.ticks;
    }
    Send(SKIN_MSG_SET_FOCUS, EB_EDITBOX0, 0);
    EXPECT_FALSE(caretShown());
    Tick();
    EXPECT_EQ(clocks(), 0);
    // Focused again, the clock starts again and the caret shows on its first tick.
    Send(SKIN_MSG_SET_FOCUS, EB_EDITBOX0, 1);
    EXPECT_EQ(clocks(), 1);
    Tick();
    EXPECT_TRUE(caretShown());
}

TEST_F(SkinControls, MultiLineAndUnfocusedBoxes) {
    // Style 1 takes typing and Backspace without the focus, at the end.
    Type(m_main, "de");
    EXPECT_EQ(Text(EB_EDITBOX2), "abcde");
    Key(m_main, Qt::Key_Backspace);
    EXPECT_EQ(Text(EB_EDITBOX2), "abcd");
    Key(m_main, Qt::Key_Left);  // other keys need the focus
    Type(m_main, "x");
    EXPECT_EQ(Text(EB_EDITBOX2), "abcdx");
    // Style 2 wraps at the box width: a long text reaches the second line.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    font.setStyleHint(QFont::TypeWriter);
    const int line = QFontMetrics(font).boundingRect(QStringLiteral("lcj")).height();
    auto whiteInLine = [&](int index) {
        const QImage image = Grab(m_main);
        int count = 0;
        for (int y = 60 + index * line; y < 60 + (index + 1) * line && y < 100; ++y) {
            for (int x = 140; x < 260; ++x) count += image.pixel(x, y) == kWhite;
        }
        return count;
    };
    EXPECT_EQ(whiteInLine(1), 0);
    const std::string text(30, 'W');
    Send(SKIN_MSG_SET_TEXT, EB_EDITBOX1, reinterpret_cast<MsgArg>(text.c_str()));
    EXPECT_GT(whiteInLine(0), 20);
    EXPECT_GT(whiteInLine(1), 20);
}

TEST_F(SkinControls, ProgressBarsTakeKeysAndTheMouseByStyle) {
    // PR_PROGRESS0: no mouse (Style 0), a range of 1000 on 200 pixels.
    Click(m_main, 100, 105);
    EXPECT_TRUE(g_calls.empty());
    Key(m_main, Qt::Key_Right);
    EXPECT_TRUE(g_calls.empty());  // not focused
    Send(SKIN_MSG_SET_FOCUS, PR_PROGRESS0, 1);
    Keys(m_main, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left});
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_VALUE_CHANGED, PR_PROGRESS0, 1},
                                          {SKIN_MSG_VALUE_CHANGED, PR_PROGRESS0, 2},
                                          {SKIN_MSG_VALUE_CHANGED, PR_PROGRESS0, 1},
                                          {SKIN_MSG_VALUE_CHANGED, PR_PROGRESS0, 0}}));
    EXPECT_EQ(Grab(m_main).pixel(10, 100), qRgb(255, 0, 0));  // the focus frame
    Send(SKIN_MSG_SET_FOCUS, PR_PROGRESS0, 0);

    // PR_PROGRESS1: Style 1, 0..100 on the track 10..210.
    g_calls.clear();
    QTest::mousePress(m_main, Qt::LeftButton, {}, QPoint(30, 125));
    QTest::mouseMove(m_main, QPoint(110, 125));
    QTest::mouseMove(m_main, QPoint(400, 125));  // outside, still dragging: the end
    QTest::mouseRelease(m_main, Qt::LeftButton, {}, QPoint(60, 125));
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_VALUE_CHANGED, PR_PROGRESS1, 50},
                                          {SKIN_MSG_VALUE_CHANGED, PR_PROGRESS1, 100},
                                          {SKIN_MSG_VALUE_CHANGED, PR_PROGRESS1, 25}}));
    const QImage image = Grab(m_main);
    EXPECT_EQ(image.pixel(10 + 40, 120 + 5), kGreen);
    EXPECT_EQ(image.pixel(10 + 60, 120 + 5), kBorder);
}

TEST_F(SkinControls, ScrollBarSpinsStepAndTheThumbTracks) {
    struct Step {
        QPoint at;
        std::vector<Call> calls;
    };
    const Step steps[] = {
        {{455, 124}, {{SKIN_MSG_VALUE_CHANGED, SR_SCROLLBAR0, 1}}},  // spin 1: up one
        {{455, 124}, {{SKIN_MSG_VALUE_CHANGED, SR_SCROLLBAR0, 2}}},
        {{455, 13}, {{SKIN_MSG_VALUE_CHANGED, SR_SCROLLBAR0, 1}}},  // spin 0: down one
        {{455, 13}, {{SKIN_MSG_VALUE_CHANGED, SR_SCROLLBAR0, 0}}},
        {{455, 13}, {}},  // not below the minimum
    };
    for (const Step& step : steps) {
        g_calls.clear();
        Click(m_main, step.at.x(), step.at.y());
        EXPECT_EQ(g_calls, step.calls) << step.at.y();
    }
    // Dragging the thumb (at the top of the track) to the bottom.
    g_calls.clear();
    QTest::mousePress(m_main, Qt::LeftButton, {}, QPoint(455, 25));
    QTest::mouseMove(m_main, QPoint(455, 200));
    QTest::mouseRelease(m_main, Qt::LeftButton, {}, QPoint(455, 200));
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_TRACK_BEGIN, SR_SCROLLBAR0, 0},
                                          {SKIN_MSG_VALUE_CHANGED, SR_SCROLLBAR0, 10},
                                          {SKIN_MSG_TRACK_END, SR_SCROLLBAR0, 10}}));
    EXPECT_EQ(Grab(m_main).pixel(455, 20 + 100 - 6), qRgb(208, 192, 232));  // the thumb
    // A slider with an empty range takes presses without dividing by zero.
    g_calls.clear();
    Click(m_main, 300, 18);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_TRACK_BEGIN, SD_SLIDER0, 5},
                                          {SKIN_MSG_VALUE_CHANGED, SD_SLIDER0, 5},
                                          {SKIN_MSG_TRACK_END, SD_SLIDER0, 5}}));
}

TEST_F(SkinControls, ComboBoxOpensChoosesAndCloses) {
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTION, CBB_COMBOBOX0), 0);
    Click(m_main, 50, 170);
    QWidget* list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->geometry().topLeft(), m_main->mapToGlobal(QPoint(10, 180)));
    EXPECT_EQ(list->width(), 120);
    const int row = RowHeightOfMenuFont();
    // The pointer moves the highlight; a release on a row chooses it.
    QTest::mouseMove(list, QPoint(30, row + row / 2));
    EXPECT_EQ(Grab(list).pixel(5, row + 2), kListBar);
    EXPECT_EQ(Grab(list).pixel(5, 2), kListBack);
    // While the open list is the foreground window, the pointer over other
    // controls changes nothing.
    QTest::mouseMove(m_main, QPoint(20, 20));
    EXPECT_TRUE(g_calls.empty());
    Click(list, 30, row + row / 2);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_COMBO_SELECT, CBB_COMBOBOX0, 1}}));
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTION, CBB_COMBOBOX0), 1);

    // By keys: Tab to the combo's stop, Enter opens, Down in the list, Enter chooses.
    g_calls.clear();
    Keys(m_main, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab});
    Key(m_main, Qt::Key_Return);
    ASSERT_EQ(OpenList(), list);
    Keys(list, {Qt::Key_Down, Qt::Key_Down});
    Key(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back(), (Call{SKIN_MSG_COMBO_SELECT, CBB_COMBOBOX0, 3}));
    // Esc closes an open list without a choice; letters do not reach the ring.
    g_calls.clear();
    Key(m_main, Qt::Key_Return);
    EXPECT_TRUE(list->isVisible());
    Key(m_main, Qt::Key_Escape);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTION, CBB_COMBOBOX0), 3);
    // A press elsewhere in the window closes the list too.
    Click(m_main, 50, 170);
    EXPECT_TRUE(list->isVisible());
    QTest::mousePress(m_main, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_FALSE(list->isVisible());
    QTest::mouseRelease(m_main, Qt::LeftButton, {}, QPoint(300, 300));
}

TEST_F(SkinControls, ComboBoxItemsFromNumbersAndFromTheHost) {
    const int row = RowHeightOfMenuFont();
    // DataType 1 gives 1, 4, 7, 10; the host inserts 0 in front.
    SkinListItem item{};
    item.index = 0;
    std::strcpy(item.text, "0");
    Send(SKIN_MSG_INSERT_ITEM, CBB_COMBOBOX1, &item);
    Click(m_main, 180, 170);
    QWidget* list = OpenList();
    ASSERT_NE(list, nullptr);
    Click(list, 30, 4 * row + row / 2);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_COMBO_SELECT, CBB_COMBOBOX1, 4}}));
    // Selections out of range change nothing; clearing empties the field.
    Send(SKIN_MSG_SET_SELECTION, CBB_COMBOBOX1, 99);
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTION, CBB_COMBOBOX1), 4);
    Send(SKIN_MSG_SET_SELECTION, CBB_COMBOBOX1, 2);
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTION, CBB_COMBOBOX1), 2);
    Send(SKIN_MSG_CLEAR_ITEMS, CBB_COMBOBOX1);
    Send(SKIN_MSG_SET_SELECTION, CBB_COMBOBOX1, 0);
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTION, CBB_COMBOBOX1), 0);
}

// The host may rebuild the interface from inside the choice's callback:
// the list, the combo box and its parts on the stack stay alive.
TEST_F(SkinControls, RebuildFromInsideAChoice) {
    g_onCall = [this](const Call& call) {
        if (call.message == SKIN_MSG_COMBO_SELECT || call.message == SKIN_MSG_LIST_SELECT)
            Send(SKIN_MSG_LOAD_UI_FILE, reinterpret_cast<MsgArg>("Controls.txt"));
    };
    Click(m_main, 50, 170);
    QWidget* list = OpenList();
    ASSERT_NE(list, nullptr);
    Click(list, 30, 5);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_COMBO_SELECT, CBB_COMBOBOX0, 0}}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* embedded = EmbeddedList();
    ASSERT_NE(embedded, nullptr);
    QTest::mouseDClick(embedded, Qt::LeftButton, {}, QPoint(40, 5));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(g_calls.back(), (Call{SKIN_MSG_LIST_SELECT, LB_LISTBOX0, 0}));
    EXPECT_EQ(Send(SKIN_MSG_IS_UI_VISIBLE), 1);
    g_onCall = nullptr;
    g_calls.clear();
    Click(m_main, 50, 170);
    EXPECT_NE(OpenList(), nullptr);
}

TEST_F(SkinControls, ComboBoxNearTheScreenBottomOpensUpward) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    SkinPoint at{0, screen.height() - 200};
    Send(SKIN_MSG_MOVE_WINDOW, WIN_MAIN, &at);
    Click(m_main, 50, 170);
    QWidget* list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->geometry().bottom() + 1, screen.height() - 200 + 160);
}

TEST_F(SkinControls, ListBoxWithMoreRowsThanFit) {
    QWidget* list = EmbeddedList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->geometry(), QRect(294, 164, 112, 72));
    const int row = RowHeightOfMenuFont();
    const int fit = 72 / row;
    ASSERT_LT(fit, 8);
    // A click makes a row current without a report; a double click reports
    // the row under the pointer.
    Click(list, 40, 2 * row + row / 2);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTION, LB_LISTBOX0), 2);
    EXPECT_EQ(Grab(list).pixel(40, 2 * row + 1), kListBar);
    QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(40, row + row / 2));
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_LIST_SELECT, LB_LISTBOX0, 1}}));
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(SKIN_MSG_GET_SELECTED_TEXT, LB_LISTBOX0)),
                 "Row 1");
    // The scroll bar's lower spin scrolls one row: row 0 is now item 1.
    g_calls.clear();
    Click(list, 112 - 6, 72 - 4);
    QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(40, row / 2));
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_MSG_LIST_SELECT, LB_LISTBOX0, 1}}));
    // Down past the last visible row scrolls too; Enter reports. The arrow
    // keys also walk the tab ring of the list box's window (here on to the
    // edit box, which reports that it took the focus).
    g_calls.clear();
    for (int i = 0; i < 6; ++i) Key(list, Qt::Key_Down);
    Key(list, Qt::Key_Return);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_EVENT_EDIT_FOCUS, EB_EDITBOX0, 0},
                                          {SKIN_MSG_LIST_SELECT, LB_LISTBOX0, 7}}));
    EXPECT_EQ(Grab(list).pixel(40, (fit - 1) * row + 1), kListBar);
    // Double clicks on the scroll bar report nothing.
    g_calls.clear();
    QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(112 - 6, 36));
    EXPECT_TRUE(g_calls.empty());

    // Host items: a long text is cut to 79 characters; clearing empties it.
    const std::string longText(100, 'w');
    SkinListItem item{};
    item.index = 0;
    std::strncpy(item.text, longText.c_str(), sizeof item.text - 1);
    Send(SKIN_MSG_CLEAR_ITEMS, LB_LISTBOX0);
    EXPECT_EQ(Send(SKIN_MSG_GET_SELECTED_TEXT, LB_LISTBOX0), 0);
    Send(SKIN_MSG_APPEND_ITEM, LB_LISTBOX0, &item);
    Click(list, 40, row / 2);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(Send(SKIN_MSG_GET_SELECTED_TEXT, LB_LISTBOX0))),
        std::string(79, 'w'));
}

TEST_F(SkinControls, KeysOfChildWindowsReachTheToolkit) {
    SkinEdgeRect area{300, 250, 400, 300};
    auto* child = reinterpret_cast<QWidget*>(
        Send(SKIN_MSG_CREATE_CHILD_WINDOW, reinterpret_cast<MsgArg>(&area)));
    ASSERT_NE(child, nullptr);
    // Tab in the child moves the highlight in WIN_MAIN's ring: the second
    // Tab reaches the radio group.
    Keys(child, {Qt::Key_Tab, Qt::Key_Tab});
    EXPECT_EQ(Send(SKIN_MSG_GET_HIGHLIGHT, CB_CHECK_BOX1), 1);
    // Text typed in the child reaches the focused edit box.
    Send(SKIN_MSG_SET_FOCUS, EB_EDITBOX0, 1);
    Type(child, "ok");
    EXPECT_EQ(Text(EB_EDITBOX0), "ok");
    // A synthetic key is pressed in the first visible list, here the list
    // box's: Tab moves on in the list box's window (to the edit box), Enter
    // reports the list's row.
    g_calls.clear();
    Send(SKIN_MSG_SEND_KEY, 9);
    EXPECT_EQ(Send(SKIN_MSG_GET_HIGHLIGHT, CB_CHECK_BOX1), 0);
    Send(SKIN_MSG_SEND_KEY, 13);
    EXPECT_EQ(g_calls, (std::vector<Call>{{SKIN_EVENT_EDIT_FOCUS, EB_EDITBOX0, 0},
                                          {SKIN_MSG_LIST_SELECT, LB_LISTBOX0, 0}}));
}

TEST(SkinText, GradientTextChangesColourRowByRow) {
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    const skin::FontStyle font{"DejaVu Sans", 24};
    {
        QPainter painter(&image);
        skin::DrawGradientText(painter, 2, 2, "HH", font,
                               {skin::Rgb{255, 0, 0}, skin::Rgb{0, 0, 255}});
    }
    const int height = QFontMetrics(skin::SkinQFont(font)).height();
    int red = 0, blue = 0, misplaced = 0;
    for (int y = 2; y < 2 + height; ++y) {
        const bool top = y - 2 < height / 2;
        for (int x = 0; x < 80; ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 128 && qBlue(p) < 64) (top ? red : misplaced) += 1;
            if (qBlue(p) > 128 && qRed(p) < 64) (top ? misplaced : blue) += 1;
        }
    }
    EXPECT_GT(red, 10);
    EXPECT_GT(blue, 10);
    EXPECT_EQ(misplaced, 0);
}

TEST(SkinHotKeys, ApplicationShortcutsReachTheRouter) {
    // The manager of the toolkit's own code, bound to a recording router.
    struct Router : RegisteredObject {
        std::vector<MsgArg> ids;
        Router() { RegisterAs(skin::kEventRouterId); }
        ~Router() override { Unregister(); }
        MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
            if (code == skin::kDeliverHotKey) ids.push_back(p1);
            return 0;
        }
    } router;
    skintest::TempFolder folder;
    folder.Write("HotKey.txt",
                 "[Base]\nTotal = 2\n[HotKey0]\nName = Exit\nID = SYS_BN_EXIT\nHotKey = ALT+F11\n"
                 "[HotKey1]\nName = Mark\nID = BN_BUTTON1\nHotKey = Ctrl+m\n");
    skin::HotKeyManager keys(folder.Path());
    QWidget window;
    window.show();
    QTest::keyClick(&window, Qt::Key_F11, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_F11);  // without Alt: not a hot key
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(router.ids, (std::vector<MsgArg>{SYS_BN_EXIT, BN_BUTTON1}));
    keys.EnableAll(false);
    QTest::keyClick(&window, Qt::Key_F11, Qt::AltModifier);
    keys.Reset(1);
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(router.ids, (std::vector<MsgArg>{SYS_BN_EXIT, BN_BUTTON1, BN_BUTTON1}));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
