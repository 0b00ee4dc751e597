// The watchdog's once-a-second check against a state file whose lock this
// test holds and drops in place of a host.
#include "watchdog_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host/watchdog_record.h"
#include "platform/liveness_lock.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Drives WatchdogMonitor by calling Tick by hand, so no test waits for real seconds. A
// LivenessLock held by the test plays the living host, and releasing it plays the host's death.
// The monitor sees both only through the state file in a temporary folder, and its starts land in
// m_starts instead of launching a program.
class Monitor : public ::testing::Test {
protected:
    fs::path StateFile() const { return m_folder / kWatchdogStateFile; }
    // The caller owns the lock, so the host stays alive after this returns. A failed ASSERT leaves
    // only this helper, not the calling test.
    void Hold(platform::LivenessLock& lock, std::uint8_t network, std::uint8_t recording) {
        ASSERT_TRUE(lock.Acquire(StateFile(), sizeof(WatchdogRecord)));
        WatchdogRecord record{};
        record.networkOn = network;
        record.recordingOn = recording;
        ASSERT_TRUE(lock.Write(&record, 0, sizeof record));
    }
    // Must stay declared before m_folder, whose initializer reads its path.
    testsupport::TempFolder m_temp{"monitor-"};
    const fs::path m_folder = m_temp.Path();
    std::vector<std::vector<std::string>> m_starts;
    WatchdogMonitor::StartHostFn Starter() {
        // Captures the fixture, so a monitor must not outlive it.
        return [this](const std::vector<std::string>& arguments) {
            m_starts.push_back(arguments);
            return true;
        };
    }
};

}  // namespace

TEST_F(Monitor, ADeadHostIsStartedWithItsLastFlagsAndAwaitedAgain) {
    WatchdogMonitor monitor(StateFile(), Starter());
    monitor.Tick();  // no host yet: nothing happens
    EXPECT_EQ(monitor.CurrentState(), WatchdogMonitor::WaitingForHost);

    platform::LivenessLock host;
    Hold(host, 1, 0);
    monitor.Tick();
    EXPECT_EQ(monitor.CurrentState(), WatchdogMonitor::Watching);
    WatchdogRecord record{};
    record.networkOn = 1;
    record.recordingOn = 7;  // any non-zero byte counts as on
    host.Write(&record, 0, sizeof record);
    monitor.Tick();
    EXPECT_TRUE(monitor.RecordingOn());

    host.Release();  // the host died; its last flags stay in the file
    // The first look after the death only changes the state; the start follows on the next tick.
    monitor.Tick();
    EXPECT_EQ(monitor.CurrentState(), WatchdogMonitor::Restarting);
    EXPECT_TRUE(m_starts.empty());
    monitor.Tick();
    // The bytes 1 and 7 arrive as "1" and "1": a flag is passed on as on or off, not as its raw
    // value.
    EXPECT_EQ(m_starts, (std::vector<std::vector<std::string>>{{"1", "1"}}));
    EXPECT_EQ(monitor.CurrentState(), WatchdogMonitor::WaitingForHost);
    monitor.Tick();  // the new host has not come up yet: no second start
    EXPECT_EQ(m_starts.size(), 1u);

    platform::LivenessLock next;
    Hold(next, 0, 0);
    monitor.Tick();
    EXPECT_EQ(monitor.CurrentState(), WatchdogMonitor::Watching);
    EXPECT_FALSE(monitor.NetworkOn());
}

TEST_F(Monitor, ASecondHolderIsRefusedWhileTheFirstLives) {
    platform::LivenessLock first, second;
    Hold(first, 0, 0);
    // Both locks live in one process, so exclusion has to work between lock objects too.
    EXPECT_FALSE(second.Acquire(StateFile(), sizeof(WatchdogRecord)));
    EXPECT_EQ(fs::status(StateFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    first.Release();
    EXPECT_TRUE(second.Acquire(StateFile(), sizeof(WatchdogRecord)));
}

TEST_F(Monitor, AStateFileThatIsALinkIsNotFollowed) {
    const fs::path target = m_folder / "elsewhere";
    // The target exists, so a refusal comes from the link and not from a dangling path.
    testsupport::WriteBytes(target, "keep");
    fs::create_symlink(target, StateFile());
    platform::LivenessLock lock;
    EXPECT_FALSE(lock.Acquire(StateFile(), sizeof(WatchdogRecord)));
    WatchdogRecord record{};
    EXPECT_EQ(platform::ProbeLiveness(StateFile(), &record, sizeof record),
              platform::LivenessState::Missing);
}
