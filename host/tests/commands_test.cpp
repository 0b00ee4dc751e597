// The table of the skin's commands that the host and the remote viewer
// share, as the host sees it, and what the layout buttons do.
#include "host/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host_controller.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "skin/control_ids.h"
#include "spy_journal.h"
#include "test_support/host_test_support.h"

namespace {

// A control with two rows would do only what its first row says.
TEST(CommandTable, EachControlHasOneRow) {
    std::map<std::int32_t, int> rows;
    for (const commands::CommandRow& row : commands::kCommandTable) ++rows[row.controlId];
    for (const auto& [control, count] : rows) EXPECT_EQ(count, 1) << "control " << control;
}

// Every command is on a control, and the host has every one of them: a row
// is there because the recorder's screens have that button.
TEST(CommandTable, TheHostBindsEveryCommandOfTheTable) {
    std::set<commands::Command> named;
    for (const commands::CommandRow& row : commands::kCommandTable) named.insert(row.command);
    for (int i = 0; i < commands::kCommandCount; ++i) {
        const auto command = static_cast<commands::Command>(i);
        EXPECT_TRUE(named.count(command) == 1) << "no control for command " << i;
        EXPECT_TRUE(HostController::BindsCommand(command)) << "command " << i;
    }
}

// A layout button pressed again pages on by its layout's step (1 for the
// single and big-pane layouts, 4 for 2 x 2, 9 for 3 x 3) and wraps to the
// first channel once the next page would start past the last source; 4 x 4
// never pages, not even from a later channel. Another layout starts at the
// first channel. The host sends
// the new first channel, then the layout; the display keeps the channel.
TEST(LayoutButtons, ThePressedButtonPagesByItsStepAndWraps) {
    hosttest::Installation installation;
    hosttest::WriteOwnPortConfig(installation);
    HostController host(hosttest::RecorderOptions(installation));
    host.StartUp();
    ASSERT_TRUE(host.Started());
    const struct {
        int sources;  // what the source manager answers for its count
        std::int32_t button;
        MsgArg first;  // the first channel shown after the press
        std::int32_t layout;
        MsgArg shownBefore = -1;  // the first channel set on the display before the press
    } presses[] = {
        // 1 x 1 through ten sources and round again.
        {10, BN_BUTTON0, 0, LAYOUT_1X1},
        {10, BN_BUTTON0, 1, LAYOUT_1X1},
        {10, BN_BUTTON0, 2, LAYOUT_1X1},
        {10, BN_BUTTON0, 3, LAYOUT_1X1},
        {10, BN_BUTTON0, 4, LAYOUT_1X1},
        {10, BN_BUTTON0, 5, LAYOUT_1X1},
        {10, BN_BUTTON0, 6, LAYOUT_1X1},
        {10, BN_BUTTON0, 7, LAYOUT_1X1},
        {10, BN_BUTTON0, 8, LAYOUT_1X1},
        {10, BN_BUTTON0, 9, LAYOUT_1X1},
        {10, BN_BUTTON0, 0, LAYOUT_1X1},
        // 2 x 2: 0, 4, 8 of ten, then 0; with four sources it stays on 0.
        {10, BN_BUTTON1, 0, LAYOUT_2X2},
        {10, BN_BUTTON1, 4, LAYOUT_2X2},
        {10, BN_BUTTON1, 8, LAYOUT_2X2},
        {10, BN_BUTTON1, 0, LAYOUT_2X2},
        {4, BN_BUTTON1, 0, LAYOUT_2X2},
        {5, BN_BUTTON1, 4, LAYOUT_2X2},
        {5, BN_BUTTON1, 0, LAYOUT_2X2},
        // 3 x 3: 0, 9 of ten, then 0.
        {10, BN_BUTTON2, 0, LAYOUT_3X3},
        {10, BN_BUTTON2, 9, LAYOUT_3X3},
        {10, BN_BUTTON2, 0, LAYOUT_3X3},
        // 4 x 4 never pages.
        {10, BN_BUTTON3, 0, LAYOUT_4X4},
        {10, BN_BUTTON3, 0, LAYOUT_4X4},
        {10, BN_BUTTON3, 5, LAYOUT_4X4, 5},
        {10, BN_BUTTON3, 5, LAYOUT_4X4},
        // The big-pane layouts page by one; another button starts at 0.
        {10, BN_BUTTON4, 0, LAYOUT_BIG_AND_5},
        {10, BN_BUTTON4, 1, LAYOUT_BIG_AND_5},
        {10, BN_BUTTON4, 2, LAYOUT_BIG_AND_5},
        {3, BN_BUTTON4, 0, LAYOUT_BIG_AND_5},
        {10, BN_BUTTON5, 0, LAYOUT_BIG_AND_12},
        {10, BN_BUTTON5, 1, LAYOUT_BIG_AND_12},
        {10, BN_BUTTON0, 0, LAYOUT_1X1},
        // No source at all: every press shows channel 0.
        {0, BN_BUTTON0, 0, LAYOUT_1X1},
        {0, BN_BUTTON4, 0, LAYOUT_BIG_AND_5},
        {0, BN_BUTTON4, 0, LAYOUT_BIG_AND_5},
    };
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        const auto& press = presses[i];
        setenv("MOVARA_SPY_ANSWER",
               spyjournal::AnswerText(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT, press.sources)
                   .c_str(),
               1);
        if (press.shownBefore >= 0)
            host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_FIRST_CHANNEL, press.shownBefore);
        const std::size_t before = installation.Journal().size();
        host.OnSkinCallback(SKIN_MSG_CLICK, press.button, 0);
        const std::vector<std::string> journal = installation.Journal();
        const std::vector<std::string> sent(journal.begin() + static_cast<std::ptrdiff_t>(before),
                                            journal.end());
        using spyjournal::RouteLine;
        EXPECT_EQ(sent, (std::vector<std::string>{
                            RouteLine(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL),
                            RouteLine(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT),
                            RouteLine(OID_DISPLAY_AGENT, OBJ_MSG_SET_FIRST_CHANNEL, press.first),
                            RouteLine(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, press.layout)}))
            << "press " << i;
        EXPECT_EQ(host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL), press.first)
            << "press " << i;
        EXPECT_EQ(host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT), press.layout)
            << "press " << i;
    }
    unsetenv("MOVARA_SPY_ANSWER");
    host.ExitProgram();
    host.TearDown();
}

}  // namespace
