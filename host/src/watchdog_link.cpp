/*
 * Ties the host to its watchdog through a locked state file and a command socket, and keeps the
 * recording and network flags for the next start. Start takes the lock first, and Stop works only
 * while it is held, so Stop has to come before Close. The setters change the flags in memory and
 * save the restore file on a change; the state file gets them at the next Heartbeat. A problem
 * found by SavedRestoreLine is remembered and steers later saves.
 */
#include "watchdog_link.h"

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
    // The record is written before a watchdog is pinged or started, so a new one finds the current
    // flags.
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
    // Only a change is saved, so setting the same value again leaves even a damaged file alone.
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

namespace {

// The restore line is a few bytes; anything longer is not one.
constexpr std::size_t kMaxRestoreFileBytes = 64;

}  // namespace

std::vector<std::string> WatchdogLink::SavedRestoreLine() {
    // Each read starts without a problem, so a missing file is not reported with the reason of an
    // earlier read.
    m_restoreProblem.clear();
    // Not followed when a link, never waited on when a FIFO.
    const platform::FileRead read =
        platform::ReadSmallFile(m_installationFolder / kRestoreFile, kMaxRestoreFileBytes);
    if (read.state == platform::FileRead::State::kMissing) return {};
    if (read.Refused()) {
        m_restoreProblem = read.reason;
        return {};
    }
    // Looked for before the words are split, so the reason can name the place: "1 1" followed by a
    // NUL gives offset 3.
    if (const auto nul = read.bytes.find('\0'); nul != std::string::npos) {
        m_restoreProblem = "it is damaged: a NUL byte at offset " + std::to_string(nul);
        return {};
    }
    std::istringstream line(read.bytes);
    std::string network, recording, more;
    // Exactly two words count: "1 0" passes, while "10" lacks the second and "1 0 1" has one too
    // many.
    const bool twoWords = (line >> network >> recording) && !(line >> more);
    const auto flag = [](const std::string& word) { return word == "0" || word == "1"; };
    if (!twoWords || !flag(network) || !flag(recording)) {
        m_restoreProblem =
            "it is damaged: it does not hold the two flags \"<network> <recording>\", each 0 or 1";
        return {};
    }
    if (network == "0" && recording == "0") return {};
    return {network, recording};
}

void WatchdogLink::FreezeRestoreFile(bool off) {
    // The first call decides; a later one with off set no longer clears the flags or the file.
    if (m_restoreFrozen) return;
    // With off false the flags keep their values and the file stays as last saved.
    if (off) {
        // Noted before the flags are cleared, because a flag that was on has to be written as 0
        // even over a damaged file.
        const bool changed = m_networkOn || m_recordingOn;
        m_networkOn = m_recordingOn = false;
        if (changed || m_restoreProblem.empty()) SaveRestoreFile();
    }
    // Set last, since SaveRestoreFile does nothing once it is true.
    m_restoreFrozen = true;
}

void WatchdogLink::SaveRestoreFile() {
    // After the freeze the setters still change the flags, but the file no longer follows.
    if (m_restoreFrozen) return;
    // Network comes first, as SavedRestoreLine reads it: network on and recording off give "1 0".
    const std::string line =
        std::string(m_networkOn ? "1" : "0") + " " + (m_recordingOn ? "1" : "0") + "\n";
    // A file found damaged is kept as "Restore.txt.bad", as other settings
    // files are.
    if (platform::ReplaceFileAtomically(m_installationFolder / kRestoreFile, line, 0600,
                                        !m_restoreProblem.empty()))
        m_restoreProblem.clear();
    else
        m_trace(std::string("Watchdog: the restore file ") + kRestoreFile +
                " could not be written");
}
