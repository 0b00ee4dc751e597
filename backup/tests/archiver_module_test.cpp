// KP_Archiver.so bound by a test hub, as the hub binds it, in an installation
// whose store the write side recorded: the automatic backup from the kept
// mark into a folder the store's own reader and an independent reader
// accept, failures in the event log and the progress window, and the manual
// dialog with its folder kept in the record settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <sstream>

#include "backup_job.h"
#include "hub/event_records.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "manual_backup_driver.h"
#include "platform/dynlib.h"
#include "store/disk_manager.h"
#include "store_read_util.h"
#include "test_support/child_process.h"
#include "test_support/files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 60000;  // a failure limit only

using storetest::MakeTime;
using storetest::Recording;
using storetest::Rig;
using storetest::RunDumper;
using storetest::TempDir;

// The test hub: the record settings, the store's disk manager and the event
// log lines the module asks for.
RecordSettings g_record{};
DiskManager* g_disks = nullptr;
std::vector<std::string> g_eventLines;
MsgArg g_runState = 0;  // the pacer's: 2 while recording

MsgArg TestHub(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != KP_MSG_ROUTE_REQUEST || p1 == 0) return 0;
    const auto* route = reinterpret_cast<const RouteRecord*>(p1);
    if (route->category == OID_SETTING_AGENT && route->message == OBJ_MSG_GET_RECORD_SETTINGS) {
        return reinterpret_cast<MsgArg>(&g_record);
    }
    if (route->category == OID_STORE_AGENT && route->message == OBJ_MSG_GET_DISK_MANAGER) {
        return reinterpret_cast<MsgArg>(g_disks);
    }
    if (route->category == OID_PACER_AGENT && route->message == OBJ_MSG_GET_RUN_STATE) {
        return g_runState;
    }
    if (route->category == OID_EVENTLOG_AGENT && route->message == OBJ_MSG_LOG_EVENT_TEXT) {
        g_eventLines.push_back(std::to_string(route->p1) + " " +
                               reinterpret_cast<const char*>(route->p2));
    }
    return 0;
}

QWidget* TopLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name) return widget;
    }
    return nullptr;
}

class Archiver : public ::testing::Test {
protected:
    void SetUp() override {
        // Sections of 256 KiB data files, the last one still being written.
        m_rig.recorder->Start(false);
        m_recording.Run(MakeTime(10, 0, 0, 0), 120, 40, 10);
        for (std::uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(m_rig.Audio(1, i, Recording::Add(MakeTime(10, 0, 0, 0), i * 320), 320), 0);
        }
        m_rig.recorder->Stop();
        ASSERT_TRUE(backup::LoadSourceList(m_rig.ListFile("CBF_V"), kVideoStreamName, &m_video));
        ASSERT_GE(m_video.records.size(), 3u);

        g_record = RecordSettings{};
        g_disks = &m_rig.recorder->GetDiskManager();
        g_eventLines.clear();
        g_runState = 0;
        fs::copy_file(ARCHIVER_LIBRARY, m_rig.dir.path() / "KP_Archiver.so");
        std::string error;
        m_library = platform::DynamicLibrary::Open(m_rig.dir.path() / "KP_Archiver.so", &error);
        ASSERT_TRUE(m_library) << error;
        auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_second.callback = TestHub;
        ASSERT_EQ(outlet(&m_first, &m_second), &m_first);
        ASSERT_NE(m_first.dispatcher, nullptr);
    }
    void TearDown() override {
        if (m_first.dispatcher != nullptr) Send(KP_MSG_EXIT);
        g_disks = nullptr;
    }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_first.dispatcher(message, p1, p2);
    }
    MsgArg Send(std::int32_t message, const std::string& text) {
        return Send(message, reinterpret_cast<MsgArg>(text.c_str()));
    }
    // Positions of the finished video sections, in time order.
    std::vector<std::int32_t> Finished() const {
        std::vector<std::int32_t> positions;
        for (std::int32_t p = 0; p < static_cast<std::int32_t>(m_video.records.size()); ++p) {
            if (p != m_video.header->currentIndex) positions.push_back(p);
        }
        std::sort(positions.begin(), positions.end(), [&](std::int32_t a, std::int32_t b) {
            return CalendarSeconds(m_video.records[a].startTime) * 1000 +
                       m_video.records[a].startTime.millisecond <
                   CalendarSeconds(m_video.records[b].startTime) * 1000 +
                       m_video.records[b].startTime.millisecond;
        });
        return positions;
    }
    // The start and end of a run: the progress window shows and hides again
    // (or stays up with a failure).
    QWidget* Progress() { return TopLevel("BackupProgressDialog"); }
    bool RunEnded() {
        QWidget* progress = Progress();
        return progress != nullptr &&
               (!progress->isVisible() || progress->findChild<QPushButton*>("ctl1")->isVisible());
    }

    Rig m_rig{256u << 10};
    Recording m_recording{m_rig};
    backup::SourceList m_video;
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
};

