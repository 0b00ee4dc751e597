// Unpacking archives nobody vouches for: hostile entries are refused before
// anything is written, and nothing ever lands outside the target folder.
#include "safe_zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// `kind` selects the fixture's archive and also names the file, which the caller relies on when it
// lists what the folder should hold. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
fs::path Hostile(const testsupport::TempFolder& temp, const std::string& kind) {
    const fs::path zip = temp / (kind + ".zip");
    int rc = -1;
    testsupport::RunProgram({"/usr/bin/python3", ARCHIVE_FIXTURES, "hostile", kind, zip}, 60, &rc);
    EXPECT_EQ(rc, 0) << kind;
    return zip;
}

// An archive written by Python's zipfile: `writes` are statements on `z`.
void PythonZip(const fs::path& zip, const std::string& writes) {
    int rc = -1;
    // With "-c" the first argument after the script is sys.argv[1], here the archive's path.
    // `writes` must end in a newline, as z.close() is appended right behind it.
    const std::string out = testsupport::RunProgram(
        {"/usr/bin/python3", "-c",
         "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n" + writes +
             "z.close()\n",
         zip.string()},
        60, &rc);
    ASSERT_EQ(rc, 0) << out;
}

// Lists folders as well as files, relative to `root`. The iterator does not follow links to
// folders by default, so a link shows up as one entry.
std::set<std::string> Everything(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        found.insert(fs::relative(entry.path(), root).string());
    return found;
}

// Holds the target folder open for ExtractTo(), which takes a descriptor and not a path, and
// closes it when the scope ends.
struct Folder {
    int fd;
    explicit Folder(const fs::path& path) : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
    ~Folder() { close(fd); }
};

