#pragma once
// Plays one WAVE file through a stream player of its own, fed by a thread
// of its own. The player opens its device at the first file and plays later
// files in that first format.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"
#include "stream_player.h"
#include "wave_file.h"

namespace audio {

class WavFilePlayer {
public:
    explicit WavFilePlayer(PcmDevices& devices);
    ~WavFilePlayer();

    // Opens the file and primes the ring with what it takes at once.
    void Open(const std::filesystem::path& path);
    // Starts the feeding thread when stopped.
    void Play();
    // Stops the sound and closes the file.
    void StopAndClose();
    bool Stopped() const { return m_stopped; }

    // Exposed for tests.
    StreamPlayer& Player() { return m_player; }

private:
    // One step of the thread: feeds a chunk when there is room, and stops at
    // the end of the sound once the ring ran empty. False when it stopped.
    bool FeedStep();
    void Stop();
    void JoinThread();

    StreamPlayer m_player;
    platform::Mutex m_fileLock;
    WaveFile m_file GUARDED_BY(m_fileLock);
    std::vector<std::uint8_t> m_readBuffer;
    std::thread m_thread;
    std::atomic<bool> m_stopped{true};
    bool m_firstOpen GUARDED_BY(m_fileLock) = true;
    bool m_fileOpen GUARDED_BY(m_fileLock) = false;
};

}  // namespace audio
