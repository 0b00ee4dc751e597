#include "platform/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using testsupport::WriteBytes;

namespace {

std::string ReadAllFrom(int fd) {
    std::string bytes;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, std::size_t(got));
    return bytes;
}

}  // namespace

// A root folder with a file, a subfolder and links in and out, beside a
// secret that must never be reached from the root.
TEST(OpenBeneath, OpensOnlyWhatLiesBelowTheFolder) {
    testsupport::TempFolder folder{"beneath-"};
    const fs::path root = folder / "root";
    fs::create_directories(root / "sub");
    WriteBytes(folder / "secret.txt", std::string("secret"));
    WriteBytes(root / "index.html", std::string("index"));
    WriteBytes(root / "sub" / "page.html", std::string("page"));
    fs::create_symlink(folder / "secret.txt", root / "out.txt");
    fs::create_symlink("../secret.txt", root / "relative-out.txt");
    fs::create_symlink(root / "index.html", root / "in.html");
    fs::create_symlink(folder.Path(), root / "up");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    struct Case {
        std::string path;
        const char* content;  // null: refused
        int error;
    };
    const Case cases[] = {
        {"index.html", "index", 0},        {"sub/page.html", "page", 0},
        {"sub/../index.html", "index", 0},  // climbs, but never out
        {"../secret.txt", nullptr, EXDEV}, {"sub/../../secret.txt", nullptr, EXDEV},
        {"/etc/passwd", nullptr, EXDEV},   {(folder / "secret.txt").string(), nullptr, EXDEV},
        {"out.txt", nullptr, ELOOP},       {"relative-out.txt", nullptr, ELOOP},
        {"in.html", nullptr, ELOOP},  // no link at all, even one that stays inside
        {"up/secret.txt", nullptr, ELOOP}, {"missing.html", nullptr, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        const int fd = platform::OpenBeneath(root, c.path);
        if (c.content == nullptr) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            if (fd >= 0) ::close(fd);
            continue;
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(ReadAllFrom(fd), c.content);
        ::close(fd);
    }

    // A FIFO opens at once, whether or not a writer ever comes; the caller
    // sees what it is.
    const int fifo = platform::OpenBeneath(root, "pipe");
    ASSERT_GE(fifo, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fifo, &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ::close(fifo);

    // Below a folder already open, and below a folder that is not there.
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
    const int fd = platform::OpenBeneath(rootFd, "sub/page.html");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAllFrom(fd), "page");
    ::close(fd);
    EXPECT_EQ(platform::OpenBeneath(rootFd, "../secret.txt"), -1);
    ::close(rootFd);
    EXPECT_EQ(platform::OpenBeneath(folder / "gone", "index.html"), -1);
    EXPECT_EQ(errno, ENOENT);
}
