#pragma once
// Starting another program of the installation: by absolute path with an
// argument vector, never through a shell, PATH or the working directory.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
    // Start the program in a session of its own, so that it outlives the
    // terminal and process group of the one that starts it.
    bool newSession = false;
    // Standard input and output go to /dev/null (standard error is kept).
    bool quietOutput = false;
    // The folder the program starts in; empty keeps the caller's.
    std::filesystem::path workingFolder;
    // The program starts with SIGTERM and SIGINT blocked: one that arrives
    // before it has installed its handlers waits for them instead of ending
    // it. Only for programs that unblock them once their handlers are in place.
    bool blockStopSignals = false;
};

// Starts program (an absolute path) with the given arguments after its own
// name; argv[0] is the program's path. The pid, or -1 when it could not be
// started (a relative path is refused).
pid_t SpawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options = {});

// Collects every child that has ended, so none stays a zombie.
void ReapEndedChildren();

// One started program, watched until it ends.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // a child that still runs is left running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const SpawnOptions& options = {});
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
