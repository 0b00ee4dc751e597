/*
 * Builds a throwaway installation under the temporary folder, points the process environment at
 * it, and finds and inspects the processes that run from it. The constructor lays out the files
 * and then sets the variables, which programs started afterwards inherit. The destructor uses the
 * process search to kill leftovers before it deletes the tree.
 */
#include "host_test_support.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace hosttest {

Installation::Installation() {
    // mkdtemp replaces the six X's in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "hosttest-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    fs::create_directories(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all);
    // Copies, not links: the programs and the hub find their folder from
    // their own resolved path.
    fs::copy(DIST_DIR, Folder(), fs::copy_options::recursive);
    // The real hub must give up its name first: copy_file without options throws when the target
    // exists.
    fs::rename(Folder() / "HubRelay.so", Folder() / "HubRelayReal.so");
    fs::copy_file(SPY_HUB, Folder() / "HubRelay.so");
    setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("HOME", m_root.c_str(), 1);
    setenv("MOVARA_HOST_JOURNAL", (m_root / "journal.txt").c_str(), 1);
    // A QApplication built earlier keeps its platform; only later ones and child processes go
    // offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

Installation::~Installation() {
    // Kill before deleting: once a program file is gone, its exe link no longer equals this path.
    for (pid_t pid : ProcessesOf(Folder() / "Guardrun")) kill(pid, SIGKILL);
    for (pid_t pid : ProcessesOf(Folder() / "ZAVO")) kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

// Reads the file afresh on each call; a missing journal gives an empty list.
std::vector<std::string> Installation::Journal() const {
    std::vector<std::string> lines;
    std::ifstream in(m_root / "journal.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout checks it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<pid_t> ProcessesOf(const fs::path& program) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Processes that have ended or may not be inspected are skipped.
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (!linkError && exe == program) {
            // A zombie has no exe link, so this is a live process.
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

std::vector<std::string> ArgumentsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    // Words end in a zero byte: "prog\0-a\0" gives "prog" and "-a", and only "-a" is returned.
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    if (!words.empty()) words.erase(words.begin());
    return words;
}

}  // namespace hosttest
