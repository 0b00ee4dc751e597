#pragma once
// The client's decoders: one codec slot per channel, made by the codec
// agent. A slot is opened on a channel's first frame and opened again when
// the frames change size or codec. Every picture is YUY2 in a buffer sized
// from the frame, and its header says the size the stream really has.
#include <array>
#include <cstdint>
#include <vector>

#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "remote_client.h"

namespace tether {

class DecoderBank {
public:
    // The largest width and height a frame may announce.
    static constexpr int kMaxSide = 4096;

    // `slots` below 0 are channels without a decoder.
    DecoderBank(const CodecTable* codecs, const std::array<std::int32_t, kChannels>& slots);
    ~DecoderBank();  // closes the open decoders
    DecoderBank(const DecoderBank&) = delete;
    DecoderBank& operator=(const DecoderBank&) = delete;

    // The picture of a received frame (its header with the picture's size
    // and length), lent until the channel's next call; null when the frame
    // cannot be decoded or gave no picture.
    const VideoFrame* Decode(int channel, const VideoFrame& frame);

private:
    struct Slot {
        std::int32_t id = -1;
        std::int32_t codec = 0;  // the system codec it is open for, 0 closed
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> picture;
        VideoFrame frame{};
    };

    bool Reopen(Slot& slot, std::int32_t codec, int width, int height);

    const CodecTable* m_codecs;
    std::array<Slot, kChannels> m_slots;
};

}  // namespace tether
