#pragma once
// A test host for NQ_StreamPull: loads the module by absolute path, binds it
// the way the hub does, and collects what the module delivers through its
// callback. Also starts and stops the test camera (GStreamer's RTSP server).

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/outlet.h"
#include "hub/stream_records.h"
#include "platform/dynlib.h"

struct CollectedFrame {
    FrameRecord record;  // data points into bytes
    std::vector<std::uint8_t> bytes;
};

struct Collected {
    std::mutex mutex;
    std::vector<CollectedFrame> video;
    std::vector<CollectedFrame> audio;
    std::vector<ReconnectStatus> statuses;
    std::vector<std::pair<MsgArg, MsgArg>> pullStatuses;  // report id, status
    std::vector<std::string> lossReasons;                 // the texts that came with statuses
    std::vector<std::size_t> videoCountAtStatus;  // video frames delivered before each status
    std::vector<std::size_t> audioCountAtStatus;
    std::atomic<int> callersInside{0};
    std::atomic<bool> overlapped{false};  // two deliveries at the same time
};

class ModuleHost {
public:
    ModuleHost();
    ~ModuleHost();
    bool Bound() const { return m_first.dispatcher != nullptr; }
    MsgArg Call(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const;
    Collected& Sink();
    // Copies of what has arrived so far.
    std::vector<CollectedFrame> Video();
    std::vector<CollectedFrame> Audio();
    std::vector<ReconnectStatus> Statuses();
    std::vector<std::pair<MsgArg, MsgArg>> PullStatuses();
    std::vector<std::string> LossReasons();
    // Video and audio frames delivered before the first status (the loss).
    std::pair<std::size_t, std::size_t> CountsAtFirstStatus();
    void Clear();

private:
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
};

// A peer program that prints "READY <port>" once it listens on 127.0.0.1;
// killed by its process id when the test ends.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool Running() const { return m_pid > 0 && m_port > 0; }
    int Port() const { return m_port; }
    void Kill();

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The test camera: GStreamer's RTSP server. Port 0 picks a free port.
class TestCamera : public PeerProcess {
public:
    TestCamera(const std::string& auth, int port = 0);
    std::string Url(const std::string& mount) const;
};

// The HTTP test camera (tests/http_camera.py) serving one picture; it logs
// each request as one line.
class HttpCamera : public PeerProcess {
public:
    HttpCamera(const std::filesystem::path& picture, const std::string& mode);
    std::string Url(const std::string& path) const;
    std::vector<std::string> Requests() const;

private:
    std::filesystem::path m_log;
};

// The RTSP stub (tests/rtsp_stub.py): MPEG-4 video and a 2 s session time-out;
// it logs each request's method as one line.
class StubCamera : public PeerProcess {
public:
    explicit StubCamera(const std::filesystem::path& log);
    std::string Url(const std::string& path) const;
    std::vector<std::string> Requests() const;

private:
    std::filesystem::path m_log;
};

// A camera that accepts connections and never answers (tests/silent_camera.py);
// it logs "open" and "closed" for each connection.
class SilentCamera : public PeerProcess {
public:
    explicit SilentCamera(const std::filesystem::path& log);
    std::string Url(const std::string& path) const;
    // Connections that are open now.
    int OpenConnections() const;

private:
    std::filesystem::path m_log;
};

std::vector<std::string> ReadLines(const std::filesystem::path& path);

// A fresh folder below the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Waits until pred holds or the time runs out; the last answer of pred.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A TCP port on 127.0.0.1 that nothing listens on (at the time of the call).
int FreeTcpPort();

// Runs a program with arguments (no shell) and returns what it printed.
std::string RunProgram(const std::vector<std::string>& argv, int timeoutSeconds);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
