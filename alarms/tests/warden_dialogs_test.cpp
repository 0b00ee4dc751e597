// WN_Warden.so bound as the hub binds it, in a program with widgets: the
// wizard behind the settings' add and edit, and the alarm view behind the
// host's alarm button, with the route-back recording what reaches the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <vector>

#include "bound_warden.h"
#include "hub/alarm_records.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"
#include "wizard_driver.h"

namespace alarms {
namespace {

// The first parameters of the recorded routes to the host agent that carry this message, in the
// order they came, so a test can compare a whole sequence.
std::vector<MsgArg> ToHost(std::int32_t message) {
    std::vector<MsgArg> found;
    for (const RouteRecord& r : g_routes)
        if (r.category == OID_HOST_AGENT && r.message == message) found.push_back(r.p1);
    return found;
}

// The click runs the button's slots before it returns. A missing button ends only this helper, not
// the test that called it.
void Click(QDialog& dialog, const char* name) {
    auto* button = dialog.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

// Walks the wizard to its end; ctl1 comes last because it is the click that accepts, and the
// dialog is gone after it.
void Rename(QDialog& dialog, const char* name) {
    dialog.findChild<QLineEdit*>("ctl1036")->setText(name);
    Click(dialog, "ctl1001");
    Click(dialog, "ctl1001");
    Click(dialog, "ctl1");
}

class WardenDialogs : public BoundWarden {
protected:
    void SetUp() override {
        BoundWarden::SetUp();
        ASSERT_EQ(Call(WN_MSG_INIT), 0);
    }
    void TearDown() override {
        // The base goes first: the check is that no alarm view outlives its teardown.
        BoundWarden::TearDown();
        EXPECT_EQ(TheAlarmView(), nullptr);
    }
    // The message returns an address as a number, and 0, for no such rule, becomes nullptr. It
    // points at the module's own record, so later edits show through it.
    const AlarmRule* Rule(MsgArg position) {
        return reinterpret_cast<const AlarmRule*>(Call(WN_MSG_GET_RULE, position));
    }
};

TEST_F(WardenDialogs, ANewRuleIsAppendedOnlyOnOk) {
    {
        // The driver has to exist before the call, which does not return until the wizard closes;
        // its timer fires inside the wizard's own event loop.
        WizardDriver cancel([](QDialog& wizard) { wizard.reject(); });
        EXPECT_EQ(Call(WN_MSG_NEW_RULE), 0);
        EXPECT_TRUE(cancel.ran);
    }
    EXPECT_EQ(Call(WN_MSG_GET_RULE_COUNT), 0);

    WizardDriver ok([](QDialog& wizard) { Rename(wizard, "porch"); });
    EXPECT_EQ(Call(WN_MSG_NEW_RULE), 0);
    ASSERT_EQ(Call(WN_MSG_GET_RULE_COUNT), 1);
    EXPECT_STREQ(Rule(0)->Name, "porch");
    // Rename sets nothing but the name, so type and hold time are the ones a new rule starts with.
    EXPECT_EQ(Rule(0)->EventType, ALARM_TYPE_MOTION);
    EXPECT_EQ(Rule(0)->HoldSeconds, 5);
    EXPECT_EQ(CountInFile(), 1);
}

TEST_F(WardenDialogs, AnEditCopiesTheWholeRuleBackOnlyOnOk) {
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 5, 1, 4, 0, 0, 0, 0});
    rule.Channel = 2;
    // Fields the wizard might not carry get recognisable values, so that losing one of them shows
    // in the byte compares below.
    std::memset(rule.Reserved, 0x3c, sizeof rule.Reserved);
    std::memset(rule.SoundFile, 0x41, sizeof rule.SoundFile - 1);
    rule.ReservedAction = 9;
    ASSERT_EQ(Call(WN_MSG_ADD_RULE, Arg(&rule)), 0);
    const AlarmRule* kept = Rule(0);
    ASSERT_NE(kept, nullptr);
    // A copy, since `kept` points at the record that the edit changes in place.
    const AlarmRule before = *kept;

