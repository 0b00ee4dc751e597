// The settings window against a recording hub: which requests each button
// sends and in which order, and what the System page writes.
#include "settings_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <tuple>
#include <vector>

#include "guest_dialog.h"
#include "hub/messages.h"
#include "panel_context.h"
#include "platform/disk_space.h"
#include "recording_hub.h"
#include "store/disk_manager.h"
#include "system_page.h"
#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace settings {
namespace {

// Drives the settings windows by their control names and checks what comes out: the requests in
// hub.routes, the values in hub.record, the messages, the opened pages and the paths and reserve
// of a real DiskManager in a temporary folder. A test usually sets the record, calls ShowFromHub,
// changes controls and clicks ctl1 (OK) or ctl2 (Cancel). The hub's logs only grow, so a test
// clears them just before the step it wants to look at. The last test needs none of this and
// compares PcAddresses with the system's own listing.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Known starting values: the display test picks row 1, which is a change only because the
        // record says 2.
        hub.record.System.Port = 8080;
        hub.record.System.DisplayFormat = 2;
        std::filesystem::create_directories(folder.Path() / "store");
        // The store folder has to exist and be loaded, and the hub has to know the manager, before
        // the dialog is built and can ask for it.
        disks = std::make_unique<DiskManager>(folder.Path() / "store", platform::SystemDiskSpace());
        disks->Load();
        hub.disks = disks.get();
        dialog = std::make_unique<SettingsTabDialog>(context);
    }
    // Finds a control by object name and type; a wrong name or type fails with the name printed.
    // EXPECT is used because ASSERT works only in functions that return void.
    template <typename T>
    T* Control(const char* name) {
        T* control = dialog->findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // The order of the members matters. The context takes callbacks that hold the hub's address
    // and paths from the folder, so both come before it; the dialog comes last and is therefore
    // destroyed first, while all it uses still lives.
    testsupport::TempFolder folder;
    RecordingHub hub;
    PanelContext context{hub.Call(), hub.Fakes(), folder.Path(), folder.Path() / "Movara.conf"};
    std::unique_ptr<DiskManager> disks;
    std::unique_ptr<SettingsTabDialog> dialog;
};

TEST_F(SettingsWindow, ShowOkAndCancelSendTheirRequestsInOrder) {
    EXPECT_FALSE(dialog->isVisible());
    dialog->ShowFromHub(1);  // a raise leaves a hidden window hidden and sends nothing
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(hub.routes.empty());

    dialog->ShowFromHub(0);
    EXPECT_TRUE(dialog->isVisible());
    // Opening disables the main window with 0, and closing enables it again with 1. Comparing
    // whole vectors checks the order and also that nothing else was sent.
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 0}}));

    hub.routes.clear();
    Control<QPushButton>("ctl1")->click();
    EXPECT_FALSE(dialog->isVisible());
    // No camera change: the sources are not restarted.
    // The confirmed settings are written before the window closes.
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_DISPLAY_AGENT, OBJ_MSG_SET_RECORD_CODEC, 2},
                                              {OID_SETTING_AGENT, OBJ_MSG_UPDATE_CAM_INFO, 0},
                                              {OID_SETTING_AGENT, OBJ_MSG_SAVE_SETTINGS, 0},
                                              {OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1},
                                              {OID_DISPLAY_AGENT, OBJ_MSG_REDRAW_ALL_PANES, 0}}));

    // Here the log is cleared after the window is shown, so the request that disables the main
    // window is not part of what Cancel is checked for.
    dialog->ShowFromHub(0);
    hub.routes.clear();
    Control<QPushButton>("ctl2")->click();
    EXPECT_FALSE(dialog->isVisible());
    // Cancel neither saves nor redraws: giving the main window back is its one request.
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1}}));
}

// The installed manual's page of a name, as the desktop opener receives it.
QUrl InstalledPage(const std::filesystem::path& folder, const char* page) {
    // Builds the URL through fromLocalFile, which yields a file: address that compares equal to
    // the one the opener gets.
    return QUrl::fromLocalFile(QString::fromStdString((folder / "Help" / page).string()));
}

