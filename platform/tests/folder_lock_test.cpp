/*
 * Checks that a folder has one holder at a time, across processes and within one, and that it
 * becomes free when the holder releases it or ends in whatever way. Forked children play the other
 * process: one helper only tries the lock and reports the result, the other keeps it for a while.
 * The children leave through _exit, so they never run the parent's test cleanup.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/process_spawn.h"
#include "test_support/temp_folder.h"

namespace {

using platform::FolderLock;
using Result = FolderLock::Result;
using namespace std::chrono_literals;

// What another process gets when it asks for the folder.
Result OtherProcessAcquires(const std::filesystem::path& folder) {
    const pid_t child = fork();
    if (child == 0) {
        FolderLock lock;
        // The result travels as the exit code, so the values of Result must fit into 0 to 255.
        _exit(static_cast<int>(lock.Acquire(folder)));
    }
    int status = 0;
    // A failed fork or a child ended by a signal counts as Unavailable, which the tests expecting
    // Taken or HeldByOther then notice.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return Result::Unavailable;
    return static_cast<Result>(WEXITSTATUS(status));
}

TEST(FolderLock, OneHolderAtATimeUntilItLetsGo) {
    testsupport::TempFolder folder("folder-lock-");
    FolderLock first;
    ASSERT_EQ(first.Acquire(folder.Path()), Result::Taken);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(OtherProcessAcquires(folder.Path()), Result::HeldByOther);
    // A second holder in the same process is refused as well.
    FolderLock second;
    EXPECT_EQ(second.Acquire(folder.Path()), Result::HeldByOther);
    EXPECT_FALSE(second.Held());

    first.Release();
    EXPECT_FALSE(first.Held());
    // The child's hold ends with the child, which has been waited for, so the second lock can take
    // the folder right after.
    EXPECT_EQ(OtherProcessAcquires(folder.Path()), Result::Taken);
    EXPECT_EQ(second.Acquire(folder.Path()), Result::Taken);
}

// Another process takes the folder and keeps it for holdFor (or until
// killed); it is returned once it holds the folder. It is forked before this
// process holds the folder itself, so that it shares no lock with it.
pid_t HoldInOtherProcess(const std::filesystem::path& folder, std::chrono::milliseconds holdFor) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        FolderLock lock;
        const char taken = lock.Acquire(folder) == Result::Taken ? 1 : 0;
        // Sent only after the attempt, so the parent's read returns when the outcome is known. A
        // zero byte reports that the folder was not taken.
        [[maybe_unused]] ssize_t written = write(ready[1], &taken, 1);
        if (taken) std::this_thread::sleep_for(holdFor);
        // Skips the destructor of the lock, so the hold ends with the process and not through
        // Release.
        _exit(0);
    }
    // With its own write end closed, the parent's read sees the end of the pipe if the child dies
    // before writing; otherwise it would wait forever.
    close(ready[1]);
    char taken = 0;
    const bool told = child > 0 && read(ready[0], &taken, 1) == 1;
    close(ready[0]);
    return told && taken ? child : -1;
}

TEST(FolderLock, AWaitingAcquireTakesTheFolderOnceItsHolderEnds) {
    testsupport::TempFolder folder("folder-lock-");
    FolderLock lock;
    // Sixty seconds is far longer than the wait below, so the keeper is still holding when that
    // wait runs out.
    const pid_t keeper = HoldInOtherProcess(folder.Path(), 60s);
    ASSERT_GT(keeper, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.Acquire(folder.Path(), 300ms), Result::HeldByOther);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    kill(keeper, SIGKILL);
    // Once this returns the keeper is gone, so the next Acquire needs no waiting time.
    waitpid(keeper, nullptr, 0);
    EXPECT_EQ(lock.Acquire(folder.Path()), Result::Taken);  // however it ended
    // Must come before the next fork: the new child has to take the folder itself.
    lock.Release();

    const pid_t ending = HoldInOtherProcess(folder.Path(), 200ms);
    ASSERT_GT(ending, 0);
    // The child holds for 200 ms and the wait allows 10 s, so success here comes from waiting and
    // not from a folder that was free at once.
    EXPECT_EQ(lock.Acquire(folder.Path(), 10s), Result::Taken);
    waitpid(ending, nullptr, 0);
}

TEST(FolderLock, ProgramsTheHolderStartsDoNotKeepTheFolder) {
    testsupport::TempFolder folder("folder-lock-");
    FolderLock lock;
    ASSERT_EQ(lock.Acquire(folder.Path()), Result::Taken);
    // The program is still running when the folder is asked for again. If the hold had passed on
    // to it, the other process would get HeldByOther despite the Release.
    const pid_t child = platform::SpawnProgram("/bin/sleep", {"30"});
    ASSERT_GT(child, 0);
    lock.Release();
    EXPECT_EQ(OtherProcessAcquires(folder.Path()), Result::Taken);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(FolderLock, WhatIsNotAFolderCannotBeHeld) {
    testsupport::TempFolder folder("folder-lock-");
    std::FILE* file = std::fopen((folder / "file").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // Neither a missing path nor a plain file may be mistaken for a folder held by someone else.
    for (const char* name : {"missing", "file"}) {
        FolderLock lock;
        EXPECT_EQ(lock.Acquire(folder / name), Result::Unavailable) << name;
        EXPECT_FALSE(lock.Held()) << name;
    }
}

}  // namespace
