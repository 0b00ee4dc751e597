// The schedule, alarm and account pages and the Hotline dialog against a
// recording hub: what each button sends, what the rows say, and what Cancel
// puts back.
#include "list_pages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <fstream>
#include <sstream>

#include "account_dialog.h"
#include "accounts/account_record.h"
#include "hotline_dialog.h"
#include "hub/alarm_records.h"
#include "hub/schedule_records.h"
#include "recording_hub.h"
#include "settings_dialog.h"
#include "test_support/temp_folder.h"

namespace settings {
namespace {

// Drives the settings window's list pages, the account dialog and the Hotline dialog with a fake
// hub behind them. Records are built as structs and stored in the hub as byte strings under their
// owner; showing the window turns them into rows, and a click leaves its traces in hub.routes and
// hub.messages. A test therefore fills the lists first, then calls Show, which drops the routes of
// opening, and compares what the action alone has sent. The Hotline tests use the same hub but
// compare its settings record before and after.
template <typename T>
std::string Bytes(const T& record) {
    // Takes the object's whole memory with an explicit length, so zero bytes inside it are kept
    // and two records compare equal only if every byte agrees.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Builds on the default rule with a fixed clock time, so the present moment does not enter the
// bytes. The description follows from the name: "Hall" gives "Hall at the door".
AlarmRule Rule(const char* name, bool bookmark, bool sound, std::int32_t type = ALARM_TYPE_MOTION) {
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 12, 3, 16, 9, 30, 0, 0});
    std::snprintf(rule.Name, sizeof rule.Name, "%s", name);
    std::snprintf(rule.Description, sizeof rule.Description, "%s at the door", name);
    rule.Bookmark = bookmark ? 1 : 0;
    rule.Sound = sound ? 1 : 0;
    rule.EventType = type;
    return rule;
}

// Cycle and job are passed as plain numbers so that a test can also store a value the page has no
// text for, such as job 4.
ScheduleRecord Schedule(const char* name, std::int32_t cycle, std::int32_t job) {
    ScheduleRecord schedule{};
    schedule.Cycle = cycle;
    schedule.Job = job;
    // The third number is not part of the text in the row: {2026, 3, 0, 7, 8, 5} is shown as
    // "2026/03/07 08:05".
    schedule.Start = ScheduleTime{2026, 3, 0, 7, 8, 5, 0, 0};
    schedule.End = ScheduleTime{2026, 12, 0, 31, 23, 59, 0, 0};
    std::snprintf(schedule.Name, sizeof schedule.Name, "%s", name);
    return schedule;
}

// Type is a plain number so that a value outside the two known kinds can be stored too.
AccountRecord Account(const char* name, std::int32_t type) {
    AccountRecord account{};
    account.Type = type;
    std::snprintf(account.Name, sizeof account.Name, "%s", name);
    std::snprintf(account.Explain, sizeof account.Explain, "%s's account", name);
    // Not a usable hash, only a text that can be recognised: a later test searches the dialog's
    // boxes for "argon2" to prove that this field is not shown.
    std::snprintf(account.PasswordHash, sizeof account.PasswordHash, "$argon2id$v=19$%s", name);
    return account;
}

// Returns the texts of one row from left to right. A row that does not exist gives an empty list,
// so a comparison fails with a readable difference instead of a crash.
QStringList Row(const QTreeWidget* list, int row) {
    QStringList texts;
    const QTreeWidgetItem* item = list->topLevelItem(row);
    for (int column = 0; item != nullptr && column < list->columnCount(); ++column)
        texts.push_back(item->text(column));
    return texts;
}

// The order of the members matters: the context is built from the hub and the folder, and the
// window from the context. They are destroyed in reverse, so the window goes before what it refers
// to.
class ListPages : public ::testing::Test {
protected:
    void SetUp() override {
        // The three owners keep records of different types, so each fake list is told the size of
        // its own before the window is built.
        hub.lists[OID_SCHEDULE_AGENT].recordBytes = sizeof(ScheduleRecord);
        hub.lists[OID_ALARM_AGENT].recordBytes = sizeof(AlarmRule);
        hub.lists[OID_ACCOUNT_AGENT].recordBytes = sizeof(AccountRecord);
        // The user most tests run as; where the account list holds "root" as an Administrator, the
        // account buttons are enabled.
        hub.currentUser = "root";
        dialog = std::make_unique<SettingsTabDialog>(context);
    }
    QWidget* Page(const char* name) { return dialog->findChild<QWidget*>(name); }
    // The pages use the same object names for their lists and buttons, so a search has to start at
    // the page and not at the window.
    QTreeWidget* List(const char* page) { return Page(page)->findChild<QTreeWidget*>("ctl4001"); }
    void Click(const char* page, const char* button) {
        Page(page)->findChild<QPushButton*>(button)->click();
    }
    // Loads the rows from the hub's present lists, so it has to follow any change a test makes to
    // them. It clears the routes but not the messages; tests that check messages clear those
    // themselves.
    void Show() {
        dialog->ShowFromHub(0);
        hub.routes.clear();
    }