TEST_F(SettingsWindow, HelpOpensTheInstalledManualOfTheLanguageOrTheWebManual) {
    std::filesystem::create_directories(folder.Path() / "Help");
    // The pages must really exist, since a missing one leads to a message and not to the opener.
    for (const char* name : {"Manual-en.html", "Manual.html", "Manual-cn.html", "index.html"})
        std::ofstream(folder.Path() / "Help" / name) << "help";
    // Language 7 has no page of its own, so it shows what happens when the choice falls through to
    // the general manual.
    hub.record.System.Language = 7;
    Control<QPushButton>("ctl4113")->click();  // no setting: the installed pages
    EXPECT_EQ(hub.opened, std::vector<QUrl>{InstalledPage(folder.Path(), "index.html")});

    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the next click. The dialog already exists, so the new setting has to be picked up
    // without building it again.
    std::ofstream(folder.Path() / "Movara.conf")
        << kManualPage.key << "=https://manual.test/yellowpage/Manual.html\n";
    // For languages 0 to 2 the installed page wins even though a web manual is now set; only 7
    // goes to the web address.
    const struct {
        std::int32_t language;
        QUrl expected;
    } cases[] = {
        {0, InstalledPage(folder.Path(), "Manual-en.html")},
        {1, InstalledPage(folder.Path(), "Manual.html")},
        {2, InstalledPage(folder.Path(), "Manual-cn.html")},
        {7, QUrl("https://manual.test/yellowpage/Manual.html")},
    };
    for (const auto& row : cases) {
        // Cleared in each round, so the comparison also proves that one click opens one page.
        hub.opened.clear();
        hub.record.System.Language = row.language;
        Control<QPushButton>("ctl4113")->click();
        EXPECT_EQ(hub.opened, std::vector<QUrl>{row.expected}) << row.language;
    }
    EXPECT_TRUE(hub.messages.empty());

    // A missing file gives a message, not an opener call.
    std::filesystem::remove(folder.Path() / "Help" / "Manual.html");
    // The web manual is still set, so this also shows that language 1 does not fall back to it
    // when its page is gone.
    hub.opened.clear();
    hub.record.System.Language = 1;
    Control<QPushButton>("ctl4113")->click();
    EXPECT_TRUE(hub.opened.empty());
    EXPECT_EQ(hub.messages.size(), 1u);
}

TEST_F(SettingsWindow, PortIsStoredAndAnnouncedOnlyWhenNewAndValid) {
    // The columns are the typed text, the port in the record before, whether the network side is
    // told, and the port after OK. A port equal to the stored one is not announced; 0, 70000
    // (above 65535) and text are not taken. In the last row the record holds 0, itself no usable
    // port, and ends at 8080 without an announcement.
    const struct {
        const char* typed;
        std::int32_t stored;
        bool announced;
        std::int32_t after;
    } cases[] = {
        {"8080", 8080, false, 8080},  {"9000", 8080, true, 9000}, {"0", 8080, false, 8080},
        {"70000", 8080, false, 8080}, {"abc", 8080, false, 8080}, {"abc", 0, false, 8080},
    };
    for (const auto& row : cases) {
        hub.record.System.Port = row.stored;
        dialog->ShowFromHub(0);
        Control<QLineEdit>("ctl4053")->setText(row.typed);
        hub.routes.clear();
        Control<QPushButton>("ctl1")->click();
        // OK sends other requests too, so the log is searched for this one. In the rows without a
        // change the search uses the kept port, which must not be announced again.
        const bool announced =
            std::find(hub.routes.begin(), hub.routes.end(),
                      Route{OID_NET_AGENT, OBJ_MSG_SET_SERVER_PORT, row.after}) != hub.routes.end();
        EXPECT_EQ(announced, row.announced) << row.typed << " over " << row.stored;
        EXPECT_EQ(hub.record.System.Port, row.after) << row.typed << " over " << row.stored;
    }
}

TEST_F(SettingsWindow, ChangeSetsTheDisplayAtOnceAndALanguageChangeIsSentOnOk) {
    dialog->ShowFromHub(0);
    hub.routes.clear();
    auto* display = Control<QComboBox>("ctl4084");
    display->setCurrentIndex(1);
    EXPECT_TRUE(hub.routes.empty());  // selecting alone sends nothing
    Control<QPushButton>("ctl4083")->click();
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_DISPLAY_AGENT, OBJ_MSG_SET_DISPLAY_FORMAT, 1}}));
    // The record changes with the click on this button, before any OK.
    EXPECT_EQ(hub.record.System.DisplayFormat, 1);

    // The language, unlike the display format, waits for OK.
    Control<QComboBox>("ctl4014")->setCurrentIndex(2);
    hub.routes.clear();
    Control<QPushButton>("ctl1")->click();
    EXPECT_EQ(hub.record.System.Language, 2);
    EXPECT_NE(std::find(hub.routes.begin(), hub.routes.end(),
                        Route{OID_SETTING_AGENT, OBJ_MSG_SET_LANGUAGE, 2}),
              hub.routes.end());
}

