#pragma once
#include <cstdint>

// A sound format for the audio module: the first two words are the hub's own
// (block size and count), the module reads the rest.
struct AudioFormatRecord {
    std::int32_t blockBytes;
    std::int32_t blockCount;
    std::int32_t channels;
    std::int32_t sampleRate;
    std::int32_t bitsPerSample;
};
static_assert(sizeof(AudioFormatRecord) == 20);

// Block or chunk size and count of the audio module's capture blocks or
// playback ring.
struct AudioBufferSpec {
    std::int32_t bytes;
    std::int32_t count;
};
static_assert(sizeof(AudioBufferSpec) == 8);

// One block of captured sound, lent for the call: the receiver copies what it
// keeps before it returns.
struct AudioCapturedBlock {
    const std::uint8_t* data;
    std::int32_t bytes;
};

// Receives each captured block when the capture was started with one.
using AudioCaptureCallback = std::int32_t (*)(const AudioCapturedBlock* block);

// PCM sound for the audio agent to play (p1 of the play-PCM message).
struct PcmBlockRecord {
    const std::uint8_t* data;
    std::int32_t length;         // bytes
    std::int32_t bitsPerSample;  // 8 or 16
};
