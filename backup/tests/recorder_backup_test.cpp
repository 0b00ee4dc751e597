// The running recorder with the test camera: manual backups, from the dialog
// the hub opens, of the sections being recorded, checked by the independent
// reader and played back by the store's reader from the backup folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "backup_engine.h"
#include "host/host_controller.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "manual_backup_driver.h"
#include "skin/control_ids.h"
#include "store/playback_store.h"
#include "store/store_time.h"
#include "store_test_util.h"
#include "test_support/host_test_support.h"
#include "test_support/temp_folder.h"
#include "test_support/test_camera.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;  // a failure limit only
// What the test camera can add to a section while its copy runs, with room
// for a slow machine: far below the data file the store sizes ahead.
constexpr double kGrowthMiB = 8.0;

backup::SourceList VideoList(const fs::path& installation) {
    backup::SourceList list;
    backup::LoadSourceList(installation / kSectionListFolderName / "CBF_V.sct", kVideoStreamName,
                           &list);
    return list;
}

// Frames the current section of the recording holds (as its list says).
std::int32_t CurrentFrames(const fs::path& installation) {
    const backup::SourceList list = VideoList(installation);
    if (!list.header) return 0;
    const std::int32_t current = list.header->currentIndex;
    if (current < 0 || current >= static_cast<std::int32_t>(list.records.size())) return 0;
    return list.records[current].recordCount;
}

// MiB of a backup folder's section files, each counted in whole KiB.
double FolderMiB(const fs::path& backupFolder) {
    std::uint64_t kib = 0;
    for (const auto& entry : fs::directory_iterator(backupFolder)) {
        if (entry.path().extension() != ".sct") kib += entry.file_size() / 1024;
    }
    return static_cast<double>(kib) / 1024.0;
}

// MiB of the data file of the section being recorded, as the store sized it.
double LiveDataMiB(const fs::path& installation) {
    const backup::SourceList list = VideoList(installation);
    if (!list.header || list.header->currentIndex < 0 ||
        list.header->currentIndex >= static_cast<std::int32_t>(list.records.size()))
        return 0;
    const SectionRecord& r = list.records[static_cast<std::size_t>(list.header->currentIndex)];
    std::error_code error;
    const auto size =
        fs::file_size(fs::path(std::string(r.folder, strnlen(r.folder, sizeof r.folder))) /
                          ("CBF_V" + std::to_string(list.header->currentIndex) + ".mdt"),
                      error);
    return error ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

QDialog* ManualDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "ManualBackupDialog") return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

// The backup folder as the independent checker sees it (it reads a store's
// lists from "RecSection"); empty when it is valid, else its report.
std::string CheckedCopy(const fs::path& backupFolder) {
    testsupport::TempFolder checked("backup-checked-");
    fs::create_directory_symlink(backupFolder, checked.Path() / kSectionListFolderName);
    const std::string report = storetest::RunDumper("check " + checked.Path().string());
    return report.find("\nOK ") != std::string::npos || report.rfind("OK ", 0) == 0 ? std::string()
                                                                                    : report;
}

// Playback over the backup folder: each section's frames of channel 0, the
// key frames found again by their times through the folder's own time index.
std::vector<std::int32_t> PlayedFrames(const fs::path& installation, const fs::path& backupFolder) {
    PlaybackStore store(installation);
    store.OpenStore(backupFolder.c_str());
    std::vector<std::int32_t> counts;
    for (std::int32_t m = 0; m < store.SectionCount(); ++m) {
        store.SelectSection(m);
        store.GetDuration();
        std::int32_t frames = 0;
        std::vector<StoreTime> keyTimes;
        for (const StoreFrame* f = store.FirstFrame(0); f != nullptr; f = store.NextFrame(0)) {
            ++frames;
            if (f->record.keyFlag != 0) keyTimes.push_back(f->record.time);
        }
        store.BuildTimeTree(0);
        EXPECT_FALSE(keyTimes.empty());
        // The store enters a second's key frames in the time index when the
        // next second begins: a copy taken while recording may lack the last
        // second's entry, as the store itself would after a crash.
        for (const StoreTime& t : keyTimes) {
            if (SameSecond(t, keyTimes.back())) continue;
            const StoreFrame* key = store.KeyFrameAt(0, t);
            EXPECT_TRUE(key != nullptr && SameSecond(key->record.time, t))
                << t.hour << ":" << t.minute << ":" << t.second << "." << t.millisecond;
        }
        counts.push_back(frames);
    }
    return counts;
}

