#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using platform::FileRead;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Everything that is not a plain readable file is refused at once, with a
// reason that says what stands there, and nothing is opened that could block.
TEST(ReadSmallFile, RefusesWhatIsNotAPlainFileWithoutWaiting) {
    testsupport::TempFolder folder{"readfile-"};
    const fs::path target = folder / "target.txt";
    WriteBytes(target, std::string("[Base]\n"));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(folder / "gone", p); },
         "symbolic link"},
        {"link loop", [&](const fs::path& p) { fs::create_symlink(p, p); }, "symbolic link"},
        {"link to a good file", [&](const fs::path& p) { fs::create_symlink(target, p); },
         "symbolic link"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
        {"larger than the cap",
         [](const fs::path& p) {
             WriteBytes(p, std::string());
             fs::resize_file(p, platform::kMaxSettingsFileBytes + 1);
         },
         "more than 16777216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / (std::string(c.name) + ".txt");
        c.make(path);
        const auto start = std::chrono::steady_clock::now();
        const FileRead read = platform::ReadSmallFile(path);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(read.Refused());
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
        EXPECT_TRUE(read.bytes.empty());
    }
    EXPECT_EQ(platform::ReadSmallFile(folder / "nothing").state, FileRead::State::kMissing);
    EXPECT_TRUE(platform::ReadSmallFile(folder / "target.txt" / "below").Refused());
}

TEST(ReadSmallFile, ReadsAPlainFileWholeUpToTheCap) {
    testsupport::TempFolder folder{"readfile-"};
    const fs::path path = folder / "alarm.txt";
    std::string bytes(200 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    WriteBytes(path, bytes);
    const FileRead read = platform::ReadSmallFile(path);
    ASSERT_TRUE(read.Read()) << read.reason;
    EXPECT_EQ(read.bytes, bytes);
    EXPECT_TRUE(platform::ReadSmallFile(path, bytes.size()).Read());
    EXPECT_TRUE(platform::ReadSmallFile(path, bytes.size() - 1).Refused());
    WriteBytes(path, std::string());
    EXPECT_TRUE(platform::ReadSmallFile(path).Read());
}

TEST(ReplaceFileAtomically, WritesPrivateFilesWhateverTheUmaskAndOldMode) {
    testsupport::TempFolder folder{"replace-"};
    const fs::path file = folder / "Config.txt";
    const mode_t before = ::umask(0);
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, std::string_view("a\0b\n", 4)));
    EXPECT_EQ(ReadBytes(file), std::string("a\0b\n", 4));
    EXPECT_EQ(ModeOf(file), 0600u);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "second"));
    ::umask(before);
    EXPECT_EQ(ReadBytes(file), "second");
    EXPECT_EQ(ModeOf(file), 0600u);

    EXPECT_FALSE(platform::ReplaceFileAtomically(folder / "missing/x.txt", "x"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileAtomically, ReplacesALinkInsteadOfWritingThroughIt) {
    testsupport::TempFolder folder{"replace-"};
    const fs::path elsewhere = folder / "elsewhere.txt";
    WriteBytes(elsewhere, std::string("keep me"));
    const fs::path file = folder / "Schedule.txt";
    fs::create_symlink(elsewhere, file);
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "new"));
    EXPECT_EQ(ReadBytes(elsewhere), "keep me");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadBytes(file), "new");
}

TEST(ReplaceFileAtomically, KeepsTheOldFileAsBadWhenAsked) {
    testsupport::TempFolder folder{"replace-"};
    const fs::path file = folder / "alarm.txt";
    WriteBytes(file, std::string("damaged\0\0", 9));
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "fresh", 0600, true));
    EXPECT_EQ(ReadBytes(file), "fresh");
    EXPECT_EQ(ReadBytes(platform::BadFilePath(file)), std::string("damaged\0\0", 9));
    EXPECT_EQ(platform::BadFilePath(file), folder / "alarm.txt.bad");
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"alarm.txt", "alarm.txt.bad"}));

    // A dangling link is kept aside as it stands.
    const fs::path linked = folder / "Config.txt";
    fs::create_symlink(folder / "gone", linked);
    ASSERT_TRUE(platform::ReplaceFileAtomically(linked, "x", 0600, true));
    EXPECT_TRUE(fs::is_symlink(platform::BadFilePath(linked)));
    EXPECT_EQ(fs::read_symlink(platform::BadFilePath(linked)), folder / "gone");
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"Config.txt", "Config.txt.bad",
                                                              "alarm.txt", "alarm.txt.bad"}));

    // Nothing to keep aside: no ".bad" appears.
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder / "new.txt", "x", 0600, true));
    EXPECT_EQ(Names(folder.Path()),
              (std::vector<std::string>{"Config.txt", "Config.txt.bad", "alarm.txt",
                                        "alarm.txt.bad", "new.txt"}));
}

TEST(EnsurePrivateFolder, CreatesOrTightensTheFolder) {
    testsupport::TempFolder folder{"private-"};
    const mode_t before = ::umask(0);
    ASSERT_TRUE(platform::EnsurePrivateFolder(folder / "LOG" / "deep"));
    EXPECT_EQ(ModeOf(folder / "LOG" / "deep"), 0700u);
    fs::create_directory(folder / "open");
    ASSERT_EQ(::chmod((folder / "open").c_str(), 0755), 0);
    ASSERT_TRUE(platform::EnsurePrivateFolder(folder / "open"));
    ::umask(before);
    EXPECT_EQ(ModeOf(folder / "open"), 0700u);
    WriteBytes(folder / "file", std::string("x"));
    EXPECT_FALSE(platform::EnsurePrivateFolder(folder / "file"));
}

