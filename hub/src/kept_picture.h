#pragma once
// A channel's kept picture: the newest decoded picture, published by the
// channel's decoder thread for readers on other threads (the network
// server, a settings page, motion detection). Once published a picture is
// never written again: each new picture is made in a buffer no reader
// holds, and a buffer goes back to the channel's pool only when the last
// reader lets go of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hub/frame_records.h"
#include "platform/thread_annotations.h"

// The bytes of a YUY2 picture of that size; 0 for no size.
inline std::size_t Yuy2Bytes(std::int32_t width, std::int32_t height) {
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * height * 2 : 0;
}

// A YUY2 picture: `frame` describes `pixels`.
struct KeptPicture {
    VideoFrame frame{};
    std::vector<std::uint8_t> pixels;
};

class PicturePool;
// Gives the buffer back to its pool; the pool outlives its slot while a
// reader still holds one of its pictures.
struct PictureReturn {
    std::shared_ptr<PicturePool> pool;
    void operator()(KeptPicture* picture) const;
};
using PictureBuffer = std::unique_ptr<KeptPicture, PictureReturn>;

class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    // A buffer nobody else holds, to make the next picture in.
    PictureBuffer Take();
    void Give(KeptPicture* picture);

private:
    // Buffers kept for reuse; more are freed.
    static constexpr std::size_t kSpare = 2;
    platform::Mutex m_lock;
    std::vector<std::unique_ptr<KeptPicture>> m_spare GUARDED_BY(m_lock);
};

class KeptPictureSlot {
public:
    // How long one request for the kept picture has it made for every new
    // picture.
    static constexpr std::int64_t kWantedMs = 2000;

    // The decoder thread's: a buffer no reader holds, to make the next
    // picture in.
    PictureBuffer Blank() { return m_pool->Take(); }
    // The picture made in `target` becomes the one readers get; returned to
    // be held while it is drawn and recorded.
    std::shared_ptr<const KeptPicture> Publish(PictureBuffer target, const FrameHeader& header);
    // A newer picture was shown than the kept one, which readers no longer
    // get until the next one is published.
    void FallBehind();
    // The picture published last, even when behind; null before the first.
    std::shared_ptr<const KeptPicture> Latest();
    // Whether a reader asked for the kept picture lately (steady clock, ms).
    bool Wanted(std::int64_t nowMs) const { return nowMs < m_wantedUntilMs.load(); }

    // The newest kept picture for a reader, or null (before the first, or
    // behind the screen), and has it made for every new picture for a
    // while. With `held` the reader holds it until it lets go of the
    // pointer; without, it stays as it is until the next request without.
    const VideoFrame* HandOut(std::shared_ptr<const VideoFrame>* held, std::int64_t nowMs);

private:
    const std::shared_ptr<PicturePool> m_pool = std::make_shared<PicturePool>();
    platform::Mutex m_lock;
    // Null before the first picture.
    std::shared_ptr<const KeptPicture> m_published GUARDED_BY(m_lock);
    // The picture last handed to a reader that holds none of its own: kept
    // until the next such request.
    std::shared_ptr<const KeptPicture> m_handedOut GUARDED_BY(m_lock);
    // A newer picture was drawn than the kept one.
    bool m_behind GUARDED_BY(m_lock) = false;
    // Until when (steady clock, ms) a reader wants the kept picture made for
    // every new picture.
    std::atomic<std::int64_t> m_wantedUntilMs{0};
};
