/*
 * Runs other programs for tests: each is spawned as the leader of its own process group, read
 * through a pipe with a deadline, and killed as a group. The constructors go through Start;
 * ReadLine and ReadAll both take from m_pending, which ReadMore fills. An m_pid of -1 means that
 * no process is left to signal or reap. PeerProcess adds a wait for a ready line carrying a port,
 * and TestCamera is such a peer.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/test_camera.h"

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    // Clamped at 0 because poll takes a negative timeout as "wait for ever".
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    Start(argv, nullptr);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& outputFile) {
    Start(argv, &outputFile);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path* outputFile,
                           const std::filesystem::path* errorFile) {
    Start(argv, outputFile, errorFile);
}

void ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::filesystem::path* outputFile,
                         const std::filesystem::path* errorFile) {
    if (argv.empty()) return;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of other programs; the dup2 below gives this child a
    // stdout without that flag.
    if (outputFile == nullptr && pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFile != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Duplicating the opened descriptor, rather than opening the file twice, gives both
        // outputs one file offset, so they append in order instead of overwriting each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (errorFile != nullptr)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The group is what lets killpg in Signal and Kill also reach programs the child starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, led by the child
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its own copy of the write end, reading would never meet the end of the
    // output.
    if (fds[1] >= 0) close(fds[1]);
    m_pid = pid;
    m_stdout = fds[0];
}

ChildProcess::~ChildProcess() {
    Kill();
    if (m_stdout >= 0) close(m_stdout);
}

// Appends what the output gives to m_pending; false when nothing came in
// time or the output closed.
bool ChildProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    if (m_stdout < 0) return false;
    pollfd p{m_stdout, POLLIN, 0};
    // With the deadline already past this still polls once with 0, so output that is already
    // waiting is taken.
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(m_stdout, buffer, sizeof buffer);
    if (n <= 0) {
        // The -1 tells ReadLine that the output has ended, as opposed to merely being silent.
        close(m_stdout);
        m_stdout = -1;
        return false;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// One read may bring several lines: of "one\ntwo\nthree" the first call returns "one" and leaves
// "two\nthree" pending. On a timeout the result is "" and an unfinished line stays pending for the
// next call.
std::string ChildProcess::ReadLine(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t end = m_pending.find('\n');
    while (end == std::string::npos && ReadMore(deadline)) end = m_pending.find('\n');
    std::string line;
    if (end != std::string::npos) {
        line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
    } else if (m_stdout < 0) {
        line.swap(m_pending);  // a last line without its end
    }
    return line;
}

std::string ChildProcess::ReadAll(int timeoutMs) {
    // One deadline covers the whole output; when it passes, what has arrived so far is returned.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadMore(deadline)) {
    }
    std::string all;
    all.swap(m_pending);
    return all;
}

void ChildProcess::Signal(int signal) const {
    // The check matters: group 0 would mean the test's own process group.
    if (m_pid > 0) killpg(m_pid, signal);
}

// Answers the raw wait status, to be decoded with WIFEXITED and the like, or -1 when the child is
// still running at the timeout or there is none.
int ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Once reaped, the number may be given to another process, so it must not be signalled
            // again.
            m_pid = -1;
            return status;
        }
        if (done < 0 || Clock::now() >= deadline) return -1;
        usleep(5000);
    }
}

void ChildProcess::Kill() {
    if (m_pid <= 0) return;
    killpg(m_pid, SIGKILL);
    kill(m_pid, SIGKILL);  // a child that left its group still ends
    // SIGKILL cannot be caught, so this wait needs no limit; it also removes the zombie.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string RunProgram(const std::vector<std::string>& argv, int timeoutSeconds, int* exitCode,
                       std::string* errors) {
    // Stays -1 when the program does not start, runs out of time or is ended by a signal.
    if (exitCode != nullptr) *exitCode = -1;
    if (errors != nullptr) errors->clear();
    std::unique_ptr<TempFolder> folder;
    std::filesystem::path errorFile;
    // Errors go to a file, not a second pipe: only stdout is read here, and a child filling an
    // unread pipe would block.
    if (errors != nullptr) {
        folder = std::make_unique<TempFolder>("run-program-");
        errorFile = *folder / "stderr";
    }
    ChildProcess child(argv, nullptr, errors != nullptr ? &errorFile : nullptr);
    if (!child.Started()) return "";
    std::string text = child.ReadAll(timeoutSeconds * 1000);
    // The output has closed or the time is up; the exit itself gets one more second before the
    // kill.
    const int status = child.Wait(1000);
    if (status == -1) child.Kill();
    if (exitCode != nullptr && status != -1 && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
    if (errors != nullptr) *errors = ReadBytes(errorFile);
    return text;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, int readyTimeoutMs)
    : ChildProcess(argv) {
    if (!Started()) return;
    const std::string line = ReadLine(readyTimeoutMs);
    // "READY " is six characters, so "READY 4242" gives port 4242; another first line leaves
    // m_port as it was.
    if (line.rfind("READY ", 0) == 0) m_port = std::atoi(line.c_str() + 6);
}

namespace {

// Binds a TCP socket on 127.0.0.1 at the port (0: one the kernel picks) and
// answers the port it got, 0 when it could not bind.
int BindLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    int bound = 0;
    // After binding port 0 only getsockname knows which port the kernel chose.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        bound = ntohs(address.sin_port);
    close(fd);
    return bound;
}

}  // namespace

int FreePort() {
    // Below the kernel's range for outgoing connections (32768 and up by
    // default): a port a test holds free for a while (a server it stops and
    // starts again) is never taken meanwhile as the local end of some other
    // test's connection.
    constexpr int kFirst = 20000;
    constexpr int kCount = 12000;
    // Process id and clock together make test programs running in parallel try different ports.
    static thread_local std::mt19937 random(static_cast<std::uint32_t>(
        getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int tries = 0; tries < 200; ++tries) {
        // Gives 20000 to 31999; a port in use answers 0 and another is tried, and after 200
        // failures the kernel picks.
        const int port = BindLoopback(kFirst + static_cast<int>(random() % kCount));
        if (port != 0) return port;
    }
    return BindLoopback(0);
}

TestCamera::TestCamera(const std::string& auth, int port, int lifetimeSeconds)
    : PeerProcess({"/usr/bin/python3", MOVARA_TEST_CAMERA_SCRIPT, std::to_string(port), auth,
                   std::to_string(lifetimeSeconds)}) {}

std::string TestCamera::Url(const std::string& mount) const {
    // Nothing is put between port and mount, so the mount must bring its own leading slash.
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + mount;
}

}  // namespace testsupport