// Every copied file is byte for byte its source (by cmp), and the folder's
// section list, read by an independent reader, counts them, names the folder
// itself and marks them backed up.
void CheckBackupFolder(const fs::path& folder, const backup::SourceList& video,
                       const std::vector<std::int32_t>& positions) {
    const std::string dump = RunDumper("sct " + (folder / "CBF_V.sct").string());
    std::istringstream lines(dump);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "header count=" + std::to_string(positions.size()) + " count2=" +
                        std::to_string(positions.size()) + " marker=0x40000000 oldest=0 current=0");
    std::size_t sections = 0;
    while (std::getline(lines, line)) {
        EXPECT_NE(line.find(" folder=" + folder.string() + " backedup=1"), std::string::npos)
            << line;
        ++sections;
    }
    EXPECT_EQ(sections, positions.size());
    for (std::size_t m = 0; m < positions.size(); ++m) {
        const fs::path source = video.records[positions[m]].folder;
        const std::string n = std::to_string(positions[m]), k = std::to_string(m);
        for (const auto& [from, to] :
             {std::pair{"CBF_V" + n + ".idt", "CBF_V" + k + ".idt"},
              std::pair{"CBF_V" + n + ".mdt", "CBF_V" + k + ".mdt"},
              std::pair{"CBF_TTree" + n + ".tmt", "CBF_TTree" + k + ".tmt"}}) {
            int code = -1;
            testsupport::RunProgram(
                {"/usr/bin/cmp", (source / from).string(), (folder / to).string()}, 60, &code);
            EXPECT_EQ(code, 0) << from << " " << to;
        }
    }
}

TEST_F(Archiver, AutomaticBackupTakesWhatFollowsTheMarkAndMovesIt) {
    TempDir destination;
    // Nothing happens before the module's initialisation.
    EXPECT_EQ(Send(KP_MSG_SET_DESTINATION, destination.path().string()), 0);
    EXPECT_EQ(Send(KP_MSG_RUN_AUTO_BACKUP, 1), 0);
    EXPECT_EQ(Progress(), nullptr);

    ASSERT_TRUE(g_disks->Save());  // the store's own keys
    ASSERT_TRUE(g_disks->SetBackupInfo("2009-03-05-09-00-00"));
    EXPECT_EQ(Send(KP_MSG_INIT), 0);
    ASSERT_NE(Progress(), nullptr);
    EXPECT_FALSE(Progress()->isVisible());
    EXPECT_EQ(Send(KP_MSG_SET_DESTINATION, destination.path().string()), 0);
    EXPECT_EQ(Send(KP_MSG_RUN_AUTO_BACKUP, 1), 0);
    EXPECT_TRUE(Progress()->isVisible());  // the copy goes on meanwhile
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunEnded(); }, kWaitMs));
    EXPECT_FALSE(Progress()->isVisible());

    const std::vector<std::int32_t> finished = Finished();
    // One line says what went where.
    ASSERT_EQ(g_eventLines.size(), 1u);
    const std::string copiedLine = std::to_string(EVT_SCHEDULE) +
                                   " Backup: " + std::to_string(finished.size()) + " sections (";
    EXPECT_EQ(g_eventLines[0].rfind(copiedLine, 0), 0u) << g_eventLines[0];
    EXPECT_NE(g_eventLines[0].find(" MiB copied into 1 folder of " + destination.path().string()),
              std::string::npos)
        << g_eventLines[0];
    const fs::path folder =
        destination.path() / backup::FolderName(m_video.records[finished.front()].startTime);
    ASSERT_TRUE(fs::is_directory(folder));
    CheckBackupFolder(folder, m_video, finished);
    const std::string mark = backup::MarkText(m_video.records[finished.back()].startTime);
    EXPECT_EQ(g_disks->BackupInfo(), mark);
    // The disk manager's own keys are still in the file.
    const auto lines = testsupport::ReadLines(g_disks->InfoFilePath());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "BackupInfo = " + mark), lines.end());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("CurIndex = ", 0) == 0; }),
              lines.end());

    // The next run finds nothing new, and says so.
    g_eventLines.clear();
    EXPECT_EQ(Send(KP_MSG_RUN_AUTO_BACKUP, 1), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunEnded(); }, kWaitMs));
    EXPECT_EQ(std::distance(fs::directory_iterator(destination.path()), fs::directory_iterator()),
              1);
    EXPECT_EQ(g_disks->BackupInfo(), mark);
    EXPECT_EQ(g_eventLines, std::vector<std::string>{
                                std::to_string(EVT_SCHEDULE) +
                                " Backup: nothing finished to copy (nothing new since the last "
                                "backup of " +
                                mark + ")"});
}

