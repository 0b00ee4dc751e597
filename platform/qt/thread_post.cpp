#include "platform/thread_post.h"

#include <QMetaObject>
#include <QObject>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define MOVARA_MARK_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MOVARA_MARK_HANDOVER 1
#endif
#endif

#ifdef MOVARA_MARK_HANDOVER
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

void HandOver([[maybe_unused]] void* token) {
#ifdef MOVARA_MARK_HANDOVER
    __tsan_release(token);
#endif
}

void TakeOver([[maybe_unused]] void* token) {
#ifdef MOVARA_MARK_HANDOVER
    __tsan_acquire(token);
#endif
}

// The work as the queued call holds it. Qt moves it into the call it queues
// after the work was built, so each place it is moved to marks itself as
// handed over once filled: the last of them, inside the queued call, after
// everything the sender wrote into that call. The receiving thread takes it
// over through the same address before it touches the work, whether to run
// it or to destroy it unrun; the address alone is the token, so nothing of
// the call is read before. The call is destroyed by whichever thread lets go
// of it last, which may be the sender once the work has run: the run hands
// it back the same way.
class Courier {
public:
    explicit Courier(std::function<void()> work) : m_work(std::move(work)) { HandOver(this); }
    Courier(Courier&& other) noexcept : m_work(std::move(other.m_work)) { HandOver(this); }
    Courier(const Courier&) = delete;
    Courier& operator=(const Courier&) = delete;
    Courier& operator=(Courier&&) = delete;
    ~Courier() { TakeOver(this); }

    void operator()() {
        TakeOver(this);
        m_work();
        HandOver(this);
    }

private:
    std::function<void()> m_work;
};

}  // namespace

bool PostToThreadOf(QObject* receiver, std::function<void()> work) {
    if (receiver == nullptr) return false;
    return QMetaObject::invokeMethod(receiver, Courier(std::move(work)), Qt::QueuedConnection);
}

}  // namespace platform
