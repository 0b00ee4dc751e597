#include "frame_ring_set.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock.h"

// ------------------------------------------------------------------ Wakeup

void Wakeup::Notify() {
    {
        platform::MutexLock lock(m_lock);
        m_notified = true;
    }
    m_changed.notify_one();
}

bool Wakeup::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    platform::MutexLock lock(m_lock);
    m_asleep = !m_notified;
    while (!m_notified) {
        if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) break;
    }
    m_asleep = false;
    return std::exchange(m_notified, false);
}

// ---------------------------------------------------------------- MediaRing

bool MediaRing::Resize(std::size_t frameSize) {
    const std::size_t slotSize = frameSize + kSlotMargin;
    // A grown ring whose frames grow gives slots back to stay within its size.
    int slotCount = m_slotCount;
    if (slotCount > kDefaultSlotCount)
        slotCount = static_cast<int>(std::max<std::size_t>(
            kDefaultSlotCount,
            std::min<std::size_t>(static_cast<std::size_t>(slotCount), kMaxGrownBytes / slotSize)));
    if (m_buffer && slotCount == m_slotCount && slotSize == m_slotSize) return true;
    return Relayout(slotSize, slotCount);
}

bool MediaRing::Grow(int slotCount) {
    if (!m_buffer || slotCount <= m_slotCount || slotCount > kMaxSlotCount ||
        m_slotSize * static_cast<std::size_t>(slotCount) > kMaxGrownBytes)
        return false;
    return Relayout(m_slotSize, slotCount);
}

bool MediaRing::Relayout(std::size_t slotSize, int slotCount) {
    const std::size_t bufferSize = slotSize * static_cast<std::size_t>(slotCount);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bufferSize]);
    std::vector<std::size_t> lengths(static_cast<std::size_t>(slotCount), 0);
    const bool keep = buffer && m_buffer && slotSize >= m_slotSize && slotCount >= m_count;
    if (keep) {
        // The queued frames move over, oldest first.
        for (int i = 0; i < m_count; ++i) {
            const auto from = static_cast<std::size_t>((m_readIndex + i) % m_slotCount);
            std::memcpy(buffer.get() + static_cast<std::size_t>(i) * slotSize,
                        m_buffer.get() + from * m_slotSize, m_lengths[from]);
            lengths[static_cast<std::size_t>(i)] = m_lengths[from];
        }
        m_readIndex = 0;
        m_writeIndex = m_count % slotCount;
    } else {
        // A new frame size: queued frames are dropped.
        m_writeIndex = m_readIndex = m_count = 0;
    }
    m_lengths = std::move(lengths);
    m_buffer = std::move(buffer);
    m_slotSize = slotSize;
    m_slotCount = slotCount;
    if (!m_buffer) {
        m_bufferSize = 0;
        m_writeIndex = m_readIndex = m_count = 0;
        return false;
    }
    m_bufferSize = bufferSize;
    return true;
}

void MediaRing::SetSlotCount(int count) {
    if (count <= 0 || count > 500 || count == m_slotCount) return;
    m_slotCount = count;
    m_buffer.reset();  // the next Resize lays the slots out again
    m_bufferSize = 0;
    m_writeIndex = m_readIndex = m_count = 0;
}

bool MediaRing::Push(const std::uint8_t* data, std::size_t length) {
    if (!m_buffer || m_count == m_slotCount) return false;
    if (length + sizeof(std::uint32_t) > m_slotSize) return false;
    std::uint8_t* slot = m_buffer.get() + static_cast<std::size_t>(m_writeIndex) * m_slotSize;
    std::memcpy(slot, &m_sequence, sizeof m_sequence);
    std::memcpy(slot + sizeof m_sequence, data, length);
    m_lengths[static_cast<std::size_t>(m_writeIndex)] = length + sizeof m_sequence;
    m_sequence = m_sequence + 1 > kSequenceWrap ? 0 : m_sequence + 1;
    m_writeIndex = (m_writeIndex + 1) % m_slotCount;
    ++m_count;
    return true;
}

std::size_t MediaRing::Pop(std::vector<std::uint8_t>& into) {
    if (m_count == 0) return 0;
    const std::size_t length = m_lengths[static_cast<std::size_t>(m_readIndex)];
    if (into.size() < length) into.resize(length);
    std::memcpy(into.data(), m_buffer.get() + static_cast<std::size_t>(m_readIndex) * m_slotSize,
                length);
    m_readIndex = (m_readIndex + 1) % m_slotCount;
    --m_count;
    return length;
}

// ------------------------------------------------------------- FrameRingSet

FrameRingSet::FrameRingSet(FrameRingHooks hooks)
    : m_hooks(std::move(hooks)), m_videoBuffer(kVideoFetchBytes), m_audioBuffer(kAudioFetchBytes) {}