TEST_F(SettingsWindow, SampleIsBlackWithOsdOffAndShowsTheChosenColourWithItOn) {
    hub.record.System.OSD_Enable = false;
    hub.record.System.OSD_FontIndex = 2;
    hub.record.System.OSD_Color = 0x0000FF00;  // green in the stored order
    dialog->ShowFromHub(0);
    auto* sample = Control<QWidget>("ctl4041");
    // Collects each distinct colour of the drawn sample. The mask drops the alpha byte, so opaque
    // black counts as 0.
    const auto colours = [&] {
        QSet<QRgb> seen;
        const QImage image = sample->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y) & 0xFFFFFFu);
        return seen;
    };
    // Equality, not contains: with the OSD off not one pixel may have another colour.
    EXPECT_EQ(colours(), QSet<QRgb>{0});

    // The sample follows the check box at once, without OK. From here only contains is asked,
    // because the background and smoothed letter edges add colours of their own.
    Control<QCheckBox>("ctl4058")->click();
    EXPECT_TRUE(colours().contains(0x00FF00u));

    // The fake picker returns this colour when the button is clicked.
    hub.pickedColor = QColor(0x12, 0x34, 0x56);
    Control<QPushButton>("ctl4022")->click();
    EXPECT_TRUE(colours().contains(0x123456u));
    Control<QPushButton>("ctl1")->click();
    EXPECT_TRUE(hub.record.System.OSD_Enable);
    // Red is stored in the lowest byte: 0x12, 0x34, 0x56 becomes 0x00563412, while the screen's
    // value above is 0x123456.
    EXPECT_EQ(hub.record.System.OSD_Color, 0x00563412);
}

TEST_F(SettingsWindow, RecordPageRefusesASecondFolderOnOneFileSystem) {
    const std::string first = (folder.Path() / "store").string();
    // The rest of the test counts on the store folder being the one path at the start.
    ASSERT_EQ(disks->Paths(), std::vector<std::string>{first});
    std::filesystem::create_directories(folder.Path() / "second");
    dialog->ShowFromHub(0);
    auto* list = Control<QTreeWidget>("ctl4025");
    // Add and Delete of the storage paths (the list pages have buttons of the same ids).
    auto* storage = Control<QWidget>("ctl4028");
    const auto click = [storage](const char* name) {
        storage->findChild<QPushButton*>(name)->click();
    };
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), first);
    // The free space in the unit of the status bar's: GB of 1024^3 bytes.
    EXPECT_EQ(list->topLevelItem(0)->text(1), QString::asprintf("%.2f GB", disks->SumFree()));

    // This folder lies beside the store in the same temporary folder, hence on the same file
    // system, though its path is different.
    hub.pickedFolder = QString::fromStdString((folder.Path() / "second").string());
    click("ctl4002");
    EXPECT_EQ(hub.messages,
              std::vector<QString>{"This disk already holds a storage folder: a second folder on "
                                   "the same disk is refused."});
    EXPECT_EQ(disks->Paths(), std::vector<std::string>{first});

    // st_dev tells file systems apart. The word struct is needed because stat is also the name of
    // a function.
    struct stat here {
    }, shm{};
    ASSERT_EQ(::stat(first.c_str(), &here), 0);
    // Without a second file system the accepting half cannot be tried. The skip leaves the test
    // here, after the refusal has been checked.
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system here";
    // A folder on the memory file system, another file system than /tmp's.
    const testsupport::TempFolder other("movara-settings-", "/dev/shm");
    ASSERT_FALSE(other.Path().empty());
    // The refusal from before is still in the log and would fail the check for no message.
    hub.messages.clear();
    hub.pickedFolder = QString::fromStdString(other.Path().string());
    click("ctl4002");
    EXPECT_TRUE(hub.messages.empty());
    // The new path goes behind the first one, so row 0 below is still the store folder.
    EXPECT_EQ(disks->Paths(), (std::vector<std::string>{first, other.Path().string()}));

    // Delete removes the selected row's path from the store.
    list->setCurrentItem(list->topLevelItem(0));
    click("ctl4004");
    EXPECT_EQ(disks->Paths(), std::vector<std::string>{other.Path().string()});
}

