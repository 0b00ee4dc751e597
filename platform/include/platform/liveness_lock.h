#pragma once
// A small state file whose holder is alive while it keeps a lock on it.
//
// The holder opens (or creates, mode 0600) the file and takes an open-file-
// description write lock on it for its whole life; the kernel drops the lock
// when the holder ends, however it ends (SIGKILL and crashes included). A
// watcher tests the lock without ever taking it, so it cannot race a holder
// that is starting, and reads the state bytes the holder wrote.

#include <cstddef>
#include <filesystem>

namespace platform {

class LivenessLock {
public:
    LivenessLock() = default;
    ~LivenessLock();
    LivenessLock(const LivenessLock&) = delete;
    LivenessLock& operator=(const LivenessLock&) = delete;

    // Opens or creates the file with sizeBytes bytes (zero-filled) and takes
    // the lock. False when the file cannot be opened or another holder has
    // the lock (then nothing is held).
    bool Acquire(const std::filesystem::path& path, std::size_t sizeBytes);
    bool Held() const { return m_fd >= 0; }
    // Writes bytes at offset (within the size given to Acquire). False when
    // nothing is held or the write fails.
    bool Write(const void* data, std::size_t offset, std::size_t length);
    // Drops the lock and closes the file (which stays, holding its last state).
    void Release();

private:
    int m_fd = -1;
    std::size_t m_sizeBytes = 0;
};

enum class LivenessState {
    Missing,  // no such file (or not a regular file of this user)
    Free,     // the file exists and nobody holds its lock: its holder has ended
    Held,     // a live holder has the lock
};

// Tests the lock on path and, unless Missing, reads up to length bytes of
// its state into buffer (the rest of buffer is zeroed).
LivenessState ProbeLiveness(const std::filesystem::path& path, void* buffer, std::size_t length);

}  // namespace platform
