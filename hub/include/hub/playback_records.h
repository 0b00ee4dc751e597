#pragma once
// Records the playback module hands to the audio module.

#include <cstdint>

// p1 of OBJ_MSG_PLAY_PCM: decoded or raw sound to play (lent for the call).
struct PcmPlayRecord {
    const std::uint8_t* data;
    std::int32_t lengthBytes;
    std::int32_t rateWord;  // the recorded block's rate word, or the decoder's bits per sample
};
