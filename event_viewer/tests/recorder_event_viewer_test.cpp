// The running recorder with the test camera: the events it logs (login,
// start and stop of recording, video loss) are listed by the viewer that the
// host's event-log button opens through the hub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_controller.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "skin/control_ids.h"
#include "test_support/host_test_support.h"
#include "test_support/test_camera.h"

namespace {

namespace fs = std::filesystem;

// Finds the viewer by its object name among the application's top-level widgets. Null means that
// no such widget exists, which the test relies on at its end to show that the dialog is gone.
QDialog* ViewerDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "EventViewerDialog") return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

// Joins the raw bytes of every file in the folder into one string for a substring search. With the
// error code passed in, a folder that does not exist yet gives an empty string instead of an
// exception, so this can be polled early.
std::string DayFiles(const fs::path& folder) {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        text += bytes.str();
    }
    return text;
}

// The texts of the listed rows (the last column).
std::vector<std::string> ListedTexts(QDialog& dialog) {
    std::vector<std::string> texts;
    const QAbstractItemModel* model = dialog.findChild<QTableView*>("ctl1006")->model();
    // Columns count from 0, so 3 is the fourth.
    for (int r = 0; r < model->rowCount(); ++r)
        texts.push_back(model->data(model->index(r, 3)).toString().toStdString());
    return texts;
}

TEST(RecorderEventViewer, TheEventLogButtonListsWhatTheRecorderLogged) {
    hosttest::Installation installation;
    const fs::path folder = installation.Folder();
    const fs::path logFolder = folder / "WebViewer" / "LOG";
    auto camera = std::make_unique<testsupport::TestCamera>();
    ASSERT_TRUE(camera->Running());
    hosttest::WriteOneCameraConfig(installation, camera->Url("/h264a"));
    {
        HostController host(hosttest::RecorderOptions(installation));
        host.StartUp();
        ASSERT_TRUE(host.Started());
        // The answer is a pointer-sized word that carries the widget's address, hence the cast.
        auto* display = reinterpret_cast<QWidget*>(
            host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
        ASSERT_NE(display, nullptr);

        // Recording on and off from the record button, then the camera goes.
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        // Destroying the camera while the host still runs is what provokes the video loss.
        camera.reset();
        // Waits for the entry to reach the log folder before the viewer is opened.
        EXPECT_TRUE(hosttest::WaitFor(
            [&] { return DayFiles(logFolder).find("Video Loss") != std::string::npos; },
            std::chrono::seconds(60)))
            << DayFiles(logFolder);

        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON14, 0);
        QDialog* dialog = ViewerDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        auto* kind = dialog->findChild<QComboBox*>("ctl1000");
        // The entry is an index in the kind box. Start and stop share index 1, so the second pass
        // leaves the selection unchanged and searches the same kind again.
        const struct {
            int entry;
            std::string text;
        } kinds[] = {{1, "Start Record"}, {1, "Stop Record"}, {3, "Login"}, {4, "Video Loss"}};
        for (const auto& expected : kinds) {
            kind->setCurrentIndex(expected.entry);
            // qWaitFor keeps processing events between polls, so rows that arrive later are seen;
            // each kind gets up to 30 seconds.
            const bool found = QTest::qWaitFor(
                [&] {
                    // rfind from position 0 matches only a prefix: "Login" accepts "Login x" but
                    // not "x Login".
                    for (const std::string& text : ListedTexts(*dialog))
                        if (text.rfind(expected.text, 0) == 0) return true;
                    return false;
                },
                30000);
            EXPECT_TRUE(found) << "kind " << expected.entry << ": " << expected.text;
        }

        host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
        host.TearDown();
    }
    // Checked after the host's scope has closed, so its destructor has run too.
    EXPECT_EQ(ViewerDialog(), nullptr);
}

}  // namespace
