// The minute check on an injected clock: which schedules fire in which local
// minute, and the checker that visits every minute exactly once.
#include "minute_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "schedule_builders.h"
#include "schedule_manager.h"

namespace {

using std::chrono::system_clock;

// Runs the tests in a fixed zone: Central European time, which changes to
// summer time on the last Sunday of March at 02:00 and back on the last
// Sunday of October at 03:00 (a POSIX rule, no zone files needed).
class InZone : public ::testing::Environment {
public:
    // Runs before the first test, since gtest sets its environments up ahead of all tests. The
    // third argument of setenv overwrites a TZ already set, and tzset makes the C library read the
    // new rule.
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
};
// Registered while statics are initialised, so it is in place before the tests start. gtest takes
// ownership of the object and deletes it; the pointer is kept just to have something to
// initialise.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new InZone);

// A local wall-clock moment in the test zone (the first one, when it repeats).
system_clock::time_point Local(int year, int month, int day, int hour, int minute, int second = 0,
                               int millisecond = 0) {
    struct tm local {};
    // struct tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and
    // 11.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // With -1 mktime works out itself whether summer time applies. A fixed 0 would move every
    // summer moment by an hour.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    // time_t holds whole seconds, so the milliseconds are added after the conversion.
    return system_clock::from_time_t(seconds) + std::chrono::milliseconds(millisecond);
}

// 2026-12-14 is a Monday.
LocalMinute Minute(int year, int month, int day, int hour, int minute) {
    // Goes by way of a real point in time, so the weekday belongs to the date and the tables below
    // need not state it.
    return ToLocalMinute(Local(year, month, day, hour, minute));
}

TEST(DueJobs, EachCycleFiresOnItsDaysAtItsMinutes) {
    // Stored with a date in 2020 but expected to fire in 2026 and 2027: for a daily schedule the
    // time of day counts and the date does not.
    const auto daily =
        Schedule(SCHEDULE_DAILY, JOB_START_RECORD, At(2020, 1, 1, 8, 0), At(2020, 1, 1, 17, 0));
    // 0x41 sets bits 0 and 6, the two weekend days. The stored date, 16 December, is a Wednesday
    // outside that mask, and the cases expect it to fire as well.
    const auto weekly = Schedule(SCHEDULE_WEEKLY, JOB_START_NETWORK, At(2026, 12, 16, 9, 30),
                                 At(2026, 12, 16, 10, 0), 0x41);
    // A one-time schedule must match in its whole date. The cases try the same time of day on
    // another date and the same day and month one year later, and neither may fire.
    const auto pastOnce =
        Schedule(SCHEDULE_ONCE, JOB_START_RECORD, At(2025, 3, 1, 8, 0), At(2025, 3, 1, 17, 0));
    // Start and end are the same minute, yet a single 8 is expected: the end must not add a second
    // job.
    const auto once =
        Schedule(SCHEDULE_ONCE, JOB_SHUTDOWN, At(2026, 12, 18, 23, 59), At(2026, 12, 18, 23, 59));
    const auto backup =
        Schedule(SCHEDULE_DAILY, JOB_BACKUP, At(2026, 1, 1, 3, 0), At(2026, 1, 1, 4, 0));
    // Has the same times as the backup above, so when it stays silent at 03:00 the job number is
    // the reason.
    const auto noJob = Schedule(SCHEDULE_DAILY, 9, At(2026, 1, 1, 3, 0), At(2026, 1, 1, 4, 0));
    struct Case {
        const char* what;
        const ScheduleRecord* schedule;
        LocalMinute now;
        // The job numbers in firing order: 1 and 2 for the start and end of recording, 3 and 4 for
        // the network, 5 for backup, 8 for shutdown. Empty means that nothing is due.
        std::vector<std::int32_t> jobs;
    };
    const Case cases[] = {
        {"daily start, Monday", &daily, Minute(2026, 12, 14, 8, 0), {1}},
        {"daily end, Monday", &daily, Minute(2026, 12, 14, 17, 0), {2}},
        {"daily start, Saturday", &daily, Minute(2026, 12, 19, 8, 0), {1}},
        {"daily end, a year later", &daily, Minute(2027, 6, 30, 17, 0), {2}},
        {"daily, a minute late", &daily, Minute(2026, 12, 14, 8, 1), {}},
        {"weekly, Saturday", &weekly, Minute(2026, 12, 19, 9, 30), {3}},
        {"weekly end, Sunday", &weekly, Minute(2026, 12, 20, 10, 0), {4}},
        {"weekly, Monday", &weekly, Minute(2026, 12, 14, 9, 30), {}},
        {"weekly, Friday", &weekly, Minute(2026, 12, 18, 9, 30), {}},
        {"weekly, its stored Wednesday", &weekly, Minute(2026, 12, 16, 9, 30), {3}},
        {"weekly, its stored Wednesday's end", &weekly, Minute(2026, 12, 16, 10, 0), {4}},
        {"past once, its time of day", &pastOnce, Minute(2026, 12, 14, 8, 0), {}},
        {"past once, its day a year on", &pastOnce, Minute(2026, 3, 1, 8, 0), {}},
        {"once, its minute", &once, Minute(2026, 12, 18, 23, 59), {8}},
        {"once, a day early", &once, Minute(2026, 12, 17, 23, 59), {}},
        {"backup start", &backup, Minute(2026, 12, 14, 3, 0), {5}},
        {"backup end is ignored", &backup, Minute(2026, 12, 14, 4, 0), {}},
        {"job 9 never fires", &noJob, Minute(2026, 12, 14, 3, 0), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DueJobs(*c.schedule, c.now), c.jobs) << c.what;
}

// One call of the checker's callback: the schedule's position in the list and the job to run. The
// position tells apart two schedules that are due in the same minute.
struct Fired {
    std::size_t index;
    std::int32_t job;
    // Lets EXPECT_EQ compare whole vectors, order included.
    bool operator==(const Fired&) const = default;
};

// Runs one check and returns what it fired, in the order of the callbacks. The checker comes in by
// reference because it remembers between calls which minutes it has handled; a copy would forget
// that.
std::vector<Fired> CheckAt(MinuteCheck& check, system_clock::time_point now,
                           const std::vector<ScheduleRecord>& list) {
    std::vector<Fired> fired;
    check.Check(now, list, [&](std::size_t index, std::int32_t job) {
        fired.push_back({index, job});
    });
    return fired;
}

TEST(MinuteCheck, ChecksTickingAtAnyMomentFireEachJobExactlyOnce) {
    // Recording starts at 10:01 and stops at 10:03, and the backup is due at 10:01 too. Every case
    // below must therefore give the same three firings, however its ticks fall.
    const std::vector<ScheduleRecord> list = {
        Schedule(SCHEDULE_DAILY, JOB_START_RECORD, At(2026, 1, 1, 10, 1), At(2026, 1, 1, 10, 3)),
        Schedule(SCHEDULE_DAILY, JOB_BACKUP, At(2026, 1, 1, 10, 1), At(2026, 1, 1, 10, 1)),
    };
    struct Case {
        const char* what;
        std::vector<system_clock::time_point> ticks;
    };
    // In the first case no tick falls inside 10:01 or 10:03, so both must be made up by the tick
    // after them. In the last case the very first tick is at 10:01 and fires at once; when the
    // clock returns to 10:00 and reaches 10:01 again, nothing may fire a second time.
    const Case cases[] = {
        {"a late timer skips a whole minute",
         {Local(2026, 12, 16, 10, 0, 59, 900), Local(2026, 12, 16, 10, 2, 0, 100),
          Local(2026, 12, 16, 10, 4, 0, 500)}},
        {"two ticks inside one minute",
         {Local(2026, 12, 16, 10, 0, 30), Local(2026, 12, 16, 10, 1, 0, 100),
          Local(2026, 12, 16, 10, 1, 59, 900), Local(2026, 12, 16, 10, 3, 0, 500),
          Local(2026, 12, 16, 10, 3, 30)}},
        {"a clock stepped forward by four minutes",
         {Local(2026, 12, 16, 9, 59, 0, 500), Local(2026, 12, 16, 10, 3, 0, 500)}},
        {"a clock stepped back across the job",
         {Local(2026, 12, 16, 10, 1, 0, 500), Local(2026, 12, 16, 10, 3, 0, 500),
          Local(2026, 12, 16, 10, 0, 0, 500), Local(2026, 12, 16, 10, 1, 0, 500)}},
    };
    for (const Case& c : cases) {
        // A new checker for each case, as the minutes remembered from the one before would hold
        // back its jobs.
        MinuteCheck check;
        std::vector<Fired> fired;
        for (const auto tick : c.ticks)
            for (const Fired& f : CheckAt(check, tick, list)) fired.push_back(f);
        // Minutes come first and list order second: at 10:01 the recording start of schedule 0 and
        // the backup of schedule 1, then at 10:03 the recording stop.
        EXPECT_EQ(fired, (std::vector<Fired>{{0, 1}, {1, 5}, {0, 2}})) << c.what;
    }
}

TEST(MinuteCheck, CatchesUpAtMostFiveMinutes) {
    const std::vector<ScheduleRecord> list = {
        Schedule(SCHEDULE_DAILY, JOB_START_RECORD, At(2026, 1, 1, 10, 0), At(2026, 1, 1, 10, 5)),
    };
    MinuteCheck check;
    // Nothing is due at 09:59; this check sets the minute from which the next one catches up.
    EXPECT_TRUE(CheckAt(check, Local(2026, 12, 16, 9, 59, 0, 500), list).empty());
    // Ten minutes later: 10:05 to 10:09 are looked at, 10:00 is not.
    EXPECT_EQ(CheckAt(check, Local(2026, 12, 16, 10, 9, 0, 500), list),
              (std::vector<Fired>{{0, 2}}));
}

TEST(MinuteCheck, TheHourRepeatedAtTheEndOfSummerTimeFiresOnce) {
    // 2026-10-25: 03:00 summer time becomes 02:00 winter time, so 02:30 comes twice.
    const std::vector<ScheduleRecord> list = {
        Schedule(SCHEDULE_DAILY, JOB_BACKUP, At(2026, 1, 1, 2, 30), At(2026, 1, 1, 2, 30)),
    };
    MinuteCheck check;
    std::vector<Fired> fired;
    // Half a second past 01:58 summer time, so the loop starts before both occurrences of 02:30.
    const system_clock::time_point first = Local(2026, 10, 25, 1, 58, 0, 500);
    // The steps are real minutes, not wall-clock ones. Step 32 reads 02:30 in summer time and step
    // 92 reads 02:30 again in winter time; the last, step 149, reads 03:27, well past both.
    for (int minute = 0; minute < 150; ++minute)
        for (const Fired& f : CheckAt(check, first + std::chrono::minutes(minute), list))
            fired.push_back(f);
    // The backup belongs to the first 02:30, and the second one must stay silent.
    EXPECT_EQ(fired, (std::vector<Fired>{{0, 5}}));
}

TEST(MinuteCheck, TheNextCheckIsHalfASecondAfterTheNextMinute) {
    using std::chrono::milliseconds;
    struct Case {
        system_clock::time_point now;
        milliseconds wait;
    };
    // The target is the next minute plus 500 ms. From 10:00:59.900 that is 10:01:00.500, hence 600
    // ms. At 10:00:00.000 the wait is 60500 and not 500, so the current minute is not aimed at
    // again.
    const Case cases[] = {
        {Local(2026, 12, 16, 10, 0, 0, 0), milliseconds(60500)},
        {Local(2026, 12, 16, 10, 0, 0, 500), milliseconds(60000)},
        {Local(2026, 12, 16, 10, 0, 59, 900), milliseconds(600)},
        {Local(2026, 12, 16, 10, 0, 30, 0), milliseconds(30500)},
    };
    for (const Case& c : cases) EXPECT_EQ(MinuteCheck::UntilNextCheck(c.now), c.wait);
}

// The manager's list changes keep each schedule matched to what it fired.
TEST(ScheduleManagerCheck, ADeletedScheduleDoesNotLendItsFiredMinuteToTheNext) {
    // The manager's clock reads this variable through a reference, so assigning to it moves the
    // time between two checks.
    system_clock::time_point now = Local(2026, 12, 16, 10, 1, 0, 500);
    std::vector<std::int32_t> jobs;
    // The test calls neither Add nor Edit, so it passes no editor. It looks at the jobs alone and
    // not at whether the list could be saved under this path.
    ScheduleManager manager(
        "/nonexistent/Schedule.txt", nullptr, [&] { return now; },
        [&](std::int32_t job) { jobs.push_back(job); }, nullptr);
    const auto record =
        Schedule(SCHEDULE_DAILY, JOB_START_RECORD, At(2026, 1, 1, 10, 1), At(2026, 1, 1, 11, 0));
    auto backup =
        Schedule(SCHEDULE_DAILY, JOB_BACKUP, At(2026, 1, 1, 10, 1), At(2026, 1, 1, 10, 1));
    manager.Append(&record);
    manager.Check();
    EXPECT_EQ(jobs, (std::vector<std::int32_t>{1}));
    // Clock stepped back a minute; the record job is removed, a backup added.
    manager.Delete(0);
    // The backup now has index 0, which the deleted recording had when it fired at 10:01. If the
    // fired minute stayed with the index, the backup would count as done for 10:01.
    manager.Append(&backup);
    now = Local(2026, 12, 16, 10, 0, 0, 500);
    // Visits 10:00, where nothing is due, so that the next check enters 10:01 anew.
    manager.Check();
    now = Local(2026, 12, 16, 10, 1, 0, 500);
    manager.Check();
    // The 5 shows that the backup got its own 10:01, although that minute had been handled before
    // it was added.
    EXPECT_EQ(jobs, (std::vector<std::int32_t>{1, 5}));
}

}  // namespace
