#pragma once
// The host's side of the watchdog: it holds the lock on the state file for
// as long as it lives, writes the network and recording flags into it, and
// starts the watchdog program when none runs for this user.
//
// The same two flags are kept for the next ordinary start in the restore
// file beside the program (kRestoreFile: "<net> <rec>", the numbers of the
// watchdog's restore line, mode 0600), replaced atomically whenever they
// change. So a host stopped by the system (SIGTERM at a restart or
// power-off), or lost in a power cut, comes back as it was, as it does after
// a crash. The operator's exit writes both as 0; a stop by signal leaves
// the file as it is.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/liveness_lock.h"

class WatchdogLink {
public:
    static constexpr const char* kRestoreFile = "Restore.txt";

    using TraceFn = std::function<void(const std::string&)>;
    WatchdogLink(std::filesystem::path installationFolder, TraceFn trace);

    // Takes the state file's lock, writes the record and, unless a watchdog
    // already listens, starts one. Without a run-time folder or when another
    // host holds the lock, the host runs without a watchdog.
    void Start();
    // Asks the watchdog to end; only a host that holds the lock does (a
    // second host must not stop the first one's watchdog).
    void Stop();
    void SetRecordingFlag(bool on);
    void SetNetworkFlag(bool on);
    // Writes both flags into the state file.
    void Heartbeat();
    // Drops the lock; the watchdog, if still running, would take this for a death.
    void Close();

    // The restore line the restore file keeps for an ordinary start: empty
    // when the file is missing or holds nothing to switch on. A file that is
    // there but is no restore line (a link, a FIFO, a folder, unreadable, NUL
    // bytes, other text) gives nothing either; RestoreFileProblem then says
    // why, and the file is left as it is until a flag changes, which
    // replaces it and keeps the old one as "Restore.txt.bad".
    std::vector<std::string> SavedRestoreLine();
    // Why the restore file last read could not be used; empty when it was
    // read or missing.
    const std::string& RestoreFileProblem() const { return m_restoreProblem; }
    // The exit: from here on the restore file no longer follows the flags
    // (the shutdown switches the network server off). With `off`, the
    // operator's exit, both are written as 0 first, unless both were 0 and
    // the file was found damaged: it restores nothing either, and stays as
    // the operator was told it stands.
    void FreezeRestoreFile(bool off);

private:
    void SaveRestoreFile();

    std::filesystem::path m_installationFolder;
    std::filesystem::path m_runtimeFolder;
    TraceFn m_trace;
    platform::LivenessLock m_lock;
    bool m_networkOn = false;
    bool m_recordingOn = false;
    bool m_restoreFrozen = false;
    std::string m_restoreProblem;
};
