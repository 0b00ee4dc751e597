/*
 * Moves a WAVE file's samples chunk by chunk into the player's ring, first while priming on the
 * caller's thread, then on a feeding thread paced by 1 ms sleeps. The atomic stop flag ends that
 * thread, set either by a caller or by the thread itself once file and ring have run out. The
 * thread is joined before the file is replaced or closed.
 */
#include "wav_file_player.h"

#include <chrono>

namespace audio {
namespace {

constexpr int kChunkBytes = 8000;
constexpr int kChunkCount = 10;
constexpr int kPrimingSteps = 50;

}  // namespace

WavFilePlayer::WavFilePlayer(PcmDevices& devices) : m_player(devices), m_readBuffer(kChunkBytes) {
    m_player.SetRing(kChunkBytes, kChunkCount);
}

WavFilePlayer::~WavFilePlayer() {
    if (m_fileOpen) Stop();
    JoinThread();
    m_player.Close();
}

void WavFilePlayer::Open(const std::filesystem::path& path) {
    Stop();
    JoinThread();
    {
        platform::MutexLock lock(m_fileLock);
        m_fileOpen = true;
        m_file.Open(path);
        if (m_firstOpen && m_file.IsOpen()) {
            m_firstOpen = false;
            const WaveFormat& f = m_file.Format();
            // Only PCM plays; another format leaves the player without a device.
            PcmFormat format{f.channels, static_cast<int>(f.sampleRate), f.bitsPerSample};
            if (f.IsPcm()) m_player.Open(format);
        }
    }
    m_player.ResetRing();
    // The stop flag is up here, so a file shorter than the ring cannot trigger the end-of-sound
    // branch; leftover steps just sleep.
    for (int i = 0; i < kPrimingSteps; ++i) FeedStep();
}

void WavFilePlayer::Play() {
    if (!m_stopped) return;
    // A thread that ended by itself is still joinable, and assigning a new one over it would
    // terminate the program.
    JoinThread();
    m_stopped = false;
    m_player.Play();
    m_thread = std::thread([this] {
        while (!m_stopped && FeedStep()) {
        }
    });
}

bool WavFilePlayer::FeedStep() {
    if (m_player.HasRoom()) {
        int n = 0;
        {
            platform::MutexLock lock(m_fileLock);
            n = m_file.Read(m_readBuffer.data(), kChunkBytes);
        }
        if (n > 0) {
            m_player.Push(m_readBuffer.data(), n);
        } else if (m_player.Drained() && !m_stopped) {
            // The end of the sound: stop where it stands.
            m_stopped = true;
            m_player.Pause();
            return false;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void WavFilePlayer::Stop() {
    // A sound that ran to its end has already paused the player, so the pause is skipped then; its
    // thread still has to be joined.
    if (!m_stopped.exchange(true)) m_player.Pause();
    JoinThread();
}

void WavFilePlayer::JoinThread() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void WavFilePlayer::StopAndClose() {
    Stop();
    platform::MutexLock lock(m_fileLock);
    m_file.Close();
    m_fileOpen = false;
}

}  // namespace audio
