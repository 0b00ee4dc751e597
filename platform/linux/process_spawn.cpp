/*
 * Starts programs with a defined signal state and optional session, folder and quiet output.
 * SpawnProgram does the work and returns a bare pid, which ReapEndedChildren can collect later;
 * ChildProcess wraps the same call and tracks its one child through m_ended.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

pid_t SpawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options) {
    if (!program.is_absolute()) return -1;
    std::vector<std::string> words;
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // A blocked or ignored signal would otherwise pass from this process to the new program. The
    // mask is set afresh, and all signals go back to their default action.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t mask, all;
    sigemptyset(&mask);
    // A stop signal sent early stays pending until the program unblocks it. Until then the SIGTERM
    // of ChildProcess::Stop has no effect.
    if (options.blockStopSignals) {
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGINT);
    }
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setsigdefault(&attributes, &all);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    // Only input and normal output go to /dev/null; error output stays with the parent's.
    if (options.quietOutput) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

void ReapEndedChildren() {
    // Stops at 0, when no child has ended, and at -1, when there are none. The -1 argument matches
    // any child, including one held by a ChildProcess.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

ChildProcess::~ChildProcess() {
    if (!m_ended) Running();  // a child that has ended is collected now
}

bool ChildProcess::Start(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, const SpawnOptions& options) {
    if (!m_ended) return false;
    m_pid = SpawnProgram(program, arguments, options);
    // A failed spawn gives -1, which leaves the object ended and ready for another Start.
    m_ended = m_pid < 0;
    return !m_ended;
}

bool ChildProcess::Running() {
    if (m_ended) return false;
    // An error counts as ended too, for example when ReapEndedChildren has already collected the
    // child.
    if (waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
    m_ended = true;
    return false;
}

void ChildProcess::Stop(int waitMs) {
    if (!Running()) return;
    kill(m_pid, SIGTERM);
    for (int waited = 0; waited < waitMs; waited += 10) {
        if (!Running()) return;
        usleep(10'000);
    }
    // SIGKILL cannot be blocked or ignored, so the wait without WNOHANG that follows can be relied
    // on to collect the child.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_ended = true;
}

}  // namespace platform
