#pragma once
// The playback engine: a playback clock in milliseconds that runs at the
// chosen speed, a video worker and an audio worker that fetch what is due
// from the recording store whenever the clock moves, and the commands of the
// host's playback buttons. Everything outside the engine (store, codec
// library, display, audio module, host) is reached through one route
// function with the hub's categories and messages.
//
// Threads: the clock thread ticks, the two workers fetch and present, the
// caller's thread (the user-interface thread) runs the commands, the
// landing's threads land jumps (SeekLanding) and the clip export's own
// thread writes clips. Clock, state, speed and the fetch guard are shared
// atomically; one video fetch runs at a time (a worker skips its turn while
// another fetch or a landing runs, a command waits for it with a time-out; a
// step or a clip export that times out tells the operator). A jump never
// waits: it hands its landing to SeekLanding and returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/msg_arg.h"
#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "hub/interface_values.h"
#include "hub/playback_records.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/thread_annotations.h"
#include "rate_meter.h"
#include "section_model.h"
#include "seek_landing.h"
#include "store/store_records.h"

namespace playback {

inline constexpr int kChannels = 4;
inline constexpr std::size_t kDecodeBufferBytes = 6 * 1024 * 1024;
inline constexpr int kMaxShownWidth = 2048;
inline constexpr int kMaxShownHeight = 1536;
// Room a decoded audio frame may need (the codec library writes up to this).
inline constexpr std::size_t kDecodedAudioBytes = 192000;
// Frames further apart than this leave a gap in the recording.
inline constexpr std::uint32_t kGapMs = 1000;
// A play whose next picture of a channel lies further behind the clock than
// this (its decoding does not keep up) skips that channel's pictures up to a
// key frame.
inline constexpr std::uint32_t kMostBehindMs = 500;

inline bool ValidChannel(std::int32_t channel) {
    return channel >= 0 && channel < kChannels;
}

// The bytes of a YUY2 picture; 0 for a size without pixels.
inline std::size_t Yuy2Bytes(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
}

enum PlayState : std::int32_t {
    kStopped = PLAY_STATE_STOPPED,
    kPaused = PLAY_STATE_PAUSED,
    kPlaying = PLAY_STATE_PLAYING,
};

using BoxIcon = platform::BoxIcon;

// A lock whose holder can be waited for a bounded time. Built on a mutex and
// a condition variable rather than std::timed_mutex, whose timed wait on the
// monotonic clock the thread checker cannot follow (it would report every
// unlock after a timed lock as wrong and miss the ordering the lock gives).
// Several holders may share it (the play's channel workers, each with its
// own channel); a shared take is refused while one holds it alone or waits
// to, so a waiting command gets it once the shared holders let go.
class CAPABILITY("mutex") TimedLock {
public:
    bool try_lock() TRY_ACQUIRE(true) {
        platform::MutexLock guard(m_lock);
        if (m_held || m_shared > 0) return false;
        m_held = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) TRY_ACQUIRE(true) {
        platform::MutexLock guard(m_lock);
        // A wait: the kernel keeps it against the real clock.
        const auto deadline = platform::SystemClock().Steady() + wait;
        ++m_waiting;
        while (m_held || m_shared > 0) {
            if (guard.WaitUntil(m_free, deadline) == std::cv_status::timeout &&
                (m_held || m_shared > 0)) {
                --m_waiting;
                return false;
            }
        }
        --m_waiting;
        m_held = true;
        return true;
    }
    void unlock() RELEASE() {
        {
            platform::MutexLock guard(m_lock);
            m_held = false;
        }
        m_free.notify_all();
    }
    bool try_lock_shared() MOVARA_THREAD_ATTRIBUTE(try_acquire_shared_capability(true)) {
        platform::MutexLock guard(m_lock);
        if (m_held || m_waiting > 0) return false;
        ++m_shared;
        return true;
    }
    void unlock_shared() RELEASE_SHARED() {
        {
            platform::MutexLock guard(m_lock);
            if (--m_shared > 0) return;
        }
        m_free.notify_all();
    }

private:
    platform::Mutex m_lock;
    std::condition_variable m_free;
    bool m_held GUARDED_BY(m_lock) = false;
    int m_shared GUARDED_BY(m_lock) = 0;   // holders sharing it
    int m_waiting GUARDED_BY(m_lock) = 0;  // waiting to hold it alone
};

// Holds a TimedLock its caller has taken (try_lock or try_lock_for) until
// the end of its scope.
class SCOPED_CAPABILITY TimedLockHold {
public:
    TimedLockHold(TimedLock& lock, std::adopt_lock_t) REQUIRES(lock) : m_lock(lock) {}
    ~TimedLockHold() RELEASE() { m_lock.unlock(); }
    TimedLockHold(const TimedLockHold&) = delete;
    TimedLockHold& operator=(const TimedLockHold&) = delete;

private:
    TimedLock& m_lock;
};

// Holds a TimedLock its caller has taken shared (try_lock_shared) until the
// end of its scope.
class SCOPED_CAPABILITY SharedTimedLockHold {
public:
    SharedTimedLockHold(TimedLock& lock, std::adopt_lock_t)
        MOVARA_THREAD_ATTRIBUTE(requires_shared_capability(lock))
        : m_lock(lock) {}
    ~SharedTimedLockHold() RELEASE() { m_lock.unlock_shared(); }
    SharedTimedLockHold(const SharedTimedLockHold&) = delete;
    SharedTimedLockHold& operator=(const SharedTimedLockHold&) = delete;

private:
    TimedLock& m_lock;
};

// Where the engine meets the rest of the recorder.
struct EngineEnvironment {
    // A request to another part: category, message, p1, p2 → its result.
    std::function<MsgArg(std::int32_t, std::int32_t, MsgArg, MsgArg)> route;
    // Milliseconds of a monotonic clock; the playback clock follows it.
    std::function<std::int64_t()> nowMs;
    // A message box for the user (icon, caption, text).
    std::function<void(BoxIcon, std::string_view, std::string_view)> iconBox;
    // Told when the waiting progress begins (true) and ends (false), so the
    // caller runs a progress timer only while it is shown. Optional.
    std::function<void(bool)> waitingChanged;
    // False leaves the clock thread and the workers unstarted: the caller
    // drives Tick, VideoStep and AudioStep itself.
    bool threads = true;
};

// The audio block a store of host mode 1 returns: piece lengths, piece count
// and the pointer to the pieces at fixed offsets.
inline constexpr std::size_t kHostOneBlockBytes = 232;
inline constexpr std::size_t kHostOnePieceLengthsAt = 20;
inline constexpr std::size_t kHostOnePieceCountAt = 222;
inline constexpr std::size_t kHostOneDataAt = 224;

class PlaybackEngine : private LandingHost {
public:
    explicit PlaybackEngine(EngineEnvironment environment);
    ~PlaybackEngine() override;
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    // Codec slots, host mode, clock and workers.
    void Start();
    // Ends the clock and the workers and cuts a running clip export short.
    void Shutdown() { StopThreads(); }

