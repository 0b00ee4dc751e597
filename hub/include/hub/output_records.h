#pragma once
// Request records of the output-file module (XO_): pictures for JPEG files
// and AVI clips. They never leave the process, so pointer fields are
// pointer-sized; nothing may depend on their size.

#include <cstdint>

// A picture: YUY2 (Y0 U Y1 V for each pair of pixels, rows top-down) for a
// frame to write or to save as JPEG, 24-bit blue-green-red rows of
// width x 3 bytes for a pane of the composer.
struct Yuy2FrameRecord {
    const std::uint8_t* pixels;
    std::int32_t width;
    std::int32_t height;
};

// A video stream of raw frames, compressed by the module.
struct VideoStreamRequest {
    std::int32_t width;
    std::int32_t height;
    float framesPerSecond;
};

// A video stream of frames that arrive already compressed; `codec` is a
// `MediaCodecId` (2 DivX, 3 H.264, 4 Motion JPEG).
struct CompressedStreamRequest {
    std::int32_t width;
    std::int32_t height;
    float framesPerSecond;
    std::int32_t codec;
};

// One ready-compressed frame.
struct CompressedFrameRecord {
    std::int32_t sizeBytes;
    std::int32_t keyFrame;  // non-zero for a key frame
    const std::uint8_t* data;
};

// An audio stream: `codec` 0 for PCM, `CODEC_MPA` (1001) for MPEG audio.
struct AudioStreamRequest {
    std::int32_t channels;
    std::int32_t sampleRate;
    std::int32_t bitsPerSample;
    std::int32_t bufferSizeBytes;
    std::int32_t codec;
};
