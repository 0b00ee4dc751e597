#include "platform/clock.h"

#include <new>

namespace platform {

namespace {

// libstdc++ reads CLOCK_MONOTONIC for steady_clock and CLOCK_REALTIME for
// system_clock; reading through std::chrono keeps the time points of waits
// (steady_clock deadlines) and of this clock the same.
class MachineClock final : public Clock {
public:
    std::chrono::steady_clock::time_point Steady() const override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point Now() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace

std::int64_t Clock::SteadyMs() const {
    return MsSinceEpoch(Steady());
}

std::int64_t Clock::NowMs() const {
    return MsSinceEpoch(Now());
}

const Clock& SystemClock() {
    // Never destroyed: when Qt ends the process from its event loop (the X
    // server went away), the exit handlers run while the frame loop and the
    // store's threads still stamp times with this clock. It lives in static
    // storage, not on the heap, so a module that holds it can still be
    // unloaded without leaving it behind.
    alignas(MachineClock) static unsigned char storage[sizeof(MachineClock)];
    static const MachineClock* const clock = new (storage) MachineClock;
    return *clock;
}

std::time_t ToTimeT(std::chrono::system_clock::time_point t) {
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

LocalCalendar ToLocalCalendar(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = ToTimeT(t);
    LocalCalendar c;
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return c;
    c.year = local.tm_year + 1900;
    c.month = local.tm_mon + 1;
    c.day = local.tm_mday;
    c.dayOfWeek = local.tm_wday;
    c.hour = local.tm_hour;
    c.minute = local.tm_min;
    c.second = local.tm_sec;
    c.millisecond = static_cast<int>(MsSinceEpoch(t) - std::int64_t{seconds} * 1000);
    return c;
}

}  // namespace platform
