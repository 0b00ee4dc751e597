#pragma once
// An installation of the recorder in a temporary folder of its own, with the
// spy hub in front of the real one, and its own user folders (run-time,
// configuration, home) so that tests can run side by side.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hosttest {

class Installation {
public:
    Installation();
    ~Installation();
    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path Folder() const { return m_root / "inst"; }
    std::filesystem::path RuntimeFolder() const { return m_root / "run" / "Movara"; }
    std::vector<std::string> Journal() const;

private:
    std::filesystem::path m_root;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Processes whose program is the given file.
std::vector<pid_t> ProcessesOf(const std::filesystem::path& program);
// The arguments of a process after its program name.
std::vector<std::string> ArgumentsOf(pid_t pid);

}  // namespace hosttest
