#pragma once
// Programs a test starts: each runs in a process group of its own, so that
// ending it also ends whatever it started (an ffmpeg behind a test camera),
// and nothing it leaves holds the test's output open.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // Starts argv[0] (an absolute path) with the arguments; its standard
    // output is read through ReadLine/ReadAll, standard error is inherited.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // The same, with its standard output and error written to `outputFile`
    // (made afresh) for the test to read whenever it likes.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);
    ~ChildProcess();  // kills the whole group and reaps the child
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // One line of standard output (without its end), or "" when the output
    // closed or `timeoutMs` ran out.
    std::string ReadLine(int timeoutMs);
    // Everything the child prints until it closes its output or the time runs out.
    std::string ReadAll(int timeoutMs);

    // Sends `signal` to the child's group.
    void Signal(int signal) const;
    // Waits for the child to end; its wait status, or -1 when `timeoutMs` ran out.
    int Wait(int timeoutMs);
    void Kill();  // SIGKILL to the group, then reaps

private:
    friend std::string RunProgram(const std::vector<std::string>&, int, int*, std::string*);
    // Standard output to `outputFile` (with standard error) or a pipe; standard
    // error alone to `errorFile` when given.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path* outputFile,
                 const std::filesystem::path* errorFile);
    void Start(const std::vector<std::string>& argv, const std::filesystem::path* outputFile,
               const std::filesystem::path* errorFile = nullptr);
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
};

// Runs a program to its end (no shell) and answers what it printed; a
// program still running after `timeoutSeconds` is killed. `exitCode`, when
// given, receives its exit code, or -1 when it did not exit by itself;
// `errors`, when given, what it printed on standard error (else inherited).
std::string RunProgram(const std::vector<std::string>& argv, int timeoutSeconds,
                       int* exitCode = nullptr, std::string* errors = nullptr);

// A peer that prints "READY <port>" once it listens on 127.0.0.1 (the test
// cameras and servers of the tests); Port() is 0 when it never did.
class PeerProcess : public ChildProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv, int readyTimeoutMs = 60000);
    bool Running() const { return Started() && m_port > 0; }
    int Port() const { return m_port; }

private:
    int m_port = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago, below the range of
// the ports outgoing connections take.
int FreePort();

}  // namespace testsupport
