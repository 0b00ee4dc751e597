// The lock of the classes with shared state: when it holds its mutex, and
// that its waits let the mutex go while they sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "platform/thread_annotations.h"

namespace {

using namespace std::chrono_literals;

// Whether another thread can take the mutex now (it lets it go at once).
bool FreeForOthers(platform::Mutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.try_lock()) return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}

TEST(MutexLock, HoldsItsMutexExceptBetweenUnlockAndLock) {
    platform::Mutex mutex;
    {
        platform::MutexLock lock(mutex);
        EXPECT_FALSE(FreeForOthers(mutex));
        lock.Unlock();
        EXPECT_TRUE(FreeForOthers(mutex));
        lock.Lock();
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
    {
        platform::MutexLock lock(mutex);
        lock.Unlock();  // the end of the scope does not let it go a second time
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(MutexLock, AnAdoptedMutexIsLetGoAtTheEndOfTheScope) {
    platform::Mutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    {
        platform::MutexLock lock(mutex, std::adopt_lock);
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(MutexLock, AWaitThatTimesOutReturnsWithTheMutexHeld) {
    platform::Mutex mutex;
    std::condition_variable condition;
    platform::MutexLock lock(mutex);
    EXPECT_EQ(lock.WaitFor(condition, 1ms), std::cv_status::timeout);
    EXPECT_FALSE(FreeForOthers(mutex));
    EXPECT_EQ(lock.WaitUntil(condition, std::chrono::steady_clock::now() - 1s),
              std::cv_status::timeout);
    EXPECT_FALSE(FreeForOthers(mutex));
}

// The notifier needs the mutex to set the flag: the waits can only end with
// the flag set when they let the mutex go while asleep.
TEST(MutexLock, AWaitLetsTheMutexGoWhileItSleeps) {
    struct Shared {
        platform::Mutex mutex;
        std::condition_variable changed;
        bool flag GUARDED_BY(mutex) = false;
    };
    const auto setFlag = [](Shared& shared) {
        {
            platform::MutexLock lock(shared.mutex);
            shared.flag = true;
        }
        shared.changed.notify_all();
    };
    for (const bool bounded : {false, true}) {
        Shared shared;
        platform::MutexLock lock(shared.mutex);
        std::thread notifier(setFlag, std::ref(shared));
        bool timedOut = false;
        while (!shared.flag && !timedOut) {
            if (bounded)
                timedOut = lock.WaitUntil(shared.changed, std::chrono::steady_clock::now() + 10s) ==
                           std::cv_status::timeout;
            else
                lock.Wait(shared.changed);
        }
        EXPECT_TRUE(shared.flag) << (bounded ? "WaitUntil" : "Wait");
        lock.Unlock();
        notifier.join();
    }
}

}  // namespace
