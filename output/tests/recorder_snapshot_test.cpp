// The running recorder with the test camera: the host's Snapshot command
// goes through the hub to this module and writes a JPEG of the live panes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "host/host_controller.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "picture_check.h"
#include "skin/control_ids.h"
#include "test_support/host_test_support.h"
#include "test_support/test_camera.h"

namespace {

namespace fs = std::filesystem;

// More than one colour in a grid of samples of the picture.
bool ShowsVideo(const QImage& picture) {
    if (picture.isNull()) return false;
    QRgb first = picture.pixel(picture.width() / 8, picture.height() / 8);
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 8; ++x)
            if (picture.pixel(picture.width() * x / 16, picture.height() * y / 16) != first)
                return true;
    return false;
}

TEST(RecorderSnapshot, TheSnapshotCommandWritesAJpegOfTheLivePanes) {
    testsupport::TestCamera camera;
    ASSERT_TRUE(camera.Running());
    // A copy of the installation, with its own user folders.
    hosttest::Installation installation;
    const fs::path folder = installation.Folder();
    hosttest::WriteOneCameraConfig(installation, camera.Url("/h264a"));
    {
        HostController host(hosttest::RecorderOptions(installation));
        host.StartUp();
        ASSERT_TRUE(host.Started());
        auto* display = reinterpret_cast<QWidget*>(
            host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
        ASSERT_NE(display, nullptr);
        EXPECT_TRUE(hosttest::WaitFor([&] { return ShowsVideo(display->grab().toImage()); },
                                      std::chrono::seconds(30)));

        // The Save dialog opens in the pictures folder the host gave at
        // start-up; the name typed there is the file written.
        const fs::path pictures = installation.Root() / "Movara" / "pic";
        QString directory;
        QTimer::singleShot(200, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            directory = dialog->directory().absolutePath();
            const auto edits = dialog->findChildren<QLineEdit*>();
            ASSERT_FALSE(edits.isEmpty());
            edits.first()->setText(QStringLiteral("live"));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON33, 0);
        EXPECT_EQ(directory.toStdString(), pictures.string());

        const auto picture = output_test::DecodeJpeg(pictures / "live.jpg");
        ASSERT_EQ(picture.width, display->width());
        ASSERT_EQ(picture.height, display->height());
        // The test picture's colour bars, not a black or empty window.
        int distinct = 0;
        for (int x = 1; x < 8; ++x) {
            const std::uint8_t* a = picture.At(picture.width * x / 16, picture.height / 8);
            const std::uint8_t* b = picture.At(picture.width * (x + 1) / 16, picture.height / 8);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30)
                ++distinct;
        }
        EXPECT_GE(distinct, 2);

        host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
        host.TearDown();
    }
    // Asked to quit, the watchdog the host started ends.
    EXPECT_TRUE(
        hosttest::WaitFor([&] { return hosttest::ProcessesOf(folder / "Guardrun").empty(); },
                          std::chrono::seconds(10)));
}

}  // namespace
