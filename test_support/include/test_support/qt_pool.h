#pragma once
// For the end of a Qt test program's main. Qt converts and scales large
// images on the threads of its global pool, and its wait for them returns
// once their work is finished: a moment before each thread is gone. The
// leak check at exit must not run in that moment, or it takes the ending
// thread's data, then held only by that thread, for a leak. So the pool's
// threads are ended here and waited for until they have left the process.
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

// Whether a thread of Qt's pool is still in the process.
inline bool QtPoolThreadsLeft() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "Thread (pooled)") return true;
    }
    return false;
}

// Ends the pool's threads and waits (at most ten seconds) until they are
// gone; returns `result`, the program's exit status.
inline int EndQtPoolThreads(int result) {
    QThreadPool::globalInstance()->waitForDone();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (QtPoolThreadsLeft() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
}

}  // namespace testsupport
