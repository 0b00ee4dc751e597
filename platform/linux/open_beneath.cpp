/*
 * Opens a file for reading by a path that the kernel resolves strictly inside a given folder,
 * refusing symlinks and any step out of it.
 */
#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenBeneath(int folderFd, const std::string& relativePath) {
    open_how how{};
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(
        ::syscall(SYS_openat2, folderFd, relativePath.c_str(), &how, sizeof how));
}

int OpenBeneath(const std::filesystem::path& folder, const std::string& relativePath) {
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return -1;
    const int fd = OpenBeneath(folderFd, relativePath);
    // close may change errno, and the caller needs the one from the open.
    const int error = errno;
    ::close(folderFd);
    errno = error;
    return fd;
}

}  // namespace platform
