#include "watchdog_link.h"

#include "host/watchdog_record.h"
#include "platform/local_socket.h"
#include "platform/process_spawn.h"
#include "platform/runtime_folder.h"

WatchdogLink::WatchdogLink(std::filesystem::path installationFolder, TraceFn trace)
    : m_installationFolder(std::move(installationFolder)), m_trace(std::move(trace)) {}

void WatchdogLink::Start() {
    m_runtimeFolder = platform::UserRuntimeFolder();
    if (m_runtimeFolder.empty()) {
        m_trace("Watchdog: no private run-time folder; running without a watchdog");
        return;
    }
    if (!m_lock.Acquire(m_runtimeFolder / kWatchdogStateFile, sizeof(WatchdogRecord))) {
        m_trace("Watchdog: the state file is held by another host; running without a watchdog");
        return;
    }
    Heartbeat();
    if (platform::SendLocalCommand(m_runtimeFolder / kWatchdogSocket, "ping")) return;
    platform::SpawnOptions options;
    options.newSession = true;
    options.quietOutput = true;
    if (platform::SpawnProgram(m_installationFolder / kWatchdogProgram, {}, options) < 0)
        m_trace("Watchdog: Guardrun could not be started");
}

void WatchdogLink::Stop() {
    if (!m_lock.Held()) return;
    platform::SendLocalCommand(m_runtimeFolder / kWatchdogSocket, "quit");
}

void WatchdogLink::Heartbeat() {
    WatchdogRecord record{};
    record.networkOn = m_networkOn ? 1 : 0;
    record.recordingOn = m_recordingOn ? 1 : 0;
    m_lock.Write(&record, 0, sizeof record);
}

void WatchdogLink::Close() {
    m_lock.Release();
}
