/*
 * Drives the event log writer through its public calls and checks the bytes, names and modes of
 * the files it leaves on disk. Each test builds a writer on a temporary folder and gives it up to
 * three sources: a clock, a lookup that turns text ids into labels, and a lookup for the current
 * user. Messages then go in as an event, a text or a record, and the resulting day file under
 * WebViewer/LOG is read back whole and compared. The clock is shared with the test, so the date
 * can move while a writer is alive. Later tests cover links, blocked files, midnight, retention
 * and concurrent writers.
 */
#include "event_log/event_log_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempFolder;

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened reads as an empty string,
// so absence has to be checked separately with fs::exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// bytes can be read back as soon as this returns. It does not create missing folders.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Cuts at CR LF only, so a lone CR or LF stays inside its line where a test can find it.
// "a\r\nb\r\n" gives "a" and "b", and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    // After the loop, start is just past the last CR LF. Any rest means a line was cut short; it
    // is reported as a failure but not returned as a line.
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// Lists one level only, and includes folders and links as well as files. A missing folder makes
// directory_iterator throw.
std::set<std::string> FileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A clock the test sets; shared with the writer's sources.
struct TestClock {
    // Held by pointer so that assigning to *now after a writer is built changes the time that
    // writer reads next.
    std::shared_ptr<EventLogTime> now =
        std::make_shared<EventLogTime>(EventLogTime{2024, 3, 5, 14, 7, 9});
    std::function<EventLogTime()> Function() const {
        // Captures a copy of the pointer, not of the time, which also keeps the time alive for as
        // long as a writer holds the function.
        return [now = now] { return *now; };
    }
};

// Zeroes the record first, so fields not set here are 0. A text longer than Text is cut to fit
// with its terminator. The text must not be null; passing it through "%s" keeps percent signs in
// it literal.
EventLogRecord MakeRecord(std::int32_t value, const char* text) {
    EventLogRecord record{};
    record.Value = value;
    std::snprintf(record.Text, sizeof record.Text, "%s", text);
    return record;
}

// What the default TestClock time produces at the start of a line: 22 characters, counting the two
// spaces after the semicolon.
constexpr const char kTimeField[] = "2024/03/05 14:07:09;  ";
constexpr const char kDayFile[] = "2024_03_05.txt";

enum class Message { Event, Text, Record };

struct LineCase {
    Message message;
    std::int32_t kind;
    std::int32_t channel;  // LogEvent's channel, the record's Value
    const char* text;      // LogEventText's text, the record's Text
    const char* expected;  // the line after the time field; "" when nothing is written
};

// Makes the one call a case describes and returns the writer's answer. An event ignores the case's
// text and a text message ignores its channel, so those columns are only placeholders there.
bool Send(EventLogWriter& writer, const LineCase& c) {
    switch (c.message) {
        case Message::Event:
            return writer.LogEvent(c.kind, c.channel);
        case Message::Text:
            return writer.LogEventText(c.kind, c.text);
        case Message::Record: {
            const EventLogRecord record = MakeRecord(c.channel, c.text);
            return writer.LogEventRecord(c.kind, &record);
        }
    }
    // Reached only by a value outside the three enumerators, since each case above returns.
    return false;
}

const char* Name(Message message) {
    switch (message) {
        case Message::Event:
            return "LogEvent";
        case Message::Text:
            return "LogEventText";
        case Message::Record:
            return "LogEventRecord";
    }
    return "?";
}

}  // namespace

