/*
 * Passes samples from a writer to a reader through a small set of reused buffers guarded by one
 * mutex. Resize allocates them; Write goes through Fill, which brackets the copy with BeginWrite
 * and EndWrite, and a successful write makes that frame the newest. A reader pairs GetNewest with
 * Release, handing back the sequence number it was given, and its reader count keeps the writer
 * off the frame in between.
 */
#include "frame_pool.h"

#include <algorithm>
#include <cstring>

namespace capture {

void FramePool::Resize(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                       std::int32_t headerBytes) {
    platform::MutexLock lock(m_lock);
    // The size is formed in 64 bits and capped at INT32_MAX, because 32 bits can overflow for
    // large pictures. 640 x 480 at 16 bits without a header gives 614400 bytes; a negative width
    // or height counts as 0.
    const std::int64_t bytes =
        std::int64_t{std::max(headerBytes, 0)} +
        std::int64_t{std::max(width, 0)} * (bitsPerPixel / 8) * std::max(height, 0);
    const std::int32_t frameBytes =
        static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX));
    if (width == m_width && height == m_height && frameBytes == m_frameBytes && !m_frames.empty())
        return;
    // This destroys the frames, so pointers from an earlier GetNewest must no longer be in use.
    // m_counter runs on, so the new frames do not start over at the old numbers.
    m_frames.clear();
    m_newest = -1;
    m_candidate = -1;
    m_width = width;
    m_height = height;
    m_frameBytes = frameBytes;
    m_frames.resize(kFrameCount);
    for (PoolFrame& f : m_frames) {
        f.data.assign(static_cast<std::size_t>(m_frameBytes), 0);
        f.length = m_frameBytes;
        f.width = width;
        f.height = height;
    }
}

PoolFrame* FramePool::BeginWrite() {
    m_lock.lock();
    m_candidate = -1;
    auto pass = [&](bool forcing) REQUIRES(m_lock) {
        std::int32_t withReaders = 0;
        for (std::size_t i = 0; i < m_frames.size(); ++i) {
            PoolFrame& f = m_frames[i];
            if (!forcing && f.hold > 0) --f.hold;
            if (forcing && f.hold == 0 && f.readers == 0) f.ready = true;
            if (f.readers > 0) ++withReaders;
            if (m_candidate < 0 && f.ready && f.readers == 0 && f.hold == 0)
                m_candidate = static_cast<std::int32_t>(i);
        }
        return withReaders;
    };
    if (pass(false) >= kFrameCount && m_candidate < 0) pass(true);
    if (m_candidate < 0) {
        m_writeSequence = 0;
        return nullptr;
    }
    PoolFrame& f = m_frames[static_cast<std::size_t>(m_candidate)];
    f.ready = false;
    f.hold = kHoldRounds;
    f.sequence = m_counter++;
    m_writeSequence = f.sequence;
    return &f;
}

void FramePool::EndWrite(bool written) {
    if (m_candidate >= 0 &&
        m_frames[static_cast<std::size_t>(m_candidate)].sequence == m_writeSequence) {
        m_frames[static_cast<std::size_t>(m_candidate)].ready = true;
        if (written)
            m_newest = m_candidate;
        else if (m_newest == m_candidate)
            m_newest = -1;  // its old picture may be half overwritten
    } else if (m_candidate < 0 && m_counter > kSequenceLimit) {
        m_counter = 1;
    }
    m_candidate = -1;
    m_lock.unlock();
}

bool FramePool::Fill(const FillFn& fill) {
    PoolFrame* f = BeginWrite();
    // Even without a frame the lock is held, so EndWrite must follow. Letting go before the second
    // try gives a reader the chance to release a frame.
    if (f == nullptr) {
        EndWrite();
        f = BeginWrite();
    }
    if (f == nullptr) {
        EndWrite();
        return false;
    }
    // The callback runs under the pool lock, so GetNewest and Release wait until it returns.
    const std::int64_t n = fill(f->data.data(), f->data.size());
    const bool written = n >= 0 && n <= static_cast<std::int64_t>(f->data.size());
    if (written) f->length = static_cast<std::int32_t>(n);
    EndWrite(written);
    return written;
}

bool FramePool::Write(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr) return false;
    return Fill([&](std::uint8_t* frame, std::size_t bytes) {
        const std::size_t n = std::min(length, bytes);
        std::memcpy(frame, data, n);
        return static_cast<std::int64_t>(n);
    });
}

PoolFrame* FramePool::GetNewest(std::int32_t* sequence) {
    platform::MutexLock lock(m_lock);
    if (m_newest < 0) return nullptr;
    PoolFrame& f = m_frames[static_cast<std::size_t>(m_newest)];
    ++f.readers;
    *sequence = f.sequence;
    return &f;
}

void FramePool::Release(std::int32_t sequence) {
    platform::MutexLock lock(m_lock);
    for (PoolFrame& f : m_frames) {
        // The reader count is tested too, so a surplus Release cannot push it below zero.
        if (f.sequence == sequence && f.readers > 0) {
            if (--f.readers == 0) f.ready = true;
            return;
        }
    }
}

}  // namespace capture
