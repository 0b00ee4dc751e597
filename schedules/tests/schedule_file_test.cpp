// "Schedule.txt": written and read back, kept in place when rewritten, read
// by an independent reader, and damaged files.
#include "schedule_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "schedule_builders.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

// Only the fields the file keeps: y/m/d/h/min of the times.
std::string Describe(const ScheduleRecord& r) {
    // Joins the fields with bars in the layout the independent reader prints too, so one expected
    // text serves both. Weekday, seconds and milliseconds are left out, as they do not survive
    // saving.
    return std::string(r.Name) + "|" + std::to_string(r.Cycle) + "|" + FormatScheduleTime(r.Start) +
           "|" + FormatScheduleTime(r.End) + "|" + std::to_string(r.DayFlag) + "|" +
           std::to_string(r.Job);
}

// The times are listed as year, month, weekday, day, hour, minute, second, millisecond. The first
// start is thus Wednesday 16 December 2026, 08:00:15.250, and comes back from the file as
// 2026/12/16/8/0.
const std::vector<ScheduleRecord> kThree = {
    Schedule(SCHEDULE_DAILY, 1, ScheduleTime{2026, 12, 3, 16, 8, 0, 15, 250},
             ScheduleTime{2026, 12, 3, 16, 17, 30, 0, 0}, 0, "Office hours"),
    Schedule(SCHEDULE_WEEKLY, 3, ScheduleTime{2026, 1, 0, 2, 0, 0, 0, 0},
             ScheduleTime{2026, 1, 0, 2, 23, 59, 0, 0}, 0x41, "Weekend net"),
    Schedule(SCHEDULE_ONCE, 7, ScheduleTime{2027, 2, 0, 28, 3, 5, 0, 0},
             ScheduleTime{2027, 2, 0, 28, 3, 5, 0, 0}, 0, "Job_1234"),
};

TEST(ScheduleFile, RoundTripsAndAnIndependentReaderSeesTheSameValues) {
    testsupport::TempFolder folder;
    const auto file = folder / "Schedule.txt";
    ASSERT_TRUE(SaveSchedules(file, kThree));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::vector<std::string> expected;
    for (const auto& r : kThree) expected.push_back(Describe(r));
    std::vector<std::string> read;
    for (const auto& r : LoadSchedules(file)) read.push_back(Describe(r));
    EXPECT_EQ(read, expected);

    int exitCode = -1;
    // A separate Python program parses the file, so an error that the writer and LoadSchedules
    // share would still show. It prints one line per schedule.
    const std::string printed = testsupport::RunProgram(
        {"/usr/bin/python3", READ_SCHEDULE_FILE, file.string()}, 30, &exitCode);
    EXPECT_EQ(exitCode, 0) << printed;
    std::string joined;
    for (const auto& line : expected) joined += line + "\n";
    EXPECT_EQ(printed, joined);
    EXPECT_EQ(testsupport::ReadLines(file)[0], "[Schedule]");
    // Pins the exact spelling: blanks around the equals sign and numbers without leading zeros.
    EXPECT_NE(testsupport::ReadBytes(file).find("StartTime = 2026/12/16/8/0\n"), std::string::npos)
        << testsupport::ReadBytes(file);
}