    {
        WizardDriver cancel([](QDialog& wizard) {
            wizard.findChild<QLineEdit*>("ctl1036")->setText("not kept");
            Click(wizard, "ctl1001");
            wizard.reject();
        });
        EXPECT_EQ(Call(WN_MSG_EDIT_RULE, 0), 0);
        EXPECT_TRUE(cancel.ran);
    }
    EXPECT_EQ(std::memcmp(kept, &before, sizeof before), 0);
    {
        // The scope matters here: this driver never meets a dialog, and if its poll went on it
        // could reject the wizard opened next.
        WizardDriver none([](QDialog& wizard) { wizard.reject(); });
        EXPECT_EQ(Call(WN_MSG_EDIT_RULE, 1), 0);
        EXPECT_FALSE(none.ran) << "no rule there: no wizard";
    }

    WizardDriver ok([](QDialog& wizard) { Rename(wizard, "renamed"); });
    EXPECT_EQ(Call(WN_MSG_EDIT_RULE, 0), 0);
    EXPECT_TRUE(ok.ran);
    // The edit writes into the existing record, so pointers to it stay good.
    ASSERT_EQ(Rule(0), kept);
    AlarmRule expected = before;
    // The compare covers the bytes behind the terminator too, so the rest of the old name must be
    // zero.
    std::memset(expected.Name, 0, sizeof expected.Name);
    std::snprintf(expected.Name, sizeof expected.Name, "renamed");
    EXPECT_EQ(std::memcmp(kept, &expected, sizeof expected), 0);
    std::string file = testsupport::ReadBytes(folder / "alarm.txt");
    // A four-byte count, then the one record, which therefore starts at offset 4.
    ASSERT_EQ(file.size(), 4u + sizeof(AlarmRule));
    EXPECT_EQ(std::memcmp(file.data() + 4, &expected, sizeof expected), 0);
}

TEST_F(WardenDialogs, TheViewDisablesTheMainWindowWhileShown) {
    QWidget* view = TheAlarmView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(Call(WN_MSG_SHOW_VIEW, 0, 1), 0);  // a raise: only for a shown view
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(ToHost(HUB_MSG_ENABLE_MAIN_WINDOW).empty());

    EXPECT_EQ(Call(WN_MSG_SHOW_VIEW, 0, 0), 0);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(ToHost(HUB_MSG_ENABLE_MAIN_WINDOW), std::vector<MsgArg>{0});
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    // Routes pile up during a test: the 0 from showing is still there, followed by the 1 that
    // enables the window again.
    EXPECT_EQ(ToHost(HUB_MSG_ENABLE_MAIN_WINDOW), (std::vector<MsgArg>{0, 1}));
}

// An event fires its rule at the module's tick: a row in the view, and the
// host's alarm button starts blinking.
TEST_F(WardenDialogs, AFiredRuleIsListedAndBlinksTheAlarmButton) {
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 5, 1, 4, 0, 0, 0, 0});
    rule.Channel = 3;
    std::snprintf(rule.Description, sizeof rule.Description, "back door");
    ASSERT_EQ(Call(WN_MSG_ADD_RULE, Arg(&rule)), 0);
    AlarmEventRecord motion{3, 8, 1};
    ASSERT_EQ(Call(WN_MSG_EVENT, Arg(&motion)), 0);
    auto* list = TheAlarmView()->findChild<QTableWidget*>("ctl12013");
    // The module's timer runs on this thread's event loop, so the wait must process events itself.
    // Row and blink are awaited together, whichever comes first.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            QApplication::processEvents();
            const auto blinks = ToHost(HUB_MSG_SET_ALARM_BLINK);
            return list->rowCount() == 1 && !blinks.empty() && blinks.back() == 1;
        },
        std::chrono::seconds(10)));
    // Channels count from 0 in the record and from 1 in the list: 3 is shown as 4.
    EXPECT_EQ(list->item(0, 2)->text(), "4");
    EXPECT_EQ(list->item(0, 3)->text(), "back door");
}

}  // namespace
}  // namespace alarms
