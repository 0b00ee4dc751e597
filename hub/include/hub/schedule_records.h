#pragma once
// One timed job of the schedule module, as the settings' schedule page reads
// it (by pointer, 14007) and hands it back (14011). In-process only.

#include <cstddef>
#include <cstdint>

// A local date and time, eight 16-bit words. Year, month, day, hour and
// minute are used; the day of the week, second and millisecond are carried.
struct ScheduleTime {
    std::uint16_t Year;
    std::uint16_t Month;
    std::uint16_t DayOfWeek;  // 0 Sunday
    std::uint16_t Day;
    std::uint16_t Hour;
    std::uint16_t Minute;
    std::uint16_t Second;
    std::uint16_t Milliseconds;
};

// How a schedule repeats.
enum ScheduleCycle : std::int32_t {
    SCHEDULE_ONCE = 0,    // on the stored date
    SCHEDULE_DAILY = 1,   // every day
    SCHEDULE_WEEKLY = 2,  // on the days set in DayFlag
};

// The job a schedule reports when it is due.
enum ScheduleJob : std::int32_t {
    JOB_START_RECORD = 1,  // at the start; JOB_STOP_RECORD follows at the end
    JOB_STOP_RECORD = 2,
    JOB_START_NETWORK = 3,  // at the start; JOB_STOP_NETWORK follows at the end
    JOB_STOP_NETWORK = 4,
    JOB_BACKUP = 5,
    JOB_REBOOT = 6,
    JOB_SHUTDOWN = 8,
};

struct ScheduleRecord {
    std::int32_t Cycle;  // ScheduleCycle
    ScheduleTime Start;
    ScheduleTime End;
    std::int32_t DayFlag;  // weekly days: bit 0 Sunday ... bit 6 Saturday
    std::int32_t Job;      // ScheduleJob
    char Name[40];         // at most 39 characters, terminated
};

static_assert(sizeof(ScheduleTime) == 16);
static_assert(offsetof(ScheduleRecord, Start) == 4 && offsetof(ScheduleRecord, End) == 20);
static_assert(offsetof(ScheduleRecord, DayFlag) == 36 && offsetof(ScheduleRecord, Job) == 40);
static_assert(offsetof(ScheduleRecord, Name) == 44 && sizeof(ScheduleRecord) == 84);