void FrameRingSet::ReportTooLarge(int channel, std::size_t total) {
    ChannelState& state = m_state[static_cast<std::size_t>(channel)];
    if (state.reportedTooLarge || !m_hooks.report) return;
    state.reportedTooLarge = true;
    const std::string text = "Channel " + std::to_string(channel + 1) + ": a frame of " +
                             std::to_string(total) + " bytes is too large and was dropped.";
    m_hooks.report(text.c_str());
}

// The frame cap: which frames of a channel the display decodes.
bool FrameRingSet::Keep(int cap, std::uint32_t counter, const MediaFrameHeader& frame) {
    if (frame.codec == 4) {
        // A JPEG stream keeps one frame in cap (a cap above 16 keeps all).
        if (cap > 16) cap = 1;
        if (cap > 1 && static_cast<std::uint32_t>(cap) != counter % cap + 1) return false;
        return true;
    }
    if (cap == -1) return true;
    // A stream with groups of pictures keeps their first cap frames; raw
    // video (position -1) is never dropped here.
    return frame.gopPosition < cap;
}

bool FrameRingSet::DecodesFrame(int channel, const MediaFrameHeader& frame) {
    if (!ValidChannel(channel)) return false;
    platform::MutexLock lock(m_videoLock);
    ChannelState& state = m_state[static_cast<std::size_t>(channel)];
    const std::uint32_t counter = state.decodeCounter;
    state.decodeCounter = counter >= 3'999'999'999u ? 0 : counter + 1;
    return Keep(state.frameCap, counter, frame);
}

bool FrameRingSet::PushVideoFrame(int channel, const MediaFrameHeader* frame, std::size_t total) {
    if (!ValidChannel(channel) || frame == nullptr || total < sizeof(MediaFrameHeader))
        return false;
    platform::MutexLock lock(m_videoLock);
    ChannelState& state = m_state[static_cast<std::size_t>(channel)];
    if (total > kMaxVideoFrameBytes) {
        ReportTooLarge(channel, total);
        return false;
    }

    std::size_t slotSize;
    if (frame->kind == kCompressedVideo) {
        if (total >= state.compressedSlotSize) state.compressedSlotSize = total + 5000;
        slotSize = state.compressedSlotSize;
    } else {
        if (frame->width <= 0 || frame->height <= 0) return false;
        slotSize =
            static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 2;
        if (slotSize > kMaxVideoFrameBytes) {
            ReportTooLarge(channel, slotSize);
            return false;
        }
    }
    if (m_hooks.markAlive) m_hooks.markAlive(channel);

    // The frame rate, measured over every 30 frames.
    const std::int64_t now = m_hooks.nowMs ? m_hooks.nowMs() : 0;
    const std::uint32_t k = state.frameCounter % 30;
    if (k == 0) state.windowStartMs = now;
    if (k == 29 && now > state.windowStartMs)
        state.measuredFps = 30.0f / (static_cast<float>(now - state.windowStartMs) * 0.001f);
    state.frameCounter = state.frameCounter >= 3'999'999'999u ? 0 : state.frameCounter + 1;
    state.maxGopPosition = std::max(state.maxGopPosition, frame->gopPosition);

    MediaRing& ring = m_video[static_cast<std::size_t>(channel)];
    if (!ring.Resize(slotSize)) return false;
    if (ring.IsFull() && frame->kind == kCompressedVideo) {
        // A camera sends what it held back during a stall all at once, faster
        // than the frame loop takes it: the ring grows to keep the bunch.
        const std::size_t room = MediaRing::kMaxGrownBytes / ring.SlotSize();
        ring.Grow(static_cast<int>(std::min<std::size_t>(
            {room, static_cast<std::size_t>(ring.SlotCount()) * 2, MediaRing::kMaxSlotCount})));
    }
    if (!ring.Push(reinterpret_cast<const std::uint8_t*>(frame), total)) return false;
    m_videoWake.Notify();
    return true;
}

bool FrameRingSet::PushAudioFrame(int channel, const MediaFrameHeader* frame, std::size_t total) {
    if (!ValidChannel(channel) || frame == nullptr || total < sizeof(MediaFrameHeader))
        return false;
    if (total > kMaxAudioFrameBytes) return false;
    {
        // Sound is not queued for a channel whose pictures are not fetched.
        platform::MutexLock videoLock(m_videoLock);
        if (m_video[static_cast<std::size_t>(channel)].IsFull()) return false;
    }
    AudioChannel& audio = m_audio[static_cast<std::size_t>(channel)];
    platform::MutexLock lock(audio.lock);
    MediaRing& ring = audio.ring;
    if (total < 3000) ring.SetSlotCount(50);
    // Slots only grow, from a size that holds any usual block: blocks of
    // varying size (compressed sound) keep their queue.
    if (!ring.Resize(std::max({total, ring.FrameCapacity(), kAudioFetchBytes}))) return false;
    if (!ring.Push(reinterpret_cast<const std::uint8_t*>(frame), total)) return false;
    m_audioWake.Notify();
    return true;
}

