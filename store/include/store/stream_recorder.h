#pragma once
// The store's recording side. Encoded video frames and audio blocks are
// queued in the writers on the hub's threads (one lock per stream); one
// writer thread of the recorder's own, at below-normal priority, moves the
// queued blocks into the files in batches, writing without the stream lock,
// and runs the one-second tick: flush of the section lists and the audio
// writer's following of new video sections. A measuring thread runs the
// disk part of the tick (the paused recording's look for room every second,
// the drive refresh every 61 ticks), so the writer thread never waits for a
// disk being measured. A watch thread tells the operator when the writer
// thread's disk work has not returned within a bound (a disk that stops
// answering), and again when it returns.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/frame_records.h"
#include "platform/disk_space.h"
#include "platform/thread_annotations.h"
#include "store/disk_manager.h"
#include "store/stream_writer.h"

class StreamRecorder {
public:
    // Extra free space a path needs before the disks count as not full.
    static constexpr float kDiskFullMarginGb = DiskManager::kFullMarginGb;

    // installFolder: the folder beside the executable ("RecSection" and
    // "DiskInfo.txt" live there). Creates "RecSection" and loads the disk manager.
    explicit StreamRecorder(std::filesystem::path installFolder,
                            platform::DiskSpaceProbe& probe = platform::SystemDiskSpace());
    // The same with a probe shared with the disk manager's measuring workers.
    StreamRecorder(std::filesystem::path installFolder,
                   std::shared_ptr<platform::DiskSpaceProbe> probe);
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // Opens both writers (recovering their current sections) and, with
    // withThread, starts the writer thread. Restarts when already recording.
    void Start(bool withThread);
    // Stops the writer thread, writes what is still staged, then closes both
    // writers durably. The writer thread is waited for up to kStopBound:
    // one that does not end within it (its disk does not answer) is left
    // behind; what was queued and not written is lost, which is said, and
    // the writers are left to it (false). A measuring round in progress
    // gives up its waits for the disks at once (DiskManager::
    // SetRoundsInterrupted), so the stop never waits for a disk being
    // measured or looked up. Such a recorder records no more;
    // its destruction waits for the thread, so an owner that ends the
    // process lets it go instead.
    bool Stop();
    static constexpr std::chrono::milliseconds kStopBound{1000};
    bool IsOpen() const { return m_open; }

    // Starts recording when stopped, converts and stages: 0 staged, -1 not.
    // A frame for a channel whose slot is still waiting is dropped and the
    // previous result returned.
    //
    // A section switch costs no picture: every channel's group of pictures
    // from its last key frame is kept, and a new section begins with these
    // groups, in the order their frames were staged, before the frame that
    // switches. So each channel's part of a section begins with a key frame,
    // and the frames a channel staged after its last key frame in the old
    // section go on in the new one (they stand in both). A channel without
    // such a group (none since the recording began, or one larger than the
    // bounds below) waits in the new section for its next key frame: its
    // frames until then are not stored (kWaitsForKeyFrame).
    std::int32_t WriteFrame(std::int32_t channel, const VideoFrame& frame);
    std::int32_t StageVideo(std::int32_t channel, const StoreFrame& frame);
    static constexpr std::int32_t kWaitsForKeyFrame = 1;
    // The most a channel's kept group holds: ten seconds at 12 Mbit/s.
    static constexpr std::uint64_t kMaxKeptGroupBytes = 15u << 20;
    static constexpr std::size_t kMaxKeptGroupFrames = 600;
    std::int32_t StageAudio(std::int32_t channel, const AudioBlock& block);
    bool IsVideoSlotFree(std::int32_t channel);
    std::int32_t CheckNewSection();
    // Disk full unless a path has the margin above the reserve; both writers
    // start a new section with their next block.
    void CheckDiskSpace();
    DiskManager& GetDiskManager() { return m_diskManager; }
    const float* GetFreeSpace();

    // The one-second tick (without the thread the owner calls it; with it
    // the writer thread runs its flush part and a measuring thread its disk
    // part, so that neither the writer thread nor the owner's waits for a
    // disk being measured).
    void OnTimer();
    // Writes every staged block now (for a recorder started without its thread).
    void WriteAllPending();

    static StoreFrame ConvertFrame(const VideoFrame& frame);

    // Disk work of the writer thread that has not returned after this long
    // counts as a stalled disk (5 s; tests set less). Set before Start.
    void SetStallBound(std::chrono::milliseconds bound) { m_stallBound = bound; }
    static constexpr std::chrono::milliseconds kDefaultStallBound{5000};

