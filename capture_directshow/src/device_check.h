#pragma once
// The out-of-process device check. Some drivers take down the process that
// starts them, so before the module starts devices the probe program starts
// each device to be tested in a process of its own and writes the outcome
// into a status file beside the programs:
//   int32 Count, int32 NextIndex, int32 Status[Count]   (little-endian)
// NextIndex is i + 1 before the probe handles device i, and Status[i] is -1
// while device i is being tested, so a probe that died leaves the device it
// died on at -1 and a relaunch resumes after it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

namespace capture {

inline constexpr const char* kStatusFileName = "QRDS.txt";
inline constexpr const char* kProbeProgramName = "ProbeCap";
// Entries of the checker's status table.
inline constexpr std::int32_t kStatusTableSize = 100;
// A status that means "not tested yet, or the probe ended while testing it".
inline constexpr std::int32_t kStatusUntested = -1;

struct StatusFileContents {
    std::int32_t count = 0;
    std::optional<std::int32_t> nextIndex;  // none in a file of a first check
    std::vector<std::int32_t> statuses;     // as many as the file holds, at most Count
};

// Reads the status file; none when it cannot be read or holds no Count. The
// file is never followed through a symbolic link.
std::optional<StatusFileContents> ReadStatusFile(const std::filesystem::path& path);
// Creates the file anew (private to the user): Count alone, or with
// `statuses` also NextIndex 0 and one status per device.
bool WriteStatusFile(const std::filesystem::path& path, std::int32_t count,
                     const std::vector<std::int32_t>* statuses);

// The check, as the capture object drives it.
class DeviceChecker {
public:
    virtual ~DeviceChecker() = default;
    // Marks device i untested where `retest[i]`, writes the status file
    // (with the statuses when `recheck`) and starts checking in the background.
    virtual void Start(const std::vector<bool>& retest, bool recheck) = 0;
    // Returns once the check is over; events of the calling thread run meanwhile.
    virtual void WaitForFinished() = 0;
    // Takes the statuses from the status file.
    virtual void LoadStatusInfo() = 0;
    // The probe found more devices than the module has.
    virtual bool IsChanged() const = 0;
    // Above 0: passed; below 0: refused; 0: never checked.
    virtual std::int32_t Status(std::int32_t device) const = 0;
};

struct ProbeCheckOptions {
    std::filesystem::path probe;       // absolute path of the probe program
    std::filesystem::path statusFile;  // the status file it writes
    // One run of the probe that takes longer is ended: a device hung in the driver.
    std::chrono::milliseconds probeTimeout{15000};
    // Runs of the probe in a row that move no further before the check gives up
    // (a probe that finds fewer devices than the module).
    int runsWithoutProgress = 3;
    std::function<void(const std::string&)> trace;
    // Runs the calling thread's events until `done` or the time-out; false when
    // it could not wait (then the check is waited for without events).
    std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds limit)> pump;
};

// The checker that runs the probe program, watching the child process itself
// (not a name any process could hold) so that a probe that died is seen at once.
class ProbeChecker final : public DeviceChecker {
public:
    explicit ProbeChecker(ProbeCheckOptions options);
    ~ProbeChecker() override;

    void Start(const std::vector<bool>& retest, bool recheck) override;
    void WaitForFinished() override;
    void LoadStatusInfo() override;
    bool IsChanged() const override;
    std::int32_t Status(std::int32_t device) const override;

    // The device numbers handed to the probe: those still untested.
    std::vector<std::string> ProbeArguments() const;

private:
    void CheckLoop();
    void Trace(const std::string& line) const {
        if (m_options.trace) m_options.trace(line);
    }

    ProbeCheckOptions m_options;
    mutable platform::Mutex m_lock;
    std::thread m_thread;
    std::atomic<bool> m_done{true};
    // Written only by Start, before the check thread starts (a running one is
    // joined first): the thread reads it without the lock.
    std::int32_t m_count = 0;
    std::array<std::int32_t, kStatusTableSize> m_status GUARDED_BY(m_lock){};
    bool m_changed GUARDED_BY(m_lock) = false;
};

}  // namespace capture