// A retention out of range is refused with the range named: the window
// stays open on the Record page and the store keeps its reserve.
TEST_F(SettingsWindow, RecordPageMapsItsRowsAndRefusesAnOutOfRangeRetention) {
    const QString range = "Please enter a Retention between 1 and 4096 GB.";
    // Both ends of the range are taken, 1 and 4096, and blanks around a number are ignored, so "
    // 12 " gives 12. An empty field, text, a negative number and 0.5 are refused, and the reserve
    // stays at 7.
    const struct {
        const char* typed;
        float after;
        bool refused;
    } retention[] = {{"0", 7.0f, true},   {"5000", 7.0f, true},   {"0.5", 7.0f, true},
                     {"abc", 7.0f, true}, {"", 7.0f, true},       {"-3", 7.0f, true},
                     {"1", 1.0f, false},  {" 12 ", 12.0f, false}, {"4096", 4096.0f, false}};
    for (const auto& row : retention) {
        // Set again in each round, because an accepted row changes it. No row types 7, so a kept
        // reserve cannot be mistaken for a stored one.
        disks->SetReserveSize(7.0f);
        dialog->ShowFromHub(0);
        EXPECT_EQ(Control<QLineEdit>("ctl1006")->text(), QString("7"));
        Control<QLineEdit>("ctl1006")->setText(row.typed);
        hub.messages.clear();
        Control<QPushButton>("ctl1")->click();
        EXPECT_EQ(disks->ReserveSize(), row.after) << row.typed;
        EXPECT_EQ(hub.messages, row.refused ? std::vector<QString>{range} : std::vector<QString>{})
            << row.typed;
        EXPECT_EQ(dialog->isVisible(), row.refused) << row.typed;
        if (row.refused) {
            EXPECT_EQ(dialog->findChild<QTabWidget*>()->currentWidget()->objectName(),
                      QString("RecordPage"));
            // A refused round leaves the window open. Cancel closes it for the next round and must
            // not store the typed value either.
            Control<QPushButton>("ctl2")->click();
            EXPECT_EQ(disks->ReserveSize(), 7.0f) << row.typed;
        }
    }
    // A reserve below 1 GB set in DiskInfo.txt is shown cut to "0"; left as
    // it is, it keeps the reserve and refuses nothing.
    disks->SetReserveSize(0.02f);
    dialog->ShowFromHub(0);
    EXPECT_EQ(Control<QLineEdit>("ctl1006")->text(), QString("0"));
    hub.messages.clear();
    // A typed "0" was refused in the table above. Here the field also reads "0" but was not
    // edited, so OK must neither complain nor write the cut value over 0.02.
    Control<QPushButton>("ctl1")->click();
    EXPECT_TRUE(hub.messages.empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FLOAT_EQ(disks->ReserveSize(), 0.02f);

    // Codec type 4 is shown as MJpeg and written back by OK as 5, so the number in the record
    // changes though the user chose nothing. Frame rate 7 is shown as 7.5 and must come back as 7,
    // not be changed by its label.
    hub.record.Record.CodecType = 4;
    hub.record.Record.FrameRate = 7;
    hub.record.Record.Quality = 60;
    dialog->ShowFromHub(0);
    auto* encoder = Control<QComboBox>("ctl4024");
    EXPECT_EQ(encoder->currentText(), QString("MJpeg"));
    EXPECT_EQ(Control<QComboBox>("ctl4029")->currentText(), QString("7.5"));
    hub.routes.clear();
    Control<QPushButton>("ctl1")->click();
    EXPECT_EQ(hub.record.Record.CodecType, 5);
    EXPECT_EQ(hub.record.Record.FrameRate, 7);
    EXPECT_EQ(hub.record.Record.Quality, 60);
    // front() is enough, because the codec request comes first among those OK sends.
    EXPECT_EQ(hub.routes.front(), (Route{OID_DISPLAY_AGENT, OBJ_MSG_SET_RECORD_CODEC, 5}));

    // Choosing H.264 moves the quality to 40, MJpeg back to 80.
    dialog->ShowFromHub(0);
    // The signal is emitted by hand, since QComboBox sends activated only for a user's choice and
    // not for setCurrentIndex.
    encoder->activated(2);
    EXPECT_EQ(Control<QComboBox>("ctl4104")->currentText(), QString("40"));
    encoder->activated(1);
    EXPECT_EQ(Control<QComboBox>("ctl4104")->currentText(), QString("80"));
}

TEST_F(SettingsWindow, RecordPageCutsTheBackupFolderAtACharacterAndRunsTheBackup) {
    dialog->ShowFromHub(0);
    // Two-byte characters after two one-byte ones: the field's 255 bytes end
    // inside the 127th of them.
    const QString longFolder = "/x" + QString(200, QChar(0x00E9));
    Control<QLineEdit>("ctl1431")->setText(longFolder);
    Control<QPushButton>("ctl1")->click();
    const std::string stored = hub.record.Record.AutoBackupPath;
    EXPECT_EQ(stored.size(), 254u);  // "/x" and 126 whole characters
    // left(128) counts characters, not bytes: 2 and 126. Had the cut fallen inside a character,
    // fromUtf8 would have put a replacement character at the end.
    EXPECT_EQ(QString::fromUtf8(stored.c_str()), longFolder.left(128));

    dialog->ShowFromHub(0);
    hub.routes.clear();
    Control<QPushButton>("ctl1940")->click();
    // The backup starts from the open window with this single request, without a save before it.
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_BACKUP_AGENT, OBJ_MSG_RUN_MANUAL_BACKUP, 0}}));

    // Changes the record behind the open window, so the field still shows the old folder until
    // ReloadBackupFolder reads it again.
    std::snprintf(hub.record.Record.AutoBackupPath, sizeof hub.record.Record.AutoBackupPath,
                  "/srv/backup");
    dialog->ReloadBackupFolder();
    EXPECT_EQ(Control<QLineEdit>("ctl1431")->text(), QString("/srv/backup"));
}

