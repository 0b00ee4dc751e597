#pragma once
// The user-interface thread's event loop, as the recorder's libraries use it:
// repeating timers on the calling thread, and waiting for a condition while
// the loop keeps running (so that timers and socket notifications of the same
// thread go on meanwhile).

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A repeating timer on the thread that creates it; that thread must run an
// event loop. It runs from its creation until Stop() or its destruction;
// Start() runs it again.
class LoopTimer {
public:
    LoopTimer(std::chrono::milliseconds interval, std::function<void()> tick);
    ~LoopTimer();
    // Any thread: the timer runs again (its first tick one interval later)
    // unless it already runs. From another thread it starts once the
    // creating thread's loop takes the request.
    void Start();
    // The creating thread only (the tick included): it stops, or whether it
    // runs.
    void Stop();
    bool IsActive() const;
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Runs the calling thread's pending events, with 1 ms pauses, until done()
// says so or the time-out passes; true when done() said so. A wait started
// from inside another wait on the same thread returns false at once instead
// of nesting without bound.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The program is on its way out (SIGTERM, the exit button): long waits of
// the start-up, such as probing cameras, end early once this is marked. The
// mark lives on the application object, so every library of the process
// sees the one the host sets. False without an application.
void SetLeaving(bool leaving);
bool Leaving();

}  // namespace platform
