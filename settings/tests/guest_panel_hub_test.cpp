// KS_GuestPanel.so as a hub binds it: the hub started in the mode whose kind
// the library reports (none) takes it as its settings library, opens its
// window on the settings agent's open message and lends it the store's disk
// manager; the desktop's own folder chooser and message boxes are driven as
// a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "hub_in_folder.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs `handle` on the modal window that opens next (polled on the event
// loop while the caller's click runs the window's own loop).
void OnNextModal(std::function<void(QWidget*)> handle) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        timer->stop();
        timer->deleteLater();
        handle(modal);
    });
    timer->start();
}

// The folder chooser answers `folder`.
void ChooseFolder(const fs::path& folder) {
    OnNextModal([folder](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(chooser, nullptr) << modal->metaObject()->className();
        // The folder typed whole into the name box, as a user may.
        chooser->setDirectory(QString::fromStdString(folder.parent_path().string()));
        auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(folder.string()));
        static_cast<QDialog*>(chooser)->accept();
    });
}

// The next message box is read into `text` and closed with OK.
void ReadMessage(QString* text) {
    OnNextModal([text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << modal->metaObject()->className();
        *text = box->windowTitle() + ": " + box->text();
        box->accept();
    });
}

QStringList Rows(const QTreeWidget* list) {
    QStringList rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        rows.push_back(list->topLevelItem(row)->text(0));
    return rows;
}

class GuestHub : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HubRelay.so", "KS_GuestPanel.so", "KS_RecorderPanel.so"})
            m_hub.Copy(std::filesystem::path(DIST_DIR) / name, name);
        m_hub.Copy(GUEST_STORE_LIBRARY, "SV_GuestStore.so");
        setenv("XDG_CONFIG_HOME", (m_hub.Folder() / "config").c_str(), 1);
        Start();
    }
    void Start() { m_hub.Start(kViewerKind); }
    void Stop() { m_hub.Stop(); }
    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_hub.Route(category, message, p1, p2);
    }
    static QDialog* Window(const char* name) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == name) return qobject_cast<QDialog*>(widget);
        return nullptr;
    }

    static constexpr std::int32_t kViewerKind = 0;
    settings::HubInFolder m_hub{"guesthub-"};
};

TEST_F(GuestHub, StoragePathsChangeTheStoreAndASecondFolderOnADriveIsRefused) {
    EXPECT_EQ(Window("SettingsTabDialog"), nullptr);  // the recorder's library is passed over
    QDialog* dialog = Window("GuestSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    Route(OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE, 0, 0);
    ASSERT_TRUE(dialog->isVisible());

    auto* list = dialog->findChild<QTreeWidget*>("ctl4025");
    ASSERT_NE(list, nullptr);
    const QString home = QString::fromStdString(m_hub.Folder().string());
    ASSERT_EQ(Rows(list), QStringList{home});

    // A folder on the drive already listed: refused with the viewer's text.
    fs::create_directories(m_hub.Folder() / "second");
    QString message;
    ChooseFolder(m_hub.Folder() / "second");
    ReadMessage(&message);
    dialog->findChild<QPushButton*>("ctl4002")->click();
    EXPECT_EQ(message, "error: This drive was already chosen, please use another disk drive!!");
    EXPECT_EQ(Rows(list), QStringList{home});

    // A folder on another file system is added to the store and listed.
    const testsupport::TempFolder other("movara-guest-", "/dev/shm");
    const QString shm = QString::fromStdString(other.Path().string());
    struct stat shmStatus {
    }, homeStatus{};
    ASSERT_EQ(::stat(other.Path().c_str(), &shmStatus), 0);
    ASSERT_EQ(::stat(m_hub.Folder().c_str(), &homeStatus), 0);
    if (shmStatus.st_dev == homeStatus.st_dev) GTEST_SKIP() << "/dev/shm is on the test's drive";
    message.clear();
    ChooseFolder(other.Path());
    dialog->findChild<QPushButton*>("ctl4002")->click();
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(Rows(list), (QStringList{home, shm}));

    // Delete removes the selected path from the store: a new show lists the rest.
    list->setCurrentItem(list->topLevelItem(1));
    dialog->findChild<QPushButton*>("ctl4004")->click();
    Route(OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE, 0, 0);
    EXPECT_EQ(Rows(list), QStringList{home});
}

TEST_F(GuestHub, OkWritesTheHubsSettingsWhichTheNextStartReadsBack) {
    QDialog* dialog = Window("GuestSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    Route(OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE, 0, 0);
    auto* size = dialog->findChild<QComboBox*>("ctl4023");
    auto* display = dialog->findChild<QComboBox*>("ctl4084");
    auto* enable = dialog->findChild<QCheckBox*>("ctl4058");
    const auto* settings =
        reinterpret_cast<const SettingsRecord*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    ASSERT_NE(settings, nullptr);
    const bool enabled = settings->System.OSD_Enable;
    const int newSize = (settings->System.OSD_FontIndex + 1) % size->count();
    const int newDisplay = (settings->System.DisplayFormat + 1) % display->count();
    size->setCurrentIndex(newSize);
    size->activated(newSize);
    display->setCurrentIndex(newDisplay);
    enable->click();
    dialog->findChild<QPushButton*>("ctl1")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(settings->System.OSD_FontIndex, newSize);
    EXPECT_EQ(settings->System.DisplayFormat, newDisplay);
    EXPECT_EQ(settings->System.OSD_Enable, !enabled);

    Stop();
    Start();
    settings =
        reinterpret_cast<const SettingsRecord*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->System.OSD_FontIndex, newSize);
    EXPECT_EQ(settings->System.DisplayFormat, newDisplay);
    EXPECT_EQ(settings->System.OSD_Enable, !enabled);
}

}  // namespace
