/*
 * Drives timers and bounded waits from the Qt event loop and keeps a process-wide flag on the
 * application object. A LoopTimer runs from construction and ticks on the thread that built it, so
 * that thread must keep processing events. PumpUntil does so itself while it waits, which lets
 * timers and posted work run in the meantime.
 */
#include "platform/event_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <thread>

#include "platform/clock.h"
#include "platform/thread_post.h"

namespace platform {

struct LoopTimer::Impl {
    QTimer timer;
};

LoopTimer::LoopTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_impl->timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    m_impl->timer.start(static_cast<int>(interval.count()));
}

LoopTimer::~LoopTimer() = default;

void LoopTimer::Start() {
    // Queued to the timer's own thread when called from another one; a
    // request still queued when the timer goes is dropped with it.
    QTimer* timer = &m_impl->timer;
    // The active check runs inside the posted work, on the timer's thread. Calling start on a
    // running QTimer would begin its interval again and delay the next tick.
    const auto start = [timer] {
        if (!timer->isActive()) timer->start();
    };
    if (QThread::currentThread() == timer->thread())
        start();
    else
        PostToThreadOf(timer, start);
}

void LoopTimer::Stop() {
    // Acts directly, unlike Start: Qt requires a timer to be stopped from its own thread.
    m_impl->timer.stop();
}

bool LoopTimer::IsActive() const {
    return m_impl->timer.isActive();
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // Events handled below may call PumpUntil again on this thread. Such a nested call returns
    // false at once, without asking done.
    thread_local bool waiting = false;
    if (waiting) return false;
    waiting = true;
    // A wait: the real clock.
    const Clock& clock = SystemClock();
    const auto deadline = clock.Steady() + timeout;
    // Asked before the deadline is looked at, so a zero timeout still returns true when the
    // condition already holds.
    bool reached = done();
    while (!reached && clock.Steady() < deadline) {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // processEvents returns early when nothing is pending; the sleep keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reached = done();
    }
    waiting = false;
    return reached;
}

namespace {
constexpr const char* kLeavingProperty = "movaraLeaving";
}

void SetLeaving(bool leaving) {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kLeavingProperty, leaving);
}

bool Leaving() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->property(kLeavingProperty).toBool();
}

}  // namespace platform
