/*
 * Drives the hub's periodic work from two threads and a timer, and takes its settings as messages.
 * A run state message builds the fetch cycle from the channel order, so the channel mask has to be
 * set before it; the frame loop then steps through the cycle and runs the channel callback. Both
 * loops compare a fetch counter before and after a pass: a change means another pass at once, no
 * change means sleep until a wake-up or the idle limit. The cycle and the timer each have a lock,
 * as more than one thread reaches them.
 */
#include "pacer.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <vector>

#include "frame_ring_set.h"
#include "hub/messages.h"
#include "routing.h"

// ----------------------------------------------------------- FetchScheduler

void FetchScheduler::Reset() {
    m_entries.clear();
    m_cycle.clear();
    m_cursor = 0;
}

void FetchScheduler::Add(const Entry& entry) {
    m_entries.push_back(entry);
}

void FetchScheduler::BuildCycle() {
    // Round r holds every entry whose weight exceeds r, in the order added:
    // an entry of weight w stands w times, and heavier classes come more
    // often. Classes other than 1, 2, 3, 4 and 8 are not placed.
    m_cycle.clear();
    m_cursor = 0;
    // With A of weight 1 and B of weight 3, round 0 places A and B, rounds 1 and 2 place B alone,
    // and the cycle is A B B B.
    for (int round = 0; round < 8; ++round) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const int w = m_entries[i].weightClass;
            const bool known = w == 1 || w == 2 || w == 3 || w == 4 || w == 8;
            if (known && round < w) m_cycle.push_back(i);
        }
    }
}

const FetchScheduler::Entry* FetchScheduler::Step() {
    if (m_cycle.empty()) return nullptr;
    // The pointer leads into m_entries and holds only until the next Add or Reset.
    const Entry* entry = &m_entries[m_cycle[m_cursor]];
    m_cursor = (m_cursor + 1) % m_cycle.size();
    return entry;
}

// -------------------------------------------------------------------- Pacer

std::uint8_t ShowChannelCallback(std::int32_t channel, std::int32_t) {
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SHOW_CHANNEL_FRAME, channel, 0);
    return 1;
}

std::uint8_t IdleCallback(std::int32_t, std::int32_t) {
    return 0;
}

Pacer::Pacer(FrameRingSet* rings, std::chrono::milliseconds idleWake, const platform::Clock& clock)
    : m_rings(rings), m_idleWake(idleWake), m_clock(clock) {
    m_waitBaseMs = NowMs();
    RegisterAs(OID_PACER_AGENT);
}

Pacer::~Pacer() {
    StopPacer();
    Unregister();
}

std::int64_t Pacer::NowMs() const {
    return m_clock.SteadyMs();
}

void Pacer::StartPacer() {
    // A second start while the loops run changes nothing; assigning to a joinable std::thread
    // would end the program.
    if (m_frameLoop.joinable()) return;
    m_stopping = false;
    m_waitBaseMs = NowMs();
    {
        platform::MutexLock lock(m_windowTimerLock);
        m_windowTimer = std::make_unique<platform::LoopTimer>(std::chrono::milliseconds(100),
                                                              [this] { PacerTick(); });
    }
    m_frameLoop = std::thread([this] { FrameLoop(); });
    m_audioThread = std::thread([this] { AudioLoop(); });
}

void Pacer::StopPacer() {
    // Set before the wake-ups, so that a loop woken by them sees it and leaves; otherwise it could
    // go back to sleep for another m_idleWake. The joinable tests let the destructor call this
    // again after an explicit stop.
    m_stopping = true;
    AudioWake().Notify();
    FrameWake().Notify();
    if (m_audioThread.joinable()) m_audioThread.join();
    if (m_frameLoop.joinable()) m_frameLoop.join();
    platform::MutexLock lock(m_windowTimerLock);
    m_windowTimer.reset();
}

bool Pacer::WindowTickRunning() const {
    platform::MutexLock lock(m_windowTimerLock);
    return m_windowTimer && m_windowTimer->IsActive();
}

