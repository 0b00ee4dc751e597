#include "seek_landing.h"

#include <algorithm>

#include "hub/messages.h"
#include "platform/clock.h"

namespace playback {
namespace {

// A lander waiting for the fetch lock looks this often whether its landing
// is still wanted.
constexpr std::chrono::milliseconds kFetchRetry{100};

}  // namespace

void SeekLanding::Start() {
    platform::MutexLock lock(m_lock);
    if (m_started) return;
    m_started = true;
    m_stopping = false;
    m_lander = std::thread([this] { LanderLoop(); });
    for (std::int32_t channel = 0; channel < kLandingChannels; ++channel)
        m_workers[channel] = std::thread([this, channel] { ChannelLoop(channel); });
}

void SeekLanding::Stop() {
    {
        platform::MutexLock lock(m_lock);
        m_stopping = true;
        ++m_generation;
        m_request.reset();
    }
    m_wake.notify_all();
    m_changed.notify_all();
    for (auto& wake : m_channelWake) wake.notify_all();
    if (m_lander.joinable()) m_lander.join();
    for (std::thread& worker : m_workers)
        if (worker.joinable()) worker.join();
    platform::MutexLock lock(m_lock);
    m_started = false;
    m_running = false;
    m_idle.notify_all();
}

void SeekLanding::Request(std::uint32_t positionMs, LandingKind kind) {
    {
        platform::MutexLock lock(m_lock);
        // With the new generation: a landing of an older jump that checks
        // the generation under this lock never sets the clock after it.
        m_host.MoveClock(positionMs);
        if (m_stopping) return;
        m_request = Job{++m_generation, positionMs, kind};
    }
    m_wake.notify_all();
}

void SeekLanding::Cancel() {
    platform::MutexLock lock(m_lock);
    ++m_generation;
    m_request.reset();
    // A request the lander had not taken yet: nothing lands any more.
    if (!m_running) m_idle.notify_all();
}

bool SeekLanding::Busy() const {
    platform::MutexLock lock(m_lock);
    return m_request.has_value() || m_running;
}

bool SeekLanding::WaitIdle(std::chrono::milliseconds wait) const {
    const auto deadline = platform::SystemClock().Steady() + wait;
    platform::MutexLock lock(m_lock);
    while (m_request.has_value() || m_running) {
        if (lock.WaitUntil(m_idle, deadline) == std::cv_status::timeout &&
            (m_request.has_value() || m_running))
            return false;
    }
    return true;
}

bool SeekLanding::Current(const Job& job) const {
    platform::MutexLock lock(m_lock);
    return !m_stopping && job.generation == m_generation;
}

void SeekLanding::LanderLoop() {
    for (;;) {
        {
            platform::MutexLock lock(m_lock);
            while (!m_stopping && !m_request) lock.Wait(m_wake);
            if (m_stopping) return;
            m_running = true;
        }
        LandRequests();
        {
            platform::MutexLock lock(m_lock);
            m_running = false;
            if (!m_request) m_idle.notify_all();
        }
    }
}

void SeekLanding::LandRequests() {
    // The play loop or a command may hold the fetch lock for a moment; a
    // request dropped meanwhile needs it no more.
    for (;;) {
        if (m_host.TakeFetch(kFetchRetry)) break;
        platform::MutexLock lock(m_lock);
        if (m_stopping || !m_request) return;
    }
    for (;;) {
        Job job;
        {
            platform::MutexLock lock(m_lock);
            if (m_stopping || !m_request) break;
            job = *m_request;
            m_request.reset();
        }
        LandOne(job);
    }
    m_host.GiveFetch();
}

std::optional<SeekLanding::Shown> SeekLanding::Told(const ChannelState* channels) {
    std::optional<Shown> told;
    for (std::int32_t channel = 0; channel < kLandingChannels; ++channel) {
        const std::optional<Shown>& shown = channels[channel].shown;
        if (shown && (!told || shown->positionMs > told->positionMs)) told = shown;
    }
    return told;
}

// The store's seek and the channels' landings. The time is told once every
// channel shows a picture of the jump or has finished (a preview or the
// landing itself), and again when the latest picture changed by the end.
void SeekLanding::LandOne(const Job& job) {
    m_host.SeekStore(job.positionMs);
    {
        platform::MutexLock lock(m_lock);
        if (job.generation != m_generation) return;
        // The play loop may have moved the clock since the request.
        m_host.MoveClock(job.positionMs);
        for (ChannelState& state : m_channels) {
            state.job = job;
            state.working = true;
            state.shown.reset();
        }
    }
    for (auto& wake : m_channelWake) wake.notify_all();
    std::optional<Shown> toldSoFar;
    bool told = false;
    platform::MutexLock lock(m_lock);
    for (;;) {
        const bool allDone = std::none_of(std::begin(m_channels), std::end(m_channels),
                                          [](const ChannelState& s) { return s.working; });
        if (allDone) break;
        const bool current = job.generation == m_generation && !m_stopping;
        const bool allShown =
            std::all_of(std::begin(m_channels), std::end(m_channels),
                        [](const ChannelState& s) { return !s.working || s.shown.has_value(); });
        if (current && allShown) {
            const std::optional<Shown> now = Told(m_channels);
            if (now && (!told || now->positionMs != toldSoFar->positionMs)) {
                lock.Unlock();
                m_host.Tell(now->time, now->positionMs);
                lock.Lock();
                toldSoFar = now;
                told = true;
                continue;  // the channels may have moved on meanwhile
            }
        }
        lock.Wait(m_changed);
    }
    if (job.generation != m_generation || m_stopping) return;
    const std::optional<Shown> last = Told(m_channels);
    if (last && (!told || last->positionMs != toldSoFar->positionMs)) {
        lock.Unlock();
        m_host.Tell(last->time, last->positionMs);
        lock.Lock();
        if (job.generation != m_generation || m_stopping) return;
    }
    m_host.Landed(job.positionMs, last.has_value());
}

void SeekLanding::ChannelLoop(std::int32_t channel) {
    std::uint64_t done = 0;
    for (;;) {
        Job job;
        {
            platform::MutexLock lock(m_lock);
            while (!m_stopping &&
                   !(m_channels[channel].working && m_channels[channel].job.generation != done))
                lock.Wait(m_channelWake[channel]);
            if (m_stopping) {
                m_channels[channel].working = false;
                m_changed.notify_all();
                return;
            }
            job = m_channels[channel].job;
        }
        LandChannel(channel, job);
        done = job.generation;
        {
            platform::MutexLock lock(m_lock);
            m_channels[channel].working = false;
        }
        m_changed.notify_all();
    }
}

void SeekLanding::Decode(std::int32_t channel, const LandingFrame& frame, Kept& kept) {
    if (m_host.DecodeKept(channel, frame.frame) < 0) return;
    kept.picture = Shown{frame.frame.record.time, frame.frame.positionMs};
    kept.width = frame.frame.record.width;
    kept.height = frame.frame.record.height;
}

void SeekLanding::Draw(std::int32_t channel, const Kept& kept) {
    if (!kept.picture) return;
    m_host.DrawKept(channel, kept.width, kept.height, kept.picture->time);
    {
        platform::MutexLock lock(m_lock);
        m_channels[channel].shown = kept.picture;
    }
    m_changed.notify_all();
}

// The store's seek puts the channel on the first key frame of the moment's
// second or a later one. When that one lies past the moment, the channel
// goes back to the key frame before. The frames from there up to the moment
// are read, and those from the last key frame on decoded (a picture depends
// on those since its key frame); that key frame is drawn at once and the
// picture of the moment when it is decoded. The frame after it stays held
// for the play. A channel whose recording does not reach the moment shows no
// picture.
void SeekLanding::LandChannel(std::int32_t channel, const Job& job) {
    Kept kept;
    LandingFrame key;
    if (!m_host.FetchFrame(channel, OBJ_MSG_NEXT_FRAME, 0, key)) {
        m_host.Reach(channel, std::nullopt);
        return;
    }
    if (key.frame.positionMs > job.positionMs) {
        const std::uint32_t after = key.frame.positionMs;
        LandingFrame before;
        const bool hasBefore = m_host.FetchFrame(channel, OBJ_MSG_PREV_KEY_FRAME, 0, before);
        if (!hasBefore || before.frame.record.keyFlag == 0 || before.frame.positionMs >= after) {
            // No key frame before the moment: the channel's recording begins
            // later and it has no picture yet. The store read on past its
            // first picture; that one is decoded (not shown), and so is the
            // one after it when the store read that too, so that the pictures
            // which follow in the play decode whole.
            m_host.Reach(channel, std::nullopt);
            Decode(channel, key, kept);
            if (hasBefore && before.frame.positionMs > after) Decode(channel, before, kept);
            return;
        }
        key = std::move(before);
    }
    // The run from the last key frame at or before the moment (a key-frame
    // landing keeps that key frame only).
    std::uint32_t lastMs = key.frame.positionMs;
    std::vector<LandingFrame> run;
    run.push_back(std::move(key));
    LandingFrame next;
    while (m_host.FetchFrame(channel, OBJ_MSG_NEXT_FRAME_UNTIL, job.positionMs, next)) {
        if (!Current(job)) return;
        lastMs = next.frame.positionMs;
        const bool isKey = next.frame.record.keyFlag != 0;
        if (isKey) run.clear();
        if (isKey || job.kind == LandingKind::Exact) run.push_back(std::move(next));
    }
    // Recorded nothing for a while before the moment: the frames before are
    // of another time. The frame held next follows the break, with a key
    // frame as a camera starts again: nothing needs decoding for the play.
    if (static_cast<std::uint64_t>(lastMs) + kOutageMs < job.positionMs) {
        m_host.Reach(channel, std::nullopt);
        return;
    }
    m_host.Reach(channel, lastMs);
    Decode(channel, run.front(), kept);
    Draw(channel, kept);
    if (run.size() == 1) return;
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (!Current(job)) return;
        Decode(channel, run[i], kept);
    }
    if (Current(job)) Draw(channel, kept);
}

}  // namespace playback