    // The host's commands. Those that read frames wait a second for the
    // fetch lock; a playback still busy then tells the operator with a box
    // and the command answers false (or, without an answer, does nothing).
    bool FirstFrames();
    void GoToEnd();
    void StepForward();
    void StepBack();
    void Play();
    void Pause();
    void Stop();
    // Every channel shows its picture at the position (the last one recorded
    // at or before it), the time tells that moment and the clock goes on
    // from the position. Returns at once: the pictures follow from the
    // landing's threads, the key frames first when the run to the moment is
    // longer; a newer jump replaces an unfinished one.
    void Seek(std::uint32_t positionMs);
    // Every channel shows the key frame at or before the position (one
    // decode each), the time tells it: a step of a drag of the slider.
    void SeekKeyFrame(std::uint32_t positionMs);
    // Waits until no jump is landing; false when one still lands after the wait.
    bool WaitForLanding(std::chrono::milliseconds wait) { return m_landing.WaitIdle(wait); }
    void Faster();
    void Slower();
    void Refresh();
    void SetSegment(std::int32_t how);
    void SelectAudioChannel(std::int32_t channel);
    std::int32_t GetChannelCodec(std::int32_t channel) const { return DecoderSlot(channel); }
    std::int32_t GetState() const { return m_state.load(); }
    // Writes the segment of the display's first channel into clip files at
    // path (more files "<name>-<n><ext>" when the codec or the size changes).
    // Runs on the caller's thread; all feedback goes to the user.
    // Checks the marked segment (a box says what is wrong) and pauses.
    bool BeginExport();
    // Writes the marked segment into the clip file; after BeginExport.
    void WriteClip(const std::string& path);
    // Both of the above.
    void ExportClip(const std::string& path);

