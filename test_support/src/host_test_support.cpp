/*
 * Gives a host test its own copy of the installation and the means to watch what runs from it.
 * Installation builds the folder and points the environment into it, so it must exist before the
 * programs that should inherit those settings are started. The config writers and RecorderOptions
 * then work on that folder, ProcessesOf and ArgumentsOf look up live processes through /proc, and
 * TraceViewer collects datagrams on a thread of its own, sharing its message list under a mutex.
 */
#include "test_support/host_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "host/host_controller.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/wait.h"

extern char** environ;

namespace fs = std::filesystem;

namespace hosttest {

Installation::Installation() {
    fs::create_directories(m_root / "run");
    // A runtime folder for XDG_RUNTIME_DIR is expected to be open to its owner alone.
    fs::permissions(m_root / "run", fs::perms::owner_all);
    // Copies, not links: the programs and the hub find their folder from
    // their own resolved path.
    fs::copy(DIST_DIR, Folder(), fs::copy_options::recursive);
    // The library from SPY_HUB takes the name HubRelay.so and the one from the distribution stays
    // beside it. The rename must come first, since copy_file refuses an existing target.
    fs::rename(Folder() / "HubRelay.so", Folder() / "HubRelayReal.so");
    fs::copy_file(SPY_HUB, Folder() / "HubRelay.so");
    setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("HOME", Root().c_str(), 1);
    setenv("MOVARA_HOST_JOURNAL", (m_root / "journal.txt").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StartReaper();
}

// Starts a helper whose standard input is a pipe written to by nobody. The write end lives only in
// this process, so the helper sees the input end when the destructor closes it, and also when the
// test crashes.
void Installation::StartReaper() {
    int fds[2] = {-1, -1};
    // Close-on-exec: no program the test starts may hold the pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string folder = Folder().string();
    const char* argv[] = {"/usr/bin/python3", INSTALLATION_REAPER, folder.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Nothing it leaves behind holds the test's output open.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const bool started =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (!started) {
        close(fds[1]);
        return;
    }
    // The helper's first process ends at once, leaving its second one.
    waitpid(pid, nullptr, 0);
    m_reaperInput = fds[1];
}

// `cameraLines` is added right after the Protocol line, so it continues the [VSource1-0] section.
void WriteOneCameraConfig(const Installation& installation, const std::string& url,
                          const std::string& cameraLines) {
    testsupport::WriteBytes(installation.Folder() / "Config.txt",
                            "[Base]\nVSource = 1\n[VSource1-0]\nType = 2\nName = camera\nUrl = " +
                                url + "\nProtocol = 0\n" + cameraLines);
}

void WriteOwnPortConfig(const Installation& installation) {
    testsupport::WriteBytes(installation.Folder() / "Config.txt",
                            "[System]\nPort = " + std::to_string(testsupport::FreePort()) + "\n");
}

HostOptions RecorderOptions(const Installation& installation) {
    HostOptions options;
    options.installationFolder = installation.Folder();
    options.documentsFolder = installation.Root();
    // A function that does nothing, not an empty std::function, which would throw when called.
    options.closeMainDialog = [] {};
    return options;
}

Installation::~Installation() {
    // Matching by full program path spares the same programs started from another test's
    // installation.
    for (pid_t pid : ProcessesOf(Folder() / "Guardrun")) kill(pid, SIGKILL);
    for (pid_t pid : ProcessesOf(Folder() / "ZAVO")) kill(pid, SIGKILL);
    if (m_reaperInput >= 0) close(m_reaperInput);
}

std::vector<std::string> Installation::Journal() const {
    return testsupport::ReadLines(m_root / "journal.txt");
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return testsupport::WaitFor(
        [&] {
            // Events queued for the calling thread are handled before each check, so a condition
            // that depends on them can come true while waiting.
            QCoreApplication::processEvents();
            return done();
        },
        timeout, std::chrono::milliseconds(20));
}

// The exe link holds a resolved path, so `program` must be absolute and free of symbolic links to
// match.
std::vector<pid_t> ProcessesOf(const fs::path& program) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        // A process that has ended meanwhile, or whose link may not be read, sets the error and is
        // passed over.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (!linkError && exe == program) {
            // A zombie has no exe link, so this is a live process.
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

std::vector<std::string> ArgumentsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    // The words in cmdline each end in a zero byte: "prog\0-a\0b\0" splits into three, and without
    // the program name "-a" and "b" are returned.
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    if (!words.empty()) words.erase(words.begin());
    return words;
}

TraceViewer::TraceViewer(const fs::path& folder) {
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "<<Tracker").string();
    // The address starts zeroed and the copy stops one byte short of its end, so the path stays
    // terminated.
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Started last, because the thread uses m_fd at once.
    m_reader = std::thread([this] { Read(); });
}

TraceViewer::~TraceViewer() {
    m_stop = true;
    // The reader notices m_stop within about one 20 ms poll; the socket may be closed only after
    // it has ended.
    m_reader.join();
    close(m_fd);
}

// Waits up to 500 times 10 ms, five seconds, for `count` messages, then hands over and clears
// whatever is there, which may be fewer or more.
std::vector<std::pair<std::int32_t, std::string>> TraceViewer::Take(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
        {
            // The lock ends with this block, so the reader can add messages during the sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_messages.size() >= count) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_messages, {});
}

bool TraceViewer::Saw(const std::string& text) {
    // Looks only at messages that Take has not yet removed.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& message : m_messages)
        if (message.second == text) return true;
    return false;
}

void TraceViewer::Read() {
    constexpr std::int32_t kViewerMessage = 2025;  // the head of every message
    char buffer[4096];
    while (!m_stop) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0) continue;
        const ssize_t got = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Two 32-bit numbers come before the text, so anything shorter than 8 bytes is dropped.
        if (got < 8) continue;
        std::int32_t head[2];
        std::memcpy(head, buffer, sizeof head);
        std::lock_guard<std::mutex> lock(m_mutex);
        // A datagram of 2025, 7 and "abcd" is kept as {7, "abcd"}; with another first number it is
        // kept as {-1, "abcd"}.
        m_messages.emplace_back(head[0] == kViewerMessage ? head[1] : -1,
                                std::string(buffer + 8, static_cast<std::size_t>(got - 8)));
    }
}

}  // namespace hosttest
