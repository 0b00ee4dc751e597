#include "test_support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace testsupport {
namespace {

// The fault this guards against: a test's peer starts a helper of its own
// (a shell starting sleep, an ffmpeg behind a camera) that keeps running,
// and holding the test's output, after the peer was killed.
TEST(ChildProcess, EndingAPeerEndsWhatItStarted) {
    TempFolder folder("support-");
    const auto pidFile = folder / "grandchild.pid";
    {
        PeerProcess peer(
            {"/bin/sh", "-c",
             "sleep 300 & echo $! > '" + pidFile.string() + "'; echo READY 4242; wait"});
        ASSERT_TRUE(peer.Running());
        EXPECT_EQ(peer.Port(), 4242);
    }
    const auto lines = ReadLines(pidFile);
    ASSERT_EQ(lines.size(), 1u);
    const pid_t grandchild = std::stoi(lines[0]);
    // The grandchild was killed with the group; once its parent is gone it is
    // reaped by init, after which kill() no longer finds it.
    EXPECT_TRUE(WaitFor([&] { return kill(grandchild, 0) != 0; }, std::chrono::seconds(10)));
}

TEST(ChildProcess, ReadsLinesAndExitStatusesAndGivesUpOnSilence) {
    ChildProcess child({"/bin/sh", "-c", "printf 'one\\ntwo\\nthree'; exit 3"});
    EXPECT_EQ(child.ReadLine(5000), "one");
    EXPECT_EQ(child.ReadLine(5000), "two");
    EXPECT_EQ(child.ReadLine(5000), "three");  // the last line has no end
    EXPECT_EQ(child.ReadLine(100), "");
    const int status = child.Wait(5000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    ChildProcess silent({"/bin/sleep", "30"});
    EXPECT_EQ(silent.ReadLine(50), "");
    EXPECT_EQ(silent.Wait(50), -1);
    silent.Signal(SIGTERM);
    const int ended = silent.Wait(5000);
    ASSERT_TRUE(WIFSIGNALED(ended));
    EXPECT_EQ(WTERMSIG(ended), SIGTERM);

    EXPECT_EQ(RunProgram({"/bin/echo", "a", "b c"}, 10), "a b c\n");
    int exitCode = 0;
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "echo out; exit 5"}, 10, &exitCode), "out\n");
    EXPECT_EQ(exitCode, 5);
    std::string errors = "stale";
    EXPECT_EQ(
        RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 10, &exitCode, &errors),
        "out\n");
    EXPECT_EQ(errors, "err\n");
    EXPECT_EQ(exitCode, 3);
    RunProgram({"/bin/sleep", "30"}, 0, &exitCode);
    EXPECT_EQ(exitCode, -1);
    PeerProcess neverReady({"/bin/sh", "-c", "echo hello"}, 2000);
    EXPECT_FALSE(neverReady.Running());
    EXPECT_GT(FreePort(), 0);
}

// A program whose messages a test reads afterwards (a recorder's start-up
// lines) writes both of its outputs, in order, into a file of its own.
TEST(ChildProcess, SendsBothOutputsToAFileWhenGivenOne) {
    TempFolder folder("support-");
    const auto log = folder / "child.log";
    WriteBytes(log, "left from before\n");
    ChildProcess child({"/bin/sh", "-c", "echo out; echo err >&2; echo more"}, log);
    ASSERT_TRUE(child.Started());
    const int status = child.Wait(5000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(ReadBytes(log), "out\nerr\nmore\n");
    EXPECT_EQ(child.ReadLine(50), "");
}

}  // namespace
}  // namespace testsupport
