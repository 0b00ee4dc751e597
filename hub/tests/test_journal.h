#pragma once
// The journal of the test module libraries: one line per call, appended to
// the file named by MOVARA_TEST_JOURNAL (nothing without it).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

inline void Journal(const std::string& line) {
    const char* path = std::getenv("MOVARA_TEST_JOURNAL");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}
