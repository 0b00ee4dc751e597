#pragma once
// The frames remote viewers receive: a grab thread encodes each channel's
// newest displayed picture as MPEG-4 about 30 times a second and keeps the
// results in two rings per channel, one of every frame and one of key
// frames only. Viewers copy the newest frame out of a ring.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "client_session.h"
#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "platform/periodic_thread.h"
#include "platform/thread_annotations.h"

namespace hostlink {

// Three codecSlots. A freshly written slot is readable at once and survives the
// next two writes (its hold-off); a slot with readers is never written, so a
// reader copies its bytes without holding the ring's lock.
class FrameRing {
public:
    static constexpr int kSlots = 3;

    // Stores one frame; false when every slot is held by readers (the frame
    // is dropped).
    bool Commit(const FrameHeader& header, std::span<const std::uint8_t> data);
    // Copies the newest frame; false when the ring is empty.
    bool CopyNewest(FrameCopy& out);

    // For tests: holds the newest slot as a reader would, until Release.
    int AcquireNewest();
    void Release(int slot);

private:
    struct Slot {
        int readers = 0;
        int holdOff = 0;
        bool written = false;
        FrameHeader header{};
        std::vector<std::uint8_t> data;
    };

    platform::Mutex m_lock;
    std::array<Slot, kSlots> m_slots GUARDED_BY(m_lock);
    int m_newest GUARDED_BY(m_lock) = -1;
};

class FrameSource {
public:
    // The channel's current picture (YUY2), or null; called on the grab thread.
    using PictureFn = std::function<const VideoFrame*(int channel)>;

    // `codecSlots` are codec codecSlots of this source's own, one per channel (below 0:
    // that channel is not encoded).
    FrameSource(const CodecTable* codecs, std::array<std::int32_t, kChannels> codecSlots,
                PictureFn picture);
    ~FrameSource();

    void Start();
    void Stop();

    // One pass over the four channels (the grab thread's work).
    void GrabPass();

    // The newest frame of a channel's ring, or with key frames only the last
    // key frame; false when there is none.
    bool GetFrame(int channel, bool keyFramesOnly, bool fromKeyRing, FrameCopy& out);

    // For tests.
    FrameRing& AllFrames(int channel) { return m_channels[static_cast<std::size_t>(channel)].all; }

private:
    struct Channel {
        std::int32_t slot = -1;
        int width = 0;
        int height = 0;
        bool open = false;
        bool seen = false;
        std::uint32_t lastPicture = 0;
        std::uint32_t passCounter = 0;
        int position = 0;  // in the group of pictures, of the next frame
        FrameRing all;
        FrameRing keys;
    };
    struct LastKey {
        FrameCopy frame;
        bool present = false;
    };

    bool Encode(Channel& channel, const VideoFrame& picture, FrameHeader& header)
        REQUIRES(m_passLock);

    const CodecTable* m_codecs;
    PictureFn m_picture;
    std::array<Channel, kChannels> m_channels;
    platform::Mutex m_passLock;  // one grab pass at a time
    std::vector<std::uint8_t> m_encoded GUARDED_BY(m_passLock);
    platform::Mutex m_keyLock;
    std::array<LastKey, kChannels> m_lastKeys GUARDED_BY(m_keyLock);
    platform::PeriodicThread m_thread;
};

}  // namespace hostlink
