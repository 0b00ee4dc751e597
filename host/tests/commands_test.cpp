// The table of the skin's commands that the host and the remote viewer
// share, as the host sees it.
#include "host/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host/host_controller.h"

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

}  // namespace