    testsupport::TempFolder folder;
    RecordingHub hub;
    PanelContext context{hub.Call(), hub.Fakes(), folder.Path(), folder.Path() / "Movara.conf"};
    std::unique_ptr<SettingsTabDialog> dialog;
};

// Each page has its own limit and text. The refusal must come from the page itself, before any
// request goes out.
TEST_F(ListPages, AFullListShowsTheLimitAndAsksNoModule) {
    const struct {
        const char* page;
        std::int32_t owner;
        std::string record;
        int limit;
        const char* text;
    } cases[] = {
        {"SchedulePage", OID_SCHEDULE_AGENT, Bytes(Schedule("s", 1, 1)), 8,
         "Maximum 8 Schedules!!"},
        {"AlarmPage", OID_ALARM_AGENT, Bytes(Rule("r", true, false)), 8, "Maximum 8 Alarms!!"},
        {"AccountPage", OID_ACCOUNT_AGENT, Bytes(Account("root", ACCOUNT_TYPE_ADMINISTRATOR)), 10,
         "Maximum 10 user accounts!!"},
    };
    for (const auto& row : cases) {
        // Fills the list with copies of one record, since only their number counts here.
        hub.lists[row.owner].records.assign(static_cast<std::size_t>(row.limit), row.record);
        Show();
        hub.messages.clear();
        Click(row.page, "ctl4002");
        EXPECT_EQ(hub.messages, std::vector<QString>{row.text}) << row.page;
        EXPECT_TRUE(hub.routes.empty()) << row.page;
        EXPECT_EQ(hub.lists[row.owner].records.size(), static_cast<std::size_t>(row.limit));

        // One less, and Add reaches the owner.
        hub.lists[row.owner].records.pop_back();
        // With 7 of 8 records the page is loaded again, which also empties the routes, so the one
        // compared below comes from the Add click.
        Show();
        hub.messages.clear();
        if (row.owner == OID_ACCOUNT_AGENT) continue;  // its Add runs the account dialog
        Click(row.page, "ctl4002");
        EXPECT_TRUE(hub.messages.empty());
        EXPECT_EQ(hub.routes, (std::vector<Route>{{row.owner, OBJ_MSG_ADD_ITEM, 0}}));
    }
}

// One window shows all three lists at once. Each list includes a value that is special for its
// page: a second condition, a job without text and an account type that is neither of the known
// two.
TEST_F(ListPages, RowsSayWhatEachRecordHolds) {
    hub.lists[OID_ALARM_AGENT].records = {Bytes(Rule("Door", true, true)),
                                          Bytes(Rule("Hall", false, true, ALARM_TYPE_VIDEO_LOSS))};
    hub.lists[OID_SCHEDULE_AGENT].records = {Bytes(Schedule("Night", SCHEDULE_DAILY, 1)),
                                             Bytes(Schedule("Stop", SCHEDULE_ONCE, 4)),
                                             Bytes(Schedule("Week", SCHEDULE_WEEKLY, 8))};
    hub.lists[OID_ACCOUNT_AGENT].records = {Bytes(Account("root", ACCOUNT_TYPE_ADMINISTRATOR)),
                                            Bytes(Account("guard", ACCOUNT_TYPE_USER)),
                                            Bytes(Account("odd", 7))};
    Show();
    const QTreeWidget* alarms = List("AlarmPage");
    EXPECT_EQ(Row(alarms, 0),
              (QStringList{"Door", "Door at the door", "Motion", "BookMark , Sound"}));
    EXPECT_EQ(Row(alarms, 1), (QStringList{"Hall", "Hall at the door", "Lose Signal", "Sound"}));
    const QTreeWidget* schedules = List("SchedulePage");
    EXPECT_EQ(Row(schedules, 0),
              (QStringList{"Night", "Daily", "Record", "2026/03/07 08:05", "2026/12/31 23:59"}));
    EXPECT_EQ(Row(schedules, 1)[2], QString());  // job 4 has no text
    EXPECT_EQ(Row(schedules, 1)[1], QString("Once"));
    // Takes two columns from column 1 on, the cycle and the job; the name and the times are
    // already covered by the first row.
    EXPECT_EQ(Row(schedules, 2).mid(1, 2), (QStringList{"Weekly", "Shutdown"}));
    const QTreeWidget* accounts = List("AccountPage");
    EXPECT_EQ(Row(accounts, 0), (QStringList{"Administrator", "root", "root's account"}));
    EXPECT_EQ(Row(accounts, 1), (QStringList{"User", "guard", "guard's account"}));
    // Type 7 is no known kind, so its column stays empty instead of showing a wrong one.
    EXPECT_EQ(Row(accounts, 2)[0], QString());
    // After loading, the first row is current in each list. Other tests rely on this when they
    // click Edit without choosing a row.
    for (const QTreeWidget* list : {alarms, schedules, accounts})
        EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    // "Administrator" is shown whole.
    const int textMargin =
        accounts->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, accounts) + 1;
    // The margin is needed on both sides of the text, so a column exactly as wide as the word
    // would cut it off.
    EXPECT_GE(accounts->columnWidth(0),
              accounts->fontMetrics().horizontalAdvance("Administrator") + 2 * textMargin);
}

