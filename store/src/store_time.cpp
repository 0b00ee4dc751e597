/*
 * Converts calendar times to sortable keys, to second and millisecond counts and to durations, and
 * reads the local time from a clock. The counts take the fields as they stand, with no time zone
 * or daylight saving, so a span across a clock change is the difference of the wall readings.
 * DurationMs and CompareSeconds both build on CalendarSeconds.
 */
#include "store/store_time.h"

#include "platform/clock.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from 1 March so that a leap day falls at its end. 1 March 1970 gives era
    // 4, year 370 of it and day 0, hence 584388 + 135139 - 719468 = 59.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Months count as 31 days here, so keys sort like dates but their differences are not elapsed
// time: 28 February and 1 March come out 4 days apart.
std::uint32_t SecondKey(const StoreTime& t) {
    std::uint32_t key = (static_cast<std::uint32_t>(t.year) - 2000u) * 535680u;
    key += static_cast<std::uint32_t>(t.month) * 44640u;
    key += static_cast<std::uint32_t>(t.day) * 1440u;
    key += static_cast<std::uint32_t>(t.hour) * 60u + t.minute;
    return key * 60u + t.second;
}

std::int64_t CalendarSeconds(const StoreTime& t) {
    const unsigned month = t.month >= 1 && t.month <= 12 ? t.month : 1;
    const std::int64_t days = DaysFromCivil(t.year, month, t.day);
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::int64_t CalendarMs(const StoreTime& t) {
    return CalendarSeconds(t) * 1000 + t.millisecond;
}

int CompareSeconds(const StoreTime& a, const StoreTime& b) {
    const std::int64_t x = CalendarSeconds(a);
    const std::int64_t y = CalendarSeconds(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool PlausibleDateTime(const StoreTime& t) {
    return t.year >= 2000 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour < 24 && t.minute < 60 && t.second < 60;
}

bool SameSecond(const StoreTime& a, const StoreTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

std::int32_t DurationMs(const StoreTime& start, const StoreTime& end) {
    if (SameSecond(start, end) && start.millisecond == end.millisecond) return 0;
    const std::int64_t ms = (CalendarSeconds(end) - CalendarSeconds(start)) * 1000 +
                            static_cast<std::int64_t>(end.millisecond) - start.millisecond;
    // Clamped rather than wrapped: 32 bits of milliseconds hold a little under 25 days.
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(ms);
}

StoreTime LocalTimeAt(std::chrono::system_clock::time_point time) {
    const platform::LocalCalendar local = platform::ToLocalCalendar(time);
    StoreTime t{};
    t.year = static_cast<std::uint16_t>(local.year);
    t.month = static_cast<std::uint16_t>(local.month);
    t.day = static_cast<std::uint16_t>(local.day);
    t.hour = static_cast<std::uint16_t>(local.hour);
    t.minute = static_cast<std::uint16_t>(local.minute);
    // A leap second would read 60, which PlausibleDateTime rejects.
    t.second = static_cast<std::uint16_t>(local.second > 59 ? 59 : local.second);
    t.millisecond = static_cast<std::uint16_t>(local.millisecond);
    return t;
}

StoreTime LocalTimeNow(const platform::Clock& clock) {
    return LocalTimeAt(clock.Now());
}
