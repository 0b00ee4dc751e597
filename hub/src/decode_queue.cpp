#include "decode_queue.h"

#include <algorithm>
#include <utility>

#include "hub/codec_table.h"

namespace {

// Streams whose pictures stand alone: any of them can be dropped.
bool StandsAlone(const MediaFrameHeader& header) {
    return header.kind != kCompressedVideo || header.codec == CODEC_JPEG;
}

}  // namespace

void DecodeQueue::Start() {
    platform::MutexLock lock(m_lock);
    m_stopped = false;
}

void DecodeQueue::Stop() {
    std::deque<DecodeJob> dropped;  // let go of outside the lock
    {
        platform::MutexLock lock(m_lock);
        m_stopped = true;
        dropped.swap(m_jobs);
    }
    m_changed.notify_all();
}

void DecodeQueue::Push(DecodeJob job, std::size_t backlog) {
    {
        platform::MutexLock lock(m_lock);
        if (m_stopped) return;
        if (m_jobs.size() >= backlog) {
            // Behind: the oldest frames not decoded yet go. A picture of a
            // group needs the ones before it, so for such streams the frames
            // go up to the newest key frame queued, or all of them, and
            // decoding starts again at a key frame.
            if (StandsAlone(job.frame.header)) {
                m_jobs.pop_front();
            } else {
                auto key = std::find_if(
                    m_jobs.rbegin(), m_jobs.rend(),
                    [](const DecodeJob& queued) { return queued.frame.header.gopPosition == 0; });
                if (key != m_jobs.rend() && key.base() - 1 != m_jobs.begin()) {
                    m_jobs.erase(m_jobs.begin(), key.base() - 1);
                } else {
                    m_jobs.clear();
                    m_awaitKey = true;
                }
            }
        }
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

bool DecodeQueue::Take(DecodeJob& job) {
    platform::MutexLock lock(m_lock);
    for (;;) {
        while (!m_stopped && m_jobs.empty()) lock.Wait(m_changed);
        if (m_stopped) break;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
        const MediaFrameHeader& header = job.frame.header;
        if (m_awaitKey && !StandsAlone(header) && header.gopPosition != 0) {
            if (m_jobs.empty()) m_changed.notify_all();
            continue;
        }
        m_awaitKey = false;
        m_busy = true;
        return true;
    }
    m_busy = false;
    m_changed.notify_all();
    return false;
}

void DecodeQueue::Finished() {
    platform::MutexLock lock(m_lock);
    m_busy = false;
    if (m_jobs.empty()) m_changed.notify_all();
}

void DecodeQueue::WaitUntilDrained() {
    platform::MutexLock lock(m_lock);
    while (!((m_jobs.empty() && !m_busy) || m_stopped)) lock.Wait(m_changed);
}