// The rows' conditions and actions: the actions a rule keeps a trace of, in
// a fixed order, the separator only between them; e-mail and FTP unlisted.
TEST_F(ListPages, TheAlarmRowsNameTheConditionAndTheActionsThatLeaveATrace) {
    using Flags = std::vector<std::uint8_t AlarmRule::*>;
    // The flags are given as pointers to members, so a case can list them in any order. Sound,
    // Snapshot, Bookmark must still read "BookMark , Jpeg , Sound".
    const struct {
        std::int32_t type;
        Flags on;
        const char* condition;
        const char* actions;
    } cases[] = {
        {ALARM_TYPE_MOTION,
         {&AlarmRule::Bookmark, &AlarmRule::Sound},
         "Motion",
         "BookMark , Sound"},
        {ALARM_TYPE_MOTION, {&AlarmRule::Sound}, "Motion", "Sound"},
        {ALARM_TYPE_VIDEO_LOSS, {&AlarmRule::Bookmark}, "Lose Signal", "BookMark"},
        {ALARM_TYPE_VIDEO_LOSS, {&AlarmRule::Snapshot}, "Lose Signal", "Jpeg"},
        {ALARM_TYPE_MOTION,
         {&AlarmRule::Sound, &AlarmRule::Snapshot, &AlarmRule::Bookmark},
         "Motion",
         "BookMark , Jpeg , Sound"},
        {ALARM_TYPE_MOTION, {&AlarmRule::Snapshot, &AlarmRule::Sound}, "Motion", "Jpeg , Sound"},
        {ALARM_TYPE_MOTION, {&AlarmRule::EMail, &AlarmRule::Ftp}, "Motion", ""},
        {ALARM_TYPE_VIDEO_LOSS,
         {&AlarmRule::EMail, &AlarmRule::Bookmark, &AlarmRule::Ftp},
         "Lose Signal",
         "BookMark"},
        {ALARM_TYPE_VIDEO_LOSS, {}, "Lose Signal", ""},
        {7, {&AlarmRule::Sound}, "Lose Signal", "Sound"},  // any type but motion
    };
    std::vector<std::string> rules;
    for (const auto& row : cases) {
        // Bookmark and Sound start cleared, while the other flags keep their defaults. The cases
        // that expect no action text thus also depend on Snapshot being off in the default rule.
        AlarmRule rule = Rule("r", false, false, row.type);
        for (auto on : row.on) rule.*on = 1;
        rules.push_back(Bytes(rule));
    }
    // Ten rules are more than the 8 that Add permits; the page still has to list all of them,
    // because the loop below looks for a row per case.
    hub.lists[OID_ALARM_AGENT].records = rules;
    Show();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QStringList row = Row(List("AlarmPage"), static_cast<int>(i));
        // Stops here if a row is missing or has another number of columns, since the next two
        // checks index into it.
        ASSERT_EQ(row.size(), 4) << i;
        EXPECT_EQ(row[2], QString(cases[i].condition)) << i;
        EXPECT_EQ(row[3], QString(cases[i].actions)) << i;
    }
}