TEST(EventLogWriter, WritesTheLineOfEachMessageAndKind) {
    // The same kind can be accepted by one message and refused by another: 7 is refused as an
    // event but written as a text or a record, and 27 is written only as a text. The channel is
    // padded to at least two digits and never cut, so 1 gives "01" and 123 gives "123".
    const std::vector<LineCase> cases = {
        // Hub message 3263: the channel field is the channel given.
        {Message::Event, 5, 1, nullptr, "01;  EVENT;      Video Loss;\r\n"},
        {Message::Event, 6, 12, nullptr, "12;  EVENT;      Video Restore;\r\n"},
        {Message::Event, 12, 0, nullptr, "00;  SYSTEM;     Login(operator);\r\n"},
        {Message::Event, 13, 0, nullptr, "00;  SYSTEM;     Logout(operator);\r\n"},
        {Message::Event, 14, 3, nullptr, "03;  OPERATION;  Start Record;\r\n"},
        {Message::Event, 15, 3, nullptr, "03;  OPERATION;  Stop Record;\r\n"},
        {Message::Event, 16, 0, nullptr, "00;  OPERATION;  Netword On;\r\n"},
        {Message::Event, 17, 0, nullptr, "00;  OPERATION;  Netword Off;\r\n"},
        {Message::Event, 18, 0, nullptr, "00;  OPERATION;  Enter Setup;\r\n"},
        {Message::Event, 16, 123, nullptr, "123;  OPERATION;  Netword On;\r\n"},
        {Message::Event, 7, 1, nullptr, ""},
        {Message::Event, 19, 0, nullptr, ""},
        {Message::Event, 24, 0, nullptr, ""},
        {Message::Event, 8, 1, nullptr, ""},
        {Message::Event, 4, 1, nullptr, ""},
        {Message::Event, 27, 1, nullptr, ""},
        {Message::Event, -5, 1, nullptr, ""},
        // Hub message 3264: the channel field is always "00", the text the detail.
        {Message::Text, 7, 0, "Door 2", "00;  ALARM;      Alarm(Door 2);\r\n"},
        {Message::Text, 19, 0, "admin", "00;  NETWORK;    Remote Login(admin);\r\n"},
        {Message::Text, 20, 0, "ID:bob IP:10.0.0.2",
         "00;  NETWORK;    Remote Login Failed(ID:bob IP:10.0.0.2);\r\n"},
        {Message::Text, 21, 0, "admin", "00;  NETWORK;    Login Setup(admin);\r\n"},
        {Message::Text, 22, 0, "admin", "00;  NETWORK;    Login Setup Failed(admin);\r\n"},
        {Message::Text, 23, 0, "admin", "00;  NETWORK;    Remote Logout(admin);\r\n"},
        {Message::Text, 24, 0, "Reboot", "00;  SYSTEM;     Schedule(Reboot);\r\n"},
        {Message::Text, 19, 0, "", "00;  NETWORK;    Remote Login();\r\n"},
        {Message::Text, 19, 0, nullptr, "00;  NETWORK;    Remote Login((null));\r\n"},
        {Message::Text, 27, 0, "Error: [SN_]Can`nt load (null)",
         "00;  SYSTEM;     Error(Error: [SN_]Can`nt load (null));\r\n"},
        {Message::Text, 25, 0, "sent", ""},
        {Message::Text, 26, 0, "sent", ""},
        {Message::Text, 5, 0, "x", ""},
        {Message::Text, 12, 0, "x", ""},
        {Message::Text, 14, 0, "x", ""},
        // Hub message 3265: Value is the channel field up to kind 18, "00" from 19.
        {Message::Record, 24, 0, "Reboot", "00;  SYSTEM;     Schedule(Reboot);\r\n"},
        {Message::Record, 25, 0, "upload done", "00;  SYSTEM;     Ftp(upload done);\r\n"},
        {Message::Record, 26, 0, "mail sent", "00;  SYSTEM;     E-Mail(mail sent);\r\n"},
        {Message::Record, 5, 4, "", "04;  EVENT;      Video Loss;\r\n"},
        // A loss with a text tells why the camera's connection failed.
        {Message::Record, 5, 2, "SETUP was answered 461 Unsupported transport",
         "02;  EVENT;      Video Loss(SETUP was answered 461 Unsupported transport);\r\n"},
        {Message::Record, 5, 2, "a;b\r\nc", "02;  EVENT;      Video Loss(a,b  c);\r\n"},
        {Message::Record, 6, 4, "ignored", "04;  EVENT;      Video Restore;\r\n"},
        {Message::Record, 7, 2, "Motion", "02;  ALARM;      Alarm(Motion);\r\n"},
        {Message::Record, 12, 1, "ignored", "01;  SYSTEM;     Login(operator);\r\n"},
        {Message::Record, 13, 1, "ignored", "01;  SYSTEM;     Logout(operator);\r\n"},
        {Message::Record, 14, 9, "ignored", "09;  OPERATION;  Start Record;\r\n"},
        {Message::Record, 18, 16, "", "16;  OPERATION;  Enter Setup;\r\n"},
        {Message::Record, 19, 5, "admin", "00;  NETWORK;    Remote Login(admin);\r\n"},
        {Message::Record, 23, 5, "admin", "00;  NETWORK;    Remote Logout(admin);\r\n"},
        {Message::Record, 8, 1, "x", ""},
        {Message::Record, 11, 1, "x", ""},
        {Message::Record, 27, 1, "x", ""},
    };

    TempFolder temp;
    TestClock clock;
    int index = 0;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.message)) + " kind " + std::to_string(c.kind));
        // A new folder for each case, so the day file can hold no line but this one. With no text
        // lookup, the labels are the English ones; "operator" is the detail that the login and
        // logout lines show.
        EventLogWriter writer(temp.Path() / std::to_string(index++),
                              {clock.Function(), nullptr, [] { return std::string("operator"); }});
        const bool written = Send(writer, c);
        const fs::path file = writer.LogFolder() / kDayFile;
        // A refused message must return false and also leave no day file behind, not even an empty
        // one.
        if (*c.expected == '\0') {
            EXPECT_FALSE(written);
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_TRUE(written);
            // Compares the whole file, so a second line or stray bytes fail as well as a wrong
            // line.
            EXPECT_EQ(ReadFile(file), std::string(kTimeField) + c.expected);
        }
    }
}

