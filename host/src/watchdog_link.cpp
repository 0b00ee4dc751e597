#include "watchdog_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "host/watchdog_record.h"
#include "platform/atomic_file.h"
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

void WatchdogLink::SetRecordingFlag(bool on) {
    const bool changed = on != m_recordingOn;
    m_recordingOn = on;
    if (changed) SaveRestoreFile();
}

void WatchdogLink::SetNetworkFlag(bool on) {
    const bool changed = on != m_networkOn;
    m_networkOn = on;
    if (changed) SaveRestoreFile();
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

std::vector<std::string> WatchdogLink::SavedRestoreLine() const {
    // Not followed when a link, never waited on when a FIFO.
    const auto file = m_installationFolder / kRestoreFile;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info {};
    char bytes[32];
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    if (got <= 0 || got == static_cast<ssize_t>(sizeof bytes)) return {};
    std::istringstream line(std::string(bytes, static_cast<std::size_t>(got)));
    std::string network, recording, more;
    if (!(line >> network >> recording) || (line >> more)) return {};
    for (const std::string* word : {&network, &recording})
        if (*word != "0" && *word != "1") return {};
    if (network == "0" && recording == "0") return {};
    return {network, recording};
}

void WatchdogLink::FreezeRestoreFile(bool off) {
    if (m_restoreFrozen) return;
    if (off) {
        m_networkOn = m_recordingOn = false;
        SaveRestoreFile();
    }
    m_restoreFrozen = true;
}

void WatchdogLink::SaveRestoreFile() {
    if (m_restoreFrozen) return;
    const std::string line =
        std::string(m_networkOn ? "1" : "0") + " " + (m_recordingOn ? "1" : "0") + "\n";
    if (!platform::ReplaceFileAtomically(m_installationFolder / kRestoreFile, line, 0600))
        m_trace(std::string("Watchdog: the restore file ") + kRestoreFile +
                " could not be written");
}