TEST(ScheduleFile, ASmallerListRewritesInPlaceAndLeavesOldSectionsBehindTotal) {
    testsupport::TempFolder folder;
    const auto file = folder / "Schedule.txt";
    // A file with a comment and a key of its own, as edited by hand.
    testsupport::WriteBytes(file,
                            std::string("; edited by hand\n[Schedule]\nTotal=0\nOwner=site\n"));
    // Fills S0 to S2 in the file made by hand. The next save has one schedule, so it rewrites
    // Total and S0 and does not touch the other two sections.
    ASSERT_TRUE(SaveSchedules(file, kThree));
    ASSERT_TRUE(SaveSchedules(file, {kThree[2]}));

    const std::string text = testsupport::ReadBytes(file);
    // rfind from position 0 tests for a prefix: the comment is still the first line and Total
    // still stands directly under its section.
    EXPECT_EQ(text.rfind("; edited by hand\n[Schedule]\nTotal", 0), 0u) << text;
    EXPECT_NE(text.find("Owner=site"), std::string::npos);
    // S0 now holds the third schedule; S1 and S2 stay as they were.
    for (const char* line : {"[S1]", "[S2]", "Name = Weekend net", "Name = Job_1234"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // This was the name in S0, which the one remaining schedule has replaced.
    EXPECT_EQ(text.find("Office hours"), std::string::npos);
    // Total is 1 now, so the leftover S1 and S2 must not be read as schedules.
    const auto read = LoadSchedules(file);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(Describe(read[0]), Describe(kThree[2]));
    // Each key once, in its own section: no section or key was appended twice.
    EXPECT_EQ(text.find("[S0]"), text.rfind("[S0]"));
    EXPECT_EQ(text.find("Total"), text.rfind("Total"));
}

// A damaged file gives the schedules that stand whole before the damage and
// says what it left out; a schedule without its times is no schedule.
TEST(ScheduleFile, DamagedFilesReadWhatStandsWholeAndNeverMore) {
    const std::string times = "StartTime=1/1/1/1/1\nEndTime=2/2/2/2/2\n";
    // A whole schedule that the damaged cases put before the damage. It has no Cycle and no
    // DayFlag, so both read 0, as the line below spells out.
    const std::string s0 = "[S0]\nName=night\n" + times + "Job=1\n";
    const std::string night = "night|0|1/1/1/1/1|2/2/2/2/2|0|1";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> schedules;
        // A part of the message is enough to match, apart from the empty case, which is compared
        // exactly.
        const char* refusal;  // "" when the file is read whole
        // True when the file was read but something in it had to be left out. A file with a NUL
        // byte is refused as a whole, so there it is false although a message is given.
        bool partlyRead;
    };
    // Each part of a time stands alone: in x/3/y//9 the 3 and the 9 survive and the rest read 0.
    // 70000 does not fit 16 bits and becomes 0. A Total of 99999999999 is held at 2147483647; one
    // schedule is found, so 2147483646 are reported missing. A last line without a line end counts
    // when it is a full key and value, as DayFlag=3, but "Jo" is dropped; its schedule stays
    // because both times came before it.
    const Case cases[] = {
        {"missing keys read 0 and an empty name",
         "[Schedule]\nTotal=1\n[S0]\nStartTime=\nEndTime=\nJob=5\n",
         {"|0|0/0/0/0/0|0/0/0/0/0|0|5"},
         "",
         false},
        {"short and unreadable times",
         "[Schedule]\nTotal=1\n[S0]\nStartTime=2026/7\nEndTime=x/3/y//9\n",
         {"|0|2026/7/0/0/0|0/3/0/0/9|0|0"},
         "",
         false},
        {"parts too big for the fields read 0",
         "[Schedule]\nTotal=1\n[S0]\nStartTime=70000/-1/5/99999999999/3\nEndTime=1/2/3/4/5\n",
         {"|0|0/0/5/0/3|1/2/3/4/5|0|0"},
         "",
         false},
        {"a long name is cut to 39",
         "[Schedule]\nTotal=1\n[S0]\nName=0123456789012345678901234567890123456789XYZ\n" + times,
         {"012345678901234567890123456789012345678|0|1/1/1/1/1|2/2/2/2/2|0|0"},
         "",
         false},
        {"no final line end",
         "[Schedule]\nTotal=1\n" + s0 + "DayFlag=3",
         {"night|0|1/1/1/1/1|2/2/2/2/2|3|1"},
         "",
         false},
        {"no Schedule section", "[S0]\nJob=1\n", {}, "", false},
        {"an empty file", "", {}, "", false},
        {"a negative total", "[Schedule]\nTotal=-3\n" + s0, {}, "counts -3 schedules", true},
        {"a huge total",
         "[Schedule]\nTotal=99999999999\n" + s0,
         {night},
         "counts 2147483647 schedules but 2147483646 of them, from [S1], are missing",
         true},
        {"a count beyond what the file holds",
         "[Schedule]\nTotal=3\n" + s0,
         {night},
         "counts 3 schedules but 2 of them, from [S1], are missing or cut short and left out",
         true},
        {"a schedule without its times",
         "[Schedule]\nTotal=2\n" + s0 + "[S1]\nName=day\nCycle=1\n",
         {night},
         "but 1 of them, from [S1]",
         true},
        {"cut in a line",
         "[Schedule]\nTotal=2\n" + s0 + "[S1]\nName=day\n" + times + "Jo",
         {night, "day|0|1/1/1/1/1|2/2/2/2/2|0|0"},
         "its last line \"Jo\" in [S1] is cut off and left out",
         true},
        {"cut in a time",
         "[Schedule]\nTotal=2\n" + s0 + "[S1]\nStartTime=1/1/1/1/1\nEndT",
         {night},
         "\"EndT\" in [S1] is cut off and left out; it counts 2 schedules but 1 of them",
         true},
        {"NUL bytes", std::string("[Schedule]\nTotal=0\n\0\n", 21), {}, "NUL byte", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempFolder folder;
        testsupport::WriteBytes(folder / "Schedule.txt", c.text);
        std::vector<std::string> read;
        std::string refusal;
        // Starts as the opposite of what is expected, so a call that leaves it unset fails the
        // case.
        bool partlyRead = !c.partlyRead;
        for (const auto& r : LoadSchedules(folder / "Schedule.txt", &refusal, &partlyRead)) {
            // Checked before Describe turns the name into a string, which would read on past an
            // unterminated array.
            EXPECT_EQ(r.Name[sizeof(r.Name) - 1], '\0');
            read.push_back(Describe(r));
        }
        EXPECT_EQ(read, c.schedules);
        EXPECT_EQ(partlyRead, c.partlyRead);
        // Searching for an empty text succeeds in any message, so "no refusal" needs a comparison
        // of its own.
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
    testsupport::TempFolder folder;
    // A file that does not exist gives an empty list. The two result pointers may be left out, as
    // here.
    EXPECT_TRUE(LoadSchedules(folder / "missing.txt").empty());
}

}  // namespace
