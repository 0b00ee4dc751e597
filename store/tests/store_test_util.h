#pragma once
// Helpers shared by the store's tests: a temporary folder per test, the
// deterministic payloads of the test recordings, a disk probe whose devices
// and free space the test sets, and the Python dumper.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/disk_space.h"
#include "store/store_log.h"
#include "store/store_records.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace storetest {

class TempDir : public testsupport::TempFolder {
public:
    TempDir() : testsupport::TempFolder("store_test_") {}
    const std::filesystem::path& path() const { return Path(); }
};

// Payload of frame `seq` of a channel: channel and sequence first, then
// bytes derived from both. The Python dumper regenerates the same bytes.
inline std::uint32_t PayloadLength(std::int32_t channel, std::uint32_t seq) {
    return 200 + (seq * 7919u + static_cast<std::uint32_t>(channel) * 104729u) % 6000u;
}

inline std::vector<std::uint8_t> MakePayload(std::int32_t channel, std::uint32_t seq,
                                             std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    const std::uint32_t head[2] = {static_cast<std::uint32_t>(channel), seq};
    std::memcpy(bytes.data(), head, std::min<std::size_t>(sizeof head, length));
    for (std::uint32_t i = 8; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(channel * 31 + seq * 7 + i);
    }
    return bytes;
}

inline StoreTime MakeTime(int h, int m, int s, int ms = 0, int day = 5) {
    return StoreTime{2009,
                     3,
                     static_cast<std::uint16_t>(day),
                     static_cast<std::uint16_t>(h),
                     static_cast<std::uint16_t>(m),
                     static_cast<std::uint16_t>(s),
                     static_cast<std::uint16_t>(ms)};
}

inline AudioBlock MakeAudioBlock(const std::vector<std::uint8_t>& payload, const StoreTime& time) {
    AudioBlock block{};
    block.record.payloadLength = static_cast<std::uint16_t>(payload.size());
    block.record.time = time;
    block.record.sampleRate = 8000;
    block.record.rate = 16;
    block.data = payload.data();
    return block;
}

inline StoreFrame MakeFrame(const std::vector<std::uint8_t>& payload, bool key,
                            const StoreTime& time) {
    StoreFrame frame{};
    frame.record.payloadLength = static_cast<std::uint32_t>(payload.size());
    frame.record.width = 352;
    frame.record.height = 288;
    frame.record.codec = 3;
    frame.record.gopPosition = key ? 0 : 1;
    frame.record.keyFlag = key ? 1 : 0;
    frame.record.time = time;
    frame.payload = payload.data();
    return frame;
}

// Folders under a prefix live on the device the test gives that prefix.
class FakeDiskSpace : public platform::DiskSpaceProbe {
public:
    void SetVolume(const std::filesystem::path& prefix, std::uint64_t device, double freeGb) {
        std::lock_guard lock(m_mutex);
        m_volumes[prefix.string()] = Volume{device, freeGb};
    }
    // A disk of that size whose free space is what the files under the
    // prefix leave of it (their lengths), measured at every call.
    void SetSmallVolume(const std::filesystem::path& prefix, std::uint64_t device,
                        std::uint64_t sizeBytes) {
        std::lock_guard lock(m_mutex);
        m_volumes[prefix.string()] = Volume{device, 0, sizeBytes};
    }
    bool Measure(const std::filesystem::path& folder, platform::VolumeSpace* out) override {
        std::lock_guard lock(m_mutex);
        const std::string text = folder.string();
        std::size_t best = 0;
        const Volume* found = nullptr;
        for (const auto& [prefix, volume] : m_volumes) {
            if (text.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                best = prefix.size();
                found = &volume;
            }
        }
        if (found == nullptr) return false;
        out->device = found->device;
        out->freeBytes = static_cast<std::uint64_t>(found->freeGb * 1073741824.0);
        out->totalBytes = 1000ull << 30;
        if (found->sizeBytes != 0) {
            std::uint64_t used = 0;
            std::error_code error;
            for (std::filesystem::recursive_directory_iterator it(text.substr(0, best), error), end;
                 !error && it != end; it.increment(error)) {
                if (it->is_regular_file(error)) used += it->file_size(error);
            }
            out->freeBytes = used < found->sizeBytes ? found->sizeBytes - used : 0;
            out->totalBytes = found->sizeBytes;
        }
        return true;
    }
    std::vector<platform::MountEntry> Mounts() override {
        std::lock_guard lock(m_mutex);
        std::vector<platform::MountEntry> mounts;
        for (const auto& [prefix, volume] : m_volumes) {
            mounts.push_back(platform::MountEntry{prefix, "ext4", volume.device, true});
        }
        return mounts;
    }

private:
    struct Volume {
        std::uint64_t device;
        double freeGb;
        std::uint64_t sizeBytes = 0;  // a small disk (SetSmallVolume), else 0
    };
    std::mutex m_mutex;
    std::map<std::string, Volume> m_volumes;
};

// A probe whose measurement of one folder does not return while held (a
// network mount that stopped answering; the store folder of a disk that
// measures and then hangs).
struct HangingProbe : FakeDiskSpace {
    bool Measure(const std::filesystem::path& folder, platform::VolumeSpace* out) override {
        if (folder == hanging) {
            std::unique_lock lock(mutex);
            ++calls;
            ++held;
            changed.notify_all();
            changed.wait(lock, [this] { return !hold; });
            --held;
        }
        return FakeDiskSpace::Measure(folder, out);
    }
    void Hold(bool on) {
        std::lock_guard lock(mutex);
        hold = on;
        changed.notify_all();
    }
    bool WaitHeld() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return held > 0; });
    }
    int Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::filesystem::path hanging;
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int held = 0;
    int calls = 0;
};