// Runs every kind twice, once with a lookup that answers and once with one that returns an empty
// string, which must count as no translation.
TEST(EventLogWriter, AsksForEachTextByItsIdAndFallsBackToEnglish) {
    struct Case {
        std::int32_t kind;
        std::int32_t textId;  // 0: never asked
        const char* english;
    };
    // Kinds 24 to 26 have fixed labels: the lookup is not consulted for them, even when it would
    // answer.
    const std::vector<Case> cases = {
        {5, 0x140014, "Video Loss"},
        {6, 0x140015, "Video Restore"},
        {7, 0x140000, "Alarm"},
        {12, 0x140012, "Login"},
        {13, 0x140013, "Logout"},
        {14, 0x14000D, "Start Record"},
        {15, 0x14000E, "Stop Record"},
        {16, 0x14000F, "Netword On"},
        {17, 0x140010, "Netword Off"},
        {18, 0x140011, "Enter Setup"},
        {19, 0x140016, "Remote Login"},
        {20, 0x140017, "Remote Login Failed"},
        {21, 0x140018, "Login Setup"},
        {22, 0x140019, "Login Setup Failed"},
        {23, 0x14001A, "Remote Logout"},
        {24, 0, "Schedule"},
        {25, 0, "Ftp"},
        {26, 0, "E-Mail"},
    };
    TempFolder temp;
    TestClock clock;
    for (const bool translated : {true, false}) {
        int index = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + (translated ? " translated" : ""));
            std::vector<std::int32_t> asked;
            // The string tables answer every id with a text naming it, or
            // with nothing at all.
            auto text = [&asked, translated](std::int32_t id) {
                // Keeps each id in call order, so the check below sees repeated or needless
                // lookups as well as wrong ids.
                asked.push_back(id);
                char name[32];
                // Gives each id its own label, for example 0x140014 becomes "T140014", so a label
                // taken from the wrong id shows up in the line.
                std::snprintf(name, sizeof name, "T%X", static_cast<unsigned>(id));
                return translated ? std::string(name) : std::string();
            };
            const fs::path folder =
                temp.Path() / (std::to_string(translated) + "-" + std::to_string(index++));
            EventLogWriter writer(folder, {clock.Function(), text, nullptr});
            const EventLogRecord record = MakeRecord(1, "d");
            // Stops the test here on failure, because the substr below throws if the line is
            // shorter than 39 characters.
            ASSERT_TRUE(writer.LogEventRecord(c.kind, &record));
            const std::string line = ReadFile(writer.LogFolder() / kDayFile);

            char expectedText[32];
            if (c.textId != 0 && translated) {
                std::snprintf(expectedText, sizeof expectedText, "T%X",
                              static_cast<unsigned>(c.textId));
            } else {
                std::snprintf(expectedText, sizeof expectedText, "%s", c.english);
            }
            // The label starts at 39: 22 characters of time field, 5 for the channel such as "01;
            // ", and 12 for the category, which is padded to one width ("EVENT;      " and
            // "OPERATION;  " are both 12). Only the label's length is compared, so the detail
            // after it plays no part.
            EXPECT_EQ(line.substr(39, std::strlen(expectedText)), expectedText) << line;
            // One lookup per line for kinds with an id, even when the answer was empty, and none
            // for the others.
            EXPECT_EQ(asked, c.textId != 0 ? std::vector<std::int32_t>{c.textId}
                                           : std::vector<std::int32_t>{});
        }
    }
}

