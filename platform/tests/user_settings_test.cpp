/*
 * Checks the per-user settings store against real files in temporary folders, comparing whole file
 * contents where the layout matters. The cases cover creation with private modes, hand-written
 * input, refused keys and values, a FIFO in place of the file, and the default path taken from the
 * environment. The last case changes process-wide variables, so it relies on scope guards to put
 * them back for whatever runs next.
 */
#include "platform/user_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps carriage returns, so comparisons are byte for byte. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
// becomes 0600.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(UserSettings, WritesCreateThePrivateFolderAndFileAndKeepOtherKeys) {
    testsupport::TempFolder folder{"usertest-"};
    const fs::path file = folder / "Movara/Movara.conf";
    platform::UserSettings settings(file);
    EXPECT_FALSE(settings.Read("Language/ID"));

    ASSERT_TRUE(settings.WriteInt("Language/ID", 1028));
    EXPECT_EQ(ModeOf(folder / "Movara"), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    ASSERT_TRUE(settings.Write("Other/Key", "some value"));
    ASSERT_TRUE(settings.WriteInt("Language/ID", 2052));

    EXPECT_EQ(ReadFile(file), "Language/ID = 2052\nOther/Key = some value\n");
    // A fresh object reads what the file holds.
    platform::UserSettings again(file);
    EXPECT_EQ(again.ReadInt("Language/ID"), 2052);
    EXPECT_EQ(again.Read("Other/Key"), "some value");
    EXPECT_FALSE(again.Read("Language"));

    // A FIFO in the file's place is neither waited on nor written over.
    const fs::path fifo = folder / "fifo.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::UserSettings piped(fifo);
    EXPECT_FALSE(piped.ReadInt("Language/ID"));
    EXPECT_FALSE(piped.WriteInt("Language/ID", 1033));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(UserSettings, ReadsHandWrittenLinesAndRefusesWhatWouldBreakTheFile) {
    testsupport::TempFolder folder{"usertest-"};
    const fs::path file = folder / "Movara.conf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(file) << "# comment\n  Language/ID\t=  1033  \r\nBad/Number = 12x\nEmpty =\n";
    platform::UserSettings settings(file);
    EXPECT_EQ(settings.ReadInt("Language/ID"), 1033);
    EXPECT_FALSE(settings.ReadInt("Bad/Number"));
    EXPECT_EQ(settings.Read("Empty"), "");
    EXPECT_FALSE(settings.ReadInt("Empty"));

    EXPECT_FALSE(settings.Write("Language/ID", "1\nInjected = 1"));
    EXPECT_FALSE(settings.Write("A=B", "1"));
    EXPECT_FALSE(settings.Write(" Padded", "1"));
    EXPECT_FALSE(settings.Write("", "1"));
    // The explicit length keeps the NUL inside the value; built from the bare literal, the view
    // would end after the first letter.
    EXPECT_FALSE(settings.Write("Nul", std::string_view("a\0b", 3)));
    EXPECT_FALSE(settings.Read("Injected"));

    // Changing one key leaves the comment and the other lines in place.
    ASSERT_TRUE(settings.WriteInt("Language/ID", 2052));
    // The changed line is written in plain form, without its old indent, tab and carriage return.
    EXPECT_EQ(ReadFile(file), "# comment\nLanguage/ID = 2052\nBad/Number = 12x\nEmpty =\n");
}

// Puts an environment variable back as it was when the test ends.
class SavedVariable {
public:
    // The value is copied because a later setenv may invalidate getenv's pointer. The name is kept
    // as a pointer, so it must outlive the object, as a literal does.
    explicit SavedVariable(const char* name) : m_name(name) {
        const char* value = std::getenv(name);
        if (value != nullptr) m_value = value;
        m_wasSet = value != nullptr;
    }
    ~SavedVariable() {
        if (m_wasSet)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_value;
    // Tells an unset variable from one set to an empty string, which m_value alone cannot.
    bool m_wasSet = false;
};

TEST(UserSettings, DefaultFileFollowsXdgConfigHomeThenHome) {
    const SavedVariable xdgConfigHome("XDG_CONFIG_HOME");
    const SavedVariable home("HOME");
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    setenv("HOME", "/home/viewer", 1);
    EXPECT_EQ(platform::UserSettings::DefaultFile(), fs::path("/srv/cfg/Movara/Movara.conf"));
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(platform::UserSettings::DefaultFile(),
              fs::path("/home/viewer/.config/Movara/Movara.conf"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::UserSettings::DefaultFile(),
              fs::path("/home/viewer/.config/Movara/Movara.conf"));
    unsetenv("HOME");
    EXPECT_TRUE(platform::UserSettings::DefaultFile().empty());
    EXPECT_FALSE(platform::UserSettings(platform::UserSettings::DefaultFile()).WriteInt("A", 1));
}
