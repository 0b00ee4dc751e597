// The Schedule Wizard offscreen, driven by clicks, with a host that keeps
// what the wizard asks of the recorder.
#include "schedule_wizard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <string>
#include <vector>

#include "schedule_builders.h"
#include "schedule_file.h"

namespace {

// Stands between the wizard and the recorder. It answers from settingsPath and picked, and records
// the requests in the three lists, so no real dialog opens and waits for the operator.
class FakeHost : public WizardHost {
public:
    // With no text from the host the wizard shows its built-in English texts, which the tests
    // compare with.
    const char* Text(std::uint32_t) override { return nullptr; }  // no string tables
    std::string AutoBackupPath() override { return settingsPath; }
    void SetAutoBackupPath(const std::string& folder) override { storedPaths.push_back(folder); }
    QString PickFolder(QWidget*, const QString& title) override {
        pickTitles.push_back(title.toStdString());
        return QString::fromStdString(picked);
    }
    void Warn(QWidget*, const QString& caption, const QString& text) override {
        // Caption and text become one string, so a single comparison checks both.
        warnings.push_back(caption.toStdString() + ": " + text.toStdString());
    }
    std::string settingsPath, picked;
    std::vector<std::string> storedPaths, pickTitles, warnings;
};

// Looks a control up by its object name and type. ASSERT cannot be used in a function that returns
// a value, so a missing control is reported by name and null still goes back to the caller.
template <typename T>
T* Find(const ScheduleWizard& wizard, const char* name) {
    T* child = wizard.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Sends a real mouse click, which a disabled button ignores. A click therefore also tests that the
// button was usable at that moment.
void Click(const ScheduleWizard& wizard, const char* button) {
    QTest::mouseClick(Find<QPushButton>(wizard, button), Qt::LeftButton);
}

void SelectRow(const ScheduleWizard& wizard, const char* list, int row) {
    Find<QListWidget>(wizard, list)->setCurrentRow(row);
}

std::string FormatTimes(const ScheduleRecord& schedule) {
    return FormatScheduleTime(schedule.Start) + " " + FormatScheduleTime(schedule.End);
}

struct Buttons {
    bool ok, back, next;
    bool operator==(const Buttons&) const = default;
};
// gtest prints a failed comparison with this, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Buttons& b) {
    return out << "ok " << b.ok << " back " << b.back << " next " << b.next;
}
// ctl1 is OK, ctl1000 is Back and ctl1001 is Next, in the order of the fields.
Buttons Enabled(const ScheduleWizard& wizard) {
    return {Find<QPushButton>(wizard, "ctl1")->isEnabled(),
            Find<QPushButton>(wizard, "ctl1000")->isEnabled(),
            Find<QPushButton>(wizard, "ctl1001")->isEnabled()};
}

TEST(ScheduleWizard, BackupWithoutAPathWarnsAndStaysOnTheJobPage) {
    FakeHost host;
    ScheduleRecord schedule = Schedule(SCHEDULE_ONCE, JOB_START_RECORD, At(2026, 12, 16, 9, 0),
                                       At(2026, 12, 16, 9, 0), 0, "Job_1234");
    // The wizard works on the schedule by reference, so the accepted values are read from this
    // variable afterwards.
    ScheduleWizard wizard(schedule, host);
    // A child widget does not count as visible until its window is shown, and the isVisible checks
    // below depend on that.
    wizard.show();
    EXPECT_EQ(Enabled(wizard), (Buttons{false, false, true}));
    auto* path = Find<QLineEdit>(wizard, "ctl1431");
    EXPECT_FALSE(path->isVisible());  // Record: no folder
    // Row 2 is the Backup job, the one that needs a folder.
    SelectRow(wizard, "jobList", 2);
    EXPECT_TRUE(path->isVisible());
    EXPECT_TRUE(path->text().isEmpty());

    Click(wizard, "ctl1001");
    EXPECT_EQ(host.warnings,
              std::vector<std::string>{"Warning: Please select a path for backup!!"});
    // The warning has kept the wizard on its first page.
    EXPECT_EQ(wizard.Page(), 0);

    host.picked = "/srv/backup";
    // Opens the host's folder picker, which returns the path set above.
    Click(wizard, "ctl3011");
    EXPECT_EQ(host.pickTitles, std::vector<std::string>{"Select a Directory.."});
    EXPECT_EQ(path->text(), "/srv/backup");
    Click(wizard, "ctl1001");
    EXPECT_EQ(wizard.Page(), 1);
    // Still the one warning from before: the second Next went through without another.
    EXPECT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(Enabled(wizard), (Buttons{false, true, true}));
    // On to the last page, where OK is enabled.
    Click(wizard, "ctl1001");
    Click(wizard, "ctl1");
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(schedule.Job, JOB_BACKUP);
    // The folder reaches the settings once, when the wizard is accepted.
    EXPECT_EQ(host.storedPaths, std::vector<std::string>{"/srv/backup"});
}

// Only a full path becomes the Auto-Backup folder: the Backup job stays on
// its page with a warning for anything else.
TEST(ScheduleWizard, TheBackupPathMustBeAFullPath) {
    struct Case {
        const char* typed;
        const char* warning;  // empty: none, and the wizard goes on
    };
    // Nothing is trimmed or expanded: a leading blank and a ~ are both refused, since the first
    // character is not a slash. An empty path gets the other warning, the one that asks for a
    // path.
    const Case cases[] = {
        {"/srv/backup", ""},
        {"relbk", "Warning: The backup path must be a full path that begins with /."},
        {"./relbk", "Warning: The backup path must be a full path that begins with /."},
        {"~/relbk", "Warning: The backup path must be a full path that begins with /."},
        {" /srv/backup", "Warning: The backup path must be a full path that begins with /."},
        {"", "Warning: Please select a path for backup!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FakeHost host;
        ScheduleRecord schedule =
            Schedule(SCHEDULE_DAILY, JOB_BACKUP, At(2026, 12, 16, 3, 0), At(2026, 12, 16, 3, 0));
        ScheduleWizard wizard(schedule, host);
        wizard.show();
        // Puts the text straight into the field, without the folder picker.
        Find<QLineEdit>(wizard, "ctl1431")->setText(c.typed);
        Click(wizard, "ctl1001");
        const bool refused = *c.warning != '\0';
        EXPECT_EQ(wizard.Page(), refused ? 0 : 1);
        EXPECT_EQ(host.warnings,
                  refused ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        // A refused path leaves the wizard on page 0, so there is no result to look at.
        if (refused) continue;
        Click(wizard, "ctl1001");
        Click(wizard, "ctl1");
        // The path is stored exactly as it was typed.
        EXPECT_EQ(host.storedPaths, std::vector<std::string>{c.typed});
    }
}

TEST(ScheduleWizard, TheRecordSettingsFolderFillsTheBackupPath) {
    FakeHost host;
    // Set before the wizard is built, so the folder is there whenever the wizard asks for it.
    host.settingsPath = "/media/usb";
    ScheduleRecord schedule =
        Schedule(SCHEDULE_DAILY, JOB_BACKUP, At(2026, 12, 16, 3, 0), At(2026, 12, 16, 3, 0));
    ScheduleWizard wizard(schedule, host);
    wizard.show();
    EXPECT_EQ(Find<QLineEdit>(wizard, "ctl1431")->text(), "/media/usb");
    // The filled-in path counts like a chosen one: Next goes on without a warning.
    Click(wizard, "ctl1001");
    EXPECT_EQ(wizard.Page(), 1);
    EXPECT_TRUE(host.warnings.empty());
}

TEST(ScheduleWizard, TheCycleDecidesBetweenTheDateAndTheDaysAndOkTakesThePickers) {
    struct Case {
        // The row in the cycle list, which is also the Cycle value expected in the schedule at the
        // end.
        int cycleRow;
        bool dateEnabled, daysEnabled;
    };
    // The days can be used with row 2, the weekly cycle, and the date with the other two.
    for (const Case c : {Case{0, true, false}, Case{1, true, false}, Case{2, false, true}}) {
        SCOPED_TRACE(c.cycleRow);
        FakeHost host;
        ScheduleRecord schedule = Schedule(SCHEDULE_ONCE, JOB_START_RECORD, At(2026, 12, 16, 8, 0),
                                           At(2026, 12, 16, 17, 30), 0x41, "Office");
        ScheduleWizard wizard(schedule, host);
        wizard.show();
        Click(wizard, "ctl1001");
        SelectRow(wizard, "cycleList", c.cycleRow);
        Click(wizard, "ctl1001");
        ASSERT_EQ(wizard.Page(), 2);
        EXPECT_EQ(Enabled(wizard), (Buttons{true, true, false}));
        auto* date = Find<QDateEdit>(wizard, "ctl1013");
        EXPECT_EQ(date->isEnabled(), c.dateEnabled);
        // ctl1006 to ctl1012 are the seven day boxes, one for each bit of DayFlag from bit 0 to
        // bit 6.
        for (int id = 1006; id <= 1012; ++id)
            EXPECT_EQ(Find<QCheckBox>(wizard, ("ctl" + std::to_string(id)).c_str())->isEnabled(),
                      c.daysEnabled);
        // Loaded from the schedule.
        EXPECT_EQ(date->date(), QDate(2026, 12, 16));
        EXPECT_EQ(Find<QTimeEdit>(wizard, "ctl3003")->time(), QTime(8, 0));
        EXPECT_EQ(Find<QTimeEdit>(wizard, "ctl3004")->time(), QTime(17, 30));
        // 0x41 has bits 0 and 6 set, so the first and the last box start checked.
        EXPECT_TRUE(Find<QCheckBox>(wizard, "ctl1006")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>(wizard, "ctl1012")->isChecked());
        EXPECT_EQ(Find<QTimeEdit>(wizard, "ctl3003")->displayFormat(), "AP hh:mm");

        // Setting a value from code works on a disabled control as well, so the same changes are
        // made for all three cycles.
        date->setDate(QDate(2027, 1, 4));
        Find<QTimeEdit>(wizard, "ctl3003")->setTime(QTime(22, 15));
        Find<QTimeEdit>(wizard, "ctl3004")->setTime(QTime(6, 5));
        // Takes bit 0 out of 0x41 and the next line adds bit 2: 0x40 + 0x04 gives the 0x44
        // expected below.
        Find<QCheckBox>(wizard, "ctl1006")->setChecked(false);
        Find<QCheckBox>(wizard, "ctl1008")->setChecked(true);
        Click(wizard, "ctl1");
        EXPECT_EQ(schedule.Cycle, c.cycleRow);
        // There is one date picker, and its date goes into both times. The end, 06:05, is earlier
        // than the start, 22:15, and still keeps the same date.
        EXPECT_EQ(FormatTimes(schedule), "2027/1/4/22/15 2027/1/4/6/5");
        // The days are stored for every cycle, even where their boxes were disabled.
        EXPECT_EQ(schedule.DayFlag, 0x44);
        EXPECT_STREQ(schedule.Name, "Office");
        // The job is recording, so OK must leave the backup folder alone.
        EXPECT_TRUE(host.storedPaths.empty());
    }
}

TEST(ScheduleWizard, BackGoesOnePageBackWithThatPagesButtons) {
    FakeHost host;
    ScheduleRecord schedule =
        Schedule(SCHEDULE_ONCE, JOB_SHUTDOWN, At(2026, 12, 16, 8, 0), At(2026, 12, 16, 8, 0));
    ScheduleWizard wizard(schedule, host);
    wizard.show();
    // Two clicks on Next lead to the last page, where the steps back begin.
    Click(wizard, "ctl1001");
    Click(wizard, "ctl1001");
    // The third step clicks Back on the first page. The button is disabled there, so page and
    // buttons stay as they were.
    const std::pair<int, Buttons> steps[] = {
        {1, {false, true, true}}, {0, {false, false, true}}, {0, {false, false, true}}};
    for (const auto& [page, buttons] : steps) {
        Click(wizard, "ctl1000");
        EXPECT_EQ(wizard.Page(), page);
        EXPECT_EQ(Enabled(wizard), buttons);
    }
}

TEST(ScheduleWizard, AJobTheWizardDoesNotOfferOpensWithNoRowAndIsKept) {
    struct Case {
        std::int32_t job;
        int row;
    };
    // The list offers three jobs, in rows 0 to 2. -1 means that no row is selected, for known jobs
    // that are not offered as well as for the number 7.
    for (const Case c : {Case{JOB_START_RECORD, 0}, Case{JOB_SHUTDOWN, 1}, Case{JOB_BACKUP, 2},
                         Case{JOB_START_NETWORK, -1}, Case{JOB_REBOOT, -1}, Case{7, -1}}) {
        SCOPED_TRACE(c.job);
        FakeHost host;
        // Gives the Backup case its folder; without one the wizard would warn and stay on the
        // first page.
        host.settingsPath = "/srv/backup";
        ScheduleRecord schedule = Schedule(SCHEDULE_WEEKLY, c.job, At(2026, 12, 16, 8, 0),
                                           At(2026, 12, 16, 9, 0), 0x02, "Net");
        ScheduleWizard wizard(schedule, host);
        wizard.show();
        const auto selected = Find<QListWidget>(wizard, "jobList")->selectedItems();
        // Asks for the selection, not the current row, because a list can have a current row that
        // is not selected.
        EXPECT_EQ(selected.isEmpty() ? -1 : Find<QListWidget>(wizard, "jobList")->row(selected[0]),
                  c.row);
        EXPECT_EQ(Find<QListWidget>(wizard, "cycleList")->currentRow(), SCHEDULE_WEEKLY);
        EXPECT_EQ(Find<QLineEdit>(wizard, "ctl3002")->text(), "Net");
        // Goes through to the last page without touching a control, so what OK stores comes from
        // the schedule itself.
        for (int step = 0; step < 2; ++step) Click(wizard, "ctl1001");
        Click(wizard, "ctl1");
        // With no row selected the wizard must keep the job it was given and not fall back to one
        // of its own.
        EXPECT_EQ(schedule.Job, c.job);
        EXPECT_EQ(schedule.Cycle, SCHEDULE_WEEKLY);
    }
}

}  // namespace
