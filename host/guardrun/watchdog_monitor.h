#pragma once
// The watchdog's check, once a second: while the host holds the lock on its
// state file it lives, and its last flags are kept; once the lock is gone
// the host is started again with "<net> <rec>" from those flags.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class WatchdogMonitor {
public:
    enum State : std::int32_t { Watching = 1, Restarting = 2, WaitingForHost = 3 };
    using StartHostFn = std::function<bool(const std::vector<std::string>& arguments)>;

    WatchdogMonitor(std::filesystem::path stateFile, StartHostFn startHost);
    void Tick();
    State CurrentState() const { return m_state; }
    bool NetworkOn() const { return m_networkOn; }
    bool RecordingOn() const { return m_recordingOn; }

private:
    std::filesystem::path m_stateFile;
    StartHostFn m_startHost;
    State m_state = WaitingForHost;
    bool m_networkOn = false;
    bool m_recordingOn = false;
};