// Covers three sources of a missing detail: no user lookup, a user lookup without an answer, and a
// null text. All give "(null)" in the line. A null record is different: it is refused.
TEST(EventLogWriter, WritesNullAsTheNullText) {
    TempFolder temp;
    TestClock clock;
    const fs::path file = temp.Path() / "WebViewer" / "LOG" / kDayFile;
    {
        // No one to ask for the user: the detail says so.
        EventLogWriter writer(temp.Path(), {clock.Function(), nullptr, nullptr});
        EXPECT_TRUE(writer.LogEvent(EVT_LOGIN, 0));
    }
    {
        // The accounts answered nothing.
        EventLogWriter writer(temp.Path(),
                              {clock.Function(), nullptr, [] { return std::nullopt; }});
        EXPECT_TRUE(writer.LogEvent(EVT_LOGOUT, 0));
        EXPECT_TRUE(writer.LogEventText(EVT_ALARM, nullptr));
        // The file comparison below also proves that this refused call added no line.
        EXPECT_FALSE(writer.LogEventRecord(EVT_SCHEDULE, nullptr));
    }
    // Three lines in call order: the second writer appended to the file the first one left.
    EXPECT_EQ(ReadFile(file), std::string(kTimeField) + "00;  SYSTEM;     Login((null));\r\n" +
                                  kTimeField + "00;  SYSTEM;     Logout((null));\r\n" + kTimeField +
                                  "00;  ALARM;      Alarm((null));\r\n");
}

TEST(EventLogWriter, OutsideTextsCannotAddLinesOrFields) {
    // A remote user name that tries to forge a second line and more fields.
    const std::string forged = "evil\r\n2024/03/05 14:07:09;  01;  EVENT;      Video Loss;";
    // Each semicolon becomes a comma and each control character one space, so the length is
    // unchanged: "evil\r\n2024" becomes "evil  2024" with two spaces.
    const std::string cleaned = "evil  2024/03/05 14:07:09,  01,  EVENT,      Video Loss,";

    TempFolder temp;
    TestClock clock;
    // All outside inputs are hostile here: the translated login label, the user name, and the
    // texts passed in the calls. For ids other than login's the lookup returns an empty string, so
    // those labels stay English.
    EventLogWriter writer(
        temp.Path(),
        {clock.Function(),
         [](std::int32_t id) { return id == 0x140012 ? std::string("Log;\nin") : std::string(); },
         [] { return std::string("bob;\r\x01\x7f"); }});
    EXPECT_TRUE(writer.LogEventText(EVT_REMOTE_LOGIN, forged.c_str()));
    const EventLogRecord record = MakeRecord(0, "a;b\nc\td");
    EXPECT_TRUE(writer.LogEventRecord(EVT_FTP, &record));
    EXPECT_TRUE(writer.LogEvent(EVT_LOGIN, 2));

    const std::string text = ReadFile(writer.LogFolder() / kDayFile);
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0],
              std::string(kTimeField) + "00;  NETWORK;    Remote Login(" + cleaned + ");");
    EXPECT_EQ(lines[1], std::string(kTimeField) + "00;  SYSTEM;     Ftp(a,b c d);");
    // Label and user name are cleaned like the texts. In "bob;\r\x01\x7f" the semicolon turns into
    // a comma, and CR, 0x01 and 0x7F into three spaces.
    EXPECT_EQ(lines[2], std::string(kTimeField) + "02;  SYSTEM;     Log, in(bob,   );");
    for (const std::string& line : lines) {
        // A line has exactly four semicolons, after the time, the channel, the category and the
        // closing text. A fifth would mean that outside text had added a field.
        EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 4) << line;
        // SplitLines cuts only at the pair, so a single CR or LF that got through would still be
        // inside the line.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
}

