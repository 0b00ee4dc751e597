// Restart and power-off asked of a stand-in login manager (python-dbusmock's
// logind template) on a private bus that stands in for the system bus.
#include "platform/power_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <chrono>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace {

bool LoginManagerOnBus() {
    QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
    return bus != nullptr && bus->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
}

// The calls the stand-in logged, without their time stamps.
std::vector<std::string> LoggedCalls(const std::filesystem::path& log) {
    std::vector<std::string> calls;
    for (const std::string& line : testsupport::ReadLines(log)) {
        const std::size_t blank = line.find(' ');
        calls.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return calls;
}

TEST(LoginManagerPower, AsksOnceForEachWithoutInteractionAndSaysWhenNobodyAnswers) {
    testsupport::TempFolder folder{"power-"};
    testsupport::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork",
                                   "--print-address=1",
                                   "--address=unix:path=" + (folder / "bus").string()});
    const std::string address = bus.ReadLine(10000);
    ASSERT_FALSE(address.empty());
    // Before the first use of the system bus in this process.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    const auto power = platform::CreateLoginManagerPower();

    std::string error;
    EXPECT_FALSE(power->Reboot(&error));
    EXPECT_NE(error.find("ServiceUnknown"), std::string::npos) << error;

    const auto log = folder / "logind.log";
    testsupport::ChildProcess logind(
        {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind", "-l", log.string()});
    ASSERT_TRUE(testsupport::WaitFor(LoginManagerOnBus, std::chrono::seconds(30)));

    EXPECT_TRUE(power->Reboot(&error)) << error;
    EXPECT_TRUE(power->PowerOff(&error)) << error;
    ASSERT_TRUE(testsupport::WaitFor([&] { return LoggedCalls(log).size() >= 2; },
                                     std::chrono::seconds(10)));
    EXPECT_EQ(LoggedCalls(log), (std::vector<std::string>{"Reboot False", "PowerOff False"}));
}

}  // namespace
