/*
 * Encodes each channel's pictures on a timed thread and keeps the results for the viewers.
 * GrabPass asks for a channel's current picture, Encode turns a new one into a frame with its
 * group position, and the frame is copied into the channel's ring; a key frame also goes into a
 * second ring and a last-key store. GetFrame hands out copies from these without taking the lock
 * that a pass holds while encoding. Passes run one at a time because they share the encode buffer
 * and the channels' encoder state.
 */
#include "frame_source.h"

#include <algorithm>
#include <chrono>

#include "store/store_time.h"

namespace hostlink {
namespace {

constexpr int kQuality = 90;
constexpr int kGroupFrames = 10;
constexpr auto kPassPeriod = std::chrono::milliseconds(34);
constexpr std::size_t kMinEncodeBytes = 200000;

}  // namespace

// Copies the frame into a free slot and makes it the newest. A hold-off of 2 drops by one per
// commit: a slot written by the first commit is at 1 in the second, which skips it, and at 0 in
// the third, which may take it. This keeps the newest frame from being overwritten.
bool FrameRing::Commit(const FrameHeader& header, std::span<const std::uint8_t> data) {
    platform::MutexLock lock(m_lock);
    int chosen = -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[static_cast<std::size_t>(i)];
        if (slot.holdOff > 0) --slot.holdOff;
    }
    for (int i = 0; i < kSlots && chosen < 0; ++i) {
        const Slot& slot = m_slots[static_cast<std::size_t>(i)];
        if (slot.readers == 0 && slot.holdOff == 0) chosen = i;
    }
    // Without a slot past its hold-off, the oldest unread one that is not
    // the newest is taken rather than dropping the frame.
    for (int i = 0; i < kSlots && chosen < 0; ++i) {
        if (m_slots[static_cast<std::size_t>(i)].readers == 0 && i != m_newest) chosen = i;
    }
    // Every slot but the newest has a reader: the frame is dropped and the earlier newest one
    // stays available.
    if (chosen < 0) return false;
    Slot& slot = m_slots[static_cast<std::size_t>(chosen)];
    slot.header = header;
    slot.header.dataLength = static_cast<std::uint32_t>(data.size());
    slot.data.assign(data.begin(), data.end());
    slot.written = true;
    slot.holdOff = 2;
    m_newest = chosen;
    return true;
}

// The reader count taken here keeps Commit off the slot, so each index other than -1 needs one
// Release.
int FrameRing::AcquireNewest() {
    platform::MutexLock lock(m_lock);
    if (m_newest < 0) return -1;
    ++m_slots[static_cast<std::size_t>(m_newest)].readers;
    return m_newest;
}

void FrameRing::Release(int slot) {
    platform::MutexLock lock(m_lock);
    if (slot >= 0 && slot < kSlots && m_slots[static_cast<std::size_t>(slot)].readers > 0)
        --m_slots[static_cast<std::size_t>(slot)].readers;
}

bool FrameRing::CopyNewest(FrameCopy& out) {
    const int index = AcquireNewest();
    if (index < 0) return false;
    // A slot with readers is never written: its bytes are copied unlocked.
    [&]() NO_THREAD_SAFETY_ANALYSIS {
        const Slot& slot = m_slots[static_cast<std::size_t>(index)];
        out.header = slot.header;
        out.data.assign(slot.data.begin(), slot.data.end());
    }();
    // Comes after the copy, as Commit may overwrite the slot once its count is zero.
    Release(index);
    return true;
}

FrameSource::FrameSource(const CodecTable* codecs, std::array<std::int32_t, kChannels> codecSlots,
                         PictureFn picture)
    : m_codecs(codecs), m_picture(std::move(picture)) {
    for (int c = 0; c < kChannels; ++c) {
        Channel& channel = m_channels[static_cast<std::size_t>(c)];
        channel.slot = codecSlots[static_cast<std::size_t>(c)];
        // A negative slot means a channel without an encoder, for which Encode returns false. The
        // table's entries are tested one by one because each may be null.
        if (channel.slot >= 0 && m_codecs != nullptr) {
            if (m_codecs->SetQuality) m_codecs->SetQuality(channel.slot, kQuality);
            if (m_codecs->SetGOP) m_codecs->SetGOP(channel.slot, kGroupFrames);
            if (m_codecs->PixelFormat) m_codecs->PixelFormat(channel.slot, LibPixelFormat::Yuyv422);
        }
    }
}

FrameSource::~FrameSource() {
    // Must come before the encoders close, as a pass still running could use one.
    Stop();
    for (Channel& channel : m_channels)
        if (channel.open && m_codecs->CloseVideoEncode) m_codecs->CloseVideoEncode(channel.slot);
}

