#pragma once
// The short queue between the frame loop, which hands a channel's frames
// over, and the channel's decoder thread, which works through them. When the
// decoder thread falls behind, the oldest frames not yet decoded are dropped
// (up to the newest key frame queued of a stream with groups of pictures);
// if no key frame is left to start from, decoding starts again at the next
// one. The queue also tells when everything handed over so far is done.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "frame_ring_set.h"
#include "platform/thread_annotations.h"

// A frame on its way to a channel's decoder thread, with its own copy of
// the payload.
struct DecodeJob {
    FetchedFrame frame{};
    std::vector<std::uint8_t> payload;
    bool record = false;  // the recording path waits for its picture
};

class DecodeQueue {
public:
    // Takes jobs from now on: a decoder thread is about to work through them.
    void Start();
    // Refuses jobs from now on, drops those not taken, and wakes the decoder
    // thread (Take returns false) and everyone waiting in WaitUntilDrained.
    void Stop();

    // Queues a job, dropping older ones first when `backlog` are waiting
    // already. Refused while stopped.
    void Push(DecodeJob job, std::size_t backlog);
    // The decoder thread's: waits for the next job worth decoding and marks
    // it in progress until Finished; false once the queue is stopped.
    bool Take(DecodeJob& job);
    void Finished();

    // Returns once no job waits and none is in progress, or the queue is
    // stopped.
    void WaitUntilDrained();

private:
    platform::Mutex m_lock;
    std::condition_variable m_changed;
    std::deque<DecodeJob> m_jobs GUARDED_BY(m_lock);
    // A job is being worked on.
    bool m_busy GUARDED_BY(m_lock) = false;
    // Frames were dropped: decode again from a key frame.
    bool m_awaitKey GUARDED_BY(m_lock) = false;
    bool m_stopped GUARDED_BY(m_lock) = true;  // no decoder thread runs
};