TEST(EventLogWriter, CreatesTheFolderLevelByLevelAndAppendsToTheDayFile) {
    TempFolder temp;
    TestClock clock;
    // A missing installation folder two levels deep.
    {
        EventLogWriter writer(temp.Path() / "a" / "b", {clock.Function(), nullptr, nullptr});
        EXPECT_EQ(writer.LogFolder(), temp.Path() / "a" / "b" / "WebViewer" / "LOG");
        // The folder must exist after construction alone, before any message is logged.
        EXPECT_TRUE(fs::is_directory(writer.LogFolder()));
    }
    // Existing levels and what is in them stay as they are; an existing day
    // file is appended to, never truncated. The log is private to the user,
    // whatever the umask or the modes an older version left.
    const fs::path web = temp.Path() / "WebViewer";
    fs::create_directories(web / "LOG");
    WriteFile(web / "index.html", "<html></html>");
    WriteFile(web / "LOG" / kDayFile, "earlier line\r\n");
    fs::permissions(web / "LOG", fs::perms(0755));
    fs::permissions(web / "LOG" / kDayFile, fs::perms(0644));
    // With a umask of 0, private modes can only come from the writer itself. The umask belongs to
    // the whole process, so it is put back below; the checks in between are EXPECT, which do not
    // leave the test early.
    const mode_t umask = ::umask(0);
    EventLogWriter writer(temp.Path(), {clock.Function(), nullptr, nullptr});
    EXPECT_TRUE(writer.LogEvent(EVT_START_RECORD, 1));
    // This writer covers a folder and file created from nothing, the one above an existing 0755
    // folder and 0644 file that must be tightened.
    EventLogWriter fresh(temp.Path() / "c", {clock.Function(), nullptr, nullptr});
    EXPECT_TRUE(fresh.LogEvent(EVT_START_RECORD, 1));
    ::umask(umask);
    EXPECT_EQ(ReadFile(web / "index.html"), "<html></html>");
    EXPECT_EQ(ReadFile(web / "LOG" / kDayFile),
              std::string("earlier line\r\n") + kTimeField + "01;  OPERATION;  Start Record;\r\n");
    for (const fs::path& folder : {web / "LOG", fresh.LogFolder()}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
        EXPECT_EQ(fs::status(folder / kDayFile).permissions(), fs::perms(0600)) << folder;
    }
}

TEST(EventLogWriter, NeverWritesThroughALinkInPlaceOfTheDayFile) {
    TempFolder temp;
    TestClock clock;
    EventLogWriter writer(temp.Path(), {clock.Function(), nullptr, nullptr});
    // The target exists, so an open that followed the link would succeed and the line would show
    // up in it.
    WriteFile(temp.Path() / "elsewhere", "");
    // The writer is built first because its constructor makes the folder that holds the link.
    fs::create_symlink(temp.Path() / "elsewhere", writer.LogFolder() / kDayFile);
    EXPECT_FALSE(writer.LogEvent(EVT_START_RECORD, 1));
    EXPECT_EQ(ReadFile(temp.Path() / "elsewhere"), "");
}

TEST(EventLogWriter, LosesTheLineWhenTheFileCannotBeOpened) {
    TempFolder temp;
    TestClock clock;
    EventLogWriter writer(temp.Path(), {clock.Function(), nullptr, nullptr});
    // The day file's name is taken by a folder.
    fs::create_directories(writer.LogFolder() / kDayFile);
    EXPECT_FALSE(writer.LogEvent(EVT_START_RECORD, 1));
    // The log folder is gone.
    fs::remove_all(writer.LogFolder());
    EXPECT_FALSE(writer.LogEvent(EVT_START_RECORD, 1));
    // The folder is made only at construction: a later message fails instead of bringing it back.
    EXPECT_FALSE(fs::exists(writer.LogFolder()));
}

