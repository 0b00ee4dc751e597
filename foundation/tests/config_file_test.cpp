/*
 * Writes exact bytes to disk, reads them through TextFile or ConfigFile, and compares the lines,
 * values and messages that come back. The usual path is OpenFile to load the text, SetString to
 * change it in memory, Save to write it out, then ReadBytes or a second ConfigFile to check what
 * reached the disk. A failed OpenFile does not end an object's use: the path is kept, so SetString
 * and Save can still create the file. Tests that need the disk each make their own TempFolder, so
 * none depends on what another left behind.
 */
#include "foundation/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

}  // namespace

TEST(ConfigFile, ReadsLinesAsTheFormatSays) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* section;
        const char* key;
        const char* expected;  // "<default>" when not found
    };
    // The rows pin down rules that are easy to break. CR, LF or a pair of them in either order
    // ends a line, and blank lines do no harm. Spaces are dropped from the whole key but only from
    // the front of the value, so " k e y  =   val ue  " gives key "key" and value "val ue  ". A
    // tab is not a space here, so "\tkey" is a different key. Only the first section of a given
    // name is searched, which is why b in the second [s] is not found.
    const std::vector<Case> cases = {
        {"CR LF line ends", "[s]\r\nkey = v\r\n", "s", "key", "v"},
        {"CR-only line ends", "[s]\rkey=v\rk2 = w", "s", "k2", "w"},
        {"no final line end", "[s]\nkey = last", "s", "key", "last"},
        {"LF CR line ends", "[s]\n\rkey=v\n\rk2=w\n\r", "s", "k2", "w"},
        {"CR CR line ends", "[s]\r\rkey=v\r\r", "s", "key", "v"},
        {"blank lines between", "[s]\n\n\n\nkey=v\n\n", "s", "key", "v"},
        {"blanks in and around the key", "[s]\n k e y  =   val ue  \n", "s", "key", "val ue  "},
        {"tabs stay in the key", "[s]\n\tkey = v\n", "s", "key", "<default>"},
        {"comment never matches", "[s]\n;key = hidden\n", "s", "key", "<default>"},
        {"comment before the key", "[s]\n;key = hidden\nkey = shown\n", "s", "key", "shown"},
        {"line beginning with =", "[s]\n= v\n", "s", "", "<default>"},
        {"open bracket is no header", "[abc\nkey = v\n", "abc", "key", "<default>"},
        {"lines before the first header", "key = 1\n[s]\nother = 2\n", "s", "key", "<default>"},
        {"first of two sections", "[s]\na = 1\n[s]\na = 2\nb = 3\n", "s", "a", "1"},
        {"second section never searched", "[s]\na = 1\n[s]\na = 2\nb = 3\n", "s", "b", "<default>"},
        {"first of two keys", "[s]\na = 1\nb = 2\na = 3\n", "s", "a", "1"},
        {"key case", "[s]\nKey = v\n", "s", "key", "<default>"},
        {"section case", "[S]\nkey = v\n", "s", "key", "<default>"},
        {"empty value is found", "[s]\nkey =\n", "s", "key", ""},
        {"equals inside the value", "[s]\nurl = rtsp://h/a?b=c\n", "s", "url", "rtsp://h/a?b=c"},
        {"section ends at the next header", "[a]\n[b]\nkey = v\n", "a", "key", "<default>"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        // Each case overwrites the same path but gets a new ConfigFile, so no line or search
        // position carries over from the case before.
        const fs::path path = folder / "case.txt";
        WriteBytes(path, c.bytes);
        ConfigFile file;
        ASSERT_TRUE(file.OpenFile(path.c_str(), true, false)) << c.name;
        // The default is a text that no case stores, so a key found with an empty value ("") can
        // be told from a key that was not found.
        EXPECT_STREQ(file.GetString(c.section, c.key, "<default>"), c.expected) << c.name;
    }
}

