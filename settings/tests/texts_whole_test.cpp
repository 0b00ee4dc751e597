// The settings window in each shipped language, with lists as an operator
// fills them: every column title and every cell is shown whole, measured
// with the fonts and the style the window is drawn with.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QTabWidget>
#include <QTreeWidget>

#include "accounts/account_record.h"
#include "hub/alarm_records.h"
#include "hub/interface_values.h"
#include "hub/schedule_records.h"
#include "hub/settings_record.h"
#include "lexicon/text_ids.h"
#include "platform/disk_space.h"
#include "recording_hub.h"
#include "settings_dialog.h"
#include "store/disk_manager.h"
#include "test_support/temp_folder.h"
#include "text_fit.h"

namespace settings {
namespace {

// Gives a record the form the fake hub's lists hold. T must be a plain, trivially copyable struct,
// since its memory is taken as it is.
template <typename T>
std::string Bytes(const T& record) {
    // The explicit length keeps the zero bytes inside the record; without it the string would end
    // at the first one. The result is exactly sizeof(T) long, matching the recordBytes set for
    // each list.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The record starts zeroed, so fields not set here are 0. snprintf cuts a text that is too long
// and still terminates it.
std::string IpCamera(const char* name, const char* url) {
    SourceRecord source{};
    source.Type = SOURCE_IP_CAMERA;
    std::snprintf(source.Name, sizeof source.Name, "%s", name);
    std::snprintf(source.Url, sizeof source.Url, "%s", url);
    source.Width = 1920;
    source.Height = 1080;
    return Bytes(source);
}

// The three schedules of the test share these times and differ only in name, cycle and job.
std::string Schedule(const char* name, std::int32_t cycle, std::int32_t job) {
    ScheduleRecord schedule{};
    std::snprintf(schedule.Name, sizeof schedule.Name, "%s", name);
    schedule.Cycle = cycle;
    schedule.Job = job;
    schedule.Start = ScheduleTime{2026, 12, 5, 18, 22, 30, 0, 0};
    schedule.End = ScheduleTime{2026, 12, 6, 19, 6, 0, 0, 0};
    return Bytes(schedule);
}

// Starts from the default rule instead of zeros, so whatever is not overwritten here keeps its
// default.
std::string Rule(const char* name, const char* description, std::int32_t type, bool every) {
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 12, 3, 16, 9, 30, 0, 0});
    std::snprintf(rule.Name, sizeof rule.Name, "%s", name);
    std::snprintf(rule.Description, sizeof rule.Description, "%s", description);
    rule.EventType = type;
    // With every set, bookmark and snapshot join the sound. Without it the sound is the only one
    // of the three left on, which the check of the "Gate" row's text depends on.
    rule.Bookmark = rule.Snapshot = every ? 1 : 0;
    rule.Sound = 1;
    return Bytes(rule);
}

std::string Account(const char* name, std::int32_t type, const char* description) {
    AccountRecord account{};
    account.Type = type;
    std::snprintf(account.Name, sizeof account.Name, "%s", name);
    std::snprintf(account.Explain, sizeof account.Explain, "%s", description);
    return Bytes(account);
}

// Each language gets its own hub and dialog, while the disk manager is shared. An ASSERT that
// fails ends the test for the remaining languages too; an EXPECT lets it go on.
TEST(TextsWhole, EveryListOfTheSettingsWindowShowsItsTitlesAndCellsWhole) {
    testsupport::TempFolder folder;
    std::filesystem::create_directories(folder.Path() / "store");
    DiskManager disks(folder.Path() / "store", platform::SystemDiskSpace());
    disks.Load();  // one storage path, the store's own folder
    for (const textfit::Language& language : textfit::ShippedLanguages()) {
        // Adds the language to every failure message in this pass; the trace further down adds the
        // page.
        SCOPED_TRACE(language.Name());
        RecordingHub hub;
        hub.disks = &disks;
        // Captures language by reference, which holds because hub and dialog end with this pass of
        // the loop.
        hub.texts = [&language](std::int32_t id) { return language.Text(id); };
        hub.currentUser = "root";
        // Has to be the size of the type that Bytes packed for this list; the same pairing is
        // repeated for the other three lists.
        hub.lists[OID_ISMANAGER_AGENT].recordBytes = sizeof(SourceRecord);
        hub.lists[OID_ISMANAGER_AGENT].records = {
            IpCamera("Front door", "rtsp://192.168.10.20:554/stream1"),
            IpCamera("Parking lot", "http://192.168.10.21/jpg/image.jpg")};
        hub.lists[OID_SCHEDULE_AGENT].recordBytes = sizeof(ScheduleRecord);
        hub.lists[OID_SCHEDULE_AGENT].records = {Schedule("Night recording", SCHEDULE_DAILY, 1),
                                                 Schedule("Weekend off", SCHEDULE_WEEKLY, 8),
                                                 Schedule("Copy", SCHEDULE_ONCE, 5)};
        hub.lists[OID_ALARM_AGENT].recordBytes = sizeof(AlarmRule);
        hub.lists[OID_ALARM_AGENT].records = {
            Rule("BackYard lights", "Motion in the back yard", ALARM_TYPE_MOTION, true),
            Rule("Gate", "Gate camera lost", ALARM_TYPE_VIDEO_LOSS, false)};
        hub.lists[OID_ACCOUNT_AGENT].recordBytes = sizeof(AccountRecord);
        hub.lists[OID_ACCOUNT_AGENT].records = {
            Account("root", ACCOUNT_TYPE_ADMINISTRATOR, "The installer's account"),
            Account("guard", ACCOUNT_TYPE_USER, "Night guard")};
        PanelContext context{hub.Call(), hub.Fakes(), folder.Path(), folder.Path() / "Movara.conf"};
        SettingsTabDialog dialog(context);
        dialog.Retranslate();  // as the hub has the module do once it is bound
        dialog.ShowFromHub(0);
        auto* tabs = dialog.findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        // The expected rows match the records filled in above: 2 cameras, 3 schedules, 2 rules, 2
        // accounts, and 1 storage path from the disk manager.
        const struct {
            const char* page;
            const char* list;
            int rows;
        } lists[] = {{"CameraPage", "ctl4001", 2},
                     {"SchedulePage", "ctl4001", 3},
                     {"AlarmPage", "ctl4001", 2},
                     {"AccountPage", "ctl4001", 2},
                     {"ctl4028", "ctl4025", 1}};
        for (const auto& row : lists) {
            SCOPED_TRACE(row.page);
            // A page can be a tab itself or sit deeper inside one. isAncestorOf is false for the
            // widget itself, so the loop below tests both cases.
            auto* page = dialog.findChild<QWidget*>(row.page);
            ASSERT_NE(page, nullptr);
            // The page as the operator sees it: its tab chosen, laid out.
            for (int tab = 0; tab < tabs->count(); ++tab)
                if (tabs->widget(tab)->isAncestorOf(page) || tabs->widget(tab) == page)
                    tabs->setCurrentIndex(tab);
            // Searched within the page, as four of the pages have a list named "ctl4001" and a
            // search from the dialog could return another page's.
            auto* list = page->findChild<QTreeWidget*>(row.list);
            ASSERT_NE(list, nullptr);
            // A tab widget shows only its current page, so this also proves that the loop above
            // found the right tab before anything is measured.
            ASSERT_TRUE(list->isVisible());
            EXPECT_EQ(list->topLevelItemCount(), row.rows);
            // Comparing with an empty vector makes a failure print the texts that were cut, not
            // just that there were some.
            EXPECT_EQ(textfit::CutTexts(*list), std::vector<std::string>{});
        }
        // The rows in this language's words.
        auto* alarms = dialog.findChild<QWidget*>("AlarmPage")->findChild<QTreeWidget*>("ctl4001");
        // Row 1 is "Gate", the second rule, whose type is ALARM_TYPE_VIDEO_LOSS. This ties the
        // measured cells to the language under test.
        EXPECT_EQ(alarms->topLevelItem(1)->text(2),
                  QString::fromUtf8(language.Text(TXT_ALARM_ROW_LOSE_SIGNAL)));
        // "Gate" was built with every false, so the sound's text stands alone in this cell.
        EXPECT_EQ(alarms->topLevelItem(1)->text(3),
                  QString::fromUtf8(language.Text(TXT_ALARM_ROW_SOUND)));
        dialog.hide();
    }
}

}  // namespace
}  // namespace settings