// Who may change the accounts, and what the page does for each button.
TEST_F(ListPages, OnlyAnAdministratorChangesTheAccountsAndTheLastOneStays) {
    const std::string root = Bytes(Account("root", ACCOUNT_TYPE_ADMINISTRATOR));
    const std::string boss = Bytes(Account("boss", ACCOUNT_TYPE_ADMINISTRATOR));
    const std::string guard = Bytes(Account("guard", ACCOUNT_TYPE_USER));
    // One text serves both refusals, deleting the last Administrator and turning that account into
    // a User.
    const QString lastAdministrator = "The last Administrator cannot be deleted or made a User.";
    const struct {
        const char* what;
        std::vector<std::string> accounts;
        const char* currentUser;
        bool editable;
        int deleteRow;        // -1: no delete
        bool deleted;         // the row went
        const char* message;  // what the page said, or null
    } cases[] = {
        {"a User sees the list only", {root, guard}, "guard", false, 1, false, nullptr},
        {"nobody logged in", {root, guard}, "", false, 1, false, nullptr},
        {"an Administrator deletes a User", {root, guard}, "root", true, 1, true, nullptr},
        {"the last Administrator stays", {root, guard}, "root", true, 0, false, "last"},
        {"one of two Administrators goes", {root, boss}, "root", true, 1, true, nullptr},
        {"no Administrator yet: anybody", {guard}, "", true, 0, true, nullptr},
        {"no account yet: anybody", {}, "", true, -1, false, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        FakeList& list = hub.lists[OID_ACCOUNT_AGENT];
        list.records = row.accounts;
        // The rights depend on the user and on the accounts together, so both are set before the
        // window is shown. With only "guard" in the list, even an empty user may edit.
        hub.currentUser = row.currentUser;
        Show();
        hub.messages.clear();
        QWidget* page = Page("AccountPage");
        for (const char* button : {"ctl4002", "ctl4003", "ctl4004"})
            EXPECT_EQ(page->findChild<QPushButton*>(button)->isEnabled(), row.editable) << button;
        // Asks whether the label would be visible if its page were, because the page itself need
        // not be on screen during the test.
        EXPECT_EQ(page->findChild<QLabel*>("AccountsReadOnly")->isVisibleTo(page), !row.editable);
        if (row.deleteRow < 0) continue;
        List("AccountPage")->setCurrentItem(List("AccountPage")->topLevelItem(row.deleteRow));
        // In the read-only cases the button is disabled and click() does nothing, so the record
        // count must stay the same and no message may appear.
        Click("AccountPage", "ctl4004");
        EXPECT_EQ(list.records.size(), row.accounts.size() - (row.deleted ? 1 : 0));
        // The case's message only says whether one is expected; its own text is not compared. The
        // full sentence is checked against lastAdministrator.
        EXPECT_EQ(hub.messages, row.message != nullptr ? std::vector<QString>{lastAdministrator}
                                                       : std::vector<QString>{});
    }
}

// Editing the last Administrator into a User is refused with the reason;
// with another Administrator it is taken.
TEST_F(ListPages, TheLastAdministratorIsNotMadeAUser) {
    FakeList& list = hub.lists[OID_ACCOUNT_AGENT];
    // The same edit runs twice, first with one Administrator and then with two, so the difference
    // in the outcome can only come from the second account.
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "two Administrators" : "one Administrator");
        list.records = {Bytes(Account("root", ACCOUNT_TYPE_ADMINISTRATOR))};
        if (second) list.records.push_back(Bytes(Account("boss", ACCOUNT_TYPE_ADMINISTRATOR)));
        Show();
        hub.messages.clear();
        // Has to be set up before the click, because the click does not return until the modal
        // dialog closes. The timer fires inside the dialog's own event loop, where the dialog is
        // the active modal widget.
        QTimer::singleShot(0, [] {
            auto* edit = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->windowTitle(), QString("Edit Account Dialog"));
            edit->findChild<QComboBox*>("AccountType")->setCurrentIndex(1);  // User
            edit->accept();
        });
        Click("AccountPage", "ctl4003");
        // No row was chosen, so the edit applies to the first one. The stored bytes are read back
        // as a record to see what reached the hub.
        const auto& stored = *reinterpret_cast<const AccountRecord*>(list.records[0].data());
        EXPECT_EQ(stored.Type, second ? ACCOUNT_TYPE_USER : ACCOUNT_TYPE_ADMINISTRATOR);
        // A refusal gives one message and a success gives none, so a change that is silently
        // dropped would fail here as well.
        EXPECT_EQ(hub.messages.size(), second ? 0u : 1u);
    }
}

