/*
 * Runs a callback at a fixed period on its own thread, sleeping until absolute times so that the
 * duration of a tick adds no drift. Stop sets a flag and joins the thread.
 */
#include "platform/periodic_thread.h"

#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace platform {

namespace {

// The steady clock counts CLOCK_MONOTONIC, which clock_nanosleep sleeps on.
timespec MonotonicTimespec(std::chrono::steady_clock::time_point at) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    return t;
}

}  // namespace

void PeriodicThread::Start(std::chrono::microseconds period, std::function<void()> tick) {
    // Assigning to a thread that is still joinable would end the program.
    Stop();
    m_stop = false;
    m_thread = std::thread([this, period, tick = std::move(tick)] {
        // The ticks are a wait: the real clock.
        const Clock& clock = SystemClock();
        auto next = clock.Steady();
        while (!m_stop.load(std::memory_order_acquire)) {
            next += period;
            const timespec at = MonotonicTimespec(next);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            if (m_stop.load(std::memory_order_acquire)) break;
            tick();
            const auto now = clock.Steady();
            // With a 10 ms period and a tick due at 100: ending at 108 keeps 110 as the next time,
            // ending at 115 moves it to 125.
            if (next + period < now) next = now;  // overran: skip what was missed
        }
    });
}

// Waits out the current sleep and any running tick. Must not be called from the tick, since a
// thread cannot join itself.
void PeriodicThread::Stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    m_thread.join();
}

}  // namespace platform
