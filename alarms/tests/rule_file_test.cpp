// "alarm.txt" against a file packed field by field by an independent script.
#include "rule_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace alarms {
namespace {

// Reads a fixed-size text field. The length is bounded by the array, so a text that fills its
// field without a terminator does not run on into the next one.
std::string Field(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// An empty count leaves the script to its own; otherwise the count word is written as given, true
// or not. ASSERT_EQ needs a function that returns void and ends this helper alone, not the test
// that called it.
void MakeFile(const std::filesystem::path& path, const std::string& count = "") {
    std::vector<std::string> argv = {"/usr/bin/python3", MAKE_ALARM_FILE, path.string()};
    if (!count.empty()) argv.push_back(count);
    // Starts at a value that is no success, so the check fails if the run leaves it untouched.
    int exitCode = -1;
    testsupport::RunProgram(argv, 30, &exitCode);
    ASSERT_EQ(exitCode, 0);
}

// Checks both directions: the values prove that loading reads the right offsets, and the saved
// copy proves that nothing was lost or moved on the way back.
TEST(AlarmFile, GoldenRulesLoadFieldByFieldAndSaveToTheSameBytes) {
    testsupport::TempFolder folder("alarm-file-");
    const auto golden = folder / "alarm.txt";
    MakeFile(golden);
    const RuleList rules = LoadRules(golden);
    ASSERT_EQ(rules.size(), 2u);

    const AlarmRule& a = *rules[0];
    EXPECT_EQ(a.Enabled, 1);
    EXPECT_EQ(a.Start.Year, 2026);
    EXPECT_EQ(a.Start.Hour, 9);
    EXPECT_EQ(a.Start.Minute, 0);
    EXPECT_EQ(a.Start.Second, 41);
    // The start has 512 milliseconds and the end 513, so mixing up the two times would show.
    EXPECT_EQ(a.Start.Millisecond, 512);
    EXPECT_EQ(a.End.Hour, 10);
    EXPECT_EQ(a.End.Minute, 0);
    EXPECT_EQ(a.End.Millisecond, 513);
    EXPECT_EQ(Field(a.Name, sizeof a.Name), "front door");
    EXPECT_EQ(Field(a.Description, sizeof a.Description), "Eingang Tür");
    EXPECT_EQ(a.EventType, ALARM_TYPE_MOTION);
    EXPECT_EQ(a.Channel, 2);
    EXPECT_EQ(a.Bookmark, 1);
    EXPECT_EQ(a.Sound, 0);
    EXPECT_EQ(a.Snapshot, 1);
    // The reserved values are checked too: a rule has to carry them through, or the saved file
    // could not match the golden one.
    EXPECT_EQ(a.ReservedAction, 7);
    EXPECT_EQ(a.EMail, 0);
    EXPECT_EQ(a.Ftp, 1);
    EXPECT_EQ(a.Reserved[55], 55);
    EXPECT_EQ(Field(a.SoundFile, sizeof a.SoundFile), "door.wav");
    EXPECT_EQ(a.CancelMode, ALARM_CANCEL_AFTER_SECONDS);
    EXPECT_EQ(a.HoldSeconds, 5);

    const AlarmRule& b = *rules[1];
    EXPECT_EQ(b.Enabled, 0);
    EXPECT_EQ(b.Start.Hour, 22);
    EXPECT_EQ(b.End.Minute, 15);
    // Long texts of 39 and 255 characters: a field that was cut or began at the wrong offset would
    // not give these lengths.
    EXPECT_EQ(Field(b.Name, sizeof b.Name), std::string(39, 'n'));
    EXPECT_EQ(Field(b.Description, sizeof b.Description), std::string(255, 'd'));
    EXPECT_EQ(b.EventType, ALARM_TYPE_VIDEO_LOSS);
    EXPECT_EQ(b.Channel, 3);
    EXPECT_EQ(b.Sound, 1);
    EXPECT_EQ(b.EMail, 1);
    EXPECT_EQ(b.CancelMode, ALARM_CANCEL_MANUAL);
    // A negative value shows that the field is read as signed.
    EXPECT_EQ(b.HoldSeconds, -1);

    const auto saved = folder / "saved.txt";
    ASSERT_TRUE(SaveRules(saved, rules));
    int exitCode = -1;
    // cmp looks at the whole file, so it also covers bytes that no expectation above names.
    testsupport::RunProgram({"/usr/bin/cmp", golden.string(), saved.string()}, 30, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // Masked to the permission bits, this is mode 0600: the owner reads and writes, group and
    // others get nothing.
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(AlarmFile, AnEmptyListIsFourZeroBytes) {
    testsupport::TempFolder folder("alarm-file-");
    ASSERT_TRUE(SaveRules(folder / "alarm.txt", {}));
    // The string is built from a count because a literal of zero bytes would end at the first one.
    EXPECT_EQ(testsupport::ReadBytes(folder / "alarm.txt"), std::string(4, '\0'));
    EXPECT_TRUE(LoadRules(folder / "alarm.txt").empty());
}

// The count word against what the file holds: a file whose size is not that
// of its records (cut short, or with bytes beyond them) is damaged and gives
// the counted rules that stand whole, with what was left out; a rule is never
// half read.
TEST(AlarmFile, AFileThatDoesNotHoldItsCountedRulesGivesTheWholeOnes) {
    struct Case {
        const char* count;
        long change;  // bytes added to (or taken off) the end
        std::size_t rules;
    };
    // The script writes two rules, so the untouched file has 4 + 2 * 680 = 1364 bytes. Taking 680
    // off leaves 684, one whole rule; taking 1361 off leaves 3, less than the count word. A count
    // of 1000000 is limited by the two rules present, while a count of 1 leaves the second unread
    // and the file still counts as damaged.
    const Case cases[] = {
        {"2", 0, 2},        // whole
        {"2", -1, 1},       // the second rule is one byte short
        {"2", 1, 2},        // one byte more than the rules
        {"2", -680, 1},     // the second rule is missing
        {"2", -1361, 0},    // not even the count word is whole
        {"1000000", 0, 2},  // the count is larger than the file
        {"-5", 0, 0},       // a negative count
        {"1", 0, 1},        // fewer than the file holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " changed by " + std::to_string(c.change));
        testsupport::TempFolder folder("alarm-file-");
        const auto path = folder / "alarm.txt";
        MakeFile(path, c.count);
        std::string bytes = testsupport::ReadBytes(path);
        // The sum is made in a signed type so that a negative change shortens the size. Growing
        // fills with 'x', a byte that is not zero.
        bytes.resize(static_cast<std::size_t>(static_cast<long>(bytes.size()) + c.change), 'x');
        testsupport::WriteBytes(path, bytes);
        std::string refusal;
        bool partlyRead = false;
        const RuleList rules = LoadRules(path, &refusal, &partlyRead);
        // Asserted, because the next check looks into the first rule.
        ASSERT_EQ(rules.size(), c.rules);
        if (c.rules > 0) {
            EXPECT_STREQ(rules[0]->Name, "front door");
        }
        // Just the first case is whole. The count is turned into a std::string so that texts are
        // compared, not pointers.
        const bool whole = c.change == 0 && std::string(c.count) == "2";
        EXPECT_EQ(partlyRead, !whole);
        if (whole) {
            EXPECT_EQ(refusal, "");
        } else {
            // The message names the size after the change: for the case one byte short, "its 1363
            // bytes do not hold the", followed further on by "1 whole rules are read".
            EXPECT_NE(
                refusal.find("its " + std::to_string(bytes.size()) + " bytes do not hold the"),
                std::string::npos)
                << refusal;
            EXPECT_NE(refusal.find(std::to_string(c.rules) + " whole rules are read"),
                      std::string::npos)
                << refusal;
        }
    }
}

TEST(AlarmFile, LoadingClearsStandingAlarmsAndTheirTicksAndDropsUnwatchableChannels) {
    testsupport::TempFolder folder("alarm-file-");
    const auto path = folder / "alarm.txt";
    MakeFile(path);
    std::string bytes = testsupport::ReadBytes(path);
    // The first rule stands with ticks of an earlier run; the second names channel 4.
    const std::size_t first = 4, second = 4 + 680;
    bytes[first + 668] = 1;
    bytes[first + 664] = 0x10;
    bytes[first + 676] = 0x20;
    // Channel 3 loads in the golden test, so 4 is the first number beyond what is accepted.
    bytes[second + 336] = 4;
    testsupport::WriteBytes(path, bytes);
    const RuleList rules = LoadRules(path);
    // The rule with the bad channel is left out whole, not moved to another channel; channel 2
    // below shows that the first rule is the one that stayed.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->Active, 0);
    EXPECT_EQ(rules[0]->TriggerTick, 0u);
    EXPECT_EQ(rules[0]->LastLogTick, 0u);
    EXPECT_EQ(rules[0]->Channel, 2);
}

TEST(AlarmFile, MissingFileGivesNoRules) {
    testsupport::TempFolder folder("alarm-file-");
    EXPECT_TRUE(LoadRules(folder / "alarm.txt").empty());
}

TEST(AlarmRuleDefaults, ANewRuleWatchesMotionOnChannelZeroAllDay) {
    // Odd values for the time of day show which parts a new rule takes from the clock. The year
    // and the end's 56 seconds are kept, while hours and minutes are replaced by 0:00 and 23:59.
    const AlarmClockTime now{2026, 12, 3, 16, 12, 34, 56, 789};
    const AlarmRule rule = DefaultAlarmRule(now);
    EXPECT_EQ(rule.Enabled, 1);
    EXPECT_EQ(rule.Start.Hour, 0);
    EXPECT_EQ(rule.Start.Minute, 0);
    EXPECT_EQ(rule.End.Hour, 23);
    EXPECT_EQ(rule.End.Minute, 59);
    EXPECT_EQ(rule.Start.Year, 2026);
    EXPECT_EQ(rule.End.Second, 56);
    EXPECT_STREQ(rule.Name, "alarm");
    EXPECT_EQ(rule.Description[0], '\0');
    EXPECT_EQ(rule.EventType, ALARM_TYPE_MOTION);
    EXPECT_EQ(rule.Channel, 0);
    // The sum stands for five checks at once: no action is switched on in a new rule.
    EXPECT_EQ(rule.Bookmark + rule.Sound + rule.Snapshot + rule.EMail + rule.Ftp, 0);
    EXPECT_EQ(rule.CancelMode, ALARM_CANCEL_AUTO);
    EXPECT_EQ(rule.HoldSeconds, 5);
    EXPECT_EQ(rule.Active, 0);
}

}  // namespace
}  // namespace alarms
