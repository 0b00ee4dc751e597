#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/process_spawn.h"

namespace fs = std::filesystem;

TEST(Paths, ExecutableFolderIsWhereTheProgramLies) {
    EXPECT_EQ(platform::ExecutableFolder(), fs::canonical(TEST_BINARY_DIR));
    // The program's own code is found in the same folder.
    EXPECT_EQ(platform::LibraryFolder(reinterpret_cast<const void*>(&platform::ExecutableFolder)),
              fs::canonical(TEST_BINARY_DIR));
}

TEST(Paths, LibraryFindsItsOwnFolderWhateverTheWorkingFolder) {
    const fs::path before = fs::current_path();
    fs::current_path("/");
    std::string error;
    auto library = platform::DynamicLibrary::Open(PROBE_LIBRARY, &error);
    ASSERT_TRUE(library) << error;
    auto probe = library->Function<int (*)(char*, int)>("PlatformProbe");
    ASSERT_NE(probe, nullptr);
    char folder[4096];
    ASSERT_GT(probe(folder, sizeof folder), 0);
    EXPECT_EQ(fs::path(folder), fs::canonical(PROBE_LIBRARY).parent_path());
    fs::current_path(before);
}

TEST(DynamicLibrary, RefusesRelativePathsAndReportsFailures) {
    std::string error;
    EXPECT_FALSE(platform::DynamicLibrary::Open("platform_probe.so", &error));
    EXPECT_NE(error.find("not an absolute path"), std::string::npos);
    EXPECT_FALSE(platform::DynamicLibrary::Open("/nonexistent/folder/x.so", &error));
    EXPECT_FALSE(error.empty());
    auto library = platform::DynamicLibrary::Open(PROBE_LIBRARY, &error);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->Symbol("NoSuchSymbol"), nullptr);
}

// A stop signal sent the moment a program is started ends it at once, unless
// it was started with the stop signals blocked: then the signal waits for the
// program to take it (sleep never does, so it runs to its end).
TEST(ProcessSpawn, AProgramStartedWithStopSignalsBlockedOutlivesAnEarlyStop) {
    for (const bool block : {false, true}) {
        platform::SpawnOptions options;
        options.blockStopSignals = block;
        const pid_t pid = platform::SpawnProgram("/bin/sleep", {"0.3"}, options);
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (block) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        }
    }
}
