#pragma once
// The minute check: which jobs of the schedule list are due in a minute of
// local time, and a checker that visits every minute once.
//
// A check runs a little after each minute boundary. It looks at every local
// minute since the last one it looked at (at most kCatchUpMinutes of them,
// for a late timer or a clock stepped forward) and reports each due job of a
// schedule once for a local minute: the hour that repeats when daylight
// saving time ends, or a clock stepped back, does not fire it again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "hub/schedule_records.h"

// One minute of local time.
struct LocalMinute {
    int year, month, day, hour, minute;
    int weekday;  // 0 Sunday

    // A number that orders the minutes of one calendar: yyyymmddhhmm.
    std::int64_t Key() const;
};

// The local minute that holds a moment (the process's time zone).
LocalMinute ToLocalMinute(std::chrono::system_clock::time_point moment);

// The job codes a schedule reports in a minute, in order: its job at the
// effective start, and for jobs 1 and 3 the stopping job (2, 4) at the
// effective end. A Daily schedule, and a Weekly one on a day set in DayFlag,
// takes today's date for both; otherwise the stored dates stay. Codes
// outside 1 to 8 are never reported.
std::vector<std::int32_t> DueJobs(const ScheduleRecord& schedule, const LocalMinute& now);

class MinuteCheck {
public:
    static constexpr int kCatchUpMinutes = 5;

    // Receives the schedule's position in the list and the job code.
    using Fire = std::function<void(std::size_t index, std::int32_t job)>;

    // Evaluates every minute in (last evaluated, now], at most the last
    // kCatchUpMinutes of them; the first check evaluates only now's minute.
    void Check(std::chrono::system_clock::time_point now, const std::vector<ScheduleRecord>& list,
               const Fire& fire);

    // The list changed: what was fired is kept by position, so a schedule
    // removed or replaced forgets its own, and the later ones move down.
    void Removed(std::size_t index);
    void Replaced(std::size_t index) { m_fired.erase(index); }
    void Cleared() { m_fired.clear(); }

    // How long after `now` the next check should run: the next minute
    // boundary plus half a second.
    static std::chrono::milliseconds UntilNextCheck(std::chrono::system_clock::time_point now);

private:
    struct Fired {
        std::int64_t startKey = -1;  // the local minute its start job last fired
        std::int64_t endKey = -1;    // the same for its stopping job
    };

    std::optional<std::int64_t> m_lastMinute;  // minutes since the epoch
    std::map<std::size_t, Fired> m_fired;
};
