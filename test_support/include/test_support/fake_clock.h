#pragma once
// A clock a test sets and moves by hand, for code that takes a
// platform::Clock. Both readings start at fixed points and move together
// with Advance(); SetNow() steps the wall clock alone, as an operator
// setting the time of day does. Safe to read from other threads.
//
// ScopedTimeZone: the local time zone (a TZ value) for one test, so that
// local times of a fake wall clock are known; the old zone comes back after.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clock.h"

namespace testsupport {

class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point now =
                           std::chrono::system_clock::time_point(std::chrono::hours(490'000)))
        : m_steadyNs(std::chrono::nanoseconds(std::chrono::hours(1)).count()),
          m_nowNs(Ns(now.time_since_epoch())) {}

    std::chrono::steady_clock::time_point Steady() const override {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_steadyNs.load()));
    }
    std::chrono::system_clock::time_point Now() const override {
        return std::chrono::system_clock::time_point(std::chrono::nanoseconds(m_nowNs.load()));
    }

    void Advance(std::chrono::nanoseconds by) {
        m_steadyNs += by.count();
        m_nowNs += by.count();
    }
    void SetNow(std::chrono::system_clock::time_point now) { m_nowNs = Ns(now.time_since_epoch()); }

private:
    static std::int64_t Ns(std::chrono::system_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }

    std::atomic<std::int64_t> m_steadyNs;
    std::atomic<std::int64_t> m_nowNs;
};

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
            m_had = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string m_old;
    bool m_had = false;
};

}  // namespace testsupport