namespace {

// Milliseconds of a local time on the calendar (its fields taken as they
// stand, whatever the zone), and back.
std::int64_t CalendarMs(const StoreTime& time) {
    using namespace std::chrono;
    const sys_days date{year{time.year} / month{time.month} / day{time.day}};
    const sys_time<milliseconds> moment = date + hours{time.hour} + minutes{time.minute} +
                                          seconds{time.second} + milliseconds{time.millisecond};
    return moment.time_since_epoch().count();
}

StoreTime FromCalendarMs(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> moment{milliseconds{ms}};
    const sys_days date = floor<days>(moment);
    const year_month_day calendar{date};
    const hh_mm_ss clock{moment - date};
    StoreTime time{};
    time.year = static_cast<std::uint16_t>(static_cast<int>(calendar.year()));
    time.month = static_cast<std::uint16_t>(static_cast<unsigned>(calendar.month()));
    time.day = static_cast<std::uint16_t>(static_cast<unsigned>(calendar.day()));
    time.hour = static_cast<std::uint16_t>(clock.hours().count());
    time.minute = static_cast<std::uint16_t>(clock.minutes().count());
    time.second = static_cast<std::uint16_t>(clock.seconds().count());
    time.millisecond = static_cast<std::uint16_t>(clock.subseconds().count());
    return time;
}

void FillFetch(FetchedFrame& fetch, const std::uint8_t* slot, std::size_t length) {
    std::memcpy(&fetch.sequence, slot, sizeof fetch.sequence);
    std::memcpy(&fetch.header, slot + sizeof fetch.sequence, sizeof fetch.header);
    const std::size_t prefix = sizeof fetch.sequence + sizeof fetch.header;
    fetch.payloadLength = static_cast<std::int32_t>(length - prefix);
    fetch.payload = slot + prefix;
}
}  // namespace

const FetchedFrame* FrameRingSet::FetchVideoFrame(int channel) {
    if (!ValidChannel(channel)) return nullptr;
    platform::MutexLock lock(m_videoLock);
    const std::size_t length = m_video[static_cast<std::size_t>(channel)].Pop(m_videoBuffer);
    if (length == 0) return nullptr;
    FillFetch(m_videoFetch, m_videoBuffer.data(), length);
    ++m_videoFetches;
    m_videoFetch.fetchTime = LocalTimeOf(CaptureTimeMs(m_videoFetch.header),
                                         m_state[static_cast<std::size_t>(channel)].videoFloor);
    return &m_videoFetch;
}

std::int64_t FrameRingSet::TimeFloor::Hold(std::int64_t ms) {
    // A step back of a moment (two clocks read one after the other) is held
    // at the last time; a longer one is the clock set back, and followed.
    if (have && ms < lastMs && lastMs - ms <= kHoldBackMs) ms = lastMs;
    have = true;
    lastMs = ms;
    return ms;
}

StoreTime FrameRingSet::LocalTimeOf(std::int64_t captureMs, TimeFloor& floor) const {
    const StoreTime now = m_hooks.localTime ? m_hooks.localTime() : StoreTime{};
    if (now.year == 0) return now;
    std::int64_t ms = CalendarMs(now);
    if (captureMs != 0) {
        const std::int64_t wallNow =
            m_hooks.wallMs ? m_hooks.wallMs() : platform::SystemClock().NowMs();
        // A frame is never taken later than now: it is queued, not yet to come.
        if (captureMs < wallNow) ms -= wallNow - captureMs;
    }
    return FromCalendarMs(floor.Hold(ms));
}

const FetchedFrame* FrameRingSet::FetchAudioFrame(int channel) {
    if (!ValidChannel(channel)) return nullptr;
    AudioChannel& audio = m_audio[static_cast<std::size_t>(channel)];
    platform::MutexLock lock(audio.lock);
    const std::size_t length = audio.ring.Pop(m_audioBuffer);
    if (length == 0) return nullptr;
    FillFetch(m_audioFetch, m_audioBuffer.data(), length);
    ++m_audioFetches;
    if (CaptureTimeMs(m_audioFetch.header) != 0)
        m_audioFetch.fetchTime = LocalTimeOf(CaptureTimeMs(m_audioFetch.header), audio.floor);
    return &m_audioFetch;
}

bool FrameRingSet::IsAudioRingEmpty(int channel) {
    if (!ValidChannel(channel)) return true;
    AudioChannel& audio = m_audio[static_cast<std::size_t>(channel)];
    platform::MutexLock lock(audio.lock);
    return audio.ring.Count() == 0;
}