TEST(EventLogWriter, TheFirstLineAfterMidnightGoesToANewDayFile) {
    TempFolder temp;
    TestClock clock;
    EventLogWriter writer(temp.Path(), {clock.Function(), nullptr, nullptr});
    *clock.now = {2024, 12, 31, 23, 59, 59};
    EXPECT_TRUE(writer.LogEvent(EVT_VIDEO_LOSS, 1));
    *clock.now = {2025, 1, 1, 0, 0, 0};
    EXPECT_TRUE(writer.LogEvent(EVT_VIDEO_RESTORE, 1));
    *clock.now = {2025, 1, 1, 0, 0, 1};
    EXPECT_TRUE(writer.LogEvent(EVT_VIDEO_LOSS, 2));

    // The writer was built while the clock still said 2024/03/05. No file of that date appears, so
    // the day file is created by a line and not by the constructor, and its name follows the clock
    // at each message.
    EXPECT_EQ(FileNames(writer.LogFolder()),
              (std::set<std::string>{"2024_12_31.txt", "2025_01_01.txt"}));
    EXPECT_EQ(ReadFile(writer.LogFolder() / "2024_12_31.txt"),
              "2024/12/31 23:59:59;  01;  EVENT;      Video Loss;\r\n");
    EXPECT_EQ(ReadFile(writer.LogFolder() / "2025_01_01.txt"),
              "2025/01/01 00:00:00;  01;  EVENT;      Video Restore;\r\n"
              "2025/01/01 00:00:01;  02;  EVENT;      Video Loss;\r\n");
}

TEST(EventLogWriter, TheSystemClockNamesTheDayFileByTheLocalDate) {
    TempFolder temp;
    // With no sources given, the writer takes the time from the system.
    EventLogWriter writer(temp.Path(), {});
    auto dayFile = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char name[32];
        std::strftime(name, sizeof name, "%Y_%m_%d.txt", &local);
        return std::string(name);
    };
    // Taking the name before and after the call allows for midnight passing in between; the file
    // must then match one of the two.
    const std::string before = dayFile();
    ASSERT_TRUE(writer.LogEvent(EVT_ENTER_SETUP, 0));
    const std::string after = dayFile();

    const std::set<std::string> names = FileNames(writer.LogFolder());
    ASSERT_EQ(names.size(), 1u);
    const std::string name = *names.begin();
    EXPECT_TRUE(name == before || name == after) << name;
    // The line's date is the file's date.
    const std::string line = ReadFile(writer.LogFolder() / name);
    // Rebuilds the date from the file name: "2024_03_05.txt" gives "2024/03/05".
    EXPECT_EQ(line.substr(0, 10),
              name.substr(0, 4) + "/" + name.substr(5, 2) + "/" + name.substr(8, 2));
}

