#pragma once
// Time helpers of the store: the second key of the second maps, durations
// between two StoreTimes and the local clock.

#include <chrono>
#include <cstdint>
#include <functional>

#include "hub/frame_records.h"
#include "platform/clock.h"

// Key of one second: every month counts as 31 days and every year as 12 such
// months; 32-bit unsigned arithmetic, wrapping. A key, not a count of seconds.
std::uint32_t SecondKey(const StoreTime& t);

// Seconds since 1970-01-01 of the calendar fields (no time zone applied), so
// that differences are free of daylight-saving steps.
std::int64_t CalendarSeconds(const StoreTime& t);
// The same in milliseconds, the millisecond field added.
std::int64_t CalendarMs(const StoreTime& t);

// Compares two times at one-second resolution (milliseconds ignored).
int CompareSeconds(const StoreTime& a, const StoreTime& b);

// Whole seconds from start to end at one-second resolution, times 1000, plus
// the difference of the millisecond fields; 0 when both times are equal.
std::int32_t DurationMs(const StoreTime& start, const StoreTime& end);

// The local time (the system's time zone) of a wall-clock time; a leap
// second counts as the second before it.
StoreTime LocalTimeAt(std::chrono::system_clock::time_point time);
// Local time of the PC now, by the clock given.
StoreTime LocalTimeNow(const platform::Clock& clock = platform::SystemClock());

// The clock the writers consult; tests put their own in.
using StoreClock = std::function<StoreTime()>;

bool SameSecond(const StoreTime& a, const StoreTime& b);

// A time a recording can carry: a real date from 2000 on, a real time of day.
bool PlausibleDateTime(const StoreTime& t);