TEST_F(ListPages, EditAndDeleteNeedASelectedRow) {
    hub.lists[OID_ALARM_AGENT].records = {Bytes(Rule("Door", true, true)),
                                          Bytes(Rule("Hall", false, true))};
    hub.lists[OID_SCHEDULE_AGENT].records = {Bytes(Schedule("Night", 1, 1))};
    Show();
    for (const char* page : {"AlarmPage", "SchedulePage"}) {
        // This removes the selection but leaves the current item as it was. A page that asked only
        // for the current item would still send a request for row 0.
        List(page)->clearSelection();
        Click(page, "ctl4003");
        Click(page, "ctl4004");
    }
    EXPECT_TRUE(hub.routes.empty());

    // Row 1 is used rather than row 0, so that the index in the route proves the chosen row was
    // sent and not a default.
    List("AlarmPage")->setCurrentItem(List("AlarmPage")->topLevelItem(1));
    Click("AlarmPage", "ctl4003");
    EXPECT_EQ(List("AlarmPage")->currentItem(), List("AlarmPage")->topLevelItem(0));  // refilled
    // The edit has reloaded the list and moved the current row back to 0, so the row must be
    // chosen again before it is deleted.
    List("AlarmPage")->setCurrentItem(List("AlarmPage")->topLevelItem(1));
    Click("AlarmPage", "ctl4004");
    // Exactly two requests, both with index 1; the clicks without a selection have added nothing.
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_ALARM_AGENT, OBJ_MSG_EDIT_ITEM, 1},
                                              {OID_ALARM_AGENT, OBJ_MSG_DELETE_ITEM, 1}}));
    EXPECT_EQ(List("AlarmPage")->topLevelItemCount(), 1);
}

// Runs the same steps on each page: delete a row, cancel, compare the list, then open and cancel
// again without an edit.
TEST_F(ListPages, CancelPutsBackAChangedListInItsOrderAndLeavesAnUnchangedOneAlone) {
    const std::vector<std::string> alarms = {Bytes(Rule("Door", true, true)),
                                             Bytes(Rule("Hall", false, true)),
                                             Bytes(Rule("Yard", true, false))};
    const std::vector<std::string> schedules = {Bytes(Schedule("Night", 1, 1)),
                                                Bytes(Schedule("Day", 1, 3)),
                                                Bytes(Schedule("Once", 0, 5))};
    const std::vector<std::string> accounts = {
        Bytes(Account("root", 1)), Bytes(Account("guard", 2)), Bytes(Account("night", 2))};
    // The pages put records back with different messages, so each case names the one its owner
    // expects.
    const struct {
        const char* page;
        std::int32_t owner;
        const std::vector<std::string>* records;
        std::int32_t restoreVerb;
    } cases[] = {
        {"AlarmPage", OID_ALARM_AGENT, &alarms, OBJ_MSG_APPEND_ALARM_RULE},
        {"SchedulePage", OID_SCHEDULE_AGENT, &schedules, OBJ_MSG_APPEND_ITEM},
        {"AccountPage", OID_ACCOUNT_AGENT, &accounts, OBJ_MSG_ADD_ITEM},
    };
    for (const auto& row : cases) {
        FakeList& list = hub.lists[row.owner];
        list.records = *row.records;
        Show();
        // The middle row is deleted on purpose. Adding just the lost record back at the end would
        // give the order Door, Yard, Hall, which the comparison of the lists would catch.
        List(row.page)->setCurrentItem(List(row.page)->topLevelItem(1));
        Click(row.page, "ctl4004");
        ASSERT_EQ(list.records.size(), 2u);
        // Drops the delete request, so the count below covers only what Cancel sends.
        hub.routes.clear();
        dialog->Cancel();
        EXPECT_EQ(list.records, *row.records) << row.page;  // byte for byte, in order
        // One message clears the list and three put the records back, which leaves one more that
        // is not compared here. The cancel without an edit below sends a single message, the one
        // that enables the main window.
        ASSERT_EQ(hub.routes.size(), 5u) << row.page;
        EXPECT_EQ(hub.routes[0], (Route{row.owner, OBJ_MSG_CLEAR_ALL, 0}));
        // Routes 1 to 3 are the restored records; their order is already proved by the comparison
        // of the lists.
        for (std::size_t i = 1; i < 4; ++i)
            EXPECT_EQ(std::get<1>(hub.routes[i]), row.restoreVerb) << row.page;
        // The page must show the restored rows too, not the two that were left after the delete.
        EXPECT_EQ(List(row.page)->topLevelItemCount(), 3) << row.page;

        // Shown and cancelled with nothing edited: nothing is sent.
        Show();
        dialog->Cancel();
        EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1}}))
            << row.page;
        // Emptied so that the next page's round starts with no records left from this one.
        list.records.clear();
    }
}