int FrameRingSet::GetMaxGopPosition(int channel) const {
    if (!ValidChannel(channel)) return 0;
    platform::MutexLock lock(m_videoLock);
    return m_state[static_cast<std::size_t>(channel)].maxGopPosition;
}

float FrameRingSet::GetMeasuredFps(int channel) const {
    if (!ValidChannel(channel)) return 0;
    platform::MutexLock lock(m_videoLock);
    return m_state[static_cast<std::size_t>(channel)].measuredFps;
}

void FrameRingSet::SetFrameCap(int channel, int cap) {
    if (!ValidChannel(channel)) return;
    platform::MutexLock lock(m_videoLock);
    m_state[static_cast<std::size_t>(channel)].frameCap = cap;
}

int FrameRingSet::GetFrameCap(int channel) const {
    if (!ValidChannel(channel)) return 0;
    platform::MutexLock lock(m_videoLock);
    return m_state[static_cast<std::size_t>(channel)].frameCap;
}

namespace {
int AffinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
}  // namespace

int FrameRingSet::DecodeBudget(int maxAvgMs) const {
    if (maxAvgMs <= 0) return 30;
    const int sources = std::max(1, m_hooks.sourceCount ? m_hooks.sourceCount() : 1);
    const int cores = m_hooks.usableCores ? m_hooks.usableCores() : AffinityCores();
    // The decoders that really run at once: each on its own thread, as many
    // as there are cores for them, and never more than there are sources.
    // One thread for all (or no core to count) shares one core.
    const int parallel = std::clamp(std::min(m_decoderThreads.load(), cores), 1, sources);
    return static_cast<int>(1000.0 * parallel / (sources * maxAvgMs) * 0.9);
}

void FrameRingSet::UpdateFrameCap(int channel, int decodeMs) {
    if (!ValidChannel(channel)) return;
    // Each channel's decoder calls from its own thread; the rate and the
    // group length are measured by the pushing threads.
    const std::int64_t now = m_hooks.nowMs ? m_hooks.nowMs() : 0;
    platform::MutexLock lock(m_videoLock);
    ChannelState& state = m_state[static_cast<std::size_t>(channel)];
    if (!state.governing) {
        // The first decode opens the window. It is not counted: a decoder's
        // first picture (its start and a key frame on cold caches) costs
        // several times any later one, and would set the cap alone.
        state.governing = true;
        state.lastGovernMs = now;
        return;
    }
    state.sumMs += decodeMs;
    if (++state.samples == 10) {
        state.maxAvgMs = std::max(state.maxAvgMs, state.sumMs / state.samples);
        state.sumMs = state.samples = 0;
    }
    ++state.calls;
    if (now - state.lastGovernMs < kGovernorWindowMs) return;

    const float fps = state.measuredFps;
    if (fps <= 0) return;  // not measured yet: the cap stays
    const int gop = state.maxGopPosition;
    const int maxAvgMs = state.maxAvgMs;
    lock.Unlock();
    const int budget = DecodeBudget(maxAvgMs);
    const double perSecond = 30.0 / fps;
    int cap;
    if (gop > 1) {
        if (budget >= 30)
            cap = -1;
        else if (gop + 1 >= 30)
            cap = static_cast<int>(perSecond * budget);
        else
            cap = static_cast<int>(perSecond * ((gop + 1) * budget / 30));
        if (cap == 0) cap = 1;
    } else if (budget >= 30) {
        cap = 1;
    } else {
        const int k = static_cast<int>(perSecond * budget);
        cap = k >= 30 ? 1 : k >= 15 ? 2 : k >= 7 ? 4 : k >= 3 ? 8 : 16;
    }
    lock.Lock();
    state.maxAvgMs = 0;
    state.calls = 0;
    state.lastGovernMs = now;
    state.frameCap = cap;
}

// ------------------------------------------------------ the frame entry points

namespace {
platform::SharedMutex g_installLock;
FrameRingSet* g_installed GUARDED_BY(g_installLock) = nullptr;
}  // namespace

void InstallFrameRingSet(FrameRingSet* set) {
    platform::WriterLock lock(g_installLock);
    g_installed = set;
}

bool HubPushVideoFrame(int channel, const MediaFrameHeader* frame, std::size_t total) {
    platform::ReaderLock lock(g_installLock);
    return g_installed != nullptr && g_installed->PushVideoFrame(channel, frame, total);
}

bool HubPushAudioFrame(int channel, const MediaFrameHeader* frame, std::size_t total) {
    platform::ReaderLock lock(g_installLock);
    return g_installed != nullptr && g_installed->PushAudioFrame(channel, frame, total);
}
