#pragma once
// Plays a stream of PCM chunks. A producer pushes chunks into a ring; the
// player's thread takes one chunk per device period, pads a short chunk with
// silence to the whole period, plays silence while the ring is empty (and
// notes that it ran empty) and writes the period to the device with the
// player's attenuation applied. Once the ring has stayed empty for a few
// periods, the device plays out and stops and the thread sleeps until the
// next chunk is pushed, which then starts the device at once: a player with
// nothing to play costs nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pcm_device.h"
#include "platform/thread_annotations.h"

namespace audio {

class StreamPlayer {
public:
    explicit StreamPlayer(PcmDevices& devices);
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // Empties the ring and gives it `chunkCount` slots of `chunkBytes`.
    // Values below 1 are refused (the ring stays as it was).
    void SetRing(int chunkBytes, int chunkCount);
    // Opens the device in `format` with one period per chunk. The player
    // runs without a device when it does not open: it then consumes its ring
    // at the pace of the sound and writes nothing.
    bool Open(const PcmFormat& format);
    void Play();
    void Pause();
    void Resume();
    // Stops the thread and closes the device; the ring keeps its chunks.
    void Close();

    void ResetRing();
    bool HasRoom() const;
    bool Drained() const;
    int QueuedChunks() const;
    int ChunkBytes() const;
    // Refused when longer than a chunk or when the ring is full.
    void Push(const std::uint8_t* data, int length);

    // Answers the attenuation set, in hundredths of a decibel.
    int SetVolume(int percent);
    int Volume() const;
    bool Playing() const;

private:
    void Run();
    // One period of sound into `period`; true when it came from the ring.
    bool Pop(std::vector<std::uint8_t>& period);
    void Pace(std::chrono::nanoseconds periodLength);

    PcmDevices& m_devices;
    PcmFormat m_format;

    mutable platform::Mutex m_ringLock;
    std::vector<std::vector<std::uint8_t>> m_slots GUARDED_BY(m_ringLock);
    std::vector<int> m_lengths GUARDED_BY(m_ringLock);
    int m_chunkBytes GUARDED_BY(m_ringLock) = 4000;
    int m_readIndex GUARDED_BY(m_ringLock) = 0;
    int m_writeIndex GUARDED_BY(m_ringLock) = 0;
    int m_queued GUARDED_BY(m_ringLock) = 0;
    bool m_ranEmpty GUARDED_BY(m_ringLock) = true;

    mutable platform::Mutex m_stateLock;
    std::condition_variable m_wake;
    bool m_playing GUARDED_BY(m_stateLock) = false;
    bool m_stop GUARDED_BY(m_stateLock) = false;
    std::thread m_thread;
    // Replaced only while the thread is stopped.
    std::unique_ptr<PcmOutput> m_output GUARDED_BY(m_stateLock);
    std::chrono::steady_clock::time_point m_due{};

    std::atomic<int> m_attenuation{0};
    // The byte value of silence in the format: 8-bit samples are unsigned.
    std::atomic<std::uint8_t> m_silence{0};
};

}  // namespace audio
