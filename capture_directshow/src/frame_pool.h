#pragma once
// Two frame buffers between a device's capture thread and its worker: the
// capture thread writes the newest sample into a frame nobody reads, the
// worker reads the newest complete frame. The writer never waits for the
// reader; a slow reader only loses frames.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/thread_annotations.h"

namespace capture {

struct PoolFrame {
    std::int32_t sequence = 0;
    std::int32_t readers = 0;
    std::int32_t hold = 0;
    std::vector<std::uint8_t> data;
    std::int32_t length = 0;  // bytes of the last sample written
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool ready = true;  // not being written
};

class FramePool {
public:
    static constexpr std::int32_t kFrameCount = 2;
    static constexpr std::int32_t kHoldRounds = 1;
    static constexpr std::int32_t kSequenceLimit = 399999999;

    FramePool() = default;
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // New frames of `headerBytes` + width x height x (bits / 8) bytes;
    // nothing when the size is unchanged.
    void Resize(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                std::int32_t headerBytes = 0);

    // BeginWrite takes the pool lock, which EndWrite gives back; between
    // them the caller fills the frame BeginWrite returned (none: no room).
    // A frame left unwritten (`written` false) is never handed to a reader.
    PoolFrame* BeginWrite() ACQUIRE(m_lock);
    void EndWrite(bool written = true) RELEASE(m_lock);
    // Fills a free frame in place: `fill` gets the frame's bytes and answers
    // how many it wrote, or a negative count when it wrote nothing usable.
    // False when there was no room or the fill failed.
    using FillFn = std::function<std::int64_t(std::uint8_t* frame, std::size_t bytes)>;
    bool Fill(const FillFn& fill);
    // Copies one sample (at most the frame's bytes); false when it was dropped.
    bool Write(const std::uint8_t* data, std::size_t length);

    // The newest complete frame with one more reader, or none.
    PoolFrame* GetNewest(std::int32_t* sequence);
    void Release(std::int32_t sequence);

    std::int32_t FrameBytes() const {
        platform::MutexLock lock(m_lock);
        return m_frameBytes;
    }
    std::int32_t Counter() const {
        platform::MutexLock lock(m_lock);
        return m_counter;
    }
    // A copy of the frames as they are now.
    std::vector<PoolFrame> Frames() const {
        platform::MutexLock lock(m_lock);
        return m_frames;
    }

private:
    mutable platform::Mutex m_lock;
    std::int32_t m_counter GUARDED_BY(m_lock) = 1;
    std::vector<PoolFrame> m_frames GUARDED_BY(m_lock);
    std::int32_t m_frameBytes GUARDED_BY(m_lock) = 0;
    std::int32_t m_writeSequence GUARDED_BY(m_lock) = 0;
    std::int32_t m_newest GUARDED_BY(m_lock) = -1;
    std::int32_t m_candidate GUARDED_BY(m_lock) = -1;
    std::int32_t m_width GUARDED_BY(m_lock) = 0;
    std::int32_t m_height GUARDED_BY(m_lock) = 0;
};

}  // namespace capture
