/*
 * Checks the system clock against the kernel's own clocks, then the conversions from time points
 * to milliseconds, seconds and local calendar fields. The conversion cases use fixed time points,
 * many of them at or before the epoch, where rounding down and cutting off the fraction give
 * different results.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <tuple>

#include "test_support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

std::int64_t Ms(const timespec& t) {
    // The division drops the part below a millisecond: 1 s and 1'999'999 ns give 1001.
    return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

// Each reading is taken between two direct kernel readings and must not fall outside them.
// Equality is allowed because all three often land in the same millisecond.
TEST(SystemClock, ReadingsLieBetweenReadingsOfTheKernelClocks) {
    const platform::Clock& clock = platform::SystemClock();
    for (const clockid_t id : {CLOCK_MONOTONIC, CLOCK_REALTIME}) {
        const bool steady = id == CLOCK_MONOTONIC;
        timespec before{}, after{};
        clock_gettime(id, &before);
        const std::int64_t ms = steady ? clock.SteadyMs() : clock.NowMs();
        clock_gettime(id, &after);
        EXPECT_LE(Ms(before), ms) << (steady ? "monotonic" : "wall");
        EXPECT_LE(ms, Ms(after)) << (steady ? "monotonic" : "wall");
    }
    // Deadlines of waits are steady_clock time points: the same clock.
    const auto before = std::chrono::steady_clock::now();
    const auto reading = clock.Steady();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, std::chrono::steady_clock::now());
}

TEST(ClockConversions, RoundDownAtTheEpochAndBeforeIt) {
    struct Case {
        system_clock::duration sinceEpoch;
        std::int64_t ms;
        std::time_t seconds;
    };
    // The negative rows tell rounding down from cutting off: -1ns must give -1, not 0, and -1001ms
    // is -1.001 s, which must give -2 seconds. -1000ms is exact and stays at -1.
    const Case cases[] = {
        {0ns, 0, 0},
        {999'999ns, 0, 0},
        {1ms, 1, 0},
        {999ms, 999, 0},
        {1s, 1000, 1},
        {-1ns, -1, -1},
        {-1ms, -1, -1},
        {-1001ms, -1001, -2},
        {-1000ms, -1000, -1},
        {std::chrono::seconds(1'767'225'600) + 500'500us, 1'767'225'600'500, 1'767'225'600},
    };
    for (const Case& c : cases) {
        const system_clock::time_point t(c.sinceEpoch);
        EXPECT_EQ(platform::MsSinceEpoch(t), c.ms) << c.sinceEpoch.count();
        EXPECT_EQ(platform::ToTimeT(t), c.seconds) << c.sinceEpoch.count();
    }
    // The steady clock overload follows the same rule: -2.5 ms becomes -3.
    EXPECT_EQ(platform::MsSinceEpoch(std::chrono::steady_clock::time_point(-2500us)), -3);
}

TEST(ClockConversions, LocalCalendarFollowsTheZoneAndKeepsTheMillisecond) {
    // Pins the zone so that the expected rows do not depend on the machine; the epoch itself reads
    // 08:00 here.
    testsupport::ScopedTimeZone zone("UTC-8");  // POSIX sign: eight hours east of UTC
    struct Case {
        system_clock::duration sinceEpoch;
        platform::LocalCalendar want;
    };
    // The fourth number is the weekday, with Thursday as 4 and Friday as 5. The last two rows are
    // one millisecond apart and cross from leap day into March, so day, month and weekday must all
    // change together.
    const Case cases[] = {
        // 1970-01-01 00:00:00.000 UTC, a Thursday.
        {0ms, {1970, 1, 1, 4, 8, 0, 0, 0}},
        // Half a millisecond before: the last millisecond of the second before.
        {-500us, {1970, 1, 1, 4, 7, 59, 59, 999}},
        // 2024-02-29 15:59:59.999 UTC is midnight less a millisecond here.
        {std::chrono::seconds(1'709'222'399) + 999ms, {2024, 2, 29, 4, 23, 59, 59, 999}},
        {std::chrono::seconds(1'709'222'400), {2024, 3, 1, 5, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const platform::LocalCalendar got =
            platform::ToLocalCalendar(system_clock::time_point(c.sinceEpoch));
        // Packs the fields into one value so that a single comparison covers them all.
        const auto tuple = [](const platform::LocalCalendar& t) {
            return std::tuple(t.year, t.month, t.day, t.dayOfWeek, t.hour, t.minute, t.second,
                              t.millisecond);
        };
        EXPECT_EQ(tuple(got), tuple(c.want)) << c.sinceEpoch.count();
    }
}

}  // namespace
