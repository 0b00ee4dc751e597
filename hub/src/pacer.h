#pragma once
// The hub's three clocks: a frame loop that services the channels in turn,
// a 100 ms tick on the user-interface thread for the modules that poll, and
// an audio thread that visits the channels in turn. The frame loop and the
// audio thread sleep while the rings are empty and wake when a frame is
// pushed (or other work is announced on the ring set's wake-ups); ticks are
// counted on the monotonic clock, one per millisecond. The window tick runs
// while the hub has work for it (sources, a camera search, a capture
// restart, a progress bar, the map module) and stops after the tick that
// finds none; the tick verb (OBJ_MSG_TIMER_TICK) sent to the pacer where such
// work begins starts it again. The pacer also holds the activity mask (live
// and recording bits) and the channel order.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/registry.h"
#include "frame_ring_set.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/thread_annotations.h"

// A pacer callback: (argument, unused) -> byte.
using PacerCallback = std::uint8_t (*)(std::int32_t argument, std::int32_t);

// The callback slots of OBJ_MSG_SET_PACER_CALLBACK (p1); slots 1 to 7 but 6
// can be set, and the frame loop runs only the channel one.
enum PacerCallbackKind : std::int32_t {
    kChannelCallback = 1,  // per channel: the display agent shows it
    kIdleCallback = 2,     // has nothing to do
};

enum ActivityBit : std::uint32_t {
    kLiveBit = 1,
    kRecordingBit = 2,
};

// Decides which entry the frame loop services on each tick: every entry of
// weight class w stands w times in the cycle.
class FetchScheduler {
public:
    struct Entry {
        std::int32_t category;
        std::int32_t callbackKind;
        std::int32_t argument;
        std::int32_t weightClass;  // 1, 2, 3, 4 or 8
    };

    void Reset();
    void Add(const Entry& entry);
    void BuildCycle();
    // The entry for this tick, advancing the cursor; null with an empty cycle.
    const Entry* Step();
    std::size_t CycleLength() const { return m_cycle.size(); }

private:
    std::vector<Entry> m_entries;
    std::vector<std::size_t> m_cycle;  // indices into m_entries
    std::size_t m_cursor = 0;
};

class Pacer : public RegisteredObject {
public:
    // How long a sleeping loop waits when nothing wakes it (a safety net:
    // pushes and changes of work wake it at once).
    static constexpr std::chrono::milliseconds kIdleWake{1000};

    // clock: measures the ticks a wait asks for.
    explicit Pacer(FrameRingSet* rings, std::chrono::milliseconds idleWake = kIdleWake,
                   const platform::Clock& clock = platform::SystemClock());
    ~Pacer() override;

    // The second initialisation's unnamed step: the window tick, the frame
    // loop and the audio thread start.
    void StartPacer();
    // Shutdown: the audio thread and the frame loop are joined and the tick
    // stopped; nothing of the pacer runs afterwards.
    void StopPacer();

    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    // Whether the window tick has work; asked after each tick on the
    // user-interface thread. Without one the tick never stops.
    void SetTickDemand(std::function<bool()> demand) { m_tickDemand = std::move(demand); }
    // The user-interface thread: whether the window tick runs.
    bool WindowTickRunning() const;

    // One fetch step of the frame loop, one window tick, one audio step:
    // what the clocks run, also for tests.
    void MultimediaTick();
    void PacerTick();
    void AudioStep();
    // One step for every entry of the fetch cycle. True when a frame was
    // fetched meanwhile, so that more may be waiting.
    bool FrameLoopPass();
    // Passes the frame loop's thread has run since the start.
    std::uint64_t FrameLoopPasses() const { return m_framePasses.load(); }

private:
    void RebuildCycle();
    void BuildChannelOrder();
    MsgArg RunCallback(std::int32_t kind, std::int32_t argument);
    void FrameLoop();
    void AudioLoop();
    Wakeup& FrameWake() { return m_rings ? m_rings->VideoWake() : m_frameWake; }
    Wakeup& AudioWake() { return m_rings ? m_rings->AudioWake() : m_audioWake; }
    std::int64_t NowMs() const;

    FrameRingSet* m_rings;
    std::chrono::milliseconds m_idleWake;
    const platform::Clock& m_clock;
    std::array<std::atomic<PacerCallback>, 8> m_callbacks{};
    std::atomic<std::uint32_t> m_activityMask{0};
    // The channel order and the window tick's counter: the user-interface
    // thread only (the hub's start-up messages and the window tick).
    std::uint32_t m_channelMask = 0;
    int m_channelCount = 0;
    std::array<std::int32_t, 4> m_channelOrder{};
    std::array<bool, 4> m_flags{};
    std::atomic<bool> m_fetchEnabled{true};
    std::atomic<bool> m_inFrameCallback{false};
    // Ticks are the milliseconds since this base (the start, then the end of
    // the last wait).
    std::atomic<std::int64_t> m_waitBaseMs{0};
    int m_windowTickCounter = 0;

    platform::Mutex m_audioLock;
    int m_audioChannel GUARDED_BY(m_audioLock) = 0;

    // The cycle is rebuilt on the user-interface thread while the frame loop
    // steps through it.
    platform::Mutex m_schedulerLock;
    FetchScheduler m_scheduler GUARDED_BY(m_schedulerLock);

    Wakeup m_frameWake;  // without a ring set
    Wakeup m_audioWake;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_framePasses{0};
    std::thread m_frameLoop;
    std::thread m_audioThread;
    std::function<bool()> m_tickDemand;
    // Made by StartPacer and gone with StopPacer, both on the
    // user-interface thread; a wake may come from another thread.
    mutable platform::Mutex m_windowTimerLock;
    std::unique_ptr<platform::LoopTimer> m_windowTimer GUARDED_BY(m_windowTimerLock);
};

// The frame loop's per-channel callback: the display agent shows the channel.
std::uint8_t ShowChannelCallback(std::int32_t channel, std::int32_t);
// The idle callback, which has nothing to do.
std::uint8_t IdleCallback(std::int32_t, std::int32_t);
