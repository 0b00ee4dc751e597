#include "login_guard.h"

#include <QHostAddress>
#include <algorithm>
#include <cstdio>

namespace hostlink {
namespace {

constexpr std::int64_t kHoldStepMs = 1000;
constexpr std::int64_t kHoldCapMs = 30000;

}  // namespace

LoginWorkers::LoginWorkers(int workers, std::size_t queueLimit) : m_queueLimit(queueLimit) {
    for (int i = 0; i < std::max(1, workers); ++i) m_threads.emplace_back([this] { Run(); });
}

LoginWorkers::~LoginWorkers() {
    {
        platform::MutexLock lock(m_lock);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

bool LoginWorkers::Submit(std::function<void()> job) {
    {
        platform::MutexLock lock(m_lock);
        if (m_stop || m_queue.size() >= m_queueLimit) return false;
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void LoginWorkers::Run() {
    for (;;) {
        std::function<void()> job;
        {
            platform::MutexLock lock(m_lock);
            while (!m_stop && m_queue.empty()) lock.Wait(m_wake);
            if (m_stop) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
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
    char key[40];
    std::snprintf(key, sizeof key, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return key;
}

std::int64_t LoginHolds::HeldUntil(const std::string& key) const {
    const auto it = m_records.find(key);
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

}  // namespace hostlink
