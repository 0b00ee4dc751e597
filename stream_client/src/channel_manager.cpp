#include "channel_manager.h"

#include <algorithm>

#include "platform/clock.h"

namespace streampull {

ChannelManager::ChannelManager(ModuleContext* context, bool runTimer)
    : m_context(context), m_probe(std::make_unique<StreamChannel>(context, 0, true)) {
    if (!runTimer) return;
    m_ticking = true;
    m_timer = std::thread([this] {
        platform::MutexLock lock(m_context->healthMutex);
        while (m_ticking) {
            if (!m_context->healthWanted && !Watching()) {
                // Nothing to check: sleeps until a channel or the probe comes.
                lock.Wait(m_context->healthWake);
                continue;
            }
            // A wait: the real clock.
            const auto due = platform::SystemClock().Steady() + std::chrono::milliseconds(kTickMs);
            while (m_ticking && !m_context->healthWanted) {
                if (lock.WaitUntil(m_context->healthWake, due) == std::cv_status::timeout) break;
            }
            if (!m_ticking) break;
            m_context->healthWanted = false;
            lock.Unlock();
            Tick();
            lock.Lock();
        }
    });
}

ChannelManager::~ChannelManager() {
    {
        platform::MutexLock lock(m_context->healthMutex);
        m_ticking = false;
    }
    m_context->healthWake.notify_all();
    if (m_timer.joinable()) m_timer.join();
    std::vector<std::shared_ptr<StreamChannel>> channels;
    {
        platform::MutexLock lock(m_listMutex);
        channels.swap(m_channels);
    }
    for (auto& channel : channels) channel->Close();
    m_probe->Close();
}

int ChannelManager::Add() {
    platform::MutexLock lock(m_listMutex);
    const int number = int(m_channels.size());
    m_channels.push_back(std::make_shared<StreamChannel>(m_context, number, false));
    const int id = int(m_channels.size()) + kFirstChannelId - 1;
    lock.Unlock();
    WakeTicks();
    return id;
}

bool ChannelManager::Watching() {
    if (m_probeOpened) return true;
    platform::MutexLock lock(m_listMutex);
    return !m_channels.empty();
}

void ChannelManager::WakeTicks() {
    // Taken once so that a tick thread that found nothing to watch is
    // already waiting when the notice comes.
    { platform::MutexLock lock(m_context->healthMutex); }
    m_context->healthWake.notify_all();
}

void ChannelManager::RemoveAll() {
    std::vector<std::shared_ptr<StreamChannel>> channels;
    {
        platform::MutexLock lock(m_listMutex);
        channels.swap(m_channels);
    }
    for (auto& channel : channels) channel->Close();
}

std::shared_ptr<StreamChannel> ChannelManager::Find(MsgArg id) {
    platform::MutexLock lock(m_listMutex);
    if (id < kFirstChannelId) return nullptr;
    const auto index = std::size_t(id - kFirstChannelId);
    if (index >= m_channels.size()) return nullptr;
    return m_channels[index];
}

int ChannelManager::OpenProbe(const std::string& url, int reportId) {
    const int number = m_probeOpenings++;
    {
        platform::MutexLock lock(m_context->healthMutex);
        m_probeOpened = true;
    }
    m_context->healthWake.notify_all();
    return m_probe->OpenProbe(url, reportId, number);
}

void ChannelManager::Tick() {
    std::vector<std::shared_ptr<StreamChannel>> channels;
    {
        platform::MutexLock lock(m_listMutex);
        channels = m_channels;
    }
    // A camera that stays away is retried every N ticks for N channels, the
    // pace at which the channels of the list used to take turns; the probe
    // at every tick.
    const std::int64_t retryIntervalMs =
        std::int64_t(kTickMs) * std::int64_t(std::max<std::size_t>(1, channels.size()));
    for (auto& channel : channels) channel->HealthCheck(retryIntervalMs);
    m_probe->HealthCheck(kTickMs);
}

}  // namespace streampull
