// The running recorder on its first run, without a camera: the Add Camera
// wizard it opens is filled in as a user would with the test camera's
// address, and the camera is then shown and recorded without any file edited.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <string>

#include "host/host_controller.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "skin/control_ids.h"
#include "store/store_records.h"
#include "store_test_util.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"
#include "test_support/test_camera.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(60);  // a failure limit only

// Video frames the store's section list counts over all sections.
long RecordedFrames(const fs::path& installation) {
    const fs::path list = installation / kSectionListFolderName / "CBF_V.sct";
    if (!fs::exists(list)) return 0;
    const std::string dump = storetest::RunDumper("sct " + list.string());
    long frames = 0;
    for (std::size_t at = dump.find(" records="); at != std::string::npos;
         at = dump.find(" records=", at + 1))
        frames += std::atol(dump.c_str() + at + 9);
    return frames;
}

TEST(RecorderAddCamera, ACameraAddedInTheFirstRunWizardIsShownAndRecorded) {
    hosttest::Installation installation;
    testsupport::TestCamera camera;
    ASSERT_TRUE(camera.Running());
    testsupport::WriteBytes(
        installation.Folder() / "Config.txt",
        "[System]\nPort = " + std::to_string(testsupport::FreePort()) + "\nFirstTime = 1\n");

    // The wizard opens at the end of the start-up, modal: filled in as soon
    // as it shows.
    bool filled = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* wizard = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (wizard == nullptr || wizard->findChild<QWidget*>("page4018") == nullptr) return;
        driver.stop();
        wizard->findChild<QRadioButton*>("ctl4077")->click();  // an IP camera
        wizard->findChild<QPushButton*>("ctl1001")->click();   // Next
        auto* page = wizard->findChild<QWidget*>("page4019");
        page->findChild<QLineEdit*>("ctl4051")->setText("Door");
        page->findChild<QLineEdit*>("ctl4052")->setText(
            QString::fromStdString(camera.Url("/h264a")));
        page->findChild<QRadioButton*>("ctl4111")->click();  // TCP
        auto* ok = wizard->findChild<QPushButton*>("ctl1");
        filled = ok->isEnabled();
        ok->click();
    });
    driver.start(50);

    HostController host(hosttest::RecorderOptions(installation));
    host.StartUp();
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(filled);
    EXPECT_EQ(host.RouteViaHub(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT), 1);
    // On disk as soon as the wizard closed, not only at the exit.
    EXPECT_NE(
        testsupport::ReadBytes(installation.Folder() / "Config.txt").find(camera.Url("/h264a")),
        std::string::npos);

    // Shown: the display keeps the camera's pictures.
    ASSERT_TRUE(hosttest::WaitFor(
        [&] {
            const auto* frame = reinterpret_cast<const VideoFrame*>(
                host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_BUFFER, 0));
            return frame != nullptr && frame->header.width > 10 && frame->header.height > 10;
        },
        kWait));
    // Recorded from the record button.
    host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    EXPECT_TRUE(
        hosttest::WaitFor([&] { return RecordedFrames(installation.Folder()) >= 25; }, kWait));

    host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
    host.TearDown();
    // The added camera is in the settings the next start reads.
    const std::string config = testsupport::ReadBytes(installation.Folder() / "Config.txt");
    EXPECT_NE(config.find(camera.Url("/h264a")), std::string::npos) << config;
}

}  // namespace
