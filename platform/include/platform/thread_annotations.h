#pragma once
// Which lock guards which data, in a form clang checks at compile time
// (-Wthread-safety, the MOVARA_THREAD_SAFETY build): a member marked
// GUARDED_BY(m_mutex) may only be touched with m_mutex held, a function
// marked REQUIRES(m_mutex) only be called with it held. Under other
// compilers the marks expand to nothing.
//
// std::mutex carries no marks of its own, so a class with shared state locks
// a platform::Mutex through a platform::MutexLock. The lock can wait on a
// std::condition_variable as a std::unique_lock would, and can be let go
// and taken again within its scope.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define MOVARA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define MOVARA_THREAD_ATTRIBUTE(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) MOVARA_THREAD_ATTRIBUTE(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY MOVARA_THREAD_ATTRIBUTE(scoped_lockable)
// The member is read and written only with the lock held.
#define GUARDED_BY(lock) MOVARA_THREAD_ATTRIBUTE(guarded_by(lock))
// What the pointer member points to is read and written only with the lock held.
#define PT_GUARDED_BY(lock) MOVARA_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// The function is called with the locks held, and returns with them held.
#define REQUIRES(...) MOVARA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function is called without the locks (it takes them itself).
#define EXCLUDES(...) MOVARA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function takes (releases) the locks, or the object itself without arguments.
#define ACQUIRE(...) MOVARA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MOVARA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The same for a lock shared among readers (SharedMutex).
#define ACQUIRE_SHARED(...) MOVARA_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) MOVARA_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
// The function returns (a pointer to) that lock.
#define LOCK_RETURNED(x) MOVARA_THREAD_ATTRIBUTE(lock_returned(x))
// The function takes the lock when it returns the given value.
#define TRY_ACQUIRE(...) MOVARA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The function is left out of the analysis; every use says why next to it.
#define NO_THREAD_SAFETY_ANALYSIS MOVARA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace platform {

class MutexLock;

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class MutexLock;
    std::mutex m_mutex;
};

// Holds a Mutex from its construction to the end of its scope, like
// std::unique_lock: Unlock and Lock let it go and take it again in between,
// and the Wait calls wait on a condition variable, the lock let go while
// they sleep and held again when they return.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    // Takes over a mutex the caller has locked already (after its try_lock
    // succeeded).
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex)
        : m_lock(mutex.m_mutex, std::adopt_lock) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { m_lock.unlock(); }
    void Lock() ACQUIRE() { m_lock.lock(); }

    // Wakes on a notification or spuriously; the caller checks its condition
    // in a loop around it, with the lock held. (No predicate is taken: in a
    // loop of the caller's own, the analysis checks the condition's reads.)
    void Wait(std::condition_variable& condition) { condition.wait(m_lock); }
    template <typename Clock, typename Duration>
    std::cv_status WaitUntil(std::condition_variable& condition,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition.wait_until(m_lock, deadline);
    }
    template <typename Rep, typename Period>
    std::cv_status WaitFor(std::condition_variable& condition,
                           const std::chrono::duration<Rep, Period>& timeout) {
        return condition.wait_for(m_lock, timeout);
    }

private:
    std::unique_lock<std::mutex> m_lock;
};

// A std::shared_mutex the analysis knows as a lock: readers share it
// (ReaderLock), a writer holds it alone (WriterLock). A member it guards is
// read under either and written only under the writer's.
class CAPABILITY("shared mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }

private:
    std::shared_mutex m_mutex;
};

// Holds a SharedMutex shared with other readers for its scope.
class SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : m_mutex(mutex) {
        m_mutex.lock_shared();
    }
    ~ReaderLock() RELEASE() { m_mutex.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& m_mutex;
};

// Holds a SharedMutex alone for its scope.
class SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~WriterLock() RELEASE() { m_mutex.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& m_mutex;
};

}  // namespace platform
