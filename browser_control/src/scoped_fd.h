#pragma once
// Small pieces the archive and set code share.

#include <unistd.h>

#include <string>

namespace browser {

// A file descriptor closed when it goes out of scope.
struct ScopedFd {
    int fd = -1;
    explicit ScopedFd(int value) : fd(value) {}
    ~ScopedFd() {
        if (fd >= 0) close(fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
};

// Stores the reason (when asked for) and answers false.
inline bool Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

}  // namespace browser
