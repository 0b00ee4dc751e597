// The watchdog with the real programs: the host killed with SIGKILL comes
// back with its saved flags, again and again; a second watchdog refuses to
// start; quit ends the watchdog; SIGTERM shuts the host down in order; run
// by the service manager, the watchdog starts the host itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "host/watchdog_record.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "platform/liveness_lock.h"
#include "platform/local_socket.h"
#include "platform/process_spawn.h"
#include "spy_journal.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"

using hosttest::Installation;
using spyjournal::EventLine;
using spyjournal::HubLine;
using spyjournal::RouteLine;
using namespace std::chrono_literals;

namespace {

// Start-up under the sanitizers takes a few seconds.
constexpr auto kStartTimeout = 60s;
// The watchdog looks once a second; a host is killed only after the watchdog
// has had a look at it.
constexpr auto kWatchdogPeriod = 1500ms;

WatchdogRecord ReadRecord(const Installation& installation, platform::LivenessState* state) {
    WatchdogRecord record{};
    *state = platform::ProbeLiveness(installation.RuntimeFolder() / kWatchdogStateFile, &record,
                                     sizeof record);
    return record;
}

::testing::AssertionResult HostHoldsFlags(const Installation& installation, int network,
                                          int recording) {
    platform::LivenessState state;
    const WatchdogRecord record = ReadRecord(installation, &state);
    if (state == platform::LivenessState::Held && record.networkOn == network &&
        record.recordingOn == recording)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "state file " << (state == platform::LivenessState::Held ? "held" : "not held")
           << ", network " << int{record.networkOn} << ", recording " << int{record.recordingOn};
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// The login's event: the host is up far enough that its watchdog has seen it.
std::string LoggedIn() {
    return EventLine(EVT_LOGIN);
}

// Recording and the network server came back before any login, the server
// started once.
void ExpectRestoredBeforeTheLogin(const std::vector<std::string>& journal) {
    const auto recordAt = std::find(journal.begin(), journal.end(), HubLine(HUB_MSG_SET_RECORD, 1));
    const auto loginAt = std::find(journal.begin(), journal.end(),
                                   RouteLine(OID_ACCOUNT_AGENT, OBJ_MSG_LOGIN_DIALOG));
    EXPECT_LT(recordAt - journal.begin(), loginAt - journal.begin());
    EXPECT_EQ(Count(journal, RouteLine(OID_NET_AGENT, OBJ_MSG_START_ALL)), 1);
}

}  // namespace

TEST(Watchdog, RestartsAKilledHostWithItsFlagsEveryTimeAndQuitsOnRequest) {
    Installation installation;
    hosttest::WriteOwnPortConfig(installation);
    const auto host = installation.Folder() / kHostProgram;
    const auto watchdog = installation.Folder() / kWatchdogProgram;
    // Started as after a restart with network and recording on.
    pid_t first = platform::SpawnProgram(host, {"1", "1"});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(hosttest::WaitFor([&] { return Count(installation.Journal(), LoggedIn()) == 1; },
                                  kStartTimeout));
    EXPECT_TRUE(HostHoldsFlags(installation, 1, 1));
    ASSERT_EQ(hosttest::ProcessesOf(watchdog).size(), 1u);
    std::this_thread::sleep_for(kWatchdogPeriod);
    auto journal = installation.Journal();
    ExpectRestoredBeforeTheLogin(journal);
    // A restored recording logs no start.
    EXPECT_EQ(Count(journal, EventLine(EVT_START_RECORD)), 0);

    // A second watchdog refuses to run.
    const pid_t second = platform::SpawnProgram(watchdog, {});
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

    pid_t current = first;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_EQ(kill(current, SIGKILL), 0);
        if (current == first) waitpid(first, nullptr, 0);
        pid_t restarted = 0;
        // A program that is still being loaded shows its file before its arguments.
        ASSERT_TRUE(hosttest::WaitFor(
            [&] {
                for (pid_t pid : hosttest::ProcessesOf(host))
                    if (pid != current && !hosttest::ArgumentsOf(pid).empty()) restarted = pid;
                return restarted != 0;
            },
            10s));
        EXPECT_EQ(hosttest::ArgumentsOf(restarted), (std::vector<std::string>{"1", "1"}));
        ASSERT_TRUE(hosttest::WaitFor(
            [&] { return Count(installation.Journal(), LoggedIn()) == round + 1; }, kStartTimeout));
        EXPECT_TRUE(HostHoldsFlags(installation, 1, 1));
        EXPECT_EQ(Count(installation.Journal(), HubLine(HUB_MSG_SET_RECORD, 1)), round + 1);
        std::this_thread::sleep_for(kWatchdogPeriod);
        current = restarted;
    }

