#pragma once
// Starting another program of the installation: by absolute path, with an
// argument list (never through a shell), and watching whether it still runs.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // a child that still runs is left running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program in the folder `workingFolder`; false when it cannot
    // be started (the path must be absolute).
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingFolder);
    // True while the program runs; collects its end when it has ended.
    bool Running();
    // Ends the program (SIGTERM, then SIGKILL after waitMs) and collects it.
    void Stop(int waitMs = 500);
    pid_t Id() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_ended = true;
};

}  // namespace platform
