// The host on a real X server (Xvfb, started by the test's runner) with the
// default skin, the real hub behind the spy and the real display: the
// operator's clicks, sent by xdotool as the X server's own input, reach the
// panes of the display inside the host's display window on the live and the
// playback screen. A click on a pane shows that camera alone and the next
// click brings the layout back; a double click is two such clicks. On the
// playback screen, paused, every such change of the view (and a layout
// button) asks playback to draw its pictures again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "host/host_controller.h"
#include "host/host_windows.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "hub/playback_records.h"
#include "skin/control_ids.h"
#include "spy_journal.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"
#include "test_support/qt_pool.h"

namespace {

using View = std::pair<std::int32_t, std::int32_t>;  // layout type, first channel

constexpr auto kWait = std::chrono::seconds(20);

class Recorder {
public:
    Recorder() {
        // The first start's camera wizard stays closed.
        testsupport::WriteBytes(
            installation.Folder() / "Config.txt",
            "[System]\nPort = " + std::to_string(testsupport::FreePort()) + "\nFirstTime = 0\n");
        // The login passes without a dialog on the screen.
        setenv("MOVARA_SPY_ANSWER",
               spyjournal::AnswerText(OID_ACCOUNT_AGENT, OBJ_MSG_LOGIN_DIALOG, 1).c_str(), 1);
        host = std::make_unique<HostController>(hosttest::RecorderOptions(installation));
        host->StartUp();
        unsetenv("MOVARA_SPY_ANSWER");
    }
    ~Recorder() {
        if (!host) return;
        host->ExitProgram();
        host->TearDown();
    }

    View Shown() {
        return {static_cast<std::int32_t>(host->RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT)),
                static_cast<std::int32_t>(
                    host->RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL))};
    }

    QWidget* Display() {
        return reinterpret_cast<QWidget*>(
            host->RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
    }

    // The display shown in its place in the skin's main window, on the screen.
    bool DisplayOnScreen() {
        QWidget* main = host->SkinMainWindow();
        QWidget* display = Display();
        return main != nullptr && display != nullptr && display->isVisible() &&
               display->window() == main && QTest::qWaitForWindowExposed(main) &&
               display->width() > 0;
    }

    // How often the host asked playback to draw its pictures again.
    std::size_t Redraws() const {
        const std::string line =
            spyjournal::RouteLine(OID_PLAYBACK_AGENT, OBJ_MSG_REFRESH_PLAYBACK);
        std::size_t count = 0;
        for (const std::string& journal : installation.Journal()) count += journal == line ? 1 : 0;
        return count;
    }

    hosttest::Installation installation;
    std::unique_ptr<HostController> host;
};

// Where the centre of pane `pane` (0 the top left, row by row) of an n x n
// layout lies in the display.
QPoint PaneCentre(const QWidget* display, int n, int pane) {
    const int column = pane % n, row = pane / n;
    return {display->width() * (2 * column + 1) / (2 * n),
            display->height() * (2 * row + 1) / (2 * n)};
}

// The X server's own pointer input, as the operator's mouse gives it.
void ClickOnScreen(const QWidget* display, QPoint point, int clicks) {
    const QPoint global = display->mapToGlobal(point);
    int status = -1;
    testsupport::RunProgram(
        {"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(global.x()),
         std::to_string(global.y()), "click", "--repeat", std::to_string(clicks), "1"},
        30, &status);
    ASSERT_EQ(status, 0) << "xdotool failed";
}

// One layout on one screen: a pane alone and back, by clicks and by a
// double click. `redraws`: each change of the view asks a paused playback
// to draw again (the playback screen), or nothing is asked (live).
void ExpectPaneClicks(Recorder& recorder, std::int32_t layoutButton, std::int32_t layout, int n,
                      bool redraws) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    std::size_t asked = recorder.Redraws();
    const auto expectRedrawn = [&](std::size_t times) {
        if (redraws) {
            EXPECT_TRUE(
                hosttest::WaitFor([&] { return recorder.Redraws() >= asked + times; }, kWait))
                << "asked " << recorder.Redraws() - asked << " times, not " << times;
        } else {
            hosttest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_EQ(recorder.Redraws(), asked);
        }
        asked = recorder.Redraws();
    };
    recorder.host->OnSkinCallback(SKIN_MSG_CLICK, layoutButton, 0);
    ASSERT_EQ(recorder.Shown(), View(layout, 0));
    expectRedrawn(1);
    ASSERT_TRUE(hosttest::WaitFor([&] { return recorder.DisplayOnScreen(); }, kWait));
    QWidget* display = recorder.Display();
    auto expect = [&](View wanted) {
        EXPECT_TRUE(hosttest::WaitFor([&] { return recorder.Shown() == wanted; }, kWait))
            << "shown: layout " << recorder.Shown().first << ", first channel "
            << recorder.Shown().second;
        expectRedrawn(1);
    };

    // The pane of channel 2 alone, then the layout with its old first channel.
    ClickOnScreen(display, PaneCentre(display, n, 2), 1);
    expect({LAYOUT_1X1, 2});
    ClickOnScreen(display, PaneCentre(display, 1, 0), 1);
    expect({layout, 0});

    // A double click is two presses: channel 1 alone and back again. The
    // click on channel 3 after it shows which view the double click left.
    ClickOnScreen(display, PaneCentre(display, n, 1), 2);
    expectRedrawn(2);
    ClickOnScreen(display, PaneCentre(display, n, 3), 1);
    expect({LAYOUT_1X1, 3});
    ClickOnScreen(display, PaneCentre(display, 1, 0), 1);
    expect({layout, 0});
}

}  // namespace

TEST(PaneClicks, ShowOneCameraAloneAndBringTheLayoutBackOnLiveAndPlayback) {
    Recorder recorder;
    ASSERT_TRUE(recorder.host->Started());
    for (const bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "playback screen" : "live screen");
        if (playback) {
            // A section chosen in the playlist.
            setenv(
                "MOVARA_SPY_ANSWER",
                spyjournal::AnswerText(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG, 1).c_str(),
                1);
            recorder.host->OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
            // Playback is paused from here on.
            setenv(
                "MOVARA_SPY_ANSWER",
                spyjournal::AnswerText(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE, PLAY_STATE_PAUSED)
                    .c_str(),
                1);
        }
        ExpectPaneClicks(recorder, BN_BUTTON1, LAYOUT_2X2, 2, playback);
        ExpectPaneClicks(recorder, BN_BUTTON2, LAYOUT_3X3, 3, playback);
    }
    unsetenv("MOVARA_SPY_ANSWER");
}

int main(int argc, char** argv) {
    // The X server that DISPLAY names.
    QApplication application(argc, argv);
    // A box (a module this build lacks) waits for nobody: its text goes to
    // standard error.
    BoxDismisser boxes(true, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
