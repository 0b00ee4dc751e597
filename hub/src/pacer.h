#pragma once
// The hub's three clocks: a 1 ms frame loop that services one channel per
// tick, a 100 ms tick on the user-interface thread for the modules that poll,
// and an audio thread that visits one channel per millisecond. It also holds
// the activity mask (live and recording bits) and the channel order.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/registry.h"
#include "platform/event_loop.h"
#include "platform/periodic_thread.h"

class FrameRingSet;

// A pacer callback: (argument, unused) -> byte.
using PacerCallback = std::uint8_t (*)(std::int32_t argument, std::int32_t);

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
    explicit Pacer(FrameRingSet* rings);
    ~Pacer() override;

    // The second initialisation's unnamed step: the window tick, the frame
    // loop and the audio thread start.
    void StartPacer();
    // Shutdown: the audio thread and the frame loop are joined and the tick
    // stopped; nothing of the pacer runs afterwards.
    void StopPacer();

    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    // One tick of each clock, also for tests.
    void MultimediaTick();
    void PacerTick();
    void AudioStep();

private:
    void RebuildCycle();
    void BuildChannelOrder();
    MsgArg RunCallback(std::int32_t kind, std::int32_t argument);

    FrameRingSet* m_rings;
    std::array<std::atomic<PacerCallback>, 8> m_callbacks{};
    std::atomic<std::uint32_t> m_activityMask{0};
    std::uint32_t m_channelMask = 0;
    int m_channelCount = 0;
    std::array<std::int32_t, 4> m_channelOrder{};
    std::array<bool, 4> m_flags{};
    std::atomic<bool> m_fetchEnabled{true};
    std::atomic<bool> m_inFrameCallback{false};
    std::atomic<std::uint32_t> m_tickCount{0};
    std::atomic<std::uint32_t> m_waitBase{0};
    int m_windowTickCounter = 0;

    std::mutex m_audioLock;
    int m_audioChannel = 0;

    // The cycle is rebuilt on the user-interface thread while the frame loop
    // steps through it: a step that finds the lock taken skips its tick.
    std::mutex m_schedulerLock;
    FetchScheduler m_scheduler;

    platform::PeriodicThread m_frameLoop;
    platform::PeriodicThread m_audioThread;
    std::unique_ptr<platform::LoopTimer> m_windowTimer;
};

// The frame loop's per-channel callback: the display agent shows the channel.
std::uint8_t ShowChannelCallback(std::int32_t channel, std::int32_t);
// The callback of kind 2, which has nothing to do.
std::uint8_t IdleCallback(std::int32_t, std::int32_t);