TEST_F(ListPages, AnAlarmThatFiresWhileTheWindowIsOpenIsNoChange) {
    FakeList& list = hub.lists[OID_ALARM_AGENT];
    list.records = {Bytes(Rule("Door", true, true)), Bytes(Rule("Hall", false, true))};
    Show();
    // The alarm module marks the rule standing while the window is open.
    auto* standing = reinterpret_cast<AlarmRule*>(list.records[1].data());
    // These three fields are changed behind the window's back, so the rule's bytes differ from
    // those loaded by Show although the user has edited nothing.
    standing->Active = 1;
    standing->TriggerTick = 123456;
    standing->LastLogTick = 123456;
    const std::string fired = list.records[1];
    dialog->Cancel();
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1}}));
    // Had Cancel written back the rule as it was loaded, the new state of the standing alarm would
    // be lost.
    EXPECT_EQ(list.records[1], fired);

    // An edit of the user's is a change, even beside a standing alarm.
    Show();
    // Changed directly in the hub's list and not through the page, so Cancel can notice it only by
    // comparing the list with what it held when shown.
    reinterpret_cast<AlarmRule*>(list.records[0].data())->Sound = 0;
    dialog->Cancel();
    ASSERT_FALSE(hub.routes.empty());
    // The first message clears the list, which shows that the whole list is written again and not
    // just the edited rule.
    EXPECT_EQ(hub.routes.front(), (Route{OID_ALARM_AGENT, OBJ_MSG_CLEAR_ALL, 0}));
}

TEST_F(ListPages, TheAccountDialogRefusesWhatWouldWeakenTheLogin) {
    const AccountRecord guard = Account("guard", ACCOUNT_TYPE_USER);
    // Each refused case breaks a single rule, so its one message can be tied to that rule. With
    // isNew false the stored "guard" record is edited instead of an empty one.
    const struct {
        bool isNew;
        const char* name;
        const char* password;
        const char* confirm;
        bool accepted;
    } cases[] = {
        {true, "", "secret-1", "secret-1", false},         // no name
        {true, " guard2", "secret-1", "secret-1", false},  // a leading blank
        {true, "root", "secret-1", "secret-1", false},     // another account's name
        {true, "newbie", "", "", false},                   // a new account without a password
        {true, "newbie", "secret-1", "secreT-1", false},   // confirmation differs
        {false, "guard", "", "typo", false},               // confirmation of nothing
        {true, "newbie", "abc", "abc", false},             // too short to add
        {true, "newbie", "secret7", "secret7", false},     // one character short
        {false, "guard", "abc", "abc", false},             // too short to set by an edit
        {true, "newbie", "secret-1", "secret-1", true},
        {false, "guard", "", "", true},  // keeps the password, however short it is
        {false, "guard", "fresh-pw", "fresh-pw", true},
    };
    const QString tooShort("The password needs at least 8 characters.");
    for (const auto& row : cases) {
        hub.messages.clear();
        AccountRecord fresh{};
        fresh.Type = ACCOUNT_TYPE_USER;
        // The last argument holds the names taken by other accounts. "guard" is not in it, so an
        // account can be saved under its own name, while "root" is refused.
        EditAccountDialog edit(context, nullptr, row.isNew ? fresh : guard, row.isNew,
                               {"root", "night"});
        edit.findChild<QLineEdit*>("ctl1522")->setText(row.name);
        edit.findChild<QLineEdit*>("ctl1524")->setText(row.password);
        edit.findChild<QLineEdit*>("ctl1525")->setText(row.confirm);
        // Called directly, without running the dialog, so no modal loop has to be served.
        EXPECT_EQ(edit.TryAccept(), row.accepted) << row.name << "/" << row.password;
        EXPECT_EQ(hub.messages.size(), row.accepted ? 0u : 1u) << row.name << "/" << row.password;
        // Works out when the length is to blame: something was typed, it has fewer than 8
        // characters and the confirmation agrees. "secret7" has 7 and qualifies; "secret-1" has 8
        // and does not, and an empty password with "typo" as confirmation is another fault.
        const bool shortOne = row.password[0] != '\0' && std::strlen(row.password) < 8 &&
                              std::strcmp(row.password, row.confirm) == 0;
        EXPECT_EQ(!hub.messages.empty() && hub.messages[0] == tooShort, shortOne) << row.password;
        if (!row.accepted) continue;
        const AccountRecord& result = edit.Result();
        EXPECT_STREQ(result.Name, row.name);
        // The typed password is passed on in its own field as plain text; it is empty when the
        // edit keeps the old one.
        EXPECT_STREQ(result.NewPassword, row.password);
        // The hash stays for the module to replace only when a password was typed.
        EXPECT_STREQ(result.PasswordHash, row.isNew ? "" : guard.PasswordHash);
        EXPECT_EQ(result.Type, ACCOUNT_TYPE_USER);
    }

    // The stored hash is never shown.
    EditAccountDialog edit(context, nullptr, guard, false, {});
    // The password boxes are included, so not even a masked box may be filled from the stored
    // hash.
    for (const char* box : {"ctl1522", "ctl1523", "ctl1524", "ctl1525"})
        EXPECT_FALSE(edit.findChild<QLineEdit*>(box)->text().contains("argon2")) << box;
    // Index 0 is Administrator and 1 is User. No password is typed, which is accepted because this
    // edits an existing account.
    edit.findChild<QComboBox*>("AccountType")->setCurrentIndex(0);
    ASSERT_TRUE(edit.TryAccept());
    EXPECT_EQ(edit.Result().Type, ACCOUNT_TYPE_ADMINISTRATOR);
    EXPECT_EQ(edit.windowTitle(), QString("Edit Account Dialog"));
    // The title follows the flag and not the record: the same "guard" data opened as new is an Add
    // dialog.
    EXPECT_EQ(EditAccountDialog(context, nullptr, guard, true, {}).windowTitle(),
              QString("Add Account Dialog"));
}