// Recording from the record button: a manual backup of the only section
// while it is recorded, then, once the store has begun a second section, of
// both. Each row of the section being written says so; each copy is valid
// by the checker and plays from the backup folder.
TEST(RecorderBackup, SectionsBeingRecordedAreBackedUpAndPlayFromTheBackupFolder) {
    hosttest::Installation installation;
    const fs::path folder = installation.Folder();
    testsupport::TempFolder destination("backup-destination-");
    auto camera = std::make_unique<testsupport::TestCamera>();
    ASSERT_TRUE(camera->Running());
    hosttest::WriteOneCameraConfig(installation, camera->Url("/h264a"));
    HostController host(hosttest::RecorderOptions(installation));
    host.StartUp();
    ASSERT_TRUE(host.Started());
    host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentFrames(folder) >= 30; }, kWaitMs));

    for (const std::size_t sections : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(sections) + " sections");
        if (sections == 2) {
            // When the store checks its disks it begins a new section.
            host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_CHECK_DISKS_FULL);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return VideoList(folder).records.size() == 2 && CurrentFrames(folder) >= 10;
                },
                kWaitMs));
        }
        const backup::SourceList video = VideoList(folder);
        ASSERT_TRUE(video.header);
        ASSERT_EQ(video.records.size(), sections);

        // The record settings page's manual backup request opens the dialog.
        host.RouteViaHub(OID_BACKUP_AGENT, OBJ_MSG_RUN_MANUAL_BACKUP);
        QDialog* dialog = ManualDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        auto* list = dialog->findChild<QTableWidget*>("ctl2002");
        ASSERT_EQ(list->rowCount(), static_cast<int>(sections));
        std::vector<std::int32_t> all;
        for (int row = 0; row < list->rowCount(); ++row) {
            const std::int32_t position = list->item(row, 1)->text().toInt() - 1;
            all.push_back(position);
            EXPECT_EQ(list->item(row, 2)->text().endsWith(", still recording"),
                      position == video.header->currentIndex)
                << list->item(row, 2)->text().toStdString();
        }
        const fs::path target = destination.Path() / std::to_string(sections);
        dialog->findChild<QLineEdit*>("ctl2006")->setText(QString::fromStdString(target.string()));
        std::int32_t first = all[0];
        for (std::int32_t p : all) {
            if (CalendarSeconds(video.records[p].startTime) <
                CalendarSeconds(video.records[first].startTime)) {
                first = p;
            }
        }
        const fs::path backupFolder = target / backup::FolderName(video.records[first].startTime);
        EXPECT_EQ(backuptest::RunManualBackup(dialog, all).toStdString(),
                  "Backup Complete\nThe copy is in " + backupFolder.string());
        // The total shown for the chosen sections is what the copy holds, up
        // to what the store wrote while the copy ran; never the room the
        // store keeps ahead in the data file of the section it writes.
        const double shownMiB = dialog->findChild<QLabel*>("ctl2008")->text().toDouble();
        const double copiedMiB = FolderMiB(backupFolder);
        std::cout << sections << " section(s): " << shownMiB << " MiB shown, " << copiedMiB
                  << " MiB copied, " << LiveDataMiB(folder) << " MiB in the data file written\n";
        EXPECT_LE(shownMiB, copiedMiB + 0.01);
        EXPECT_LT(copiedMiB - shownMiB, kGrowthMiB);
        dialog->close();
        EXPECT_EQ(CheckedCopy(backupFolder), "");
        const std::vector<std::int32_t> played = PlayedFrames(folder, backupFolder);
        ASSERT_EQ(played.size(), sections);
        for (std::int32_t frames : played) EXPECT_GE(frames, 10);
        std::cout << sections << " section(s) backed up while recording: frames of channel 0";
        for (std::int32_t frames : played) std::cout << " " << frames;
        std::cout << "\n";
    }

    host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    camera.reset();
    host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
    host.TearDown();
}

}  // namespace
