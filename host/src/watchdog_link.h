#pragma once
// The host's side of the watchdog: it holds the lock on the state file for
// as long as it lives, writes the network and recording flags into it, and
// starts the watchdog program when none runs for this user.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/liveness_lock.h"

class WatchdogLink {
public:
    using TraceFn = std::function<void(const std::string&)>;
    WatchdogLink(std::filesystem::path installationFolder, TraceFn trace);

    // Takes the state file's lock, writes the record and, unless a watchdog
    // already listens, starts one. Without a run-time folder or when another
    // host holds the lock, the host runs without a watchdog.
    void Start();
    // Asks the watchdog to end; only a host that holds the lock does (a
    // second host must not stop the first one's watchdog).
    void Stop();
    void SetRecordingFlag(bool on) { m_recordingOn = on; }
    void SetNetworkFlag(bool on) { m_networkOn = on; }
    // Writes both flags into the state file.
    void Heartbeat();
    // Drops the lock; the watchdog, if still running, would take this for a death.
    void Close();

private:
    std::filesystem::path m_installationFolder;
    std::filesystem::path m_runtimeFolder;
    TraceFn m_trace;
    platform::LivenessLock m_lock;
    bool m_networkOn = false;
    bool m_recordingOn = false;
};
