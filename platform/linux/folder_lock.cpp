/*
 * Holds an exclusive flock on the folder itself, so no lock file is needed. Acquire polls until
 * the deadline, and the open descriptor in m_fd carries the lock until Release or destruction.
 */
#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace platform {

FolderLock::~FolderLock() {
    Release();
}

FolderLock::Result FolderLock::Acquire(const std::filesystem::path& folder,
                                       std::chrono::milliseconds wait) {
    // An earlier lock is given up first, even if the new attempt then fails.
    Release();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::Unavailable;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return Result::Taken;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) break;
        // Checked after a try, so a zero wait still tries once. With 120 ms, tries fall at about
        // 0, 50, 100 and 150 ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return Result::HeldByOther;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(fd);
    return Result::Unavailable;
}

void FolderLock::Release() {
    if (m_fd < 0) return;
    close(m_fd);  // the lock goes with the last descriptor of its open file
    m_fd = -1;
}

}  // namespace platform
