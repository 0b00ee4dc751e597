#pragma once
// Waiting on a condition another thread or process brings about, always
// bounded: the bound is a failure limit, never what a test measures.
#include <chrono>
#include <thread>

namespace testsupport {

// Polls `pred` until it holds or `limit` runs out; answers its last result.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

}  // namespace testsupport
