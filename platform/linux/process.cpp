/*
 * Starts one child process at a time and follows it by polling waitpid. m_ended tells whether
 * m_pid still stands for a child to be collected; Running updates it, and Start, Stop and the
 * destructor rely on it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

ChildProcess::~ChildProcess() {
    // A finished child is collected now; one still running is not waited for.
    if (!m_ended) Running();
}

bool ChildProcess::Start(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingFolder) {
    if (!program.is_absolute() || !m_ended) return false;
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into words, which must not change until the spawn is done.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    m_pid = pid;
    m_ended = false;
    return true;
}

void ChildProcess::Stop(int waitMs) {
    if (!Running()) return;
    kill(m_pid, SIGTERM);
    // Polls every 10 ms: with waitMs 25 it checks at about 0, 10 and 20, then kills.
    for (int waited = 0; waited < waitMs; waited += 10) {
        if (!Running()) return;
        usleep(10'000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_ended = true;
}

bool ChildProcess::Running() {
    if (m_ended) return false;
    int status = 0;
    // 0 means still running. The pid or an error both count as ended, after which the pid is not
    // used again.
    const pid_t rc = waitpid(m_pid, &status, WNOHANG);
    if (rc == 0) return true;
    m_ended = true;
    return false;
}

}  // namespace platform
