/*
 * Runs the probe program again and again until it has gone through the devices, with a small
 * status file as the only channel between the two processes. Start marks devices untested, writes
 * the file and launches a thread; CheckLoop restarts the probe while NextIndex moves on;
 * WaitForFinished joins the thread, and LoadStatusInfo then copies the outcome into memory. The
 * calls belong in that order, because Status answers from memory and not from the file. The lock
 * guards the status table and the changed flag, while m_done tells a waiting caller that the
 * thread is through.
 */
#include "device_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/process_spawn.h"
#include "video_device_entry.h"

namespace capture {
namespace {

// Count and NextIndex take 8 bytes and the statuses 4 each, so 408 bytes for 100 entries. Anything
// beyond that in the file is not read.
constexpr std::size_t kLargestFile = 8 + 4 * kStatusTableSize;

// The bytes are widened to unsigned first, so a top byte of 0x80 or more is not shifted into the
// sign of an int. Four bytes of FF give -1.
std::int32_t GetLE(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

void PutLE(std::vector<std::uint8_t>* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::optional<StatusFileContents> ReadStatusFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(kLargestFile);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file. An error ends the reading too, and what has arrived so far
        // is judged by its length below.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < 4) return std::nullopt;
    StatusFileContents contents;
    contents.count = GetLE(bytes.data());
    if (got >= 8) contents.nextIndex = GetLE(bytes.data() + 4);
    // A file of 4 to 7 bytes gives a Count without NextIndex or statuses. One of 20 bytes holds
    // (20 - 8) / 4 = 3 statuses, and a part of a status at the end is dropped.
    const std::size_t held = got >= 8 ? (got - 8) / 4 : 0;
    // A negative Count becomes 0 before the cast, which would otherwise turn it into a huge
    // number.
    const std::size_t wanted = static_cast<std::size_t>(std::max(contents.count, 0));
    for (std::size_t i = 0; i < std::min(held, wanted); ++i)
        contents.statuses.push_back(GetLE(bytes.data() + 8 + 4 * i));
    return contents;
}

bool WriteStatusFile(const std::filesystem::path& path, std::int32_t count,
                     const std::vector<std::int32_t>* statuses) {
    std::vector<std::uint8_t> bytes;
    PutLE(&bytes, count);
    if (statuses != nullptr) {
        PutLE(&bytes, 0);
        for (std::int32_t s : *statuses) PutLE(&bytes, s);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    // The close comes first in the condition, so the descriptor is released after a short write as
    // well, and an error reported at closing counts as a failure.
    return ::close(fd) == 0 && put == bytes.size();
}

ProbeChecker::ProbeChecker(ProbeCheckOptions options) : m_options(std::move(options)) {}

ProbeChecker::~ProbeChecker() {
    if (m_thread.joinable()) m_thread.join();
}

// An earlier check is joined first: assigning to a thread that is still joinable would end the
// process, and m_count may not change under a running check.
void ProbeChecker::Start(const std::vector<bool>& retest, bool recheck) {
    if (m_thread.joinable()) m_thread.join();
    std::vector<std::int32_t> statuses;
    {
        platform::MutexLock lock(m_lock);
        m_count = static_cast<std::int32_t>(
            std::min<std::size_t>(retest.size(), static_cast<std::size_t>(kStatusTableSize)));
        for (std::int32_t i = 0; i < m_count; ++i)
            if (retest[static_cast<std::size_t>(i)])
                m_status[static_cast<std::size_t>(i)] = kStatusUntested;
        // Copied under the lock so that the file can be written after it is released.
        statuses.assign(m_status.begin(), m_status.begin() + m_count);
        m_changed = false;
    }
    // Cleared before the thread exists; otherwise WaitForFinished could see the end of the
    // previous check and take it for this one.
    m_done = false;
    if (!WriteStatusFile(m_options.statusFile, m_count, recheck ? &statuses : nullptr)) {
        Trace("DeviceCheck - cannot write " + m_options.statusFile.string());
        m_done = true;
        return;
    }
    m_thread = std::thread([this] { CheckLoop(); });
}

void ProbeChecker::WaitForFinished() {
    if (m_options.pump) {
        // The check bounds itself (each probe run has its time-out), so this
        // limit is only a backstop.
        const auto limit = m_options.probeTimeout * (m_count + m_options.runsWithoutProgress + 1);
        m_options.pump([this] { return m_done.load(); }, limit);
    }
    if (m_thread.joinable()) m_thread.join();
}

void ProbeChecker::LoadStatusInfo() {
    const auto contents = ReadStatusFile(m_options.statusFile);
    platform::MutexLock lock(m_lock);
    // A Count that no check can have written is refused; statuses beyond the
    // module's devices or missing from the file are not taken.
    if (!contents || contents->count < 0 || contents->count > kStatusTableSize) {
        Trace("DeviceCheck - status file refused");
        return;
    }
    // The smallest of the three counts wins: a file with Count 5 and 3 statuses, for a module of 4
    // devices, fills entries 0 to 2. The other entries keep their value.
    const auto n =
        std::min({contents->count, m_count, static_cast<std::int32_t>(contents->statuses.size())});
    for (std::int32_t i = 0; i < n; ++i)
        m_status[static_cast<std::size_t>(i)] = contents->statuses[static_cast<std::size_t>(i)];
}

bool ProbeChecker::IsChanged() const {
    platform::MutexLock lock(m_lock);
    return m_changed;
}

// A number outside the table answers -1, which callers that test for a value below 0 treat as
// refused.
std::int32_t ProbeChecker::Status(std::int32_t device) const {
    platform::MutexLock lock(m_lock);
    if (device < 0 || device >= kStatusTableSize) return kStatusUntested;
    return m_status[static_cast<std::size_t>(device)];
}

// Built from the table in memory, which CheckLoop does not update between runs. A relaunched probe
// therefore gets the same list, and where it resumes comes from NextIndex in the file.
std::vector<std::string> ProbeChecker::ProbeArguments() const {
    platform::MutexLock lock(m_lock);
    std::vector<std::string> out;
    // The probe lists no more devices than the module holds.
    for (std::int32_t i = 0; i < std::min(m_count, kDeviceSlots); ++i)
        if (m_status[static_cast<std::size_t>(i)] == kStatusUntested)
            out.push_back(std::to_string(i));
    return out;
}

// Each pass either waits on a running probe or, once none runs, reads the status file and decides
// whether to finish or launch another. The first pass finds no probe and so launches one, unless
// the file already settles the matter.
void ProbeChecker::CheckLoop() {
    platform::ChildProcess probe;
    // The probe's time-out is waited out in a sleep loop: the real clock.
    const platform::Clock& clock = platform::SystemClock();
    auto launched = clock.Steady();
    std::optional<std::int32_t> lastStart;  // NextIndex when the probe was last started
    int stalled = 0;
    // The result is stored before m_done is set, so whoever sees m_done also finds the right
    // m_changed.
    const auto finish = [this](bool changed) {
        platform::MutexLock lock(m_lock);
        m_changed = changed;
        m_done = true;
    };
    while (true) {
        if (probe.Running()) {
            if (clock.Steady() - launched > m_options.probeTimeout) {
                // Hung in the driver: the device it was testing stays at -1.
                Trace("DeviceCheck - the probe did not finish in time and is ended");
                probe.Stop(0);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            continue;
        }
        const auto contents = ReadStatusFile(m_options.statusFile);
        if (!contents || contents->count != m_count) {
            Trace("DeviceCheck - status file lost or changed by another program");
            return finish(false);
        }
        const std::int32_t next = contents->nextIndex.value_or(0);
        // NextIndex reaches Count as the last device is begun, so this holds as well when the
        // probe died on that device; its -1 stays in the file.
        if (next == contents->count) return finish(false);
        if (next > contents->count) return finish(true);  // the probe found more devices
        // With a limit of 3, a probe that leaves NextIndex at 2 is started at 2 three times; when
        // the third run brings no progress either, the check gives up. Any step forward sets the
        // count back to 0.
        if (lastStart && next <= *lastStart) {
            if (++stalled >= m_options.runsWithoutProgress) {
                Trace("DeviceCheck - the probe stops short of device " + std::to_string(next));
                return finish(false);
            }
        } else {
            stalled = 0;
        }
        lastStart = next;
        launched = clock.Steady();
        platform::SpawnOptions quiet;
        quiet.quietOutput = true;
        if (!probe.Start(m_options.probe, ProbeArguments(), quiet)) {
            Trace("DeviceCheck - cannot start " + m_options.probe.string());
            return finish(false);
        }
    }
}

}  // namespace capture
