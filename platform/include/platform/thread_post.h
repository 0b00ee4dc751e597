#pragma once
// Handing a piece of work to the thread of a Qt object: it runs there, from
// that thread's event loop, once the loop takes it.

#include <functional>

class QObject;

namespace platform {

// Queues work to the event loop of receiver's thread, from any thread (its
// own included: the work then runs after the current event). Work still
// queued when the receiver is destroyed is dropped with it, without running;
// its captures are destroyed on the thread that destroys the receiver. True
// when the work was queued; false when there is no receiver (the work is
// destroyed at once, here).
//
// The handover is marked for ThreadSanitizer: everything the sending thread
// did before the call is seen as done before the work runs or is destroyed.
// Qt's queue orders the two with locks the checker cannot see.
bool PostToThreadOf(QObject* receiver, std::function<void()> work);

}  // namespace platform