    // The host's orderly stop (SIGTERM) quits the watchdog and ends in order.
    ASSERT_EQ(kill(current, SIGTERM), 0);
    ASSERT_TRUE(hosttest::WaitFor([&] { return hosttest::ProcessesOf(host).empty(); }, 30s));
    ASSERT_TRUE(hosttest::WaitFor([&] { return hosttest::ProcessesOf(watchdog).empty(); }, 10s));
    journal = installation.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), HubLine(HUB_MSG_EXIT));
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(hosttest::ProcessesOf(host).empty());  // nothing was restarted
}

TEST(Watchdog, QuitStopsAWatchdogThatWaitsForItsHost) {
    Installation installation;
    const auto watchdog = installation.Folder() / kWatchdogProgram;
    const pid_t pid = platform::SpawnProgram(watchdog, {});
    ASSERT_GT(pid, 0);
    const auto socket = installation.RuntimeFolder() / kWatchdogSocket;
    ASSERT_TRUE(hosttest::WaitFor([&] { return platform::SendLocalCommand(socket, "ping"); }, 10s));
    EXPECT_TRUE(platform::SendLocalCommand(socket, "quit"));
    int status = 0;
    ASSERT_TRUE(hosttest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(platform::SendLocalCommand(socket, "ping"));
}

// As the user's service manager runs it: the watchdog starts the host (an
// ordinary start, which comes back to the states the last stop by signal
// left), and the service's stop (SIGTERM to both at once) ends both in order
// with those states kept and nothing restarted.
TEST(Watchdog, StartedByTheServiceManagerItStartsTheHostAndBothStopInOrder) {
    Installation installation;
    hosttest::WriteOwnPortConfig(installation);
    const auto host = installation.Folder() / kHostProgram;
    const auto watchdog = installation.Folder() / kWatchdogProgram;
    const auto restoreFile = installation.Folder() / "Restore.txt";
    testsupport::WriteBytes(restoreFile, "1 1\n");

    const pid_t service = platform::SpawnProgram(watchdog, {"--start-host"});
    ASSERT_GT(service, 0);
    ASSERT_TRUE(hosttest::WaitFor([&] { return Count(installation.Journal(), LoggedIn()) == 1; },
                                  kStartTimeout));
    const auto hosts = hosttest::ProcessesOf(host);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_TRUE(hosttest::ArgumentsOf(hosts[0]).empty());
    EXPECT_EQ(hosttest::ProcessesOf(watchdog), std::vector<pid_t>{service});
    EXPECT_TRUE(HostHoldsFlags(installation, 1, 1));
    auto journal = installation.Journal();
    ExpectRestoredBeforeTheLogin(journal);

    ASSERT_EQ(kill(service, SIGTERM), 0);
    ASSERT_EQ(kill(hosts[0], SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(
        hosttest::WaitFor([&] { return waitpid(service, &status, WNOHANG) == service; }, 10s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(hosttest::WaitFor([&] { return hosttest::ProcessesOf(host).empty(); }, 30s));
    journal = installation.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), HubLine(HUB_MSG_EXIT));
    EXPECT_EQ(testsupport::ReadBytes(restoreFile), "1 1\n");
    std::this_thread::sleep_for(kWatchdogPeriod);
    EXPECT_TRUE(hosttest::ProcessesOf(host).empty());
}
