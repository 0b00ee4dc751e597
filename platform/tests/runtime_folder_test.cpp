// The run-time folder: where it lies for each environment, and that only a
// private folder of this user is taken.
#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

TEST(RuntimeFolder, LiesInTheUsersFoldersAndNeverInASharedOne) {
    struct Case {
        const char* runtime;
        const char* cache;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/run/user/1000", "/home/u/.cache", "/home/u", "/run/user/1000/Movara"},
        {nullptr, "/home/u/.cache", "/home/u", "/home/u/.cache/Movara-run"},
        {nullptr, nullptr, "/home/u", "/home/u/.cache/Movara-run"},
        {"", "", "/root", "/root/.cache/Movara-run"},
        {"relative", "also/relative", "/home/u", "/home/u/.cache/Movara-run"},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "relative", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::RuntimeFolderFor(c.runtime, c.cache, c.home), fs::path(c.expected))
            << (c.runtime ? c.runtime : "(unset)") << " " << (c.cache ? c.cache : "(unset)");
}

TEST(RuntimeFolder, WithoutXdgRuntimeDirAPrivateFolderIsMadeAndChecked) {
    testsupport::TempFolder temp{"runtime-"};
    const fs::path cache = temp.Path() / "cache";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const fs::path folder = cache / "Movara-run";

    // Made with its missing parent, both 0700 and this user's.
    EXPECT_EQ(platform::UserRuntimeFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(cache), 0700u);
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, getuid());

    // A folder of that name that others may enter is refused, not repaired.
    for (const mode_t mode : {0755u, 0701u, 0770u, 0777u}) {
        ASSERT_EQ(chmod(folder.c_str(), mode), 0);
        EXPECT_EQ(platform::UserRuntimeFolder(), fs::path()) << std::oct << mode;
        EXPECT_EQ(ModeOf(folder), mode);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(platform::UserRuntimeFolder(), folder);

    // A link in its place is refused, even to a private folder.
    fs::remove(folder);
    fs::create_directory(temp.Path() / "elsewhere");
    chmod((temp.Path() / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(temp.Path() / "elsewhere", folder);
    EXPECT_EQ(platform::UserRuntimeFolder(), fs::path());
    fs::remove(folder);

    // A folder another user made first is refused (only root can set this up).
    if (getuid() == 0) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(platform::UserRuntimeFolder(), fs::path());
    }
    unsetenv("XDG_CACHE_HOME");
}
