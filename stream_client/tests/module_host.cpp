#include "module_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

Collected g_collected;

void Copy(const FrameRecord* record, std::vector<CollectedFrame>* into) {
    CollectedFrame frame;
    frame.record = *record;
    if (record->data != nullptr && record->length > 0)
        frame.bytes.assign(record->data, record->data + record->length);
    frame.record.data = nullptr;
    into->push_back(std::move(frame));
}

MsgArg HostCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_collected.callersInside.fetch_add(1) != 0) g_collected.overlapped = true;
    {
        std::lock_guard lock(g_collected.mutex);
        if (message == 29007) Copy(reinterpret_cast<const FrameRecord*>(p1), &g_collected.video);
        if (message == 29008) Copy(reinterpret_cast<const FrameRecord*>(p1), &g_collected.audio);
        if (message == 29024) g_collected.pullStatuses.emplace_back(p1, p2);
        if (message == 29022) {
            g_collected.statuses.push_back(*reinterpret_cast<const ReconnectStatus*>(p1));
            if (p2 != 0) g_collected.lossReasons.emplace_back(reinterpret_cast<const char*>(p2));
            g_collected.videoCountAtStatus.push_back(g_collected.video.size());
            g_collected.audioCountAtStatus.push_back(g_collected.audio.size());
        }
    }
    g_collected.callersInside.fetch_sub(1);
    return 0;
}

pid_t Spawn(const std::vector<std::string>& argv, int* stdoutFd) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The peer and whatever it starts (ffmpeg) form a process group of their
    // own, so that one kill ends all of them and none keeps the test's output open.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    *stdoutFd = pipeFds[0];
    return pid;
}

// Reads what fd gives until it closes or the time runs out.
std::string ReadUntil(int fd, int timeoutMs, const std::string& stopAt) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
        if (!stopAt.empty() && text.find(stopAt) != std::string::npos) break;
    }
    return text;
}

}  // namespace

ModuleHost::ModuleHost() {
    Clear();
    m_library = platform::DynamicLibrary::Open(STREAM_MODULE_PATH);
    if (!m_library) return;
    auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
    if (outlet == nullptr) return;
    m_first.marker = kBindingMarker;
    m_second.callback = HostCallback;
    outlet(&m_first, &m_second);
    Call(29001);
}

ModuleHost::~ModuleHost() {
    if (Bound()) Call(29002);
}

MsgArg ModuleHost::Call(std::int32_t message, MsgArg p1, MsgArg p2) const {
    return m_first.dispatcher ? m_first.dispatcher(message, p1, p2) : 0;
}

Collected& ModuleHost::Sink() {
    return g_collected;
}

std::vector<CollectedFrame> ModuleHost::Video() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.video;
}

std::vector<CollectedFrame> ModuleHost::Audio() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.audio;
}

std::vector<ReconnectStatus> ModuleHost::Statuses() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.statuses;
}

std::pair<std::size_t, std::size_t> ModuleHost::CountsAtFirstStatus() {
    std::lock_guard lock(g_collected.mutex);
    if (g_collected.statuses.empty()) return {0, 0};
    return {g_collected.videoCountAtStatus.front(), g_collected.audioCountAtStatus.front()};
}

std::vector<std::pair<MsgArg, MsgArg>> ModuleHost::PullStatuses() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.pullStatuses;
}

std::vector<std::string> ModuleHost::LossReasons() {
    std::lock_guard lock(g_collected.mutex);
    return g_collected.lossReasons;
}

void ModuleHost::Clear() {
    std::lock_guard lock(g_collected.mutex);
    g_collected.lossReasons.clear();
    g_collected.pullStatuses.clear();
    g_collected.videoCountAtStatus.clear();
    g_collected.audioCountAtStatus.clear();
    g_collected.video.clear();
    g_collected.audio.clear();
    g_collected.statuses.clear();
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    int fd = -1;
    m_pid = Spawn(argv, &fd);
    if (m_pid <= 0) return;
    const std::string line = ReadUntil(fd, 20000, "\n");
    close(fd);
    if (line.rfind("READY ", 0) == 0) m_port = std::atoi(line.c_str() + 6);
}

PeerProcess::~PeerProcess() {
    Kill();
}

void PeerProcess::Kill() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

TestCamera::TestCamera(const std::string& auth, int port)
    : PeerProcess({"/usr/bin/python3", TEST_CAMERA_SCRIPT, std::to_string(port), auth, "90"}) {}

std::string TestCamera::Url(const std::string& mount) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + mount;
}

HttpCamera::HttpCamera(const std::filesystem::path& picture, const std::string& mode)
    : PeerProcess({"/usr/bin/python3", HTTP_CAMERA_SCRIPT, picture.string(), mode, "90"}),
      m_log(picture.string() + ".log") {}

std::string HttpCamera::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> HttpCamera::Requests() const {
    return ReadLines(m_log);
}

StubCamera::StubCamera(const std::filesystem::path& log)
    : PeerProcess({"/usr/bin/python3", RTSP_STUB_SCRIPT, log.string(), "60"}), m_log(log) {}

std::string StubCamera::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> StubCamera::Requests() const {
    return ReadLines(m_log);
}

SilentCamera::SilentCamera(const std::filesystem::path& log)
    : PeerProcess({"/usr/bin/python3", SILENT_CAMERA_SCRIPT, log.string(), "90"}), m_log(log) {}

std::string SilentCamera::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + path;
}

int SilentCamera::OpenConnections() const {
    int open = 0;
    for (const auto& line : ReadLines(m_log))
        open += line == "open" ? 1 : line == "closed" ? -1 : 0;
    return open;
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "streampull-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
    int fd = -1;
    const pid_t pid = Spawn(argv, &fd);
    if (pid <= 0) return {};
    const std::string text = ReadUntil(fd, timeoutSeconds * 1000, "");
    close(fd);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return text;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
