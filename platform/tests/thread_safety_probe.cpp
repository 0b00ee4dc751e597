// Not a test program: the thread-safety stage of scripts/test.sh compiles it
// with clang's analysis. As it is, the analysis must accept it; with
// MOVARA_PROBE_UNGUARDED defined, each use of the count without its lock,
// and the write of the shared value under a reader's lock, must fail the
// compile (else the marks of thread_annotations.h have stopped reaching the
// compiler and the stage would pass on anything).
#include "platform/thread_annotations.h"

class Counter {
public:
    void Add() {
        platform::MutexLock lock(m_mutex);
        AddLocked();
    }
    int Read() {
        platform::MutexLock lock(m_mutex);
        return m_count;
    }
    int ReadAfterUnlock() {
        platform::MutexLock lock(m_mutex);
        const int count = m_count;
        lock.Unlock();
#ifdef MOVARA_PROBE_UNGUARDED
        return count + m_count;
#else
        return count;
#endif
    }
#ifdef MOVARA_PROBE_UNGUARDED
    int ReadUnlocked() {
        return m_count;
    }
    void AddUnlocked() {
        AddLocked();
    }
#endif

private:
    void AddLocked() REQUIRES(m_mutex) {
        ++m_count;
    }

    platform::Mutex m_mutex;
    int m_count GUARDED_BY(m_mutex) = 0;
};

// A value shared among readers: read under either lock, written only under
// the writer's.
class Shared {
public:
    void Set(int value) {
        platform::WriterLock lock(m_mutex);
        m_value = value;
    }
    int Get() {
        platform::ReaderLock lock(m_mutex);
        return m_value;
    }
#ifdef MOVARA_PROBE_UNGUARDED
    void SetAsReader(int value) {
        platform::ReaderLock lock(m_mutex);
        m_value = value;
    }
#endif

private:
    platform::SharedMutex m_mutex;
    int m_value GUARDED_BY(m_mutex) = 0;
};

int main() {
    Counter counter;
    counter.Add();
    Shared shared;
    shared.Set(1);
    return counter.Read() + counter.ReadAfterUnlock() + shared.Get() == 3 ? 0 : 1;
}
