#include "channel_manager.h"

namespace streampull {

ChannelManager::ChannelManager(ModuleContext* context, bool runTimer)
    : m_context(context), m_probe(std::make_unique<StreamChannel>(context, 0, true)) {
    if (!runTimer) return;
    m_ticking = true;
    m_timer = std::thread([this] {
        std::unique_lock lock(m_timerMutex);
        while (m_ticking) {
            if (m_timerWake.wait_for(lock, std::chrono::milliseconds(kTickMs),
                                     [this] { return !m_ticking; }))
                break;
            lock.unlock();
            Tick();
            lock.lock();
        }
    });
}

ChannelManager::~ChannelManager() {
    {
        std::lock_guard lock(m_timerMutex);
        m_ticking = false;
    }
    m_timerWake.notify_all();
    if (m_timer.joinable()) m_timer.join();
    std::vector<std::shared_ptr<StreamChannel>> channels;
    {
        std::lock_guard lock(m_listMutex);
        channels.swap(m_channels);
    }
    for (auto& channel : channels) channel->Close();
    m_probe->Close();
}

int ChannelManager::Add() {
    std::lock_guard lock(m_listMutex);
    const int number = int(m_channels.size());
    m_channels.push_back(std::make_shared<StreamChannel>(m_context, number, false));
    return int(m_channels.size()) + kFirstChannelId - 1;
}

void ChannelManager::RemoveAll() {
    std::vector<std::shared_ptr<StreamChannel>> channels;
    {
        std::lock_guard lock(m_listMutex);
        channels.swap(m_channels);
        m_cursor = 0;
    }
    for (auto& channel : channels) channel->Close();
}

std::shared_ptr<StreamChannel> ChannelManager::Find(MsgArg id) {
    std::lock_guard lock(m_listMutex);
    if (id < kFirstChannelId) return nullptr;
    const auto index = std::size_t(id - kFirstChannelId);
    if (index >= m_channels.size()) return nullptr;
    return m_channels[index];
}

int ChannelManager::OpenProbe(const std::string& url, int reportId) {
    const int number = m_probeOpenings++;
    return m_probe->OpenProbe(url, reportId, number);
}

void ChannelManager::Tick() {
    std::shared_ptr<StreamChannel> channel;
    {
        std::lock_guard lock(m_listMutex);
        if (m_cursor < m_channels.size()) channel = m_channels[m_cursor];
        ++m_cursor;
        if (m_cursor >= m_channels.size()) m_cursor = 0;
    }
    if (channel) channel->HealthCheck();
    m_probe->HealthCheck();
}

}  // namespace streampull
