/*
 * Turns coded video frames into YUY2 pictures through a table of codec functions, with one slot
 * per channel. Decode checks a frame, has Reopen set up the slot's decoder when codec or announced
 * size differs from what is open, and decodes into the slot's own buffer. A nonzero codec in a
 * slot marks an open decoder, and both Reopen and the destructor rely on it to decide what to
 * close.
 */
#include "decoder_bank.h"

namespace tether {
namespace {

constexpr std::size_t kBytesPerPixel = 2;  // YUY2

bool VideoCodec(std::int32_t codec) {
    return codec == CODEC_MPV || codec == CODEC_MP4V_ES || codec == CODEC_H264 ||
           codec == CODEC_JPEG;
}

}  // namespace

DecoderBank::DecoderBank(const CodecTable* codecs, const std::array<std::int32_t, kChannels>& slots)
    : m_codecs(codecs) {
    // Without these three functions every id becomes -1, so Decode turns each frame away before it
    // reaches the table. The pixel format and real size functions are optional and tested where
    // they are used.
    const bool usable = codecs != nullptr && codecs->OpenVideoDecode != nullptr &&
                        codecs->CloseVideoDecode != nullptr && codecs->DecodeFrame != nullptr;
    for (std::size_t c = 0; c < m_slots.size(); ++c) m_slots[c].id = usable ? slots[c] : -1;
}

DecoderBank::~DecoderBank() {
    for (Slot& slot : m_slots)
        if (slot.codec != 0) m_codecs->CloseVideoDecode(slot.id);
}

bool DecoderBank::Reopen(Slot& slot, std::int32_t codec, int width, int height) {
    if (slot.codec != 0) m_codecs->CloseVideoDecode(slot.id);
    // Marked closed before the new open, so that after a failure the destructor does not close the
    // decoder again and the next valid frame retries.
    slot.codec = 0;
    if (m_codecs->SetDePixelFormat) m_codecs->SetDePixelFormat(slot.id, LibPixelFormat::Yuyv422);
    if (m_codecs->OpenVideoDecode(slot.id, LibCodecFor(codec), width, height) != 1) return false;
    slot.codec = codec;
    slot.width = width;
    slot.height = height;
    slot.picture.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                        kBytesPerPixel);
    return true;
}

const VideoFrame* DecoderBank::Decode(int channel, const VideoFrame& frame) {
    if (channel < 0 || channel >= kChannels) return nullptr;
    Slot& slot = m_slots[static_cast<std::size_t>(channel)];
    const FrameHeader& h = frame.header;
    if (slot.id < 0 || frame.data == nullptr || h.dataLength == 0 ||
        h.dataLength > static_cast<std::uint32_t>(INT32_MAX) || !VideoCodec(h.codec) ||
        h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide)
        return nullptr;
    if ((h.codec != slot.codec || h.width != slot.width || h.height != slot.height) &&
        !Reopen(slot, h.codec, h.width, h.height))
        return nullptr;
    // A stream larger than its header says is refused by the decoder, which
    // never writes past the size it was opened for.
    if (m_codecs->DecodeFrame(slot.id, frame.data, slot.picture.data(),
                              static_cast<std::int32_t>(h.dataLength)) < 0)
        return nullptr;
    // The real size stays out of the slot, whose width and height must remain the announced ones:
    // they are compared with the next header, and a difference would reopen the decoder.
    std::int32_t width = slot.width, height = slot.height;
    if (m_codecs->GetRealSize) m_codecs->GetRealSize(slot.id, &width, &height);
    slot.frame.header = h;
    slot.frame.header.width = static_cast<std::uint16_t>(width);
    slot.frame.header.height = static_cast<std::uint16_t>(height);
    slot.frame.header.dataLength =
        static_cast<std::uint32_t>(static_cast<std::size_t>(width) * height * kBytesPerPixel);
    slot.frame.data = slot.picture.data();
    return &slot.frame;
}

}  // namespace tether