void FrameSource::Start() {
    if (!m_thread.Running()) m_thread.Start(kPassPeriod, [this] { GrabPass(); });
}

void FrameSource::Stop() {
    m_thread.Stop();
}

bool FrameSource::Encode(Channel& channel, const VideoFrame& picture, FrameHeader& header) {
    const int width = picture.header.width;
    const int height = picture.header.height;
    if (m_codecs == nullptr || channel.slot < 0 || width <= 0 || height <= 0 ||
        picture.data == nullptr || !m_codecs->OpenVideoEncode || !m_codecs->EncodeFrame)
        return false;
    // The encoder is opened for one picture size, so a change of size reopens it and starts a new
    // group. After a failed open, the next picture tries again.
    if (!channel.open || width != channel.width || height != channel.height) {
        if (channel.open && m_codecs->CloseVideoEncode) m_codecs->CloseVideoEncode(channel.slot);
        channel.open =
            m_codecs->OpenVideoEncode(channel.slot, LibCodecId::Mpeg4, width, height) > 0;
        channel.width = width;
        channel.height = height;
        channel.position = 0;
        if (!channel.open) return false;
    }
    // Room for a key frame of this picture size at high quality.
    const std::size_t need =
        std::max(kMinEncodeBytes, static_cast<std::size_t>(width) * height * 2 + 65536);
    // The buffer serves all channels and grows but does not shrink. 640 by 480 needs 614400 +
    // 65536 = 679936 bytes, while 176 by 144 comes to 116224 and gets the minimum of 200000.
    if (m_encoded.size() < need) m_encoded.resize(need);
    std::int32_t key = 0;
    const std::int32_t n = m_codecs->EncodeFrame(channel.slot, picture.data, m_encoded.data(),
                                                 static_cast<std::int32_t>(m_encoded.size()), &key);
    if (n <= 0) return false;
    // The position is counted here from the key flags the encoder reports.
    if (key != 0) channel.position = 0;
    header = FrameHeader{};
    header.keyFrame = key != 0 ? 1 : 0;
    header.dataLength = static_cast<std::uint32_t>(n);
    header.width = static_cast<std::uint16_t>(width);
    header.height = static_cast<std::uint16_t>(height);
    header.time = LocalTimeNow();
    header.codec = CODEC_MP4V_ES;
    // A key frame has position 0 and the frames after it 1, 2 and so on, the order
    // ClientSession::PassesGate expects; the cap keeps a long group within the byte.
    header.gopIndex = static_cast<std::uint8_t>(std::min(channel.position, 255));
    ++channel.position;
    return true;
}

void FrameSource::GrabPass() {
    platform::MutexLock pass(m_passLock);
    for (int c = 0; c < kChannels; ++c) {
        Channel& channel = m_channels[static_cast<std::size_t>(c)];
        const VideoFrame* picture = m_picture ? m_picture(c) : nullptr;
        FrameHeader header{};
        if (picture != nullptr &&
            (!channel.seen || picture->header.sequence != channel.lastPicture)) {
            // Marked before encoding, so a picture that fails to encode is not tried again on the
            // next pass.
            channel.seen = true;
            channel.lastPicture = picture->header.sequence;
            if (Encode(channel, *picture, header)) {
                // The counter moves on every pass, with or without a new picture, so frames made
                // at 5 and 7 carry those numbers and the sequence has gaps.
                header.sequence = channel.passCounter;
                const std::span<const std::uint8_t> data(m_encoded.data(), header.dataLength);
                channel.all.Commit(header, data);
                if (header.keyFrame != 0) {
                    channel.keys.Commit(header, data);
                    platform::MutexLock keys(m_keyLock);
                    LastKey& last = m_lastKeys[static_cast<std::size_t>(c)];
                    last.frame.header = header;
                    last.frame.data.assign(data.begin(), data.end());
                    last.present = true;
                }
            }
        }
        ++channel.passCounter;
    }
}

bool FrameSource::GetFrame(int channel, bool keyFramesOnly, bool fromKeyRing, FrameCopy& out) {
    if (channel < 0 || channel >= kChannels) return false;
    Channel& c = m_channels[static_cast<std::size_t>(channel)];
    // Takes precedence over fromKeyRing, and leaves out untouched while the channel has no key
    // frame yet.
    if (keyFramesOnly) {
        platform::MutexLock keys(m_keyLock);
        const LastKey& last = m_lastKeys[static_cast<std::size_t>(channel)];
        if (!last.present) return false;
        out = last.frame;
        return true;
    }
    return (fromKeyRing ? c.keys : c.all).CopyNewest(out);
}

}  // namespace hostlink
