#pragma once
// A test host for NQ_StreamPull: loads the module by absolute path, binds it
// the way the hub does, and collects what the module delivers through its
// callback; the cameras of the module's tests beside the shared test camera.

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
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
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/test_camera.h"
#include "test_support/wait.h"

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

using testsupport::PeerProcess;
using testsupport::ReadLines;
using testsupport::RunProgram;
using testsupport::TempFolder;
using testsupport::TestCamera;
using testsupport::WaitFor;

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

// A camera script of tests/ (beside the RTSP stub) that answers every client
// in one way, its mode, and logs each request as one line.
class ScriptCamera : public PeerProcess {
public:
    ScriptCamera(const char* script, const std::filesystem::path& log, const std::string& mode)
        : PeerProcess({"/usr/bin/python3", Script(script), log.string(), mode, "90"}), m_log(log) {}
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(Port()) + "/live"; }
    // The requests so far.
    std::vector<std::string> Requests() const { return ReadLines(m_log); }
    int Count(const std::string& line) const {
        const auto requests = Requests();
        return int(std::count(requests.begin(), requests.end(), line));
    }

private:
    static std::string Script(const char* name) {
        return (std::filesystem::path(RTSP_STUB_SCRIPT).parent_path() / name).string();
    }
    std::filesystem::path m_log;
};

inline int FreeTcpPort() {
    return testsupport::FreePort();
}
inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    testsupport::WriteBytes(path, bytes);
}