// Only a full path, or nothing, becomes the Auto-Backup folder. Anything else
// is refused by OK (from any tab) and by Apply alike: the Record page is
// brought forward, no page is written and nothing is saved.
TEST_F(SettingsWindow, RecordPageTakesOnlyAFullPathAsTheAutoBackupFolder) {
    const QString notFull = "The backup path must be a full path that begins with /.";
    // Unlike the retention, the path is not trimmed: " /srv" begins with a blank and is refused.
    // An empty text is taken and clears the folder.
    const struct {
        const char* typed;
        QString message;  // empty: taken
    } cases[] = {
        {"/srv/backup", ""},  {"", ""},           {"relbk", notFull},      {"./relbk", notFull},
        {"~/relbk", notFull}, {" /srv", notFull}, {"C:\\backup", notFull},
    };
    auto* tabs = Control<QTabWidget>("ctl4000");
    for (const char* button : {"ctl1", "ctl4039"}) {  // OK, the hidden Apply
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(button) + " \"" + c.typed + "\"");
            // Every round starts from an old path and a quality that differ from what is entered,
            // so both a write and a missing write show.
            std::snprintf(hub.record.Record.AutoBackupPath, sizeof hub.record.Record.AutoBackupPath,
                          "/old/backup");
            hub.record.Record.Quality = 50;
            dialog->ShowFromHub(0);  // on the Camera tab
            const bool apply = std::string(button) == "ctl4039";
            // OK is clicked from the Camera tab, which lets a refusal prove that the Record page
            // is brought forward. Apply is tried with the Record page already in front.
            if (apply) tabs->setCurrentWidget(Control<QWidget>("RecordPage"));
            // A valid change on the same page as the bad path: it must not be written when the
            // path is refused.
            Control<QComboBox>("ctl4104")->setCurrentIndex(0);  // Quality 10
            Control<QLineEdit>("ctl1431")->setText(c.typed);
            hub.routes.clear();
            hub.messages.clear();
            Control<QPushButton>(button)->click();

            const bool refused = !c.message.isEmpty();
            EXPECT_EQ(hub.messages,
                      refused ? std::vector<QString>{c.message} : std::vector<QString>{});
            // A taken path closes the window on OK, whereas Apply keeps it open either way.
            EXPECT_EQ(dialog->isVisible(), refused || apply);
            EXPECT_EQ(tabs->currentWidget()->objectName(),
                      QString(refused || apply ? "RecordPage" : "CameraPage"));
            EXPECT_STREQ(hub.record.Record.AutoBackupPath, refused ? "/old/backup" : c.typed);
            // The quality stays at 50 on a refusal, so the page is written as a whole or not at
            // all.
            EXPECT_EQ(hub.record.Record.Quality, refused ? 50 : 10);
            const Route save{OID_SETTING_AGENT, OBJ_MSG_SAVE_SETTINGS, 0};
            // A refusal sends nothing at all. Otherwise only the save is looked for, because the
            // two buttons need not send the same other requests.
            if (refused)
                EXPECT_EQ(hub.routes, std::vector<Route>{});
            else
                EXPECT_NE(std::find(hub.routes.begin(), hub.routes.end(), save), hub.routes.end());
            // Rounds that leave the window open end with Cancel, so that the next ShowFromHub
            // starts from a closed window.
            if (dialog->isVisible()) Control<QPushButton>("ctl2")->click();
        }
    }
}