// The file holds a twice, on either side of b. A search that went on from the last hit would
// answer "3" for a after reading b; the expected "1" shows that every lookup starts again at the
// top of the section.
TEST(ConfigFile, KeySearchIgnoresTheOrderOfEarlierReads) {
    TempFolder folder;
    WriteBytes(folder / "f.txt", "[s]\na = 1\nb = 2\na = 3\nc = 4\n");
    ConfigFile file;
    ASSERT_TRUE(file.OpenFile((folder / "f.txt").c_str(), true, false));
    EXPECT_STREQ(file.GetString("s", "b", ""), "2");
    EXPECT_STREQ(file.GetString("s", "a", ""), "1");
    EXPECT_STREQ(file.GetString("s", "c", ""), "4");
    EXPECT_STREQ(file.GetString("s", "a", ""), "1");
    // A miss on an unknown section must not disturb the next lookup, so a is read once more after
    // it.
    EXPECT_STREQ(file.GetString("missing", "a", "d"), "d");
    EXPECT_STREQ(file.GetString("s", "a", ""), "1");
}

TEST(TextFile, LongLinesAreSplitAt2047Bytes) {
    TempFolder folder;
    WriteBytes(folder / "long.txt", std::string(3000, 'x') + "\n" + std::string(5000, 'y'));
    TextFile file;
    ASSERT_TRUE(file.Open((folder / "long.txt").c_str(), true, false));
    file.LoadLines();
    // 3000 bytes split into 2047 + 953, and 5000 into 2047 + 2047 + 906, which makes five lines.
    // No byte is lost at a split; the rest simply becomes the next line.
    ASSERT_EQ(file.GetLineCount(), 5);
    EXPECT_EQ(file.Lines()[0], std::string(2047, 'x'));
    EXPECT_EQ(file.Lines()[1], std::string(953, 'x'));
    EXPECT_EQ(file.Lines()[2], std::string(2047, 'y'));
    EXPECT_EQ(file.Lines()[3], std::string(2047, 'y'));
    EXPECT_EQ(file.Lines()[4], std::string(906, 'y'));

    // A line of exactly 2047 bytes followed by its line end stays one line.
    WriteBytes(folder / "exact.txt", std::string(2047, 'z') + "\r\nnext\r\n");
    TextFile exact;
    ASSERT_TRUE(exact.Open((folder / "exact.txt").c_str(), true, false));
    exact.LoadLines();
    // The CR LF comes right after the 2047th byte. If that leftover line end counted as a line of
    // its own, the count would be 3.
    ASSERT_EQ(exact.GetLineCount(), 2);
    EXPECT_STREQ(exact.NextLine(), std::string(2047, 'z').c_str());
    EXPECT_STREQ(exact.NextLine(), "next");
    // Past the last line NextLine answers an empty string, not null, so a caller cannot tell the
    // end from an empty line by this value alone.
    EXPECT_STREQ(exact.NextLine(), "");
}

TEST(ConfigFile, SetStringPlacesKeysAndSurvivesSaveAndReopen) {
    TempFolder folder;
    const fs::path path = folder / "Config.txt";
    WriteBytes(path, "; settings\n[first]\na = 1\n[second]\nb = 2\n");
    {
        ConfigFile file;
        ASSERT_TRUE(file.OpenFile(path.c_str(), true, false));
        // A new key goes after the last line of its section, so "new = n" lands below "a" and
        // pushes [second] from line index 3 to 4. Positions found before this call are no longer
        // right after it.
        EXPECT_TRUE(file.SetString("first", "new", "n"));    // into the first section
        EXPECT_TRUE(file.SetString("first", "a", "one"));    // replaced in place
        EXPECT_TRUE(file.SetString("third", "c", "3"));      // a new section at the end
        // By now [third] follows [second], so b2 has to be inserted between the two and not at the
        // end of the file.
        EXPECT_TRUE(file.SetString("second", "b2", "two"));  // after the moved section
        EXPECT_STREQ(file.GetString("first", "new", ""), "n");
        EXPECT_STREQ(file.GetString("third", "c", ""), "3");
        ASSERT_TRUE(file.Save(true));
        file.Close();
    }
    // The whole file is compared, not just the values, so the leading note, the order of the
    // sections and the "key = value" spacing are all held fixed.
    EXPECT_EQ(ReadBytes(path),
              "; settings\n[first]\na = one\nnew = n\n[second]\nb = 2\nb2 = two\n[third]\nc = 3\n");

    ConfigFile reopened;
    ASSERT_TRUE(reopened.OpenFile(path.c_str(), true, false));
    EXPECT_STREQ(reopened.GetString("first", "a", ""), "one");
    EXPECT_STREQ(reopened.GetString("first", "new", ""), "n");
    EXPECT_STREQ(reopened.GetString("second", "b", ""), "2");
    EXPECT_STREQ(reopened.GetString("second", "b2", ""), "two");
    EXPECT_STREQ(reopened.GetString("third", "c", ""), "3");
}

