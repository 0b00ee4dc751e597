#pragma once
// What stands between a password guesser and the recorder: the password
// checks run on a few worker threads with a bounded queue, so that a flood of
// logins never holds up the thread that serves the viewers, and an address
// that failed repeatedly waits before its next attempt.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/thread_annotations.h"

class QHostAddress;

namespace hostlink {

class LoginWorkers {
public:
    LoginWorkers(int workers, std::size_t queueLimit);
    // Drops the jobs still queued and waits for the running ones.
    ~LoginWorkers();
    LoginWorkers(const LoginWorkers&) = delete;
    LoginWorkers& operator=(const LoginWorkers&) = delete;

    // False, and the job is not run, when `queueLimit` jobs already wait.
    bool Submit(std::function<void()> job);

private:
    void Run();

    platform::Mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue GUARDED_BY(m_lock);
    std::size_t m_queueLimit;
    bool m_stop GUARDED_BY(m_lock) = false;
    std::vector<std::thread> m_threads;
};

// The address a hold applies to: an IPv4 address (also one written as IPv6),
// or the /64 network of an IPv6 address, which one holder commonly has whole.
std::string HoldKey(const QHostAddress& address);

// Failed logins per address. After kHoldAfterFailures failures the address's
// logins wait, one second more for every further failure, at most 30 s. A
// success forgets the address. The table is bounded: when full, the address
// whose record changed longest ago gives way.
class LoginHolds {
public:
    static constexpr int kHoldAfterFailures = 3;

    explicit LoginHolds(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

    // Until when logins from the address wait; 0 when they do not.
    std::int64_t HeldUntil(const std::string& key) const;
    void Failed(const std::string& key, std::int64_t nowMs);
    void Forget(const std::string& key);
    std::size_t Size() const { return m_records.size(); }

private:
    struct Record {
        int failures = 0;
        std::int64_t holdUntilMs = 0;
        std::list<std::string>::iterator age;  // in m_byAge, newest first
    };
    std::size_t m_capacity;
    std::unordered_map<std::string, Record> m_records;
    std::list<std::string> m_byAge;
};

}  // namespace hostlink