void Pacer::FrameLoop() {
    pthread_setname_np(pthread_self(), "frame loop");
    while (!m_stopping.load()) {
        ++m_framePasses;
        if (FrameLoopPass()) continue;  // there may be more
        // A wait: the real clock.
        FrameWake().WaitUntil(platform::SystemClock().Steady() + m_idleWake);
    }
}

void Pacer::AudioLoop() {
    pthread_setname_np(pthread_self(), "audio pump");
    while (!m_stopping.load()) {
        const std::uint64_t before = m_rings ? m_rings->AudioFetches() : 0;
        // One step for each of the four channels, so a pass without a fetch means that no channel
        // had audio to take.
        for (int channel = 0; channel < 4; ++channel) AudioStep();
        if (m_rings && m_rings->AudioFetches() != before) continue;
        // A wait: the real clock.
        AudioWake().WaitUntil(platform::SystemClock().Steady() + m_idleWake);
    }
}

bool Pacer::FrameLoopPass() {
    std::size_t steps;
    {
        platform::MutexLock lock(m_schedulerLock);
        // The length is read once: if the cycle is rebuilt during the pass, the remaining steps
        // run on the new cycle, or do nothing when it is empty.
        steps = m_scheduler.CycleLength();
    }
    const std::uint64_t before = m_rings ? m_rings->VideoFetches() : 0;
    for (std::size_t i = 0; i < steps; ++i) MultimediaTick();
    return m_rings != nullptr && m_rings->VideoFetches() != before;
}

void Pacer::MultimediaTick() {
    if (!m_fetchEnabled.load()) return;
    FetchScheduler::Entry entry{};
    {
        platform::MutexLock lock(m_schedulerLock);
        const FetchScheduler::Entry* step = m_scheduler.Step();
        if (step == nullptr) return;
        // Copied under the lock, since a rebuild clears the entries. The callback runs after the
        // lock is released, so a slow one does not hold up RebuildCycle.
        entry = *step;
    }
    RunCallback(entry.callbackKind, entry.argument);
}

void Pacer::PacerTick() {
    for (const std::int32_t category :
         {OID_STREAM_AGENT, OID_EMAP_AGENT, OID_DEVICE_AGENT, OID_ISMANAGER_AGENT})
        Route(category, OBJ_MSG_TIMER_TICK);
    // The tenth tick after start, then every ninth.
    if (m_windowTickCounter == 9) {
        m_windowTickCounter = 0;
        Route(OID_ISMANAGER_AGENT, OBJ_MSG_CHECK_VIDEO_LOSS);
        Route(OID_DISPLAY_AGENT, OBJ_MSG_TIMER_TICK);
    }
    ++m_windowTickCounter;
    // Nothing left to poll: an idle recorder does not wake ten times a second.
    if (m_tickDemand && !m_tickDemand()) {
        platform::MutexLock lock(m_windowTimerLock);
        if (m_windowTimer) m_windowTimer->Stop();
    }
}

void Pacer::AudioStep() {
    // Held across the routes, so two callers cannot handle the same channel at once or skip one
    // when the channel advances.
    platform::MutexLock lock(m_audioLock);
    const int channel = m_audioChannel;
    Route(OID_AUDIO_AGENT, OBJ_MSG_PLAY_LIVE_AUDIO, channel);
    if (m_rings != nullptr && !m_rings->IsAudioRingEmpty(channel))
        Route(OID_AUDIO_AGENT, OBJ_MSG_RECORD_CHANNEL_AUDIO, channel);
    m_audioChannel = (channel + 1) % 4;
}

MsgArg Pacer::RunCallback(std::int32_t kind, std::int32_t argument) {
    if (kind != kChannelCallback) return 0;
    const PacerCallback callback = m_callbacks[kChannelCallback].load();
    if (callback == nullptr) return 0;
    // The frame callback never runs twice at once.
    if (m_inFrameCallback.exchange(true)) return 0;
    const MsgArg result = callback(argument, 0);
    m_inFrameCallback = false;
    return result;
}

