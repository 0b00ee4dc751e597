// The alarm view and the Alarm Wizard on their own, offscreen, with the
// host's requests recorded and the blink timer driven by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <cstring>
#include <utility>
#include <vector>

#include "alarm_view.h"
#include "alarm_wizard.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"

namespace alarms {
namespace {

// Drives the alarm view and the wizard through their widgets, found by object name, and checks
// what comes out. The view reports through callbacks: messages to the host collect in one vector,
// which the tests filter by message id, and clean-ups are counted. Blink() is called by hand, so
// beats come in a fixed number. The wizard works on a rule it holds by reference: the first page's
// values are stored when it is left and accepting ends the dialog, so tests compare the rule after
// each of these steps.
template <typename W>
W* Control(QWidget& dialog, const char* name) {
    W* widget = dialog.findChild<W*>(name);
    // Reports the missing name and goes on: gtest's ASSERT_ macros return void, so they cannot
    // stand in a function that returns a value.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Starts from the default rule, so every field not set here holds a usable value. The channel
// counts from 0, while the view shows it from 1.
AlarmRule Fired(std::int32_t type, std::int32_t channel, const char* description) {
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 12, 3, 16, 0, 0, 0, 0});
    rule.EventType = type;
    rule.Channel = channel;
    std::snprintf(rule.Description, sizeof rule.Description, "%s", description);
    return rule;
}

// The string tables know only the motion text.
const char* SomeTexts(std::int32_t id) {
    // A null text makes the view fall back to its own English, which is how video loss comes out
    // as "Signal Lost" below.
    return id == TXT_ALARM_MOTION ? "Bewegung" : nullptr;
}

class AlarmViewTest : public ::testing::Test {
protected:
    AlarmViewTest()
        : view(
              SomeTexts,
              [this](std::int32_t message, MsgArg p1) { host.emplace_back(message, p1); },
              [this] { ++cleaned; }) {
        view.BlinkTimer()->stop();  // the test beats the timer itself
    }
    // Gives the blink states in the order sent, 1 for lit and 0 for unlit, leaving other messages
    // out.
    std::vector<MsgArg> Blinks() const {
        std::vector<MsgArg> found;
        for (const auto& [message, p1] : host)
            if (message == HUB_MSG_SET_ALARM_BLINK) found.push_back(p1);
        return found;
    }
    // Gives the enable messages in order: 0 when the view opens, 1 when it hides. Blink beats sent
    // by a running timer do not disturb the result.
    std::vector<MsgArg> MainWindow() const {
        std::vector<MsgArg> found;
        for (const auto& [message, p1] : host)
            if (message == HUB_MSG_ENABLE_MAIN_WINDOW) found.push_back(p1);
        return found;
    }
    QTableWidget* List() { return Control<QTableWidget>(view, "ctl12013"); }

