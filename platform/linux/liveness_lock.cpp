/*
 * Shows that a process is alive through a write lock on a file, which the kernel drops once the
 * holder's descriptor is closed, also at process end. The holder calls Acquire and then Write to
 * publish data within a fixed size; ProbeLiveness reads that data and asks about the lock without
 * taking it.
 */
#include "platform/liveness_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

struct flock WholeFileLock(short type) {
    // Zeroing matters beyond the fields set below: open file description locks require l_pid to be
    // 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of 0 covers everything to the end of the file, however far it grows.
    lock.l_len = 0;
    return lock;
}

// The file must be a regular file of this user, and not a link to elsewhere.
bool IsOwnRegularFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid();
}

}  // namespace

LivenessLock::~LivenessLock() {
    Release();
}

bool LivenessLock::Acquire(const std::filesystem::path& path, std::size_t sizeBytes) {
    Release();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct flock lock = WholeFileLock(F_WRLCK);
    // The lock is taken before the file is emptied, so a second caller fails here and leaves the
    // holder's data alone.
    if (!IsOwnRegularFile(fd) || fchmod(fd, 0600) != 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        close(fd);
        return false;
    }
    std::vector<char> zeros(sizeBytes, 0);
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size())) {
        close(fd);
        return false;
    }
    m_fd = fd;
    m_sizeBytes = sizeBytes;
    return true;
}

bool LivenessLock::Write(const void* data, std::size_t offset, std::size_t length) {
    // Subtracting avoids an overflow in offset + length. With 64 bytes and offset 60, a length of
    // 8 exceeds the remaining 4 and is refused.
    if (m_fd < 0 || offset > m_sizeBytes || length > m_sizeBytes - offset) return false;
    return pwrite(m_fd, data, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

void LivenessLock::Release() {
    if (m_fd < 0) return;
    close(m_fd);  // closing the last descriptor of the description drops the lock
    m_fd = -1;
}

LivenessState ProbeLiveness(const std::filesystem::path& path, void* buffer, std::size_t length) {
    std::memset(buffer, 0, length);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return LivenessState::Missing;
    if (!IsOwnRegularFile(fd)) {
        close(fd);
        return LivenessState::Missing;
    }
    struct flock lock = WholeFileLock(F_WRLCK);
    LivenessState state = LivenessState::Missing;
    // The kernel sets F_UNLCK if the write lock could be placed; otherwise it describes the lock
    // in the way.
    if (fcntl(fd, F_OFD_GETLK, &lock) == 0)
        state = lock.l_type == F_UNLCK ? LivenessState::Free : LivenessState::Held;
    // Data is read in the Free state too. Where the file is shorter than length, the rest of the
    // buffer stays zero.
    const ssize_t got = pread(fd, buffer, length, 0);
    if (got < 0) std::memset(buffer, 0, length);
    close(fd);
    return state;
}

}  // namespace platform
