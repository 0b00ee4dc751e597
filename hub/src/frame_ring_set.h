#pragma once
// Every live frame, video or audio, enters the hub through PushVideoFrame or
// PushAudioFrame and waits in a small per-channel ring until the frame loop
// (video) or the audio thread (audio) fetches it; a push wakes the thread
// that fetches. Every frame queued is fetched, and so reaches the recording
// path: the per-channel frame cap only says which of them the display
// decodes, and a decode-time governor adjusts the cap every 3 seconds so that
// the live view stays within what the machine can decode: the channels that
// decode side by side on threads of their own share the cores this process
// may run on.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hub/channels.h"
#include "hub/frame_records.h"
#include "platform/thread_annotations.h"

// In front of every payload in the rings. -2 marks a field that does not apply.
struct MediaFrameHeader {
    std::int32_t kind;   // 0 raw video, 1 raw audio, 2 compressed video, 3 compressed audio
    std::int32_t codec;  // -1 raw video, 0 raw audio, MediaCodecId otherwise
    std::int32_t width;  // raw video, and JPEG streams (codec 4)
    std::int32_t height;
    std::int32_t audioBits;  // raw audio: bits per sample; compressed audio: kbit/s
    std::int32_t reserved5;
    std::int32_t sampleRate;   // compressed audio
    std::int32_t rawLength;    // raw audio: payload bytes
    std::int32_t gopPosition;  // frames since the last key frame (0 = key frame); -1 raw video
    std::int32_t extra;
    std::int32_t jpegType;  // 1 JPEG 4:2:0, 2 JPEG 4:2:2, 0 otherwise
    // [0] and [1]: the capture time, when the source has a clock of its own
    // (wall-clock milliseconds since the Unix epoch, low and high word; 0
    // when the frame has none); [2] and [3]: 0.
    std::int32_t reserved[4];
};
static_assert(sizeof(MediaFrameHeader) == 60);

