/*
 * Runs password checks on worker threads and keeps the records that decide how long an address
 * waits and which failures get a log line. A job enters through Submit and Run takes it under
 * m_lock but executes it outside, so a slow check blocks neither callers nor other workers.
 * HoldKey makes the text that keys both address tables; each pairs a hash map with a list ordered
 * by last change, so eviction needs no scan. Those tables and the minute's counts have no lock, so
 * calls to them must not overlap.
 */
#include "login_guard.h"

#include <QHostAddress>
#include <algorithm>
#include <cstdio>

namespace hostlink {
namespace {

constexpr std::int64_t kHoldStepMs = 1000;
constexpr std::int64_t kHoldCapMs = 30000;

}  // namespace

bool CheckQueue::Push(Job job, bool known) {
    std::deque<Job>& queue = known ? m_known : m_others;
    if (queue.size() >= (known ? m_knownLimit : m_limit)) return false;
    queue.push_back(std::move(job));
    return true;
}

bool CheckQueue::Pop(Job& job) {
    std::deque<Job>& queue = m_known.empty() ? m_others : m_known;
    if (queue.empty()) return false;
    job = std::move(queue.front());
    queue.pop_front();
    return true;
}

void CheckQueue::Clear() {
    m_known.clear();
    m_others.clear();
}

LoginWorkers::LoginWorkers(int workers, std::size_t queueLimit, std::size_t knownQueueLimit)
    : m_queue(queueLimit, knownQueueLimit) {
    // A count of zero or less still starts one thread, without which queued jobs would never run.
    for (int i = 0; i < std::max(1, workers); ++i) m_threads.emplace_back([this] { Run(); });
}

LoginWorkers::~LoginWorkers() {
    {
        platform::MutexLock lock(m_lock);
        // Set under the lock, or a worker about to wait could miss the notification and join would
        // never return.
        m_stop = true;
        m_queue.Clear();
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

bool LoginWorkers::Submit(std::function<void()> job, bool known) {
    {
        platform::MutexLock lock(m_lock);
        if (m_stop || !m_queue.Push(std::move(job), known)) return false;
    }
    m_wake.notify_one();
    return true;
}

void LoginWorkers::Run() {
    for (;;) {
        // Declared inside the loop so that what a finished job captured is released before the
        // next wait.
        std::function<void()> job;
        {
            platform::MutexLock lock(m_lock);
            while (!m_stop && m_queue.Empty()) lock.Wait(m_wake);
            if (m_stop) return;
            m_queue.Pop(job);
        }
        job();
    }
}

std::string HoldKey(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    if (v4) return QHostAddress(ip).toString().toStdString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString().toStdString();
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // Link-local (fe80::/10) and unique-local (fc00::/7) addresses are the
    // hosts of a LAN, which share a /64: each is held on its own. The same
    // link-local address on another link is another host.
    const bool linkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    const bool uniqueLocal = (bytes[0] & 0xfe) == 0xfc;
    if (linkLocal || uniqueLocal) {
        // Built from the bytes alone, so it carries no scope; only a link-local address gets its
        // scope back.
        QHostAddress bare(bytes);
        if (linkLocal) bare.setScopeId(address.scopeId());
        return bare.toString().toStdString();
    }
    char key[40];
    std::snprintf(key, sizeof key, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return key;
}

void KnownAddresses::LoggedIn(const std::string& key, std::int64_t nowMs) {
    auto it = m_lastLogin.find(key);
    if (it == m_lastLogin.end()) {
        if (m_lastLogin.size() >= m_capacity && !m_byAge.empty()) {
            // The map entry goes first, as its key is read from the list node that pop_back
            // destroys.
            m_lastLogin.erase(m_byAge.back());
            m_byAge.pop_back();
        }
        m_byAge.push_front(key);
        it = m_lastLogin.emplace(key, Record{nowMs, m_byAge.begin()}).first;
    } else {
        // splice relinks the node without invalidating iterators, so the stored age stays valid.
        m_byAge.splice(m_byAge.begin(), m_byAge, it->second.age);
        it->second.atMs = nowMs;
    }
}

bool KnownAddresses::Known(const std::string& key, std::int64_t nowMs) const {
    const auto it = m_lastLogin.find(key);
    return it != m_lastLogin.end() && nowMs - it->second.atMs < kRememberMs;
}

std::int64_t LoginHolds::HeldUntil(const std::string& key) const {
    const auto it = m_records.find(key);
    // The time may already be past, as a hold that ran out keeps its record; callers compare it
    // with the present.
    return it == m_records.end() ? 0 : it->second.holdUntilMs;
}

void LoginHolds::Failed(const std::string& key, std::int64_t nowMs) {
    auto it = m_records.find(key);
    if (it == m_records.end()) {
        if (m_records.size() >= m_capacity && !m_byAge.empty()) {
            m_records.erase(m_byAge.back());
            m_byAge.pop_back();
        }
        m_byAge.push_front(key);
        it = m_records.emplace(key, Record{0, 0, m_byAge.begin()}).first;
    } else {
        m_byAge.splice(m_byAge.begin(), m_byAge, it->second.age);
    }
    Record& record = it->second;
    // The count outlives a hold, so the next failure waits longer: the third gives 1000 * (3 - 3 +
    // 1) = 1 s, the fourth 2 s, and from the 32nd on it stays at 30 s.
    ++record.failures;
    if (record.failures >= kHoldAfterFailures)
        record.holdUntilMs =
            nowMs + std::min(kHoldCapMs, kHoldStepMs * (record.failures - kHoldAfterFailures + 1));
}

void LoginHolds::Forget(const std::string& key) {
    const auto it = m_records.find(key);
    if (it == m_records.end()) return;
    m_byAge.erase(it->second.age);
    m_records.erase(it);
}

// With 4096 addresses stored, a repeat of one of them changes only logins; a new one is not stored
// but sets moreAddresses.
void LoginLines::Tally::Add(const std::string& address) {
    ++logins;
    if (addresses.size() < kAddressesCounted)
        addresses.insert(address);
    else if (!addresses.contains(address))
        moreAddresses = true;
}

LoginLines::Count LoginLines::Tally::Take() {
    const Count count{logins, addresses.size(), moreAddresses};
    *this = Tally{};
    return count;
}

// A minute that is over but not taken still counts as running, so callers take it before counting
// another login.
void LoginLines::Begin(std::int64_t nowMs) {
    if (m_running) return;
    m_running = true;
    m_beganMs = nowMs;
    m_failedLines = 0;
}

bool LoginLines::Failed(const std::string& address, std::int64_t nowMs) {
    Begin(nowMs);
    if (m_failedLines < kFailedLinesPerMinute) {
        ++m_failedLines;
        return true;
    }
    m_failed.Add(address);
    return false;
}

void LoginLines::RefusedUnchecked(const std::string& address, std::int64_t nowMs) {
    Begin(nowMs);
    m_unchecked.Add(address);
}

std::optional<LoginLines::Minute> LoginLines::TakeMinute(std::int64_t nowMs) {
    if (!m_running || nowMs - m_beganMs < kMinuteMs) return std::nullopt;
    // Cleared even when there is nothing to tell, so that the next failure starts a new minute
    // with its full share of lines.
    m_running = false;
    if (m_failed.logins == 0 && m_unchecked.logins == 0) return std::nullopt;
    return Minute{m_failed.Take(), m_unchecked.Take()};
}

}  // namespace hostlink
