#pragma once
// An installation of the recorder in a temporary folder of its own, with the
// spy hub in front of the real one, and its own user folders (run-time,
// configuration, home) so that tests can run side by side.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/temp_folder.h"

struct HostOptions;

namespace hosttest {

// The recorder's programs started from it (the watchdog, and the recorder
// the watchdog starts again) end with it, and also when the test process is
// killed: a helper outside the test's process tree ends them then.
class Installation {
public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    const std::filesystem::path& Root() const { return m_root.Path(); }
    std::filesystem::path Folder() const { return m_root / "inst"; }
    std::filesystem::path RuntimeFolder() const { return m_root / "run" / "Movara"; }
    std::vector<std::string> Journal() const;

private:
    void StartReaper();
    testsupport::TempFolder m_root{"hosttest-"};
    int m_reaperInput = -1;  // the helper's standard input; it acts when this closes
};

// A bounded wait that runs this thread's Qt events meanwhile, for the
// recorder run in-process by the test.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The recorder run in-process by a test over an installation: Config.txt
// with one network camera at `url` (`cameraLines` end its section), and the
// host's options for the installation's folders. `cameraLines` may go on
// with further sections.
void WriteOneCameraConfig(const Installation& installation, const std::string& url,
                          const std::string& cameraLines = "");
HostOptions RecorderOptions(const Installation& installation);
// Config.txt with only the network server's port, a free one of this test's
// own: the default port belongs to whichever recorder on the machine has it.
void WriteOwnPortConfig(const Installation& installation);

// Processes whose program is the given file.
std::vector<pid_t> ProcessesOf(const std::filesystem::path& program);
// The arguments of a process after its program name.
std::vector<std::string> ArgumentsOf(pid_t pid);

// Stands in for the outside trace viewer: a datagram socket "<<Tracker" in
// the folder, keeping every message the host sends it (kind and text).
class TraceViewer {
public:
    explicit TraceViewer(const std::filesystem::path& folder);
    ~TraceViewer();
    TraceViewer(const TraceViewer&) = delete;
    TraceViewer& operator=(const TraceViewer&) = delete;
    // The messages received so far, once count have come or after a few
    // seconds; they are forgotten.
    std::vector<std::pair<std::int32_t, std::string>> Take(std::size_t count);
    // Whether a line with this text has come since the last Take.
    bool Saw(const std::string& text);

private:
    void Read();
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::pair<std::int32_t, std::string>> m_messages;
    std::thread m_reader;
};

}  // namespace hosttest