    // Declared before the view because its callbacks write here: members are built in this order
    // and destroyed in reverse, so the vector and the counter outlive the view.
    std::vector<std::pair<std::int32_t, MsgArg>> host;
    int cleaned = 0;
    AlarmView view;
};

TEST_F(AlarmViewTest, FiredRulesBecomeRowsAndTheFirstIsSelectedWhenShown) {
    EXPECT_EQ(view.BlinkTimer()->interval(), 500);
    // The third field is the day of the week, which the rows leave out: 3, 0, 7 shows as 03/07,
    // with single digits padded to two.
    const AlarmClockTime at{2026, 3, 0, 7, 9, 5, 2, 0};
    view.AddAlarm(Fired(ALARM_TYPE_MOTION, 0, "front door"), at);
    view.AddAlarm(Fired(ALARM_TYPE_VIDEO_LOSS, 3, "yard"), at);
    view.AddAlarm(Fired(ALARM_TYPE_MOTION, 2, ""), at);
    ASSERT_EQ(view.Rows(), 3);
    QTableWidget* list = List();
    // Rows stand in the order the alarms were added; channels 0, 3 and 2 show as 1, 4 and 3.
    const char* rows[][4] = {{"2026/03/07 09:05:02", "Bewegung", "1", "front door"},
                             {"2026/03/07 09:05:02", "Signal Lost", "4", "yard"},
                             {"2026/03/07 09:05:02", "Bewegung", "3", ""}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(list->item(row, column)->text(), QString::fromUtf8(rows[row][column]))
                << row << "," << column;
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Type");
    EXPECT_EQ(list->columnWidth(0), 120);

    // Adding rows to a hidden view selects nothing; the selection comes with ShowView().
    EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
    view.ShowView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Handles what showing the window has queued before the selection and the column width are
    // read.
    QApplication::processEvents();
    const auto selected = list->selectionModel()->selectedRows();
    // Must stop the test on failure, as the next line reads the first element.
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 0);
    // The view opens with room for the Description column.
    EXPECT_GE(list->columnWidth(3), 200);
    EXPECT_EQ(MainWindow(), std::vector<MsgArg>{0});
}

// Escape only hides the view and gives the host its main window back; a
// raise reaches only a shown view.
TEST_F(AlarmViewTest, CloseHidesTheViewAndRaiseDoesNotShowIt) {
    view.Raise();
    EXPECT_FALSE(view.isVisible());
    view.ShowView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(MainWindow(), (std::vector<MsgArg>{0, 1}));
    view.Raise();
    EXPECT_FALSE(view.isVisible());
    // Closing keeps the view usable: it can be shown again and then sends another 0 to the host.
    view.ShowView();
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(MainWindow(), (std::vector<MsgArg>{0, 1, 0}));
}

// While rows stand the button alternates; Clean All leaves it unlit with at
// most one more 0, whichever beat it came on.
TEST_F(AlarmViewTest, TheButtonBlinksWhileRowsStandAndEndsUnlit) {
    struct Case {
        int beatsWithRows;
        std::vector<MsgArg> afterClean;
    };
    // Four beats send 1, 0, 1, 0 and end unlit, so nothing follows Clean All. Three beats send 1,
    // 0, 1 and end lit, so the next beat sends the one 0.
    const Case cases[] = {{4, {}}, {3, {0}}};
    for (const Case& c : cases) {
        // A new view for each case starts with its own blink state; its messages still land in the
        // fixture's vector, which is why that is cleared below.
        AlarmView fresh(
            nullptr, [this](std::int32_t message, MsgArg p1) { host.emplace_back(message, p1); },
            [this] { ++cleaned; });
        fresh.BlinkTimer()->stop();
        host.clear();
        cleaned = 0;
        // The first beat sends the 0, the second finds the button already unlit and sends nothing.
        fresh.Blink();
        fresh.Blink();
        EXPECT_EQ(Blinks(), std::vector<MsgArg>{0}) << "an empty list sends one 0";

        fresh.AddAlarm(Fired(ALARM_TYPE_MOTION, 1, "gate"), AlarmClockTime{});
        host.clear();
        for (int i = 0; i < c.beatsWithRows; ++i) fresh.Blink();
        std::vector<MsgArg> expected;
        // The first beat after a row arrives lights the button, so even beats send 1 and odd ones
        // 0.
        for (int i = 0; i < c.beatsWithRows; ++i) expected.push_back(i % 2 == 0 ? 1 : 0);
        EXPECT_EQ(Blinks(), expected) << c.beatsWithRows;

        host.clear();
        Control<QPushButton>(fresh, "ctl12014")->click();
        EXPECT_EQ(fresh.Rows(), 0);
        EXPECT_EQ(cleaned, 1);
        // Runs more beats than are needed, to show that the view stays silent after the last 0.
        for (int i = 0; i < 4; ++i) fresh.Blink();
        EXPECT_EQ(Blinks(), c.afterClean) << c.beatsWithRows;
    }
}

// The blink timer runs only while it has beats to send: it stops once the
// button is unlit with no row, and a fired rule starts it again.
TEST_F(AlarmViewTest, TheBlinkTimerSleepsWithoutRowsAndAFiredRuleStartsIt) {
    // The timer is left as the constructor started it. No event loop runs in this test, so it
    // cannot fire and only the calls to Blink() count as beats.
    AlarmView fresh(
        nullptr, [this](std::int32_t message, MsgArg p1) { host.emplace_back(message, p1); },
        [this] { ++cleaned; });
    host.clear();
    QTimer* timer = fresh.BlinkTimer();
    EXPECT_TRUE(timer->isActive()) << "its first beat leaves the button unlit";
    fresh.Blink();
    EXPECT_FALSE(timer->isActive());

    fresh.AddAlarm(Fired(ALARM_TYPE_VIDEO_LOSS, 0, "door"), AlarmClockTime{});
    EXPECT_TRUE(timer->isActive());
    for (int i = 0; i < 3; ++i) fresh.Blink();  // lit, unlit, lit
    EXPECT_TRUE(timer->isActive());

    // Clean All removes the rows but leaves the timer running, since one more beat must turn the
    // button off before the timer may stop.
    Control<QPushButton>(fresh, "ctl12014")->click();
    EXPECT_TRUE(timer->isActive()) << "the button is still lit";
    fresh.Blink();
    EXPECT_FALSE(timer->isActive());
    // In order: 0 from the empty view, 1, 0, 1 while the row stands, and 0 after Clean All.
    EXPECT_EQ(Blinks(), (std::vector<MsgArg>{0, 1, 0, 1, 0}));
}

// A rule of valid values with every byte no page shows set to a pattern.
AlarmRule PatternedRule() {
    AlarmRule rule;
    // Fills reserved fields and padding too, so a comparison of the whole record notices a stray
    // write anywhere in it.
    std::memset(&rule, 0x5a, sizeof rule);
    rule.Enabled = 1;
    rule.Start.Hour = 6;
    rule.Start.Minute = 30;
    rule.End.Hour = 22;
    rule.End.Minute = 15;
    // snprintf writes no further than the terminator, so without this the pattern would remain
    // behind the text and the comparison would depend on how the wizard treats those bytes.
    std::memset(rule.Name, 0, sizeof rule.Name);
    std::snprintf(rule.Name, sizeof rule.Name, "garage");
    std::memset(rule.Description, 0, sizeof rule.Description);
    std::snprintf(rule.Description, sizeof rule.Description, "side entrance");
    rule.EventType = ALARM_TYPE_MOTION;
    rule.Channel = 1;
    // The five actions alternate between 1 and 0, so mixing up two neighbours would change the
    // record.
    rule.Bookmark = 1;
    rule.Sound = 0;
    rule.Snapshot = 1;
    rule.EMail = 0;
    rule.Ftp = 1;
    rule.CancelMode = ALARM_CANCEL_AFTER_SECONDS;
    rule.HoldSeconds = 30;
    return rule;
}

class AlarmWizardTest : public ::testing::Test {
protected:
    // Looks for the common button base class, so it serves push buttons, radio buttons and check
    // boxes alike. Qt ignores click() on a disabled button.
    void Click(const char* name) { Control<QAbstractButton>(wizard, name)->click(); }
    bool Enabled(const char* name) { return Control<QWidget>(wizard, name)->isEnabled(); }

