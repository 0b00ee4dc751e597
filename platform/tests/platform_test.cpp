#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dynlib.h"
#include "platform/paths.h"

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