TEST_F(Archiver, FailuresReachTheEventLogAndTheProgressWindow) {
    ASSERT_TRUE(g_disks->SetBackupInfo("2009-03-05-09-00-00"));
    EXPECT_EQ(Send(KP_MSG_INIT), 0);

    // No folder set: nothing starts.
    EXPECT_EQ(Send(KP_MSG_RUN_AUTO_BACKUP, 1), 0);
    ASSERT_EQ(g_eventLines.size(), 1u);
    EXPECT_EQ(g_eventLines[0],
              std::to_string(EVT_START_UP_ERROR) + " Backup failed: no backup folder is set");
    EXPECT_FALSE(Progress()->isVisible());

    // A folder inside a file cannot be made.
    g_eventLines.clear();
    TempDir destination;
    std::ofstream(destination.path() / "file") << "x";
    EXPECT_EQ(Send(KP_MSG_SET_DESTINATION, (destination.path() / "file" / "backup").string()), 0);
    EXPECT_EQ(Send(KP_MSG_RUN_AUTO_BACKUP, 1), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunEnded(); }, kWaitMs));
    EXPECT_TRUE(Progress()->isVisible());
    const QString shown = Progress()->findChild<QLabel*>("ctl2001")->text();
    EXPECT_TRUE(shown.startsWith("Backup Failed\ncannot create folder")) << shown.toStdString();
    ASSERT_EQ(g_eventLines.size(), 1u);
    EXPECT_NE(g_eventLines[0].find("Backup failed: cannot create folder"), std::string::npos)
        << g_eventLines[0];
    EXPECT_NE(g_eventLines[0].find("Not a directory"), std::string::npos) << g_eventLines[0];
    EXPECT_EQ(g_disks->BackupInfo(), "2009-03-05-09-00-00");
}

