// What the pages write reaches "Config.txt": the System and Record pages over
// the record of the real settings store, saved and read back by another store.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "hub/messages.h"
#include "hub/settings_store.h"
#include "platform/disk_space.h"
#include "settings_dialog.h"
#include "store/disk_manager.h"
#include "test_support/temp_folder.h"

namespace settings {
namespace {

// Every value checked at the end has gone from a widget through the dialog's OK into the record,
// then through the saved files into a second store.
TEST(SettingsStoreRoundTrip, OkOfTheSystemAndRecordPagesIsInTheSavedConfig) {
    testsupport::TempFolder folder;
    const auto userFile = folder.Path() / "Movara.conf";
    SettingsStore store(folder.Path(), userFile);
    store.LoadConfig();
    std::filesystem::create_directories(folder.Path() / "video");
    // Holds the folder created on the line above. Like the store, it is declared before the dialog
    // and so outlives it, which the addresses handed out below rely on.
    DiskManager disks(folder.Path() / "video", platform::SystemDiskSpace());
    disks.Load();

    // Answers with addresses cast to MsgArg, not copies. The pages therefore edit the store's own
    // record, and SaveConfig needs no further hand-over. Unknown messages get 0.
    const HubCall hub = [&](std::int32_t, std::int32_t message, MsgArg, MsgArg) -> MsgArg {
        switch (message) {
            case OBJ_MSG_GET_SETTINGS:
                return reinterpret_cast<MsgArg>(&store.Record());
            case OBJ_MSG_GET_RECORD_SETTINGS:
                return reinterpret_cast<MsgArg>(&store.Record().Record);
            case OBJ_MSG_GET_DISK_MANAGER:
                return reinterpret_cast<MsgArg>(&disks);
            default:
                return 0;
        }
    };
    Seams seams;
    seams.openUrl = [](const QUrl&) { return true; };
    seams.pickColor = [](const QColor&, QWidget*) {
        return std::optional<QColor>(QColor(10, 20, 30));
    };
    seams.message = [](QWidget*, const QString& text, const QString&) {
        // Any message box counts as a failure, but the test runs on and nothing waits for a user.
        ADD_FAILURE() << text.toStdString();
    };
    seams.pickFolder = [](QWidget*, const QString&) { return QString(); };
    PanelContext context(hub, seams, folder.Path(), userFile);
    SettingsTabDialog dialog(context);

    dialog.ShowFromHub(0);
    const auto control = [&](const char* name) { return dialog.findChild<QWidget*>(name); };
    // A click toggles the box, so it is clicked only when the setting is off; otherwise the click
    // would switch it off.
    if (!store.Record().System.OSD_Enable) qobject_cast<QCheckBox*>(control("ctl4058"))->click();
    qobject_cast<QPushButton*>(control("ctl4022"))->click();
    qobject_cast<QComboBox*>(control("ctl4023"))->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is raised by hand.
    qobject_cast<QComboBox*>(control("ctl4023"))->activated(1);
    qobject_cast<QLineEdit*>(control("ctl4053"))->setText("9123");
    qobject_cast<QComboBox*>(control("ctl4084"))->setCurrentIndex(3);
    qobject_cast<QComboBox*>(control("ctl4024"))->setCurrentIndex(2);
    qobject_cast<QComboBox*>(control("ctl4029"))->setCurrentIndex(3);
    qobject_cast<QComboBox*>(control("ctl4104"))->setCurrentIndex(4);
    qobject_cast<QComboBox*>(control("ctl4105"))->setCurrentIndex(1);
    qobject_cast<QLineEdit*>(control("ctl1431"))->setText("/srv/bäckup");
    qobject_cast<QPushButton*>(control("ctl1"))->click();
    ASSERT_TRUE(store.SaveConfig());

    // A fresh store has only the files to read from, so a value left in the first store's memory
    // cannot pass the checks.
    SettingsStore reread(folder.Path(), userFile);
    ASSERT_TRUE(reread.LoadConfig());
    const SystemSettings& system = reread.Record().System;
    EXPECT_TRUE(system.OSD_Enable);
    // The picked color (10, 20, 30) is 0A, 14, 1E in hex and is stored with red in the lowest
    // byte: 0x001E140A.
    EXPECT_EQ(system.OSD_Color, 0x001E140A);
    EXPECT_EQ(system.OSD_FontIndex, 1);
    EXPECT_EQ(system.Port, 9123);
    EXPECT_EQ(system.DisplayFormat, 3);
    const RecordSettings& record = reread.Record().Record;
    EXPECT_EQ(record.CodecType, 3);
    EXPECT_EQ(record.FrameRate, 3);
    // The list positions chosen above were 2, 3, 4 and 1, so the record holds the quality itself
    // and not a position.
    EXPECT_EQ(record.Quality, 50);
    EXPECT_EQ(record.Type, 1);
    // The ä takes two bytes in UTF-8, so this byte-wise comparison also shows that the encoding
    // survives saving and loading.
    EXPECT_STREQ(record.AutoBackupPath, "/srv/bäckup");
}

}  // namespace
}  // namespace settings
