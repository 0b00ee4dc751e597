#include "platform/periodic_thread.h"

#include <time.h>

#include <cerrno>

namespace platform {

namespace {

timespec Add(timespec at, long nanoseconds) {
    at.tv_nsec += nanoseconds;
    while (at.tv_nsec >= 1'000'000'000L) {
        at.tv_nsec -= 1'000'000'000L;
        ++at.tv_sec;
    }
    return at;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

void PeriodicThread::Start(std::chrono::microseconds period, std::function<void()> tick) {
    Stop();
    m_stop = false;
    const long periodNs = static_cast<long>(period.count()) * 1000L;
    m_thread = std::thread([this, periodNs, tick = std::move(tick)] {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!m_stop.load(std::memory_order_acquire)) {
            next = Add(next, periodNs);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            if (m_stop.load(std::memory_order_acquire)) break;
            tick();
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (Before(Add(next, periodNs), now)) next = now;  // overran: skip what was missed
        }
    });
}

void PeriodicThread::Stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    m_thread.join();
}

}  // namespace platform