// Save takes no path, so it depends on OpenFile having kept the one it was given even though it
// returned false. Until SetString is called the object acts as an empty file and lookups give
// their default.
TEST(ConfigFile, SaveAfterAFailedOpenCreatesThePrivateFile) {
    TempFolder folder;
    const fs::path path = folder / "missing.txt";
    ConfigFile file;
    EXPECT_FALSE(file.OpenFile(path.c_str(), true, false));
    EXPECT_STREQ(file.GetString("s", "k", "dflt"), "dflt");
    EXPECT_TRUE(file.SetString("s", "k", "v"));
    ASSERT_TRUE(file.Save(true));
    EXPECT_EQ(ReadBytes(path), "[s]\nk = v\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions, which must be
    // read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ConfigFile, AtomicSaveMakesTheFilePrivateAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const fs::path path = folder / "Config.txt";
    WriteBytes(path, "[s]\nk = old\n");
    // The wider mode is set by hand so that the 0600 found below can only come from Save.
    chmod(path.c_str(), 0644);
    ConfigFile file;
    ASSERT_TRUE(file.OpenFile(path.c_str(), true, false));
    file.SetString("s", "k", "new");
    ASSERT_TRUE(file.Save(true));
    file.Close();

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    // The listing must hold exactly one name, so a temporary file left in the same folder would
    // fail the comparison.
    EXPECT_EQ(names, std::vector<std::string>{"Config.txt"});
    EXPECT_EQ(ReadBytes(path), "[s]\nk = new\n");

    // A folder that does not exist: the save fails and says so.
    ConfigFile elsewhere;
    // This open fails and its result is ignored on purpose. SetString works in memory, so the
    // missing folder shows only when Save tries to write there.
    elsewhere.OpenFile((folder / "no" / "such" / "Config.txt").c_str(), true, false);
    elsewhere.SetString("s", "k", "v");
    EXPECT_FALSE(elsewhere.Save(true));
}

// A file that is there but cannot be taken as text is not read, says why,
// and is only replaced by a save that keeps it beside the new one.
TEST(ConfigFile, RefusesDamagedOrUnreadableFilesAndKeepsThemOnRequest) {
    TempFolder folder;
    const fs::path damaged = folder / "Schedule.txt";
    // The length is passed because the text holds NUL bytes, at which a plain C string would end.
    // "[Schedule]\n" is 11 bytes and "Total = 1\n" is 10, so the first NUL is at offset 21 and the
    // three of them bring the total to 24.
    WriteBytes(damaged, std::string("[Schedule]\nTotal = 1\n\0\0\0", 24));
    const fs::path linked = folder / "Config.txt";
    // The target does not exist, yet the expected reason is the link and not a missing file. The
    // path itself must therefore be examined without following it.
    fs::create_symlink(folder / "gone", linked);
    const fs::path fifo = folder / "DiskInfo.txt";
    // Opening a FIFO to read normally waits for a writer, and there is none here. The kind of file
    // has to be found out without such a wait, or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {{damaged, "NUL byte at offset 21"},
                 {linked, "symbolic link"},
                 {fifo, "FIFO"},
                 {folder.Path(), "folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ConfigFile file;
        EXPECT_FALSE(file.OpenFile(c.path.c_str(), true, false));
        EXPECT_NE(file.Refusal().find(c.reason), std::string::npos) << file.Refusal();
        EXPECT_EQ(file.GetLineCount(), 0);
    }
    ConfigFile missing;
    EXPECT_FALSE(missing.OpenFile((folder / "none.txt").c_str(), true, false));
    // A missing file also makes OpenFile return false, but with an empty Refusal. That is how a
    // caller tells "nothing there yet" from "there, but not taken".
    EXPECT_EQ(missing.Refusal(), "");

    ConfigFile file;
    file.OpenFile(damaged.c_str(), true, false);
    file.SetString("Schedule", "Total", "0");
    // With the second argument true, the refused file is kept under its name plus ".bad". The new
    // file holds only what SetString added, since none of the damaged text was loaded.
    ASSERT_TRUE(file.Save(true, true));
    EXPECT_EQ(ReadBytes(damaged), "[Schedule]\nTotal = 0\n");
    EXPECT_EQ(ReadBytes(folder / "Schedule.txt.bad"),
              std::string("[Schedule]\nTotal = 1\n\0\0\0", 24));
}

// A last line without its line end is a line when it is a whole one, as an
// editor leaves it; what is left of a line cut in the middle is left out and
// named, and everything before it is read.
TEST(ConfigFile, ASettingsFileWithoutAFinalLineEndIsReadAndACutLineLeftOut) {
    TempFolder folder;
    const fs::path path = folder / "DiskInfo.txt";
    // These are three complete lines, so the tail is the fourth. A line count of 4 means the tail
    // was kept and 3 means it was left out.
    const char* const head = "[Base]\nTotal = 1\n[Path0]\n";
    // A last line counts as whole if it has an equals sign, starts a comment or closes its
    // bracket. "Path =" therefore passes with an empty value, while "Pa" and "[Pat" do not.
    const struct {
        const char* tail;
        const char* path;    // Path0/Path as read
        const char* damage;  // "" when read whole
        std::int32_t lines;
    } cases[] = {
        {"Path = /srv/rec", "/srv/rec", "", 4},
        {"Path = /srv/rec\r\n", "/srv/rec", "", 4},
        {"Path =", "", "", 4},
        {"; a note", "none", "", 4},
        {"[Path1]", "none", "", 4},
        {"Pa", "none", "its last line \"Pa\" in [Path0] is cut off and left out", 3},
        {"[Pat", "none", "its last line \"[Pat\" in [Path0] is cut off and left out", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        WriteBytes(path, std::string(head) + c.tail);
        ConfigFile file;
        ASSERT_TRUE(file.OpenOwnFile(path.c_str()));
        // A cut last line is reported through Damage, not Refusal: the open succeeds and the
        // earlier lines stay usable.
        EXPECT_EQ(file.Refusal(), "");
        EXPECT_EQ(file.Damage(), c.damage);
        EXPECT_EQ(file.GetLineCount(), c.lines);
        EXPECT_STREQ(file.GetString("Base", "Total", ""), "1");
        EXPECT_STREQ(file.GetString("Path0", "Path", "none"), c.path);
        // A plain read takes every line as it stands.
        ConfigFile plain;
        ASSERT_TRUE(plain.OpenFile(path.c_str(), true, false));
        EXPECT_EQ(plain.Damage(), "");
        EXPECT_EQ(plain.GetLineCount(), 4);
    }
    // A long cut line is named by its start only.
    WriteBytes(path, std::string(head) + std::string(100, 'x'));
    ConfigFile file;
    ASSERT_TRUE(file.OpenOwnFile(path.c_str()));
    // Of the 100 bytes the message quotes the first 40 and then "...", so its length stays bounded
    // however long the cut line is.
    EXPECT_EQ(file.Damage(), "its last line \"" + std::string(40, 'x') +
                                 "...\" in [Path0] is cut off and left out");
}

TEST(ConfigFile, ValuesCannotInjectLinesAndBadNamesAreRefused) {
    TempFolder folder;
    const fs::path path = folder / "Config.txt";
    ConfigFile file;
    file.OpenFile(path.c_str(), true, false);
    // Each CR and each LF in a value becomes one space, so the CR LF after "Cam" leaves two spaces
    // and the later LF leaves one. The text stays on the Name line and cannot start a section or a
    // key.
    EXPECT_TRUE(file.SetString("VSource1", "Name", "Cam\r\n[VSource1]\nIndex = 7"));
    // Each of these keys would be read back as something else: an equals sign ends the key early,
    // spaces are dropped, ";" starts a comment, "[" starts a header, and a line end splits the
    // line. SetString answers false and stores nothing.
    for (const char* key : {"", "a=b", "a b", ";x", "[x", "a\nb", "a\rb"})
        EXPECT_FALSE(file.SetString("VSource1", key, "v")) << key;
    EXPECT_FALSE(file.SetString("a\nb", "k", "v"));
    ASSERT_TRUE(file.Save(true));

    EXPECT_EQ(ReadBytes(path), "[VSource1]\nName = Cam  [VSource1] Index = 7\n");
    ConfigFile reopened;
    reopened.OpenFile(path.c_str(), true, false);
    // "Index = 7" is now part of the value of Name, so a reader must not find it as a key.
    EXPECT_STREQ(reopened.GetString("VSource1", "Index", "none"), "none");
}

TEST(ConfigFile, OverlongKeyLineIsCutToOneLine) {
    TempFolder folder;
    const fs::path path = folder / "Config.txt";
    ConfigFile file;
    file.OpenFile(path.c_str(), true, false);
    file.SetString("s", "k", std::string(3000, 'v').c_str());
    // "k = " takes 4 of the 2047 bytes a line may hold, which leaves 2043 for the value. The cut
    // is made in SetString, so the value in memory already equals the one read back after a save.
    EXPECT_EQ(file.GetString("s", "k", ""), std::string(2047 - 4, 'v'));
    ASSERT_TRUE(file.Save(true));
    ConfigFile reopened;
    reopened.OpenFile(path.c_str(), true, false);
    // The header and one key line. Had the full 3000 bytes been written, the reader would have
    // split the line and counted a third.
    EXPECT_EQ(reopened.GetLineCount(), 2);
    EXPECT_EQ(reopened.GetString("s", "k", ""), std::string(2047 - 4, 'v'));
}

// Python's configparser, an independent reader, sees the same values in a
// file that ConfigFile wrote.
TEST(ConfigFile, PythonConfigparserReadsTheSavedFileToTheSameValues) {
    TempFolder folder;
    const fs::path path = folder / "Config.txt";
    struct Setting {
        const char *section, *key, *value;
    };
    // The values hold characters that readers often treat specially: equals signs, a semicolon, a
    // percent sign, nothing at all, and text outside ASCII. Settings of one section stand
    // together, so the order here is also the order in the saved file.
    const std::vector<Setting> settings = {
        {"System", "Language", "0"},
        {"System", "RecordPath", "/srv/rec one"},
        {"VSource1", "Url", "rtsp://10.0.0.9:554/live?ch=1&x=2"},
        {"VSource1", "Name", "Front door"},
        {"Mail", "Subject", "50% done; alarm"},
        {"Mail", "Empty", ""},
        {"Unicode", "Name", "攝影機 1"},
    };
    {
        ConfigFile file;
        file.OpenFile(path.c_str(), true, false);
        for (const Setting& s : settings) ASSERT_TRUE(file.SetString(s.section, s.key, s.value));
        ASSERT_TRUE(file.Save(true));
    }
    const std::string output =
        testsupport::RunProgram({"/usr/bin/python3", CONFIGPARSER_CHECK, path.string()}, 60);

    // The program is expected to print one line per setting, with section, key and value separated
    // by tabs, in the order of the table above.
    std::string expected;
    for (const Setting& s : settings)
        expected += std::string(s.section) + "\t" + s.key + "\t" + s.value + "\n";
    EXPECT_EQ(output, expected);
}

TEST(TextFile, MemoryModeReadsChunksAsLines) {
    TextFile file;
    file.SetChunkSize(512);
    file.AddChunk("[User0]");
    file.AddChunk("Name = admin");
    file.AddChunk(std::string(600, 'x').c_str());  // cut to the chunk size
    // With memory mode on, LoadLines takes its lines from the chunks added so far, one line per
    // chunk, and no file is opened.
    file.SetMemoryMode(true);
    file.LoadLines();
    ASSERT_EQ(file.GetLineCount(), 3);
    EXPECT_EQ(file.Lines()[0], "[User0]");
    EXPECT_EQ(file.Lines()[1], "Name = admin");
    EXPECT_EQ(file.Lines()[2], std::string(512, 'x'));

    // One byte more than is read, and zeroed, so the four bytes from ReadAt end in a NUL for the
    // string comparison. Offset 8 is the 7 bytes of "[User0]" plus the line end counted after each
    // chunk.
    char bytes[5] = {};
    EXPECT_EQ(file.ReadAt(bytes, 4, 8), 4);  // "Name" after "[User0]\n"
    EXPECT_STREQ(bytes, "Name");
}
