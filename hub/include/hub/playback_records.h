#pragma once
// Records the playback module hands to the audio module, and the run states
// it answers OBJ_MSG_GET_RUN_STATE with.

#include <cstdint>

// p1 of OBJ_MSG_PLAY_PCM: decoded or raw sound to play (lent for the call).
struct PcmPlayRecord {
    const std::uint8_t* data;
    std::int32_t lengthBytes;
    std::int32_t rateWord;  // the recorded block's rate word, or the decoder's bits per sample
};

// The playback engine's run state (OBJ_MSG_GET_RUN_STATE).
enum PlaybackRunState : std::int32_t {
    PLAY_STATE_STOPPED = 1,
    PLAY_STATE_PAUSED = 2,
    PLAY_STATE_PLAYING = 3,
};

// p2 of OBJ_MSG_SEEK: how the panes land on the position.
enum PlaybackSeekKind : std::int32_t {
    SEEK_EXACT = 0,      // the picture recorded at the position on every channel
    SEEK_KEY_FRAME = 1,  // the key frame at or before it only (a drag of the slider)
};