TEST_F(Archiver, ManualBackupOfChosenSectionsWithTheFolderKept) {
    CopyText(g_record.ManualBackupPath, "/srv/earlier");
    ASSERT_TRUE(g_disks->SetBackupInfo("2009-03-05-09-00-00"));
    EXPECT_EQ(Send(KP_MSG_INIT), 0);
    EXPECT_EQ(Send(KP_MSG_MANUAL_BACKUP), 0);
    auto* dialog = qobject_cast<QDialog*>(TopLevel("ManualBackupDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    auto* source = dialog->findChild<QTableWidget*>("ctl2002");
    auto* path = dialog->findChild<QLineEdit*>("ctl2006");
    const std::vector<std::int32_t> finished = Finished();
    EXPECT_EQ(source->rowCount(), static_cast<int>(finished.size()) + 1);  // and the current one
    EXPECT_EQ(path->text(), "/srv/earlier");

    // A folder typed and the dialog closed: the next opening shows it.
    TempDir destination;
    path->setText(QString::fromStdString(destination.path().string()));
    dialog->close();
    EXPECT_EQ(FieldText(g_record.ManualBackupPath), destination.path().string());
    EXPECT_EQ(Send(KP_MSG_MANUAL_BACKUP), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(path->text(), QString::fromStdString(destination.path().string()));

    // The first two sections in time are backed up; the mark stays.
    std::vector<std::int32_t> chosen(finished.begin(), finished.begin() + 2);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const fs::path written =
        destination.path() / backup::FolderName(m_video.records[chosen[0]].startTime);
    EXPECT_EQ(backuptest::RunManualBackup(dialog, chosen, &icon).toStdString(),
              "Backup Complete\nThe copy is in " + written.string());
    EXPECT_EQ(icon, QMessageBox::Information);  // a success, not a failure
    CheckBackupFolder(written, m_video, chosen);
    EXPECT_EQ(g_disks->BackupInfo(), "2009-03-05-09-00-00");

    // The module's end closes the dialog, which keeps its folder.
    path->setText("/media/usb");
    EXPECT_EQ(Send(KP_MSG_EXIT), 0);
    EXPECT_EQ(TopLevel("ManualBackupDialog"), nullptr);
    EXPECT_EQ(FieldText(g_record.ManualBackupPath), "/media/usb");
}

// The rows of every recorded section, the one being written marked, and the
// message each Run ends with: nothing chosen, a destination that cannot be
// written, the section being written with the one before it (a copy the
// independent checker accepts), a section whose data file is missing.
TEST_F(Archiver, ManualBackupSaysWhatItCopied) {
    g_runState = 2;
    EXPECT_EQ(Send(KP_MSG_INIT), 0);
    EXPECT_EQ(Send(KP_MSG_MANUAL_BACKUP), 0);
    auto* dialog = qobject_cast<QDialog*>(TopLevel("ManualBackupDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* source = dialog->findChild<QTableWidget*>("ctl2002");
    const std::int32_t current = m_video.header->currentIndex;
    const std::vector<std::int32_t> finished = Finished();
    ASSERT_EQ(source->rowCount(), static_cast<int>(finished.size()) + 1);
    for (int row = 0; row < source->rowCount(); ++row) {
        const bool last = source->item(row, 1)->text().toInt() - 1 == current;
        EXPECT_EQ(source->item(row, 2)->text().endsWith(", still recording"), last)
            << source->item(row, 2)->text().toStdString();
    }

    TempDir destination;
    std::ofstream(destination.path() / "file") << "x";
    const fs::path missingData = fs::path(m_video.records[finished[1]].folder) /
                                 ("CBF_V" + std::to_string(finished[1]) + ".mdt");
    struct Case {
        const char* name;
        std::vector<std::int32_t> chosen;
        fs::path folder;
        std::string message;  // the box's text begins so
        bool checked;         // the copy is checked by the independent reader
    } cases[] = {
        {"nothing chosen",
         {},
         destination.path() / "none",
         "Choose the sections to back up",
         false},
        {"a destination that cannot be written",
         {finished[0]},
         destination.path() / "file" / "in",
         "Backup Failed\n0 of 1 sections were copied.\ncannot create folder " +
             (destination.path() / "file").string() + ": Not a directory",
         false},
        {"the section being written and the one before",
         {finished.back(), current},
         destination.path() / "live",
         "Backup Complete\nThe copy is in " +
             (destination.path() / "live" /
              backup::FolderName(m_video.records[finished.back()].startTime))
                 .string(),
         true},
        {"a data file missing",
         {finished[0], finished[1]},
         destination.path() / "missing",
         "Backup Failed\n1 of 2 sections were copied.\nsection " + std::to_string(finished[1] + 1) +
             " was not copied: cannot open " + missingData.string() + ": No such file or directory",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message.find("sections were copied") != std::string::npos) fs::remove(missingData);
        // Each run from a freshly opened dialog.
        dialog->close();
        EXPECT_EQ(Send(KP_MSG_MANUAL_BACKUP), 0);
        dialog->findChild<QLineEdit*>("ctl2006")->setText(
            QString::fromStdString(c.folder.string()));
        const QString shown = backuptest::RunManualBackup(dialog, c.chosen);
        EXPECT_EQ(shown.toStdString(), c.message);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return dialog->findChild<QMessageBox*>() == nullptr; }, kWaitMs));
        if (c.chosen.empty()) {
            EXPECT_FALSE(fs::exists(c.folder));
        }
        if (!c.checked) continue;
        const fs::path folder =
            c.folder / backup::FolderName(m_video.records[c.chosen[0]].startTime);
        TempDir checked;
        fs::create_directory_symlink(folder, checked.path() / kSectionListFolderName);
        const std::string report = RunDumper("check " + checked.path().string() + " --payloads");
        EXPECT_NE(report.find("OK sections=2"), std::string::npos) << report;
        EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;
    }
    // The copy that left a section out keeps only what it copied.
    const fs::path partial =
        destination.path() / "missing" / backup::FolderName(m_video.records[finished[0]].startTime);
    EXPECT_TRUE(fs::exists(partial / "CBF_V0.mdt"));
    EXPECT_FALSE(fs::exists(partial / "CBF_V1.idt"));
    EXPECT_FALSE(fs::exists(partial / "CBF_TTree1.tmt"));
}

}  // namespace
