#pragma once
// A thread that calls a function at a fixed period, on absolute deadlines of
// the monotonic clock (so the period does not drift with the work done).
// Stands in for a multimedia timer.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace platform {

class PeriodicThread {
public:
    PeriodicThread() = default;
    ~PeriodicThread() { Stop(); }
    PeriodicThread(const PeriodicThread&) = delete;
    PeriodicThread& operator=(const PeriodicThread&) = delete;

    // Starts calling tick every period; a tick that overruns skips the
    // deadlines it missed instead of running them back to back.
    void Start(std::chrono::microseconds period, std::function<void()> tick);
    // Stops and joins; the tick is not called after Stop returns.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace platform
