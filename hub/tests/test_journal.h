#pragma once
// The journal of the test module libraries: one line per call, appended to
// the file named by MOVARA_TEST_JOURNAL (nothing without it).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A test module's dispatcher throws on any message whose p1 is this value.
inline constexpr std::intptr_t kTestModuleThrows = 0x5EEDF417;

inline void Journal(const std::string& line) {
    const char* path = std::getenv("MOVARA_TEST_JOURNAL");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

// Lines of `all` that are in `wanted`, in the order they appear.
inline std::vector<std::string> Only(const std::vector<std::string>& all,
                                     const std::vector<std::string>& wanted) {
    std::vector<std::string> kept;
    for (const auto& line : all)
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) kept.push_back(line);
    return kept;
}