void Pacer::BuildChannelOrder() {
    // Packs the set channels to the front in ascending order: mask 0b1010 gives 1, 3. Entries
    // beyond m_channelCount keep old values, so readers must stop at the count.
    std::size_t i = 0;
    for (int channel = 0; channel < 4; ++channel)
        if (m_channelMask & (1u << channel)) m_channelOrder[i++] = channel;
}

void Pacer::RebuildCycle() {
    platform::MutexLock lock(m_schedulerLock);
    m_scheduler.Reset();
    // Without the live bit the cycle stays empty and a pass takes no steps. With channels 0 and 2
    // set, equal weights of 3 give 0 2 0 2 0 2, six steps a pass.
    if (m_activityMask.load() & kLiveBit) {
        // The channels that are set, in their order.
        for (int i = 0; i < m_channelCount; ++i)
            m_scheduler.Add({OID_PACER_AGENT, kChannelCallback,
                             m_channelOrder[static_cast<std::size_t>(i)], 3});
    }
    m_scheduler.BuildCycle();
}

MsgArg Pacer::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case OBJ_MSG_SET_PACER_CALLBACK:
            if (p1 >= 1 && p1 <= 7 && p1 != 6)
                m_callbacks[static_cast<std::size_t>(p1)] = reinterpret_cast<PacerCallback>(p2);
            FrameWake().Notify();
            return 0;
        case OBJ_MSG_SET_RUN_STATE: {
            // p1 holds the bits and p2 says whether to set or clear them: from 1, setting 2 gives
            // 3, and clearing 1 then leaves 2.
            const auto bits = static_cast<std::uint32_t>(p1);
            if (p2 != 0)
                m_activityMask.fetch_or(bits);
            else
                m_activityMask.fetch_and(~bits);
            RebuildCycle();
            FrameWake().Notify();
            return 0;
        }
        case OBJ_MSG_SET_CHANNEL_MASK:
            if (p1 < 0 || p1 > 3) return 0;
            if (p2 != 0)
                m_channelMask |= 1u << p1;
            else
                m_channelMask &= ~(1u << p1);
            // The count and the order must change together, as RebuildCycle reads the order up to
            // the count. The cycle itself keeps the old channels until the next run state message.
            m_channelCount = std::popcount(m_channelMask);
            BuildChannelOrder();
            return 0;
        case OBJ_MSG_WAIT_TICKS: {
            const auto ticks = static_cast<std::int64_t>(std::max<MsgArg>(p1, 0));
            // Time already spent since the last wait counts: for 40 ticks with 25 ms gone, about
            // 15 ms remain. The second argument limits the wait, here to 1400 ms, in case the
            // clock does not advance.
            platform::PumpUntil([&] { return NowMs() - m_waitBaseMs.load() >= ticks; },
                                std::chrono::milliseconds(ticks * 10 + 1000));
            // The next wait counts from here, even when the limit ended this one.
            m_waitBaseMs = NowMs();
            return 0;
        }
        case OBJ_MSG_ENABLE_FETCH:
            m_fetchEnabled = p1 != 0;
            FrameWake().Notify();
            return 0;
        case OBJ_MSG_RUN_PACER_CALLBACK:
            RunCallback(static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p2));
            return 0;
        case OBJ_MSG_SET_PACER_FLAG:
            if (p2 >= 0 && p2 < 4) m_flags[static_cast<std::size_t>(p2)] = p1 != 0;
            return 0;
        case OBJ_MSG_GET_RUN_STATE:
            return static_cast<MsgArg>(m_activityMask.load());
        case OBJ_MSG_BUILD_CHANNEL_ORDER:
            BuildChannelOrder();
            return 0;
        case OBJ_MSG_TIMER_TICK: {
            // Work for the window tick has begun: it runs again.
            platform::MutexLock lock(m_windowTimerLock);
            // Before StartPacer and after StopPacer there is no timer, and the message does
            // nothing.
            if (m_windowTimer) m_windowTimer->Start();
            return 0;
        }
        default:
            return 0;
    }
}
