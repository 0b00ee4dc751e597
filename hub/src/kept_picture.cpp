#include "kept_picture.h"

#include <utility>

void PictureReturn::operator()(KeptPicture* picture) const {
    if (pool != nullptr)
        pool->Give(picture);
    else
        delete picture;
}

PictureBuffer PicturePool::Take() {
    std::unique_ptr<KeptPicture> picture;
    {
        platform::MutexLock lock(m_lock);
        if (!m_spare.empty()) {
            picture = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    if (picture == nullptr) picture = std::make_unique<KeptPicture>();
    return PictureBuffer(picture.release(), PictureReturn{shared_from_this()});
}

void PicturePool::Give(KeptPicture* picture) {
    std::unique_ptr<KeptPicture> owned(picture);
    platform::MutexLock lock(m_lock);
    if (m_spare.size() < kSpare) m_spare.push_back(std::move(owned));
}

// Only the decoder thread writes a picture, and only before it is published.
std::shared_ptr<const KeptPicture> KeptPictureSlot::Publish(PictureBuffer target,
                                                            const FrameHeader& header) {
    target->frame.header = header;
    target->frame.header.dataLength =
        static_cast<std::uint32_t>(Yuy2Bytes(header.width, header.height));
    target->frame.data = target->pixels.data();
    std::shared_ptr<const KeptPicture> picture(std::move(target));
    std::shared_ptr<const KeptPicture> previous;  // let go of outside the lock
    platform::MutexLock lock(m_lock);
    previous = std::exchange(m_published, picture);
    m_behind = false;
    return picture;
}

void KeptPictureSlot::FallBehind() {
    platform::MutexLock lock(m_lock);
    m_behind = true;
}

std::shared_ptr<const KeptPicture> KeptPictureSlot::Latest() {
    platform::MutexLock lock(m_lock);
    return m_published;
}

// A reader asks again and again while it shows or sends the pictures: from
// its first call on, the decoder thread makes the picture for a while. The
// first call may find only an older picture than the one on the screen and
// gets none.
const VideoFrame* KeptPictureSlot::HandOut(std::shared_ptr<const VideoFrame>* held,
                                           std::int64_t nowMs) {
    m_wantedUntilMs = nowMs + kWantedMs;
    std::shared_ptr<const KeptPicture> previous;  // let go of outside the lock
    platform::MutexLock lock(m_lock);
    if (held == nullptr) previous = std::move(m_handedOut);
    if (m_published == nullptr || m_behind) return nullptr;
    const VideoFrame* frame = &m_published->frame;
    if (held != nullptr)
        *held = std::shared_ptr<const VideoFrame>(m_published, frame);
    else
        m_handedOut = m_published;
    return frame;
}
