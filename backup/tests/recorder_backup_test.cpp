// The running recorder with the test camera: a recording of two sections, a
// manual backup of the finished one from the dialog the hub opens, and the
// backup folder played back by the store's reader.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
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

QDialog* ManualDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "ManualBackupDialog") return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

TEST(RecorderBackup, AFinishedRecordingIsBackedUpAndPlaysFromTheBackupFolder) {
    hosttest::Installation installation;
    const fs::path folder = installation.Folder();
    testsupport::TempFolder destination("backup-destination-");
    auto camera = std::make_unique<testsupport::TestCamera>();
    ASSERT_TRUE(camera->Running());
    hosttest::WriteOneCameraConfig(installation, camera->Url("/h264a"));
    HostController host(hosttest::RecorderOptions(installation));
    host.StartUp();
    ASSERT_TRUE(host.Started());

    // Recording from the record button; when the store checks its disks it
    // begins a new section, which leaves the first one finished.
    host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentFrames(folder) >= 30; }, kWaitMs));
    host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_CHECK_DISKS_FULL);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return VideoList(folder).records.size() == 2 && CurrentFrames(folder) >= 10; },
        kWaitMs));
    host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    camera.reset();
    const backup::SourceList video = VideoList(folder);
    ASSERT_TRUE(video.header);
    std::vector<std::int32_t> finished;
    for (std::int32_t p = 0; p < static_cast<std::int32_t>(video.records.size()); ++p) {
        if (backup::IsCopyable(video, p) && video.records[p].recordCount > 0) {
            finished.push_back(p);
        }
    }
    ASSERT_EQ(finished.size(), 1u)
        << storetest::RunDumper("sct " + (folder / kSectionListFolderName / "CBF_V.sct").string());
    const SectionRecord& source = video.records[finished[0]];

    // The record settings page's manual backup request opens the dialog.
    host.RouteViaHub(OID_BACKUP_AGENT, OBJ_MSG_RUN_MANUAL_BACKUP);
    QDialog* dialog = ManualDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    auto* list = dialog->findChild<QTableWidget*>("ctl2002");
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->item(0, 1)->text(), QString::number(finished[0] + 1));
    dialog->findChild<QLineEdit*>("ctl2006")->setText(
        QString::fromStdString(destination.Path().string()));
    EXPECT_EQ(backuptest::RunManualBackup(dialog, finished), "Backup Complete");
    dialog->close();

    // The backup folder as the independent reader sees it.
    const fs::path backupFolder = destination.Path() / backup::FolderName(source.startTime);
    const std::string dump = storetest::RunDumper("sct " + (backupFolder / "CBF_V.sct").string());
    std::cout << dump;
    EXPECT_EQ(dump.rfind("header count=1 count2=1 marker=0x40000000 oldest=0 current=0\n", 0), 0u);
    EXPECT_NE(dump.find(" folder=" + backupFolder.string() + " backedup=1"), std::string::npos);

    // Played from the backup folder: the section's frames, each key frame
    // found again by its time through the folder's own time index.
    PlaybackStore store(folder);
    store.OpenStore(backupFolder.c_str());
    ASSERT_EQ(store.SectionCount(), 1);
    store.SelectSection(0);
    store.GetDuration();
    std::int32_t frames = 0;
    std::vector<StoreTime> keyTimes;
    for (const StoreFrame* f = store.FirstFrame(0); f != nullptr; f = store.NextFrame(0)) {
        ++frames;
        if (f->record.keyFlag != 0) keyTimes.push_back(f->record.time);
    }
    EXPECT_EQ(frames, source.frameCount[0]);
    EXPECT_GE(frames, 30);
    store.BuildTimeTree(0);
    ASSERT_FALSE(keyTimes.empty());
    for (const StoreTime& t : keyTimes) {
        const StoreFrame* key = store.KeyFrameAt(0, t);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(SameSecond(key->record.time, t));
    }
    std::cout << "backup folder " << backupFolder.filename().string() << ": " << frames
              << " frames of channel 0, " << keyTimes.size() << " key frames found by time\n";

    host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
    host.TearDown();
}

}  // namespace