// What the store told: its log lines and the operator's notices.
struct Told {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> notices;
    std::vector<std::string> states;

    static Told& Get() {
        static Told told;
        return told;
    }
    static void Line(const std::string& line) {
        std::lock_guard lock(Get().mutex);
        Get().lines.push_back(line);
    }
    static void Notice(bool, const std::string& text) {
        std::lock_guard lock(Get().mutex);
        Get().notices.push_back(text);
    }
    // The recording's state as the screen is told it.
    static void State(bool paused, const std::string& reason) {
        std::lock_guard lock(Get().mutex);
        Get().states.push_back(paused ? "paused: " + reason : "resumed");
    }
    static std::vector<std::string> States() {
        std::lock_guard lock(Get().mutex);
        return Get().states;
    }
    static std::vector<std::string> Notices() {
        std::lock_guard lock(Get().mutex);
        return Get().notices;
    }
    static std::string Dump() {
        std::lock_guard lock(Get().mutex);
        std::string all;
        for (const std::string& line : Get().lines) all += line + "\n";
        return all;
    }
    static int Count(const std::string& part) {
        std::lock_guard lock(Get().mutex);
        int n = 0;
        for (const std::string& line : Get().lines) n += line.find(part) != std::string::npos;
        return n;
    }
    static bool Said(const std::string& part) { return Count(part) > 0; }
};

class StoreSinks {
public:
    StoreSinks() {
        std::lock_guard lock(Told::Get().mutex);
        Told::Get().lines.clear();
        Told::Get().notices.clear();
        Told::Get().states.clear();
        SetStoreLogSink(Told::Line);
        SetRecordingNoticeSink(Told::Notice);
        SetRecordingStateSink(Told::State);
    }
    ~StoreSinks() {
        SetStoreLogSink(nullptr);
        SetRecordingNoticeSink(nullptr);
        SetRecordingStateSink(nullptr);
    }
};

// One line of the crash child's log: a block it staged, and when.
struct LogEntry {
    std::int32_t kind;  // 0 video, 1 audio
    std::int32_t channel;
    std::uint32_t seq;
    std::uint32_t pad;
    std::int64_t monotonicNs;
};

inline std::int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    const std::string bytes = testsupport::ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Runs the Python dumper and returns what it printed.
inline std::string RunDumper(const std::string& arguments) {
    std::vector<std::string> argv{"/usr/bin/python3", STORE_DUMPER};
    std::istringstream words(arguments);
    for (std::string word; words >> word;) argv.push_back(word);
    return testsupport::RunProgram(argv, 600);
}

}  // namespace storetest

#include "store/stream_recorder.h"

namespace storetest {

// A recorder on its own temporary install folder, with a disk the test
// controls and a clock the test sets. Started without the writer thread:
// the helpers stage and then write, so every step is deterministic.
struct Rig {
    explicit Rig(std::uint64_t presizeBytes = 1 << 20) : presize(presizeBytes) {
        probe.SetVolume(dir.path(), 1, 100.0);
        recorder = std::make_unique<StreamRecorder>(dir.path(), probe);
        recorder->SetClock([this] { return now; });
        recorder->SetDataFileSizeProvider([this] { return presize; });
    }

    std::int32_t Stage(std::int32_t channel, std::uint32_t seq, bool key, const StoreTime& time,
                       std::uint32_t length = 0) {
        const auto payload =
            MakePayload(channel, seq, length != 0 ? length : PayloadLength(channel, seq));
        return recorder->StageVideo(channel, MakeFrame(payload, key, time));
    }
    std::int32_t Video(std::int32_t channel, std::uint32_t seq, bool key, const StoreTime& time,
                       std::uint32_t length = 0) {
        const std::int32_t result = Stage(channel, seq, key, time, length);
        recorder->WriteAllPending();
        return result;
    }
    std::int32_t Audio(std::int32_t channel, std::uint32_t seq, const StoreTime& time,
                       std::uint32_t length = 320) {
        const auto payload = MakePayload(channel, seq, length);
        const std::int32_t result = recorder->StageAudio(channel, MakeAudioBlock(payload, time));
        recorder->WriteAllPending();
        return result;
    }
    std::int32_t VideoCurrent() {
        return recorder->WithVideo([](VideoStreamWriter& w) { return w.CurrentIndex(); });
    }
    std::int32_t AudioCurrent() {
        return recorder->WithAudio([](AudioStreamWriter& w) { return w.CurrentIndex(); });
    }
    std::int32_t VideoSections() {
        return recorder->WithVideo([](VideoStreamWriter& w) { return w.SectionCount(); });
    }
    SectionRecord VideoSection(std::int32_t i) {
        return recorder->WithVideo([i](VideoStreamWriter& w) { return w.Section(i); });
    }
    // The independent reader's verdict on the whole store, payloads included.
    std::string Check() { return RunDumper("check " + dir.path().string() + " --payloads"); }
    std::filesystem::path RecordFolder() const { return dir.path() / "Record"; }
    std::filesystem::path ListFile(const char* stream = "CBF_V") const {
        return dir.path() / "RecSection" / (std::string(stream) + ".sct");
    }

    TempDir dir;
    FakeDiskSpace probe;
    StoreTime now{2009, 3, 5, 10, 0, 0, 0};
    std::uint64_t presize;
    std::unique_ptr<StreamRecorder> recorder;
};

inline bool CheckPassed(const std::string& verdict) {
    return verdict.rfind("OK ", 0) == 0 || verdict.find("\nOK ") != std::string::npos;
}

}  // namespace storetest
