#pragma once
// What stands between a password guesser and the recorder: the password
// checks run on a few worker threads with bounded queues, so that a flood of
// logins never holds up the thread that serves the viewers; an address that
// failed repeatedly waits before its next attempt; and an address that
// logged in lately has a queue of its own, taken first, so that a flood from
// many other addresses does not lock out the operator's viewers.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/thread_annotations.h"

class QHostAddress;

namespace hostlink {

// The checks waiting for a worker, in two queues: those of addresses that
// logged in lately, always taken first, and all others. Each queue has its
// own bound, so a flood from new addresses fills only its own. Not locked:
// its owner locks it.
class CheckQueue {
public:
    using Job = std::function<void()>;

    CheckQueue(std::size_t limit, std::size_t knownLimit)
        : m_limit(limit), m_knownLimit(knownLimit) {}

    // False, and the job is dropped, when its queue is full.
    bool Push(Job job, bool known);
    // The next job to run, a known address's first; false when none waits.
    bool Pop(Job& job);
    bool Empty() const { return m_known.empty() && m_others.empty(); }
    void Clear();

private:
    std::deque<Job> m_known;
    std::deque<Job> m_others;
    std::size_t m_limit;
    std::size_t m_knownLimit;
};

class LoginWorkers {
public:
    // `queueLimit` checks of other addresses and `knownQueueLimit` of
    // known ones wait at most.
    LoginWorkers(int workers, std::size_t queueLimit, std::size_t knownQueueLimit);
    // Drops the jobs still queued and waits for the running ones.
    ~LoginWorkers();
    LoginWorkers(const LoginWorkers&) = delete;
    LoginWorkers& operator=(const LoginWorkers&) = delete;

    // False, and the job is not run, when its queue is full.
    bool Submit(std::function<void()> job, bool known = false);

private:
    void Run();

    platform::Mutex m_lock;
    std::condition_variable m_wake;
    CheckQueue m_queue GUARDED_BY(m_lock);
    bool m_stop GUARDED_BY(m_lock) = false;
    std::vector<std::thread> m_threads;
};

// The address a hold applies to: an IPv4 address (also one written as IPv6);
// the /64 network of a global IPv6 address, which one holder commonly has
// whole; a link-local or unique-local IPv6 address on its own, as the hosts
// of one LAN share its network.
std::string HoldKey(const QHostAddress& address);

// Addresses (as HoldKey gives them) that logged in within the last
// kRememberMs. The table is bounded: when full, the address whose last login
// is oldest gives way.
class KnownAddresses {
public:
    static constexpr std::int64_t kRememberMs = 7LL * 24 * 60 * 60 * 1000;

    explicit KnownAddresses(std::size_t capacity)
        : m_capacity(std::max<std::size_t>(capacity, 1)) {}

    void LoggedIn(const std::string& key, std::int64_t nowMs);
    bool Known(const std::string& key, std::int64_t nowMs) const;
    std::size_t Size() const { return m_lastLogin.size(); }

private:
    struct Record {
        std::int64_t atMs = 0;
        std::list<std::string>::iterator age;  // in m_byAge, newest first
    };
    std::size_t m_capacity;
    std::unordered_map<std::string, Record> m_lastLogin;
    std::list<std::string> m_byAge;
};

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

// What the event log is told of failed logins, a minute at a time, so that
// a flood leaves a few lines a minute however long it lasts. The first
// kFailedLinesPerMinute failed checks of a minute get a line each; further
// ones, and logins refused unchecked (the checks were busy), are only
// counted, with their addresses, and told when the minute is over. Logins
// that succeed are not its business: each always gets its line. The minute
// begins with the first login it counts.
class LoginLines {
public:
    static constexpr std::int64_t kMinuteMs = 60000;
    static constexpr int kFailedLinesPerMinute = 30;
    // Addresses told apart per minute and kind; beyond, "at least" so many.
    static constexpr std::size_t kAddressesCounted = 4096;

    struct Count {
        int logins = 0;
        std::size_t addresses = 0;
        bool moreAddresses = false;  // more than kAddressesCounted
    };
    struct Minute {
        Count failed;     // failed checks beyond the lines of their own
        Count unchecked;  // refused unchecked
    };

    // A failed check; true when it gets a line of its own.
    bool Failed(const std::string& address, std::int64_t nowMs);
    void RefusedUnchecked(const std::string& address, std::int64_t nowMs);
    // Once the minute is over: what it counted (nothing when it counted
    // nothing beyond the lines of their own), and the next login counted
    // begins a new minute. Nothing while the minute runs.
    std::optional<Minute> TakeMinute(std::int64_t nowMs);
    // A minute has begun and is not yet taken.
    bool Running() const { return m_running; }

private:
    struct Tally {
        int logins = 0;
        std::unordered_set<std::string> addresses;
        bool moreAddresses = false;
        void Add(const std::string& address);
        Count Take();
    };
    void Begin(std::int64_t nowMs);

    bool m_running = false;
    std::int64_t m_beganMs = 0;
    int m_failedLines = 0;
    Tally m_failed;
    Tally m_unchecked;
};

}  // namespace hostlink