TEST(EventLogWriter, RetentionKeepsTheNewestDayFilesAndNothingElseCounts) {
    // Files that are not the writer's day files, some of which would look
    // older than every day file if read loosely; none may be deleted.
    const std::vector<std::string> foreign = {
        "notes.txt",       "1999_01_01.log",     "1999_1_1.txt",    "1999_13_01.txt",
        "1999_01_00.txt",  "1999_01_01.txt.bak", "x1999_01_01.txt", "01999_01_01.txt",
        "-1999_01_01.txt", "_01_01.txt",
    };
    struct Case {
        int dayFiles;
        std::size_t deleted;
    };
    // The cases sit around the limit of 180 day files: up to 180 nothing goes, 181 loses one and
    // 182 loses two.
    for (const Case& c : {Case{179, 0}, Case{180, 0}, Case{181, 1}, Case{182, 2}}) {
        SCOPED_TRACE(std::to_string(c.dayFiles) + " day files");
        TempFolder temp;
        EventLogWriter writer(temp.Path(), {});
        const fs::path log = writer.LogFolder();

        // Consecutive days across a year end, created in random order.
        using namespace std::chrono;
        std::vector<std::string> dayNames;
        // Starting on 1 August, index 153 is 1 January 2024, so even the shortest run crosses the
        // year end. An order that looked at month and day without the year would pick the wrong
        // files.
        const sys_days first = 2023y / August / 1;
        for (int i = 0; i < c.dayFiles; ++i) {
            const year_month_day date{first + days(i)};
            char name[32];
            std::snprintf(name, sizeof name, "%d_%.2u_%.2u.txt", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
            dayNames.push_back(name);
        }
        std::vector<std::string> shuffled = dayNames;
        // Creation order differs from date order, so choosing files by age on disk or by listing
        // order would fail. The fixed seed makes the order repeatable.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        for (const std::string& name : shuffled) WriteFile(log / name, "line\r\n");
        // These ten must not count either: with 179 day files they would bring the total to 189
        // and cause deletions.
        for (const std::string& name : foreign) WriteFile(log / name, "keep\r\n");
        // Its name is a valid and very old date, but as a folder it must be neither deleted nor
        // counted.
        fs::create_directory(log / "1999_01_02.txt");  // a folder, not a day file

        EXPECT_EQ(writer.LogRetention(), c.deleted);

        // The names were built in date order, so the ones that should go are the first c.deleted;
        // with 181 files that is just 2023_08_01.txt.
        std::set<std::string> expected(dayNames.begin() + static_cast<long>(c.deleted),
                                       dayNames.end());
        expected.insert(foreign.begin(), foreign.end());
        expected.insert("1999_01_02.txt");
        EXPECT_EQ(FileNames(log), expected);
    }
}

TEST(EventLogWriter, LinesFromManyThreadsAreNeitherLostNorTorn) {
    // One writer shared by every thread, then two writers of the same folder
    // (as another process would be), each with its own threads.
    struct Case {
        int writers;
        int threadsPerWriter;
    };
    constexpr int kLinesPerThread = 300;
    // Both cases write 2400 lines: 1 x 8 x 300 and 2 x 4 x 300.
    for (const Case& c : {Case{1, 8}, Case{2, 4}}) {
        SCOPED_TRACE(std::to_string(c.writers) + " writers");
        TempFolder temp;
        TestClock clock;
        std::atomic<int> lookupsRunning{0};
        std::atomic<bool> lookupsOverlapped{false};
        auto text = [&](std::int32_t) {
            // fetch_add returns the count before this call, so anything but 0 means another thread
            // was inside the lookup. The yield below gives other threads a chance to enter.
            if (lookupsRunning.fetch_add(1) != 0) lookupsOverlapped = true;
            std::this_thread::yield();
            lookupsRunning.fetch_sub(1);
            return std::string();
        };
        std::vector<std::unique_ptr<EventLogWriter>> writers;
        for (int w = 0; w < c.writers; ++w) {
            writers.push_back(std::make_unique<EventLogWriter>(
                temp.Path(), EventLogSources{clock.Function(), text, nullptr}));
        }
        std::vector<std::thread> threads;
        for (int w = 0; w < c.writers; ++w) {
            for (int t = 0; t < c.threadsPerWriter; ++t) {
                // The id is copied because w and t change while threads run; w * 100 + t gives 0
                // to 7 for one writer, and 0 to 3 and 100 to 103 for two, so no two threads write
                // the same line. The writer is captured by reference and outlives the join.
                threads.emplace_back([&writer = *writers[w], id = w * 100 + t] {
                    for (int i = 0; i < kLinesPerThread; ++i) {
                        const std::string detail =
                            "thread " + std::to_string(id) + " line " + std::to_string(i);
                        writer.LogEventText(EVT_REMOTE_LOGIN, detail.c_str());
                    }
                });
            }
        }
        // The file is read only after every thread has finished.
        for (std::thread& thread : threads) thread.join();

        const std::vector<std::string> lines =
            SplitLines(ReadFile(temp.Path() / "WebViewer" / "LOG" / kDayFile));
        std::set<std::string> expected;
        for (int w = 0; w < c.writers; ++w) {
            for (int t = 0; t < c.threadsPerWriter; ++t) {
                for (int i = 0; i < kLinesPerThread; ++i) {
                    expected.insert(
                        std::string(kTimeField) + "00;  NETWORK;    Remote Login(thread " +
                        std::to_string(w * 100 + t) + " line " + std::to_string(i) + ");");
                }
            }
        }
        EXPECT_EQ(lines.size(), expected.size());
        std::vector<std::string> unexpected;
        for (const std::string& line : lines) {
            // Each expected line is erased when first found, so a second copy is reported just
            // like a torn one. What remains in expected at the end was lost.
            if (expected.erase(line) == 0) unexpected.push_back(line);
        }
        if (!unexpected.empty()) {
            ADD_FAILURE() << unexpected.size()
                          << " torn or repeated lines, the first: " << unexpected.front();
        }
        if (!expected.empty()) ADD_FAILURE() << "lost lines, the first: " << *expected.begin();
        // One writer must run its lookups one at a time. Lookups of two writers may overlap, so
        // this is not checked for them.
        if (c.writers == 1) {
            EXPECT_FALSE(lookupsOverlapped);
        }
    }
}
