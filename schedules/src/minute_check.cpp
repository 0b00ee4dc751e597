/*
 * Turns clock readings and a schedule list into calls for the jobs that are due. Check walks the
 * minutes since its last run by epoch count, converts each to local time, asks DueJobs what is due
 * and drops what m_fired shows as already reported. Because m_fired is keyed by list position, the
 * list's owner must call Removed, Replaced or Cleared along with each such change.
 */
#include "minute_check.h"

#include <algorithm>

#include "platform/clock.h"

namespace {

using std::chrono::system_clock;

bool SameMinute(const ScheduleTime& time, const LocalMinute& now) {
    return time.Year == now.year && time.Month == now.month && time.Day == now.day &&
           time.Hour == now.hour && time.Minute == now.minute;
}

bool Reportable(std::int32_t job) {
    return job >= 1 && job <= 8;
}

std::int64_t EpochMinute(system_clock::time_point moment) {
    return std::chrono::floor<std::chrono::minutes>(moment.time_since_epoch()).count();
}

}  // namespace

// 9 March 2024, 07:05 gives 202403090705. That exceeds 32 bits, so the year is widened before the
// first multiplication.
std::int64_t LocalMinute::Key() const {
    return ((((static_cast<std::int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100) +
           minute;
}

LocalMinute ToLocalMinute(system_clock::time_point moment) {
    const platform::LocalCalendar local = platform::ToLocalCalendar(moment);
    return {local.year, local.month, local.day, local.hour, local.minute, local.dayOfWeek};
}

std::vector<std::int32_t> DueJobs(const ScheduleRecord& schedule, const LocalMinute& now) {
    ScheduleTime start = schedule.Start;
    ScheduleTime end = schedule.End;
    // Bit n of DayFlag stands for weekday n: 10 (binary 1010) means Monday and Wednesday. The
    // range test keeps the shift valid.
    const bool today = schedule.Cycle == SCHEDULE_DAILY ||
                       (schedule.Cycle == SCHEDULE_WEEKLY && now.weekday >= 0 && now.weekday < 7 &&
                        (schedule.DayFlag & (1 << now.weekday)) != 0);
    if (today) {
        // Only the dates of the local copies change. A daily 22:00 to 06:00 schedule thus starts
        // at 22:00 and stops at 06:00 on every date.
        for (ScheduleTime* time : {&start, &end}) {
            time->Year = static_cast<std::uint16_t>(now.year);
            time->Month = static_cast<std::uint16_t>(now.month);
            time->Day = static_cast<std::uint16_t>(now.day);
        }
    }
    std::vector<std::int32_t> jobs;
    if (SameMinute(start, now) && Reportable(schedule.Job)) jobs.push_back(schedule.Job);
    if ((schedule.Job == JOB_START_RECORD || schedule.Job == JOB_START_NETWORK) &&
        SameMinute(end, now))
        jobs.push_back(schedule.Job + 1);
    return jobs;
}

void MinuteCheck::Check(system_clock::time_point now, const std::vector<ScheduleRecord>& list,
                        const Fire& fire) {
    const std::int64_t nowMinute = EpochMinute(now);
    // With the last check at minute 100, a check at 103 visits 101 to 103, while one at 110 visits
    // only 106 to 110. A second check within the same minute visits it again.
    std::int64_t first = nowMinute;
    // A clock stepped back starts over at now; repeats are kept out below.
    if (m_lastMinute && *m_lastMinute < nowMinute)
        first = std::max(*m_lastMinute + 1, nowMinute - (kCatchUpMinutes - 1));
    m_lastMinute = nowMinute;

    for (std::int64_t minute = first; minute <= nowMinute; ++minute) {
        const LocalMinute local =
            ToLocalMinute(system_clock::time_point(std::chrono::minutes(minute)));
        const std::int64_t key = local.Key();
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (const std::int32_t job : DueJobs(list[i], local)) {
                const bool stopping = job != list[i].Job;
                // Start and stop have separate keys because both can fall due in one minute.
                std::int64_t& last = stopping ? m_fired[i].endKey : m_fired[i].startKey;
                if (last == key) continue;
                // Stored before the call, so a check made from inside the callback does not report
                // this job again for the same minute.
                last = key;
                fire(i, job);
            }
        }
    }
}

void MinuteCheck::Removed(std::size_t index) {
    // Positions after a removed schedule move down by one.
    std::map<std::size_t, Fired> kept;
    // Removing position 1 drops its entry and turns 2 and 3 into 1 and 2; otherwise a schedule
    // would be judged by its neighbour's keys.
    for (const auto& [position, fired] : m_fired) {
        if (position < index)
            kept[position] = fired;
        else if (position > index)
            kept[position - 1] = fired;
    }
    m_fired = std::move(kept);
}

std::chrono::milliseconds MinuteCheck::UntilNextCheck(system_clock::time_point now) {
    const auto sinceEpoch = now.time_since_epoch();
    const auto nextBoundary =
        std::chrono::floor<std::chrono::minutes>(sinceEpoch) + std::chrono::minutes(1);
    // At 10:15:20.250 this gives 39750 + 500 = 40250 ms. Rounding up keeps the wait from ending
    // short.
    return std::chrono::ceil<std::chrono::milliseconds>(nextBoundary - sinceEpoch) +
           std::chrono::milliseconds(500);
}