    // For tests and the benchmark: the clock of the section rules and the
    // pre-size of new video data files.
    void SetClock(StoreClock clock);
    void SetDataFileSizeProvider(std::function<std::uint64_t()> provider);
    // Runs f with the video (or audio) writer under its lock.
    template <typename F>
    auto WithVideo(F&& f) {
        platform::MutexLock lock(m_videoLock);
        return f(m_video);
    }
    template <typename F>
    auto WithAudio(F&& f) {
        platform::MutexLock lock(m_audioLock);
        return f(m_audio);
    }

private:
    // A channel's frames from its last key frame, as they were staged.
    struct KeptFrame {
        StoreFrame frame;  // its payload pointer is set when it is staged again
        std::vector<std::uint8_t> payload;
        std::uint64_t order = 0;  // staging order across the channels
    };
    struct KeptGroup {
        std::vector<KeptFrame> frames;
        std::uint64_t bytes = 0;
        bool complete = false;     // frames[0] is the channel's last key frame
        bool waitsForKey = false;  // the channel's next key frame begins its part of the section
    };
    // Keeps a frame the video writer took.
    void KeepFrame(std::int32_t channel, const StoreFrame& frame) REQUIRES(m_videoLock);
    void ForgetGroup(KeptGroup& group) REQUIRES(m_videoLock);
    // The switch that staging `channel`'s frame would make: the kept groups
    // go first (the first of them switches). False when the switch failed.
    bool BeginSectionWithGroups(std::int32_t channel, bool key, const StoreTime& time)
        REQUIRES(m_videoLock);
    // Stages a kept frame again, writing staged blocks first when the
    // channel has no room (a group can be longer than a channel's queue).
    std::int32_t StageKept(std::int32_t channel, KeptFrame& kept) REQUIRES(m_videoLock);
    void WriterThreadMain();
    // The flush part of the tick: flush requests and the audio following.
    void FlushTick();
    // The disk part: the paused recording's look for room every second,
    // and the drive refresh every 61 ticks or when the manager asks.
    void DiskTick();
    void MeasureThreadMain();
    // Waits up to the bound for the writer thread to end: true when it did.
    bool WaitWriterEnded(std::chrono::milliseconds bound);
    // What a stop that left the writer thread behind lost ("12 video blocks and ...").
    std::string LostBlocks();
    // Closes both writers; discardStaged: what is staged is lost (a stop
    // left the writer thread behind and has said so).
    void CloseWriters(bool discardStaged);
    void Wake();
    // The writer thread's batch and sync steps of both streams; true when a
    // batch was written.
    bool WriteAndSyncStreams();
    // The watch thread, and the writer thread's marks around its disk work.
    void WatchThreadMain();
    void DiskWorkBegins();
    void DiskWorkEnds();

    platform::Mutex m_videoLock;
    platform::Mutex m_audioLock;
    // Signalled when the writer thread has finished a batch of the stream.
    std::condition_variable m_videoBatchDone;
    std::condition_variable m_audioBatchDone;
    // The writers' switch and flush requests and the video writer's new
    // section index are atomics, used without these locks.
    VideoStreamWriter m_video GUARDED_BY(m_videoLock);
    AudioStreamWriter m_audio GUARDED_BY(m_audioLock);
    std::int32_t m_lastVideoResult GUARDED_BY(m_videoLock) = 0;
    std::int32_t m_lastAudioResult GUARDED_BY(m_audioLock) = 0;
    std::array<KeptGroup, kStoreChannels> m_groups GUARDED_BY(m_videoLock);
    std::uint64_t m_keptOrder GUARDED_BY(m_videoLock) = 0;
    // Payload buffers of groups that were replaced, for the next groups.
    std::vector<std::vector<std::uint8_t>> m_keptSpares GUARDED_BY(m_videoLock);
    DiskManager m_diskManager;
    float m_freeSpaceGb = 0;
    std::atomic<std::int32_t> m_ticksSinceRefresh{0};
    std::int32_t m_followTicks GUARDED_BY(m_audioLock) = 0;
    std::filesystem::path m_installFolder;

    std::thread m_thread;
    platform::Mutex m_endMutex;
    std::condition_variable m_endChanged;
    bool m_threadEnded GUARDED_BY(m_endMutex) = false;
    // The writer thread did not end within the stop's bound and still owns the writers.
    std::atomic<bool> m_leftBehind{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_open{false};
    platform::Mutex m_wakeMutex;
    std::condition_variable m_wake;
    std::uint64_t m_wakeCount GUARDED_BY(m_wakeMutex) = 0;

    std::thread m_measureThread;
    platform::Mutex m_measureMutex;
    std::condition_variable m_measureWake;
    bool m_measuring GUARDED_BY(m_measureMutex) = false;

    std::chrono::milliseconds m_stallBound = kDefaultStallBound;
    std::thread m_watchThread;
    platform::Mutex m_stallMutex;
    std::condition_variable m_stallWake;
    bool m_watching GUARDED_BY(m_stallMutex) = false;
    // Since when the writer thread's disk work runs (none while it waits),
    // and whether its stall has been told.
    std::optional<std::chrono::steady_clock::time_point> m_diskWorkSince GUARDED_BY(m_stallMutex);
    bool m_stallTold GUARDED_BY(m_stallMutex) = false;
};