// ------------------------------------------------------------------ Hotline

class Hotline : public ListPages {
protected:
    // The base class comes first, then the settings are filled in. Each test builds its own
    // HotlineDialog after this, because the dialog loads its boxes from the record when it is
    // constructed.
    void SetUp() override {
        ListPages::SetUp();
        std::snprintf(hub.record.Email.Server, sizeof hub.record.Email.Server, "smtp.test");
        hub.record.Email.Port = 25;
        std::snprintf(hub.record.Email.Sender, sizeof hub.record.Email.Sender, "dvr@test");
        std::snprintf(hub.record.Email.Reciever, sizeof hub.record.Email.Reciever, "a@test");
        std::snprintf(hub.record.Email.Subject, sizeof hub.record.Email.Subject, "Alarm");
        std::snprintf(hub.record.MailBody, sizeof hub.record.MailBody, "Camera dark");
        std::snprintf(hub.record.Ftp.Server, sizeof hub.record.Ftp.Server, "ftp.test");
        hub.record.Ftp.Port = 21;
        std::snprintf(hub.record.PicturePath, sizeof hub.record.PicturePath, "/srv/pictures");
    }
    // Finds a control by name and type; a missing one is reported under its name, which a bare
    // null pointer would not tell.
    template <typename T>
    T* Control(QWidget& window, const char* name) {
        T* control = window.findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // The whole record as bytes, so comparing two of these reveals a change in any field,
    // including ones the test does not mention.
    std::string Settings() const { return Bytes(hub.record); }
};

TEST_F(Hotline, TestMailWritesTheTypedTextAndHandsTheEditedMailToTheAlarmModule) {
    HotlineDialog hotline(context, nullptr);
    EXPECT_EQ(HotlineDialog::Current(), &hotline);
    EXPECT_EQ(Control<QLineEdit>(hotline, "ctl1131")->text(), QString("smtp.test"));
    EXPECT_EQ(Control<QLineEdit>(hotline, "ctl1265")->text(), QString("25"));
    EXPECT_EQ(Control<QPlainTextEdit>(hotline, "ctl1161")->toPlainText(), QString("Camera dark"));
    EXPECT_EQ(Control<QLineEdit>(hotline, "ctl4103")->text(), QString("/srv/pictures"));
    // Taken before any box is edited, to be compared once the dialog has been cancelled.
    const std::string before = Settings();

    EmailWithBody sent{};
    MsgArg attach = -1;
    // The mail is copied while the request is still being handled, since p1 is only an address and
    // need not stay valid afterwards. The -1 in attach shows whether the request arrived at all.
    hub.onRoute = [&](std::int32_t, std::int32_t message, MsgArg p1, MsgArg p2) {
        if (message != OBJ_MSG_TEST_EMAIL) return;
        std::memcpy(&sent, reinterpret_cast<const void*>(p1), sizeof sent);
        attach = p2;
    };
    // The old text is 29 bytes and the new one 18 in UTF-8, so a write that did not cut the file
    // first would leave the old tail behind.
    std::ofstream(folder.Path() / "mail1.txt") << "an older, longer test message";
    Control<QLineEdit>(hotline, "ctl1265")->setText("2525");
    Control<QLineEdit>(hotline, "ctl1160")->setText("Test from the hall");
    Control<QPlainTextEdit>(hotline, "ctl1161")->setPlainText("Line one\nzwei, 三");
    Control<QPushButton>(hotline, "ctl4073")->click();

    // Opened in binary so that the line break and the three bytes of the last character are
    // compared exactly as written.
    std::ifstream in(folder.Path() / "mail1.txt", std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "Line one\nzwei, 三");
    EXPECT_EQ(attach, 1);
    const std::int32_t port = sent.Email.Port;
    EXPECT_EQ(port, 2525);
    EXPECT_STREQ(sent.Email.Subject, "Test from the hall");
    // This box was not touched, so the mail combines the edited boxes with the values loaded from
    // the settings.
    EXPECT_STREQ(sent.Email.Server, "smtp.test");
    EXPECT_STREQ(sent.MailBody, "Line one\nzwei, 三");
    // The fake hub reports no end of the test, so the dialog must still count as sending.
    EXPECT_TRUE(hotline.Sending());

    // The test failed and nobody reports back; Cancel leaves the settings as they were.
    hotline.reject();
    EXPECT_EQ(Settings(), before);
}

TEST_F(Hotline, TheWaitBoxAdvancesUntilTheTestIsDone) {
    HotlineDialog hotline(context, nullptr);
    Control<QPushButton>(hotline, "ctl4074")->click();
    ASSERT_FALSE(hub.routes.empty());
    // The third value is copied from the route itself, so only the owner and the message are
    // really compared.
    EXPECT_EQ(hub.routes.back(),
              (Route{OID_ALARM_AGENT, OBJ_MSG_TEST_FTP, std::get<2>(hub.routes.back())}));
    hub.routes.clear();
    // Waits with the event loop running, which the timed steps need. The routes were emptied just
    // before, so the first two entries are the first two steps, 2 and 4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.routes.size() >= 2; }, 60000));
    EXPECT_EQ(hub.routes[0], (Route{OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, 2}));
    EXPECT_EQ(hub.routes[1], (Route{OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, 4}));
    // Called directly here, so the end takes effect at once and can be checked on the next line
    // without processing events.
    hotline.TestDone();
    EXPECT_FALSE(hotline.Sending());
    EXPECT_EQ(hub.routes.back(), (Route{OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS, 0}));
}

TEST_F(Hotline, OkRefusesBadPortsAndHeaderBreaksBeforeWritingAnything) {
    // Ports must be numbers within range: 70000 is above 65535, the highest port there is. A line
    // break in an address or subject would end its mail header line and start another.
    const struct {
        const char* box;
        const char* text;
    } refused[] = {
        {"ctl1265", "70000"},    {"ctl4053", "abc"},
        {"ctl4053", "-1"},       {"ctl1160", "Hi\r\nBcc: x@test"},
        {"ctl1151", "a@test\n"}, {"ctl1159", "\rc@test"},
    };
    for (const auto& row : refused) {
        HotlineDialog hotline(context, nullptr);
        Control<QLineEdit>(hotline, "ctl1131")->setText("changed.test");  // before the bad box
        Control<QLineEdit>(hotline, row.box)->setText(row.text);
        hub.messages.clear();
        const std::string before = Settings();
        Control<QPushButton>(hotline, "ctl1")->click();
        // Rejected is also the result of a dialog that has not been closed, so this says that OK
        // did not accept the input.
        EXPECT_EQ(hotline.result(), QDialog::Rejected) << row.box << " " << row.text;
        EXPECT_EQ(hub.messages.size(), 1u) << row.box << " " << row.text;
        // The server box held a valid change as well. If fields were written one by one as they
        // were checked, "changed.test" would already be in the record.
        EXPECT_EQ(Settings(), before) << row.box << " " << row.text;
    }

    // A new dialog with good values shows that the refusals came from the input and left nothing
    // behind that blocks a later OK.
    HotlineDialog hotline(context, nullptr);
    Control<QLineEdit>(hotline, "ctl1265")->setText("465");
    Control<QLineEdit>(hotline, "ctl4053")->setText("2121");
    Control<QLineEdit>(hotline, "ctl1271")->setText("uploader");
    Control<QCheckBox>(hotline, "ctl1132")->setChecked(true);
    Control<QPlainTextEdit>(hotline, "ctl1161")->setPlainText("Look at camera 1");
    // The answer the fake folder chooser gives, so it has to be set before the browse button is
    // clicked.
    hub.pickedFolder = "/srv/alarm-pictures";
    Control<QPushButton>(hotline, "ctl1502")->click();
    Control<QPushButton>(hotline, "ctl1")->click();
    EXPECT_EQ(hotline.result(), QDialog::Accepted);
    const std::int32_t port = hub.record.Email.Port;
    EXPECT_EQ(port, 465);
    EXPECT_EQ(hub.record.Ftp.Port, 2121);
    EXPECT_STREQ(hub.record.Ftp.Account, "uploader");
    EXPECT_TRUE(hub.record.Email.Verify);
    // The sender was not edited and must come through OK unchanged, next to the fields that were.
    EXPECT_STREQ(hub.record.Email.Sender, "dvr@test");
    EXPECT_STREQ(hub.record.MailBody, "Look at camera 1");
    // The picked folder reaches the settings through OK, just like the typed values.
    EXPECT_STREQ(hub.record.PicturePath, "/srv/alarm-pictures");
}

}  // namespace
}  // namespace settings