    // Must stand before the wizard, which takes a reference to it and reads its values when built.
    AlarmRule rule = PatternedRule();
    AlarmWizard wizard{rule, nullptr};
};

TEST_F(AlarmWizardTest, WalkingThroughUnchangedKeepsEveryByte) {
    const AlarmRule before = rule;
    Click("ctl1001");
    Click("ctl1001");
    Click("ctl1");
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    // Compares raw bytes, so fields that no page shows must come through as well.
    EXPECT_EQ(std::memcmp(&before, &rule, sizeof rule), 0);
}

TEST_F(AlarmWizardTest, ButtonsFollowThePage) {
    struct Expect {
        int page;
        bool back, next, ok;
    };
    const Expect pages[] = {
        {0, false, true, false}, {1, true, true, false}, {2, true, false, true}};
    auto check = [&](const Expect& e) {
        EXPECT_EQ(wizard.Page(), e.page);
        EXPECT_EQ(Enabled("ctl1000"), e.back) << e.page;
        EXPECT_EQ(Enabled("ctl1001"), e.next) << e.page;
        EXPECT_EQ(Enabled("ctl1"), e.ok) << e.page;
    };
    check(pages[0]);
    // Back on the first page and Next on the last must change nothing. The methods are called
    // directly because the buttons are disabled there and a click would not reach them.
    wizard.Back();
    check(pages[0]);
    wizard.Next();
    check(pages[1]);
    wizard.Next();
    check(pages[2]);
    wizard.Next();
    check(pages[2]);
    wizard.Back();
    check(pages[1]);
}

TEST_F(AlarmWizardTest, ANameChangedOnTheFirstPageSurvivesGoingBackAndForth) {
    Control<QLineEdit>(wizard, "ctl1036")->setText("Loading bay");
    Click("ctl1001");
    Click("ctl1001");
    Click("ctl1000");
    Click("ctl1000");
    // The first page must still show the typed name after two steps forward and two back, not the
    // name the rule began with.
    EXPECT_EQ(Control<QLineEdit>(wizard, "ctl1036")->text(), "Loading bay");
    Click("ctl1001");
    Click("ctl1001");
    Click("ctl1");
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_STREQ(rule.Name, "Loading bay");
}

TEST_F(AlarmWizardTest, EveryPageTakesItsValuesIntoTheRule) {
    Control<QCheckBox>(wizard, "ctl1067")->setChecked(false);
    Control<QLineEdit>(wizard, "ctl1037")->setText("dock");
    Control<QTimeEdit>(wizard, "ctl3003")->setTime(QTime(1, 2));
    Control<QTimeEdit>(wizard, "ctl3004")->setTime(QTime(3, 4));
    Click("ctl12001");
    Click("ctl1001");
    Click("ctl1072");
    // The list numbers channels from 1 and the rule from 0, so "3" is stored as 2.
    Control<QComboBox>(wizard, "ctl1073")->setCurrentText("3");
    Click("ctl1001");
    Click("ctl2067");
    Click("ctl1069");
    Click("ctl1070");
    // Taken once the first two pages are behind, so the comparisons at the end tell what accepting
    // the last page does to the hidden fields.
    const AlarmRule before = rule;
    Click("ctl1");
    EXPECT_EQ(rule.Enabled, 0);
    EXPECT_STREQ(rule.Description, "dock");
    EXPECT_EQ(
        (std::vector<int>{rule.Start.Hour, rule.Start.Minute, rule.End.Hour, rule.End.Minute}),
        (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(rule.CancelMode, ALARM_CANCEL_MANUAL);
    EXPECT_EQ(rule.EventType, ALARM_TYPE_VIDEO_LOSS);
    EXPECT_EQ(rule.Channel, 2);
    // The rule began with 1, 0, 1, 0, 1; the three clicks on the last page flip the first, second
    // and fourth.
    EXPECT_EQ((std::vector<int>{rule.Bookmark, rule.Sound, rule.Snapshot, rule.EMail, rule.Ftp}),
              (std::vector<int>{0, 1, 1, 1, 1}));
    EXPECT_EQ(rule.ReservedAction, before.ReservedAction);
    EXPECT_EQ(std::memcmp(rule.SoundFile, before.SoundFile, sizeof rule.SoundFile), 0);
    EXPECT_EQ(std::memcmp(rule.Reserved, before.Reserved, sizeof rule.Reserved), 0);
}

TEST_F(AlarmWizardTest, TheSecondsFieldFollowsTheLifeCycle) {
    EXPECT_TRUE(Enabled("ctl12003"));  // the rule cancels after seconds
    // The seconds button comes up twice, so the field is seen to be enabled again from each of the
    // other two choices.
    const std::pair<const char*, bool> radios[] = {
        {"ctl12000", false}, {"ctl12002", true}, {"ctl12001", false}, {"ctl12002", true}};
    for (const auto& [radio, enabled] : radios) {
        Click(radio);
        EXPECT_EQ(Enabled("ctl12003"), enabled) << radio;
        // Counts the checked buttons, as exactly one life cycle may be chosen at a time.
        int checked = 0;
        for (const char* other : {"ctl12000", "ctl12001", "ctl12002"})
            checked += Control<QRadioButton>(wizard, other)->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1);
    }
}

TEST_F(AlarmWizardTest, HoldSecondsOutOfRangeAreRefused) {
    // The second value is what the rule should take, with 0 standing for a refusal, since 0 is
    // itself out of range. Accepted values run from 1 to 86400, the seconds in a day: 86400 passes
    // and 86401 does not.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"-5", 0}, {"99999999", 0}, {"0", 0},         {"12x", 0},
        {"", 0},   {"1", 1},        {"86400", 86400}, {"86401", 0}};
    for (const auto& [text, taken] : cases) {
        // An accepted case leaves its value in the shared rule, so each case has to start from 30
        // again.
        rule = PatternedRule();
        AlarmWizard fresh(rule, nullptr);
        Control<QLineEdit>(fresh, "ctl12003")->setText(text);
        fresh.Next();
        if (taken == 0) {
            // A refused value keeps the wizard on the first page and leaves the stored 30 alone.
            EXPECT_EQ(fresh.Page(), 0) << text;
            EXPECT_EQ(rule.HoldSeconds, 30) << text;
        } else {
            EXPECT_EQ(fresh.Page(), 1) << text;
            EXPECT_EQ(rule.HoldSeconds, taken) << text;
        }
    }
}

// With another life cycle the field is disabled: a stored value out of
// range neither blocks the page nor reaches the rule.
TEST_F(AlarmWizardTest, DisabledSecondsOutOfRangeLeaveTheRuleSeconds) {
    // Set before the new wizard is built, because the fixture's own wizard has already read the
    // rule.
    rule.CancelMode = ALARM_CANCEL_AUTO;
    rule.HoldSeconds = -5;
    AlarmWizard fresh(rule, nullptr);
    EXPECT_FALSE(Control<QLineEdit>(fresh, "ctl12003")->isEnabled());
    fresh.Next();
    EXPECT_EQ(fresh.Page(), 1);
    EXPECT_EQ(rule.HoldSeconds, -5);
}

TEST_F(AlarmWizardTest, TextsComeFromTheStringTablesWithEnglishBesideThem) {
    // Only the Next button has a translation here; the Back button and the window title must show
    // their English texts.
    AlarmWizard translated(rule, [](std::int32_t id) -> const char* {
        return id == TXT_ALARM_WIZARD_NEXT ? "Weiter >" : "";
    });
    EXPECT_EQ(Control<QPushButton>(translated, "ctl1001")->text(), "Weiter >");
    EXPECT_EQ(Control<QPushButton>(translated, "ctl1000")->text(), "< Back");
    EXPECT_EQ(translated.windowTitle(), "Alarm Wizard");
}

}  // namespace
}  // namespace alarms
