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