    // One clock tick, one video step, one audio step (the clock thread and
    // the workers call these; tests drive them directly). The video step of
    // every channel in turn; each channel's video worker runs its own.
    void Tick();
    void VideoStep();
    void VideoStep(std::int32_t channel);
    void AudioStep();

    // Decodes a stored frame with the channel's decoder into output (YUY2).
    // The decoder's result; a picture that would not fit outputBytes is refused.
    int Decode(std::int32_t channel, const StoreFrame& frame, std::uint8_t* output,
               std::size_t outputBytes) REQUIRES(m_fetchLock);

    // A store request for the dialogs, serialised with the engine's own
    // fetches (the answer is the store's until its next answer of that kind).
    MsgArg StoreRequest(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return Store(message, p1, p2);
    }
    // Runs f while no other store request can run (to copy an answer).
    template <typename F>
    auto WithStore(F&& f) {
        std::lock_guard lock(m_storeLock);
        return f();
    }
    // Decodes a stored frame with the spare decoder of the dialogs into a
    // picture sized from the frame; the decoder's result, or below 0 for a
    // frame without a usable size.
    int DecodePreview(const StoreFrame& frame, std::vector<std::uint8_t>& picture);

    // The moment chosen in the time search: the waiting progress begins and
    // the section model notes the choice.
    void ChooseMoment(std::int32_t channel, const StoreTime& time);
    struct Moment {
        std::int32_t channel = 0;
        StoreTime time{};
    };
    Moment ChosenMoment() const;
    // The sections of the section dialogs (user-interface thread only).
    SectionListModel& Sections() { return m_sections; }
    // The time of the last frame reported (the time of a new bookmark).
    StoreTime LastShownTime();

    // The waiting progress of the host's progress box.
    void BeginWaiting();
    void ProgressTick();
    void EndWaiting();
    bool Waiting() const { return m_waiting.load(); }

