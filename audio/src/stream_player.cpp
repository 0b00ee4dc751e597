#include "stream_player.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "volume.h"

namespace audio {
namespace {

// A sanity ceiling for the chunk size a caller may ask for.
constexpr int kMaxChunkBytes = 1 << 20;
// Devices that take sound faster than it plays (a null sink) are held to
// this many periods ahead of the clock.
constexpr int kLeadPeriods = 2;
// After this many periods of silence in a row the player lets the device
// play out and rests until a chunk comes: the sound before ends in silence
// (a device stopped on a sample that is not silence clicks), and a chunk
// that comes a little late, as live sound does, finds the device running.
constexpr int kSilentPeriodsBeforeRest = kLeadPeriods + 2;

}  // namespace

StreamPlayer::StreamPlayer(PcmDevices& devices) : m_devices(devices) {
    SetRing(m_chunkBytes, 1);
}

StreamPlayer::~StreamPlayer() {
    Close();
}

void StreamPlayer::SetRing(int chunkBytes, int chunkCount) {
    if (chunkBytes < 1 || chunkBytes > kMaxChunkBytes || chunkCount < 1) return;
    platform::MutexLock lock(m_ringLock);
    m_chunkBytes = chunkBytes;
    m_slots.assign(static_cast<std::size_t>(chunkCount),
                   std::vector<std::uint8_t>(static_cast<std::size_t>(chunkBytes)));
    m_lengths.assign(static_cast<std::size_t>(chunkCount), 0);
    m_readIndex = m_writeIndex = m_queued = 0;
}

bool StreamPlayer::Open(const PcmFormat& format) {
    Close();
    m_format = format;
    m_silence = format.bitsPerSample == 8 ? 0x80 : 0;
    platform::MutexLock lock(m_stateLock);
    m_output = format.Valid() ? m_devices.OpenOutput(format, ChunkBytes()) : nullptr;
    return m_output != nullptr;
}

void StreamPlayer::Play() {
    platform::MutexLock lock(m_stateLock);
    m_playing = true;
    m_stop = false;
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_wake.notify_all();
}

void StreamPlayer::Pause() {
    platform::MutexLock lock(m_stateLock);
    m_playing = false;
}

void StreamPlayer::Resume() {
    platform::MutexLock lock(m_stateLock);
    m_playing = true;
    m_wake.notify_all();
}

void StreamPlayer::Close() {
    {
        platform::MutexLock lock(m_stateLock);
        m_playing = false;
        m_stop = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    platform::MutexLock lock(m_stateLock);
    m_output.reset();
}

bool StreamPlayer::Playing() const {
    platform::MutexLock lock(m_stateLock);
    return m_playing;
}

void StreamPlayer::ResetRing() {
    platform::MutexLock lock(m_ringLock);
    m_readIndex = m_writeIndex = m_queued = 0;
    std::fill(m_lengths.begin(), m_lengths.end(), 0);
}

bool StreamPlayer::HasRoom() const {
    platform::MutexLock lock(m_ringLock);
    return m_queued < static_cast<int>(m_slots.size());
}

bool StreamPlayer::Drained() const {
    platform::MutexLock lock(m_ringLock);
    return m_queued == 0 && m_ranEmpty;
}

int StreamPlayer::QueuedChunks() const {
    platform::MutexLock lock(m_ringLock);
    return m_queued;
}

int StreamPlayer::ChunkBytes() const {
    platform::MutexLock lock(m_ringLock);
    return m_chunkBytes;
}

void StreamPlayer::Push(const std::uint8_t* data, int length) {
    platform::MutexLock lock(m_ringLock);
    const int count = static_cast<int>(m_slots.size());
    if (data == nullptr || length < 0 || length > m_chunkBytes || m_queued >= count) return;
    auto& slot = m_slots[static_cast<std::size_t>(m_writeIndex)];
    std::fill(slot.begin(), slot.end(), m_silence.load());
    std::memcpy(slot.data(), data, static_cast<std::size_t>(length));
    m_lengths[static_cast<std::size_t>(m_writeIndex)] = length;
    m_ranEmpty = false;
    ++m_queued;
    m_writeIndex = (m_writeIndex + 1) % count;
    lock.Unlock();
    // A resting player wakes for it.
    platform::MutexLock state(m_stateLock);
    m_wake.notify_all();
}

int StreamPlayer::SetVolume(int percent) {
    const int attenuation = PercentToHundredthsDb(percent);
    m_attenuation = attenuation;
    return attenuation;
}

int StreamPlayer::Volume() const {
    return HundredthsDbToPercent(m_attenuation);
}

bool StreamPlayer::Pop(std::vector<std::uint8_t>& period) {
    platform::MutexLock lock(m_ringLock);
    period.assign(static_cast<std::size_t>(m_chunkBytes), m_silence.load());
    if (m_queued == 0) {
        m_ranEmpty = true;
        return false;
    }
    const auto& slot = m_slots[static_cast<std::size_t>(m_readIndex)];
    std::memcpy(period.data(), slot.data(),
                static_cast<std::size_t>(m_lengths[static_cast<std::size_t>(m_readIndex)]));
    --m_queued;
    m_readIndex = (m_readIndex + 1) % static_cast<int>(m_slots.size());
    return true;
}

void StreamPlayer::Pace(std::chrono::nanoseconds periodLength) {
    const auto now = platform::SystemClock().Steady();  // a wait: the real clock
    if (m_due < now) m_due = now;
    const auto wakeAt = m_due - kLeadPeriods * periodLength;
    if (wakeAt > now) std::this_thread::sleep_until(wakeAt);
    m_due += periodLength;
}

void StreamPlayer::Run() {
    std::vector<std::uint8_t> period;
    bool devicePaused = false;
    // Periods of silence written since the last sound. The device holds
    // nothing when the thread starts.
    int silentPeriods = kSilentPeriodsBeforeRest;
    bool resting = true;
    bool woke = false;
    for (;;) {
        PcmOutput* output = nullptr;
        {
            platform::MutexLock lock(m_stateLock);
            for (;;) {
                if (m_stop) return;
                if (!m_playing) {
                    if (m_output && !devicePaused) m_output->SetPaused(true);
                    devicePaused = true;
                } else {
                    if (devicePaused && m_output) m_output->SetPaused(false);
                    devicePaused = false;
                    if (silentPeriods < kSilentPeriodsBeforeRest || QueuedChunks() > 0) break;
                    if (!resting) {
                        // Nothing to play, and the sound ended in silence:
                        // the device plays out and stops (without the lock:
                        // that takes up to its buffer's length), and this
                        // thread sleeps until a chunk comes.
                        resting = true;
                        if (PcmOutput* device = m_output.get()) {
                            lock.Unlock();
                            device->Rest();
                            lock.Lock();
                        }
                        continue;
                    }
                }
                lock.Wait(m_wake);
            }
            woke = resting;
            resting = false;
            output = m_output.get();
        }
        // A player that rested takes its first chunk a period after it
        // came: sound that comes in a burst (playback hands out blocks ahead
        // of the clock) goes to the device whole, with no silence written
        // between its first chunks before the rest of them are queued.
        if (woke) {
            int chunkBytes = 0;
            {
                platform::MutexLock ring(m_ringLock);
                chunkBytes = m_chunkBytes;
            }
            const auto frames = chunkBytes / std::max(1, m_format.FrameBytes());
            std::this_thread::sleep_for(std::chrono::nanoseconds(
                std::int64_t{frames} * 1'000'000'000 / std::max(1, m_format.sampleRate)));
        }
        if (Pop(period))
            silentPeriods = 0;
        else
            silentPeriods = std::min(silentPeriods + 1, kSilentPeriodsBeforeRest);
        const int bytes = static_cast<int>(period.size());
        ApplyAttenuation(period.data(), bytes, m_format.bitsPerSample, m_attenuation);
        const auto frames = bytes / std::max(1, m_format.FrameBytes());
        Pace(std::chrono::nanoseconds(std::int64_t{frames} * 1'000'000'000 /
                                      std::max(1, m_format.sampleRate)));
        if (output != nullptr) output->Write(period.data(), bytes);
    }
}

}  // namespace audio