TEST_F(SettingsWindow, GuestRefusesASecondFolderOnOneDriveAndOpensItsManualByLanguage) {
    // A second window on the same context, so it shares the hub's record and logs and the
    // DiskManager with the fixture's dialog.
    GuestSettingsDialog guest(context);
    guest.ShowFromHub(0);
    std::filesystem::create_directories(folder.Path() / "second");
    hub.pickedFolder = QString::fromStdString((folder.Path() / "second").string());
    guest.findChild<QPushButton*>("ctl4002")->click();
    // The guest window refuses the folder with a wording of its own, different from the Record
    // page's.
    EXPECT_EQ(hub.messages, std::vector<QString>{
                                "This drive was already chosen, please use another disk drive!!"});
    EXPECT_EQ(disks->Paths().size(), 1u);

    hub.record.System.Language = 2;
    guest.findChild<QPushButton*>("ctl12001")->click();  // no setting, no installed page
    EXPECT_TRUE(hub.opened.empty());
    // Fatal, because the next line reads the second entry; the first is the refused folder from
    // above.
    ASSERT_EQ(hub.messages.size(), 2u);
    EXPECT_TRUE(hub.messages[1].contains("Manual-cn.html")) << hub.messages[1].toStdString();
    std::filesystem::create_directories(folder.Path() / "Help");
    std::ofstream(folder.Path() / "Help" / "Manual-cn.html") << "help";
    guest.findChild<QPushButton*>("ctl12001")->click();  // the installed page
    EXPECT_EQ(hub.opened, std::vector<QUrl>{InstalledPage(folder.Path(), "Manual-cn.html")});

    // From here the settings win over the installed pages: Manual-cn.html is still in place, yet
    // language 2 opens the web address. The main window's Help decides the other way round.
    std::ofstream(folder.Path() / "Movara.conf")
        << "Viewer/ManualEnglish=https://manual.test/en.html\n"
        << "Viewer/Manual=https://manual.test/index.html\n"
        << "Viewer/ManualSimplified=https://manual.test/cn.html\n";
    // Language 7 has no key of its own and shares Viewer/Manual with language 1.
    const struct {
        std::int32_t language;
        const char* expected;
    } cases[] = {{0, "https://manual.test/en.html"},
                 {1, "https://manual.test/index.html"},
                 {2, "https://manual.test/cn.html"},
                 {7, "https://manual.test/index.html"}};
    for (const auto& row : cases) {
        hub.opened.clear();
        hub.record.System.Language = row.language;
        guest.findChild<QPushButton*>("ctl12001")->click();
        EXPECT_EQ(hub.opened, std::vector<QUrl>{QUrl(row.expected)}) << row.language;
    }
}

