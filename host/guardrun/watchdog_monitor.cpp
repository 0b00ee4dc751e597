/*
 * Moves the watchdog one step per Tick: wait until the host holds its lock, follow it while it
 * does, then start it again and wait once more. A lost lock is noticed in one tick and answered in
 * the next.
 */
#include "watchdog_monitor.h"

#include "host/watchdog_record.h"
#include "platform/liveness_lock.h"

WatchdogMonitor::WatchdogMonitor(std::filesystem::path stateFile, StartHostFn startHost)
    : m_stateFile(std::move(stateFile)), m_startHost(std::move(startHost)) {}

void WatchdogMonitor::Tick() {
    WatchdogRecord record{};
    switch (m_state) {
        case WaitingForHost:
            if (platform::ProbeLiveness(m_stateFile, &record, sizeof record) ==
                platform::LivenessState::Held) {
                m_networkOn = record.networkOn != 0;
                m_recordingOn = record.recordingOn != 0;
                m_state = Watching;
            }
            return;
        case Watching:
            if (platform::ProbeLiveness(m_stateFile, &record, sizeof record) ==
                platform::LivenessState::Held) {
                m_networkOn = record.networkOn != 0;
                m_recordingOn = record.recordingOn != 0;
            } else {
                // The flags stay as the last held probe left them; with network on and recording
                // off the restart passes "1" "0".
                m_state = Restarting;
            }
            return;
        case Restarting:
            m_startHost({m_networkOn ? "1" : "0", m_recordingOn ? "1" : "0"});
            // Back to waiting, so a host still starting up, its lock not yet taken, isn't started
            // twice.
            m_state = WaitingForHost;
            return;
    }
}