// A writer killed at any moment of a replace leaves the file whole: the
// version it last reported done or the one it was writing, never a
// mixture, never an empty or missing file.
TEST(ReplaceFileAtomically, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    testsupport::TempFolder folder{"replace-"};
    const fs::path file = folder / "Config.txt";
    // Version n: its number on the first line, then 512 KiB of one letter.
    const auto version = [](int n) {
        return std::to_string(n) + "\n" + std::string(512 * 1024, static_cast<char>('a' + n % 26));
    };
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, version(0)));
    int last = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            for (int n = last + 1;; ++n) {
                if (!platform::ReplaceFileAtomically(file, version(n))) ::_exit(1);
                if (::write(report[1], &n, sizeof n) != sizeof n) ::_exit(1);
            }
        }
        ::close(report[1]);
        // Killed once it has finished one to three replaces, in the midst of
        // the next.
        const int goal = last + 1 + round % 3;
        int done = last;
        int reported = 0;
        while (done < goal && ::read(report[0], &reported, sizeof reported) == sizeof reported)
            done = reported;
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        while (::read(report[0], &reported, sizeof reported) == sizeof reported) done = reported;
        ::close(report[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself";

        const std::string bytes = ReadBytes(file);
        const int found = std::atoi(bytes.c_str());
        EXPECT_TRUE(found == done || found == done + 1) << found << " after " << done;
        ASSERT_EQ(bytes, version(found));
        EXPECT_EQ(ModeOf(file), 0600u);
        last = found;
    }
}

// Keeping the old file as ".bad" never leaves the path without a file: when
// the step that puts the new file in place fails, or the writer dies right
// before it, the path still holds the old file whole, and ".bad" holds it too.
TEST(ReplaceFileAtomically, KeepingTheOldAsBadNeverLeavesThePathEmpty) {
    testsupport::TempFolder folder{"replace-"};
    const fs::path file = folder / "Config.txt";
    const std::string old = "[Base]\nVSource = 3\n";
    WriteBytes(file, old);
    WriteBytes(platform::BadFilePath(file), std::string("older bad"));

    const std::vector<std::string> fileAndBad = {"Config.txt", "Config.txt.bad"};

    // Twice: the second time ".bad" already is a name of the file at the path.
    for (int i = 0; i < 2; ++i) {
        platform::SetReplaceStepHookForTests([] { return false; });
        EXPECT_FALSE(platform::ReplaceFileAtomically(file, "new", 0600, true));
        platform::SetReplaceStepHookForTests(nullptr);
        EXPECT_EQ(ReadBytes(file), old);
        EXPECT_EQ(ReadBytes(platform::BadFilePath(file)), old);
        // No temporary file is left behind: the file and its ".bad".
        EXPECT_EQ(Names(folder.Path()), fileAndBad) << i;
    }
    // The next replace after such a failure keeps the old file as ".bad"
    // and leaves no second name of it behind.
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "fresh", 0600, true));
    EXPECT_EQ(ReadBytes(file), "fresh");
    EXPECT_EQ(ReadBytes(platform::BadFilePath(file)), old);
    EXPECT_EQ(Names(folder.Path()), fileAndBad);
    WriteBytes(file, old);
    platform::SetReplaceStepHookForTests([] { return false; });
    EXPECT_FALSE(platform::ReplaceFileAtomically(file, "new", 0600, true));
    platform::SetReplaceStepHookForTests(nullptr);
    EXPECT_EQ(Names(folder.Path()), fileAndBad);

    // Killed between the two steps.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    static int s_reportFd = -1;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        s_reportFd = report[1];
        platform::SetReplaceStepHookForTests([] {
            const char ready = 1;
            if (::write(s_reportFd, &ready, 1) != 1) ::_exit(1);
            for (;;) ::pause();
            return true;
        });
        platform::ReplaceFileAtomically(file, "newer", 0600, true);
        ::_exit(1);
    }
    ::close(report[1]);
    char ready = 0;
    const bool reached = ::read(report[0], &ready, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(report[0]);
    ASSERT_TRUE(reached) << "the writer failed before the last step";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadBytes(file), old);
    EXPECT_EQ(ReadBytes(platform::BadFilePath(file)), old);
    // The killed writer's new file stays behind, and only that.
    std::vector<std::string> names = Names(folder.Path());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with(".Config.txt.") && !names[0].starts_with(".Config.txt.bad"))
        << names[0];
    const std::string killedWritersFile = names[0];

    // And the next replace goes through.
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "fresh", 0600, true));
    EXPECT_EQ(ReadBytes(file), "fresh");
    EXPECT_EQ(ReadBytes(platform::BadFilePath(file)), old);
    EXPECT_EQ(ModeOf(file), 0600u);
    names = fileAndBad;
    names.insert(names.begin(), killedWritersFile);
    EXPECT_EQ(Names(folder.Path()), names);
}
