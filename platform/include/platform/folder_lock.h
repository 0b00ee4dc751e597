#pragma once
// One program at a time in a folder.
//
// The holder keeps an exclusive lock on the folder itself (no file is made
// in it) for as long as the lock object lives; the kernel drops it when the
// holder ends, however it ends. The lock is not handed to the programs the
// holder starts. It binds only programs that ask for it: other processes
// read and write the folder as before.

#include <chrono>
#include <filesystem>

namespace platform {

class FolderLock {
public:
    enum class Result {
        Taken,        // this process holds the folder
        HeldByOther,  // another process held it for the whole wait
        Unavailable,  // the folder cannot be opened, or its file system has no locks
    };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock on folder, trying again for up to `wait` while another
    // holds it (a holder that is ending lets go within moments).
    Result Acquire(const std::filesystem::path& folder,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    bool Held() const { return m_fd >= 0; }
    void Release();

private:
    int m_fd = -1;
};

}  // namespace platform