inline void SetCaptureTimeMs(MediaFrameHeader& header, std::int64_t wallMs) {
    const auto bits = static_cast<std::uint64_t>(wallMs);
    header.reserved[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    header.reserved[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
}
inline std::int64_t CaptureTimeMs(const MediaFrameHeader& header) {
    return static_cast<std::int64_t>(
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(header.reserved[1])) << 32 |
        static_cast<std::uint32_t>(header.reserved[0]));
}

enum MediaKind : std::int32_t {
    kRawVideo = 0,
    kRawAudio = 1,
    kCompressedVideo = 2,
    kCompressedAudio = 3,
};

// What a fetch returns: owned by the ring set, valid until the next fetch of
// the same kind.
struct FetchedFrame {
    std::uint32_t sequence;  // the frame's ring sequence number
    MediaFrameHeader header;
    std::int32_t payloadLength;
    // Local time of the frame: when the header carries a capture time, that
    // time (never after the fetch); otherwise when a video frame was fetched
    // (not set for audio without a capture time).
    StoreTime fetchTime;
    const std::uint8_t* payload;
};

// Lets a thread sleep until there is work for it. A notice is never lost: a
// wait that follows a Notify returns at once.
class Wakeup {
public:
    void Notify();
    // Sleeps until notified or until the deadline, and takes the notice.
    // True when there was one.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Whether a thread sleeps in WaitUntil now, with no notice taken; it
    // stays asleep until the next Notify (or its deadline).
    bool Asleep() const { return m_asleep.load(); }

private:
    platform::Mutex m_lock;
    std::condition_variable m_changed;
    bool m_notified GUARDED_BY(m_lock) = false;
    std::atomic<bool> m_asleep{false};
};

// One channel's ring of equal slots. Each slot holds the frame's ring
// sequence (4 bytes) followed by its header and payload.
class MediaRing {
public:
    static constexpr std::uint32_t kSequenceWrap = 4'000'000'000u;
    static constexpr int kDefaultSlotCount = 20;
    static constexpr int kMaxSlotCount = 500;
    static constexpr int kSlotMargin = 100;
    // A ring grown beyond its default slot count stays within this size.
    static constexpr std::size_t kMaxGrownBytes = 64u << 20;

    // Slots of frameSize + 100 bytes. Larger slots keep the frames queued; a
    // smaller size empties the ring. False when the memory cannot be had
    // (the ring then refuses pushes).
    bool Resize(std::size_t frameSize);
    // More slots of the same size (within kMaxSlotCount and kMaxGrownBytes),
    // the queued frames kept. False when the ring cannot grow.
    bool Grow(int slotCount);
    // Refused when the ring is full or the frame does not fit a slot.
    bool Push(const std::uint8_t* data, std::size_t length);
    // The oldest frame (sequence, then header and payload) into `into`, which
    // grows to hold it; its length with the 4 sequence bytes, 0 when empty.
    std::size_t Pop(std::vector<std::uint8_t>& into);

    void SetSlotCount(int count);
    int Count() const { return m_count; }
    int SlotCount() const { return m_slotCount; }
    bool IsFull() const { return m_count == m_slotCount; }
    std::size_t SlotSize() const { return m_slotSize; }
    // The largest frame a slot holds now.
    std::size_t FrameCapacity() const {
        return m_slotSize > kSlotMargin ? m_slotSize - kSlotMargin : 0;
    }

private:
    // Lays the ring out in slotCount slots of slotSize bytes; the queued
    // frames move over, oldest first, when they fit.
    bool Relayout(std::size_t slotSize, int slotCount);

    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_bufferSize = 0;
    std::size_t m_slotSize = 0;
    int m_slotCount = kDefaultSlotCount;
    std::vector<std::size_t> m_lengths;
    std::uint32_t m_sequence = 0;
    int m_writeIndex = 0;
    int m_readIndex = 0;
    int m_count = 0;
};

// What the ring set needs from elsewhere, injected so it can be tested alone.
struct FrameRingHooks {
    std::function<void(int channel)> markAlive;  // the input-source manager notes a frame
    std::function<int()> sourceCount;            // sources in use, for the governor
    std::function<std::int64_t()> nowMs;         // a monotonic clock
    std::function<StoreTime()> localTime;        // stamped on video fetches
    std::function<void(const char*)> report;     // a frame that cannot be held, once per channel
    // Wall-clock milliseconds since the Unix epoch, of the same moment as
    // localTime (the system clock when unset): how long ago a capture time was.
    std::function<std::int64_t()> wallMs;
    // The cores this process may run on (those of its CPU affinity when unset).
    std::function<int()> usableCores;
};

class FrameRingSet {
public:
    // Fetch buffers start at these sizes and grow with the frames, up to the
    // largest frame the set accepts at all.
    static constexpr std::size_t kVideoFetchBytes = 6'291'456;
    static constexpr std::size_t kAudioFetchBytes = 5000;
    static constexpr std::size_t kMaxVideoFrameBytes = 64u << 20;
    static constexpr std::size_t kMaxAudioFrameBytes = 1u << 20;
    static constexpr int kInitialFrameCap = 30;
    static constexpr int kInitialCompressedSlot = 100'000;

    explicit FrameRingSet(FrameRingHooks hooks);

    // A frame is its MediaFrameHeader followed by the payload, `total` bytes
    // in all. False when it was dropped (cap, full ring, bad channel, too big).
    bool PushVideoFrame(int channel, const MediaFrameHeader* frame, std::size_t total);
    bool PushAudioFrame(int channel, const MediaFrameHeader* frame, std::size_t total);
    const FetchedFrame* FetchVideoFrame(int channel);
    const FetchedFrame* FetchAudioFrame(int channel);
    bool IsAudioRingEmpty(int channel);

    // Whether the display decodes this frame of a channel, by the channel's
    // frame cap; asked once for each frame fetched for the display.
    bool DecodesFrame(int channel, const MediaFrameHeader& frame);
    // Signalled by every video push, and by whoever has other work for the
    // frame loop; the audio wake-up by every audio push.
    Wakeup& VideoWake() { return m_videoWake; }
    Wakeup& AudioWake() { return m_audioWake; }
    // Frames fetched so far, so that a loop can tell whether a pass found work.
    std::uint64_t VideoFetches() const { return m_videoFetches.load(); }
    std::uint64_t AudioFetches() const { return m_audioFetches.load(); }

    int GetMaxGopPosition(int channel) const;
    float GetMeasuredFps(int channel) const;
    void SetFrameCap(int channel, int cap);
    int GetFrameCap(int channel) const;
    // The governor: called after every successful decode with its time.
    // A channel's first decode only opens the governor's window (it is not
    // counted); the first judgement comes a whole window later.
    void UpdateFrameCap(int channel, int decodeMs);
    static constexpr std::int64_t kGovernorWindowMs = 3000;
    // How many channels decode on threads of their own, side by side (0: the
    // channels take turns on one thread). Set by whoever runs the decoders.
    void SetDecoderThreads(int count) { m_decoderThreads = count; }

private:
    // The last time a channel's frames were dated with (calendar ms): the
    // next is never earlier by a moment.
    struct TimeFloor {
        static constexpr std::int64_t kHoldBackMs = 2000;
        bool have = false;
        std::int64_t lastMs = 0;
        std::int64_t Hold(std::int64_t ms);
    };
    struct ChannelState {
        int frameCap = kInitialFrameCap;
        std::size_t compressedSlotSize = kInitialCompressedSlot;
        std::uint32_t frameCounter = 0;
        std::uint32_t decodeCounter = 0;  // frames the display was asked about
        std::int64_t windowStartMs = 0;
        float measuredFps = 0;
        int maxGopPosition = 0;
        // governor
        int sumMs = 0, samples = 0, maxAvgMs = 0, calls = 0;
        bool governing = false;  // the first decode has opened the governor's window
        std::int64_t lastGovernMs = 0;
        bool reportedTooLarge = false;
        TimeFloor videoFloor;
    };
    static bool ValidChannel(int channel) { return channel >= 0 && channel < kChannelCount; }
    void ReportTooLarge(int channel, std::size_t total) REQUIRES(m_videoLock);
    static bool Keep(int cap, std::uint32_t counter, const MediaFrameHeader& frame);
    // Pictures per second one channel may decode, from the slowest average
    // decode time of the window.
    int DecodeBudget(int maxAvgMs) const;
    // The local time of a frame captured at captureMs (wall clock; 0: now),
    // held at the channel's floor.
    StoreTime LocalTimeOf(std::int64_t captureMs, TimeFloor& floor) const;

    // One channel's sound: each channel has a lock of its own.
    struct AudioChannel {
        platform::Mutex lock;
        MediaRing ring GUARDED_BY(lock);
        TimeFloor floor GUARDED_BY(lock);
    };

    FrameRingHooks m_hooks;               // set at construction, read-only afterwards
    mutable platform::Mutex m_videoLock;  // all four video rings, the counters and the caps
    std::array<MediaRing, kChannelCount> m_video GUARDED_BY(m_videoLock);
    std::array<ChannelState, kChannelCount> m_state GUARDED_BY(m_videoLock);
    std::array<AudioChannel, kChannelCount> m_audio;

    Wakeup m_videoWake;
    Wakeup m_audioWake;
    std::atomic<int> m_decoderThreads{0};
    std::atomic<std::uint64_t> m_videoFetches{0};
    std::atomic<std::uint64_t> m_audioFetches{0};

    // Filled under the video lock; the frame a fetch returns is read
    // afterwards by the one thread that fetches video (the frame loop).
    FetchedFrame m_videoFetch GUARDED_BY(m_videoLock){};
    std::vector<std::uint8_t> m_videoBuffer GUARDED_BY(m_videoLock);
    // Shared by the channels' sound: one audio fetch at a time, by the
    // pacer's audio step (which holds its own lock around it).
    FetchedFrame m_audioFetch{};
    std::vector<std::uint8_t> m_audioBuffer;
};

// The hub's one ring set, as the frame entry points of capture threads reach
// it. Installing null takes it away and waits for pushes in progress, so the
// set can be deleted afterwards; pushes then drop every frame.
void InstallFrameRingSet(FrameRingSet* set);
bool HubPushVideoFrame(int channel, const MediaFrameHeader* frame, std::size_t total);
bool HubPushAudioFrame(int channel, const MediaFrameHeader* frame, std::size_t total);
