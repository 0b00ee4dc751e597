#pragma once
// The recorder's clock: the one place that reads the time of day and the
// monotonic clock. Code that stamps, stores, shows or logs a time, or
// measures an interval or a time-out, reads a Clock it was given (the
// system clock unless a test gives a fake one) instead of the OS clocks.
//
// Waits are the exception: a deadline handed to a condition variable, poll()
// or a sleep loop is kept by the kernel against the real monotonic clock, so
// a fake clock could never end it. Such deadlines are
// std::chrono::steady_clock time points read from SystemClock().Steady()
// (the same clock as std::chrono::steady_clock::now()).

#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;

    // The monotonic clock: intervals, rates and time-outs. Its epoch is
    // arbitrary (the boot); it never steps.
    virtual std::chrono::steady_clock::time_point Steady() const = 0;
    // The wall clock: times shown, stored or logged. The operator may set
    // it, so it can step either way.
    virtual std::chrono::system_clock::time_point Now() const = 0;

    // Milliseconds of the monotonic clock.
    std::int64_t SteadyMs() const;
    // Wall-clock milliseconds since the Unix epoch.
    std::int64_t NowMs() const;
};

// The clock of the machine (CLOCK_MONOTONIC and CLOCK_REALTIME).
const Clock& SystemClock();

// Whole milliseconds since the clock's epoch, rounded down (so a time
// before the epoch gives the millisecond it lies in, never 0 for -0.5 ms).
template <typename C, typename D>
constexpr std::int64_t MsSinceEpoch(std::chrono::time_point<C, D> t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Whole seconds since the Unix epoch, rounded down like time(2).
std::time_t ToTimeT(std::chrono::system_clock::time_point t);

// A wall-clock time broken down in the local time zone (daylight saving
// applied as the system's zone says).
struct LocalCalendar {
    int year = 0;         // e.g. 2026
    int month = 0;        // 1..12
    int day = 0;          // 1..31
    int dayOfWeek = 0;    // 0 Sunday .. 6 Saturday
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..60 (60 only on a leap second)
    int millisecond = 0;  // 0..999
};
LocalCalendar ToLocalCalendar(std::chrono::system_clock::time_point t);

}  // namespace platform