TEST_F(SettingsWindow, AboutLinkOpensTheAddressSettingOrTheInstalledManual) {
    // A missing label gives an empty text, so the check fails with a message and no null pointer
    // is followed.
    const auto linkOf = [](const QWidget* window) {
        const auto* link = window->findChild<QLabel*>("AboutLink");
        return link != nullptr ? link->text() : QString();
    };
    const QString installed = InstalledPage(folder.Path(), "index.html").toString();
    EXPECT_TRUE(installed.startsWith("file:///")) << installed.toStdString();
    // No Help folder exists in this test: the link names the installed page without looking for
    // it.
    EXPECT_TRUE(linkOf(dialog.get()).contains("href=\"" + installed + "\""))
        << linkOf(dialog.get()).toStdString();

    std::ofstream(folder.Path() / "Movara.conf") << kAboutLink.key << "=https://about.test/dvr\n";
    // The setting was written after the fixture's dialog was built, so the link is checked on a
    // new window.
    SettingsTabDialog again(context);
    auto* link = again.findChild<QLabel*>("AboutLink");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains("href=\"https://about.test/dvr\""))
        << link->text().toStdString();
    EXPECT_TRUE(link->text().contains("color:blue")) << link->text().toStdString();
    // Emitted by hand in place of mouse moves. QLabel reports an empty link when the mouse leaves,
    // which is what the next call stands for.
    link->linkHovered("https://about.test/dvr");  // red under the mouse, blue again after
    EXPECT_TRUE(link->text().contains("color:red")) << link->text().toStdString();
    link->linkHovered(QString());
    EXPECT_TRUE(link->text().contains("color:blue")) << link->text().toStdString();
    link->linkActivated("https://about.test/dvr");
    EXPECT_EQ(hub.opened, std::vector<QUrl>{QUrl("https://about.test/dvr")});

    // A setting that is no web address is reported, not opened.
    std::ofstream(folder.Path() / "Movara.conf") << kManualPage.key << "=file:///etc/passwd\n";
    hub.opened.clear();
    // Language 7 is the one that makes OpenHelp look at the setting.
    hub.record.System.Language = 7;
    again.OpenHelp();
    EXPECT_TRUE(hub.opened.empty());
    EXPECT_EQ(hub.messages.size(), 1u);
}

TEST_F(SettingsWindow, WaitBoxShowsAdvancesWrapsAndHides) {
    // Kept in a variable because the request carries the pointer itself: the expected route must
    // hold the same address, not merely equal text.
    const char* text = "Waiting..";
    {
        // The inner scope ends the box's life while it still runs, which the last check needs.
        WaitBox box(context);
        box.Start(text);
        EXPECT_TRUE(box.Running());
        EXPECT_EQ(hub.routes,
                  (std::vector<Route>{
                      {OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS, 1},
                      {OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_TEXT, reinterpret_cast<MsgArg>(text)},
                      {OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, 0},
                      {OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_RANGE, 100}}));
        hub.routes.clear();
        // No events are processed in this loop, so the box's timer cannot add a request and the
        // count is exact. The tenth step reaches the range's end at 100 and the eleventh starts
        // over at 0.
        for (int step = 0; step < 11; ++step) box.Advance();
        ASSERT_EQ(hub.routes.size(), 11u);
        EXPECT_EQ(hub.routes[9], (Route{OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, 100}));
        EXPECT_EQ(hub.routes[10], (Route{OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, 0}));
        hub.routes.clear();
        // Its own timer moves it on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.routes.empty(); }, 60000));
        // Element 1 of a route is its message.
        EXPECT_EQ(std::get<1>(hub.routes.front()), HUB_MSG_SET_PROGRESS_POS);
        // Cleared so that the request to hide the box stands alone after the scope.
        hub.routes.clear();
    }
    // Destroyed while running, it hides the box.
    EXPECT_EQ(hub.routes, (std::vector<Route>{{OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS, 0}}));
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// The first address of each interface as "ip" lists them, loopback left out.
TEST(PcAddressList, MatchesTheAddressesTheSystemLists) {
    int exitCode = -1;
    // With -o each address takes one line, and -4 leaves out IPv6.
    const std::string listing =
        testsupport::RunProgram({"/usr/sbin/ip", "-4", "-o", "addr"}, 30, &exitCode);
    ASSERT_EQ(exitCode, 0);
    QStringList expected;
    QSet<QString> seen;
    for (const QString& line : QString::fromStdString(listing).split('\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        // Words 1, 2 and 3 are the interface, "inet" and the address with its prefix length. The
        // count is tested first, so a short line is never indexed past its end.
        if (words.size() < 4 || words[2] != "inet" || words[1] == "lo") continue;
        // A further address on the same interface is passed over, and the list stops at ten
        // entries.
        if (seen.contains(words[1]) || expected.size() == 10) continue;
        seen.insert(words[1]);
        // Cuts off the prefix length, for example "/24".
        expected.push_back(words[3].section('/', 0, 0));
    }
    // Lists compare element by element, so the order has to match the system's listing too.
    EXPECT_EQ(PcAddresses(), expected);
}

}  // namespace
}  // namespace settings