    std::uint32_t Clock() const { return m_clock.load(); }
    void SetClock(std::uint32_t ms);
    std::int32_t Speed() const { return m_speed.load(); }
    std::int32_t HostMode() const { return m_hostMode; }
    std::int32_t SelectedAudioChannel() const { return m_audioChannel.load(); }
    std::uint32_t SegmentStart() const { return m_segmentStart; }
    std::uint32_t SegmentEnd() const { return m_segmentEnd; }
    float MeasuredRate(std::int32_t channel) const REQUIRES(m_fetchLock);

private:
    friend class ClipExport;
    enum class Fetch { Frame, Key };
    struct ChannelDecoder {
        std::int32_t slot = -1;
        std::int32_t codec = 0;  // MediaCodecId the decoder is open for; 0 none
        std::int32_t width = 20;
        std::int32_t height = 20;
        std::uint32_t skipCount = 0;
        RateMeter rate;
    };

    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    MsgArg Store(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    MsgArg Host(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    const StoreFrame* StoreFrameAnswer(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    std::uint32_t Duration();
    // The slider's range := the section's duration (as recorded so far).
    std::uint32_t SendPlayRange();
    // A picture at or past the end of the range sent asks for the duration
    // again: the section still being recorded has grown meanwhile.
    void FollowPlayRange(std::uint32_t positionMs);
    std::string Text(std::int32_t textId, const char* fallback);

    int DecodeWith(ChannelDecoder& decoder, const StoreFrame& frame, std::uint8_t* output,
                   std::size_t outputBytes);
    // Sets the decoder up for the frame (pixel formats, reopened for another
    // codec or size); below 0 for a frame it cannot decode.
    int PrepareDecoder(ChannelDecoder& decoder, const StoreFrame& frame);
    // A channel's codec slot: made by Start before the clock and the workers
    // run, and never changed afterwards.
    std::int32_t DecoderSlot(std::int32_t channel) const;
    // A play's turn of one channel, with the fetch lock shared.
    void PlayChannel(std::int32_t channel, Fetch kind);
    // The channel's last key frame due by the clock into `key`, the store's
    // channel right after it; false when none is due yet (the next one stays
    // held by the store until it is).
    bool SkipToKeyFrame(std::int32_t channel, std::uint32_t clockMs, LandingFrame& key);
    // Shows a frame the play read, decoded into the channel's own picture.
    void ShowPlayed(std::int32_t channel, const StoreFrame& frame);
    // Drops what the play's channels were doing (a command or a jump moves
    // the store's channels).
    void ResetPlayChannels() REQUIRES(m_fetchLock);
    // LandingHost: what the landing of a jump asks of the engine.
    bool TakeFetch(std::chrono::milliseconds wait) override;
    void GiveFetch() override;
    void SeekStore(std::uint32_t positionMs) override;
    void MoveClock(std::uint32_t positionMs) override;
    bool FetchFrame(std::int32_t channel, std::int32_t message, MsgArg p2,
                    LandingFrame& into) override;
    int DecodeKept(std::int32_t channel, const StoreFrame& frame) override;
    void Reach(std::int32_t channel, std::optional<std::uint32_t> lastRecordedMs) override;
    void DrawKept(std::int32_t channel, std::int32_t width, std::int32_t height,
                  const StoreTime& time) override;
    void Tell(const StoreTime& time, std::uint32_t positionMs) override;
    void Landed(std::uint32_t positionMs, bool shown) override;
    static bool Drawable(const StoreFrame& frame) {
        return frame.record.width <= kMaxShownWidth && frame.record.height <= kMaxShownHeight;
    }
    // Takes the fetch lock for an operator's command, waiting up to a second
    // for a running fetch or landing; when it stays taken, a box tells the
    // operator that the command did not run. A command that shows other
    // pictures than a jump's drops an unfinished landing first.
    bool LockForCommand(bool dropLanding = false) TRY_ACQUIRE(true, m_fetchLock);
    void Show(std::int32_t channel, const StoreFrame& frame) REQUIRES(m_fetchLock);
    // Shows the frame decoded into `output`; false when it was not drawn.
    bool ShowIn(std::int32_t channel, const StoreFrame& frame, std::uint8_t* output,
                std::size_t outputBytes) REQUIRES(m_fetchLock);
    // Clears the channel's pane (no picture); `always` also when it shows none already.
    void ShowNoPicture(std::int32_t channel, bool always);
    // Puts the store's channel back right after the picture its pane shows.
    void BackToShown(std::int32_t channel) REQUIRES(m_fetchLock);
    // A gap in the whole recording (nothing due for a while): the clock
    // jumps to the next frame due.
    void SkipGap();
    // Draws a YUY2 picture into the channel's pane.
    void Draw(std::int32_t channel, std::int32_t width, std::int32_t height, const StoreTime& time,
              const std::uint8_t* data);
    void Report(const StoreTime& time, std::uint32_t positionMs, bool duringPlay);
    // Tells the host the position and the time, whatever was told before.
    void Announce(const StoreTime& time, std::uint32_t positionMs) REQUIRES(m_reportLock);
    void Box(BoxIcon icon, const std::string& caption, const std::string& text);
    void SendSpeedLabel();
    // Moves one step along the speed ladder; the new speed.
    std::int32_t StepSpeed(int direction);
    void ResetAudio();
    void AudioStepHostTwo();
    // Hands decoded sound to the audio module as mono 16-bit samples.
    void PlaySound(const std::uint8_t* samples, std::int32_t bytes, std::int32_t bits,
                   std::int32_t channels, bool bigEndian);
    void AudioStepHostOne();
    void SetUpAudioDecoder(std::int32_t codec, std::int32_t sampleRate, std::int32_t bitRate,
                           std::int32_t channels);
    void Rebase();
    void StartThreads();
    void StopThreads();
    void ClockLoop();
    // The video worker of a channel, or the audio worker (channel -1).
    void Worker(std::int32_t channel);

    EngineEnvironment m_env;
    // The codec table, the codec slots and the host mode are set by Start
    // before the clock and the workers run, and read-only afterwards.
    const CodecTable* m_codecs = nullptr;
    ChannelDecoder m_decoders[kChannels] GUARDED_BY(m_fetchLock);
    ChannelDecoder m_spare;  // the dialogs' decoder: the user-interface thread only
    std::int32_t m_exportEncoder = -1;
    std::int32_t m_exportDecoder = -1;
    std::vector<std::uint8_t> m_decodeBuffer GUARDED_BY(m_fetchLock);

    std::atomic<std::int32_t> m_state{kStopped};
    std::atomic<std::int32_t> m_speed{1};
    std::atomic<std::uint32_t> m_clock{0};
    // The clock follows the monotonic clock from the last rebase on.
    platform::Mutex m_clockLock;
    std::uint32_t m_baseClock GUARDED_BY(m_clockLock) = 0;
    std::int64_t m_baseNowMs GUARDED_BY(m_clockLock) = 0;
    std::condition_variable m_clockMoved;
    // Guards no member: a move of the clock or the stop is notified under
    // it, so that a worker cannot miss one between its check and its wait.
    platform::Mutex m_wakeLock;

    std::atomic<std::uint32_t> m_lastReported{100};
    std::atomic<std::uint32_t> m_playRange{0};  // the end of the slider's range sent
    std::atomic<std::uint32_t> m_segmentStart{0};
    std::atomic<std::uint32_t> m_segmentEnd{0};
    std::atomic<std::uint32_t> m_misses{0};
    TimedLock m_fetchLock;  // one video fetch at a time
    // One store request at a time; the dialogs' requests may nest (a time
    // search build keeps the user-interface events going while it runs).
    // Taken again by its holder, it is a std::recursive_mutex, which the
    // analysis cannot check; what it guards are the store's answers.
    mutable std::recursive_mutex m_storeLock;
    platform::Mutex m_reportLock;
    std::string m_timeText GUARDED_BY(m_reportLock);
    StoreTime m_lastShownTime GUARDED_BY(m_reportLock){};

    std::int32_t m_hostMode = HOST_MODE_RECORDER;
    std::atomic<std::int32_t> m_audioChannel{0};
    // Audio of host mode 2: the copied block and its decoding; the audio
    // worker's own (AudioStep).
    AudioBlock m_audioHolder{};
    std::vector<std::uint8_t> m_audioPayload;
    std::vector<std::uint8_t> m_decodedAudio;
    // The decoded sound as it is played: mono, 16-bit.
    std::vector<std::uint8_t> m_playedAudio;
    struct AudioDecoderSettings {
        std::int32_t codec = -1;
        std::int32_t sampleRate = 0;
        std::int32_t bitRate = 0;
        std::int32_t channels = 0;
    } m_audioDecoder;
    // Audio of host mode 1: the held block and the next piece.
    platform::Mutex m_audioLock;
    bool m_holding GUARDED_BY(m_audioLock) = false;
    std::uint8_t m_heldBlock[kHostOneBlockBytes] GUARDED_BY(m_audioLock) = {};
    std::int32_t m_piece GUARDED_BY(m_audioLock) = 0;

    SectionListModel m_sections;
    mutable platform::Mutex m_momentLock;
    Moment m_moment GUARDED_BY(m_momentLock);

    std::atomic<bool> m_waiting{false};
    std::int32_t m_progressValue = 0;  // the user-interface thread only

    std::atomic<bool> m_running{false};
    // The clock ticks every millisecond while playing and sleeps otherwise.
    // Guards no member (the state is atomic): Play changes the state under
    // it, so that the clock thread cannot miss the change between its check
    // and its wait.
    platform::Mutex m_clockGateLock;
    std::condition_variable m_clockGate;
    std::thread m_clockThread;
    std::thread m_videoWorkers[kChannels];
    std::thread m_audioWorker;

    // What each channel's pane shows for the play: the position up to which
    // its recording is known to reach (the last frame read, -1 none), and
    // whether the pane shows no picture (cleared, as at the start). Written
    // by the play's fetches, the commands and a channel's landing worker,
    // which take turns through the fetch lock.
    // A play at a fast speed reads past the key frame a pane shows (ahead):
    // a step goes back to the picture shown (shownMs) first.
    struct PaneState {
        std::atomic<std::int64_t> recordedMs{-1};
        std::atomic<bool> noPicture{true};
        std::atomic<std::int64_t> shownMs{-1};
        std::atomic<bool> ahead{false};
    };
    PaneState m_panes[kChannels];

    // The converted picture of each channel's landing: that channel's
    // landing worker's own.
    std::vector<std::uint8_t> m_landingPictures[kChannels];
    // What a play's channel works with: its video worker's own while the
    // play shares the fetch lock; commands and jumps, which hold it alone,
    // reset it.
    struct PlayChannelState {
        LandingFrame frame;                 // the frame read, out of the store's answer
        std::vector<std::uint8_t> picture;  // its decoded picture
        // Behind the clock: waits for a key frame due by the clock.
        bool skipping = false;
        // The last key frame read and the interval before it (-1 unknown).
        std::int64_t lastKeyMs = -1;
        std::int64_t keyIntervalMs = -1;
    };
    PlayChannelState m_play[kChannels];
    // One gap skip at a time.
    platform::Mutex m_gapLock;
    // Last: its threads end before the members they use go.
    SeekLanding m_landing{*this};
};

}  // namespace playback