TEST(SafeZip, RefusesEveryHostileArchiveAndWritesNothingOutsideItsFolder) {
    // The bomb and the checksum pass the header check and fail while read.
    const struct {
        const char* kind;
        bool refusedAtOpen;
    } cases[] = {{"dotdot", true}, {"nested-dotdot", true}, {"absolute", true}, {"backslash", true},
                 {"drive", true},  {"nul", true},           {"symlink", true},  {"device", true},
                 {"bomb", true},   {"crc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        testsupport::TempFolder temp("browser-zip-");
        const fs::path zip = Hostile(temp, c.kind);
        // The target sits two levels down so that an entry with one or two ".." steps would still
        // land inside the temporary folder, where Everything() can see it.
        fs::create_directories(temp / "deep/target");
        std::string error;
        auto archive = browser::SafeZip::Open(zip, browser::ZipLimits{}, &error);
        EXPECT_EQ(archive == nullptr, c.refusedAtOpen) << error;
        // Of the kinds above only "crc" is expected to get this far: its headers are in order, and
        // the damage shows once the data is read and compared with the checksum.
        if (archive) {
            Folder folder(temp / "deep/target");
            EXPECT_FALSE(archive->ExtractTo(folder.fd, {}, &error));
            EXPECT_NE(error.find("checksum"), std::string::npos) << error;
        } else {
            EXPECT_FALSE(error.empty());
        }
        // The two folders made above and the archive itself; any further name outside the target
        // is an escape.
        std::set<std::string> expected{"deep", "deep/target", c.kind + std::string(".zip")};
        std::set<std::string> found = Everything(temp.Path());
        // Only what the target holds may differ: the entries read before
        // the broken one.
        std::erase_if(found, [](const std::string& p) { return p.rfind("deep/target/", 0) == 0; });
        EXPECT_EQ(found, expected);
        // An absolute path would leave the temporary folder altogether, so the listing above could
        // not show it.
        EXPECT_FALSE(fs::exists("/tmp/abs"));
    }
}

TEST(SafeZip, ExtractsPlainEntriesPrivatelyAndOnlyThoseAsked) {
    testsupport::TempFolder temp("browser-zip-");
    const fs::path zip = temp / "good.zip";
    PythonZip(zip,
              "z.writestr('skins/Purple/DVR/UIInfo.txt','ui '*1000)\n"
              "z.writestr('HubRelay.so','hub')\n"
              "z.writestr('Extra.so','not asked for')\n");
    fs::create_directory(temp / "out");
    std::string error;
    auto archive = browser::SafeZip::Open(zip, browser::ZipLimits{}, &error);
    ASSERT_TRUE(archive) << error;
    // The cap is compared with the unpacked size: 3 bytes are within 16, while the skin file's 3 *
    // 1000 = 3000 bytes exceed 100.
    EXPECT_EQ(archive->Read("HubRelay.so", 16, &error), "hub");
    EXPECT_FALSE(archive->Read("skins/Purple/DVR/UIInfo.txt", 100, &error));  // over the cap
    Folder folder(temp / "out");
    // The filter sees the entry's name as stored and returns true for those to unpack.
    ASSERT_TRUE(archive->ExtractTo(
        folder.fd, [](const std::string& name) { return name != "Extra.so"; }, &error))
        << error;
    // The full 3000 bytes show that the failed read above, stopped by its cap, did not affect the
    // later extraction.
    EXPECT_EQ(testsupport::ReadBytes(temp / "out/skins/Purple/DVR/UIInfo.txt").size(), 3000u);
    EXPECT_FALSE(fs::exists(temp / "out/Extra.so"));
    struct stat info {};
    ASSERT_EQ(stat((temp / "out/HubRelay.so").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((temp / "out/skins/Purple").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Unpacking twice into the same folder never writes over a file.
    EXPECT_FALSE(archive->ExtractTo(folder.fd, {}, &error));
}

// Covers a link in the middle of an entry's path and one in its last place, because folders and
// files are opened in different ways.
TEST(SafeZip, DoesNotWriteThroughALinkAlreadyInTheFolder) {
    testsupport::TempFolder temp("browser-zip-");
    const fs::path zip = temp / "skins.zip";
    PythonZip(zip,
              "z.writestr('skins/x.txt','x')\n"
              "z.writestr('lib.so','y')\n");
    for (const char* link : {"skins", "lib.so"}) {
        SCOPED_TRACE(link);
        fs::remove_all(temp / "out");
        // Removing "out" deletes the link but not what it points to, so the other folder needs its
        // own cleaning between the rounds.
        fs::remove_all(temp / "elsewhere");
        fs::create_directories(temp / "out");
        fs::create_directories(temp / "elsewhere");
        // For lib.so the link points to a file that does not exist yet. Simply creating the file
        // would follow the link and make it in "elsewhere", which the check for an empty folder
        // would catch.
        fs::create_symlink(
            std::string(link) == "skins" ? temp / "elsewhere" : temp / "elsewhere/lib.so",
            temp / "out" / link);
        std::string error;
        auto archive = browser::SafeZip::Open(zip, browser::ZipLimits{}, &error);
        ASSERT_TRUE(archive) << error;
        Folder folder(temp / "out");
        EXPECT_FALSE(archive->ExtractTo(folder.fd, {}, &error));
        EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
    }
}

TEST(SafeZip, CapsCountAndSizesFromTheHeaders) {
    testsupport::TempFolder temp("browser-zip-");
    const fs::path zip = temp / "many.zip";
    // Five entries of 4000 bytes make 20000 in total. Runs of one letter compress to very little,
    // so these limits can only be reached by counting unpacked sizes.
    PythonZip(zip, "[z.writestr('f%d' % i, 'z'*4000) for i in range(5)]\n");
    // The first row meets each limit exactly and passes. The others lower one limit by one each:
    // the count, the size of an entry and the total.
    const struct {
        browser::ZipLimits limits;
        bool accepted;
    } cases[] = {{{5, 4000, 20000}, true},
                 {{4, 4000, 20000}, false},
                 {{5, 3999, 20000}, false},
                 {{5, 4000, 19999}, false}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(browser::SafeZip::Open(zip, c.limits, &error) != nullptr, c.accepted) << error;
    }
}

// The flag and the trailing slash have to agree: "Language/" is good only as a folder, "Language"
// fails as one, and "a/" fails as a file. Backslashes and drive letters are refused although Linux
// would take them as ordinary characters.
TEST(SafeZip, PlainRelativePaths) {
    const struct {
        const char* path;
        bool directory;
        bool plain;
    } cases[] = {
        {"HubRelay.so", false, true},  {"skins/Purple/DVR/a.bmp", false, true},
        {"Language/", true, true},     {"", false, false},
        {"/etc/passwd", false, false}, {"a/../b", false, false},
        {"..", false, false},          {"./a", false, false},
        {"a//b", false, false},        {"a\\b", false, false},
        {"C:/a", false, false},        {"a/", false, false},
        {"a\nb", false, false},        {"Language", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::IsPlainRelativePath(c.path, c.directory), c.plain) << c.path;
}

}  // namespace
