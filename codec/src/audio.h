#pragma once
// The audio decoder and encoder of a codec slot.

#include <cstdint>

#include "hub/codec_table.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVAudioFifo;
struct SwrContext;

namespace vidforge {

// Room the caller gives DecodeAudioFrame.
constexpr int kAudioOutputBytes = kDecodedAudioBytes;

class AudioDecoder {
public:
    AudioDecoder() = default;
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // 0 opened; -1 no decoder; -2 it would not open.
    int Open(LibCodecId codec, int channels, int sampleRate, int bitRate);
    void Close();
    // Decodes one input block into interleaved samples (at most
    // kAudioOutputBytes). Result: bytes written, or the decoder's result when
    // that is 0 or negative.
    int Decode(const std::uint8_t* input, std::uint8_t* output, int inputSizeBytes);
    // Channels, sample rate and bits per sample of what Decode writes; bits is
    // left alone while the sample format is unknown.
    void WaveFormat(std::int32_t* channels, std::int32_t* sampleRate, std::int32_t* bits) const;

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_resampler = nullptr;
    int m_resamplerInput = -1;  // sample format the resampler was made for
    int m_resamplerOutput = -1;
    int m_resamplerChannels = 0;
    int m_resamplerRate = 0;
};

class AudioEncoder {
public:
    AudioEncoder() = default;
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // 0 opened; -1 no encoder; -2 it would not open (the encoder must take
    // interleaved signed 16-bit samples).
    int Open(LibCodecId codec, int sampleRate, int channels, int bitRate);
    void Close();
    // Encodes exactly sampleCount 16-bit values (interleaved over the
    // channels). A codec that codes fixed-size frames keeps the rest of a
    // block for the next call. Result: encoded bytes (0 when no whole frame
    // was complete yet), or -1.
    int Encode(const std::int16_t* samples, std::uint8_t* output, int sampleCount);

private:
    int EncodeFrame(AVFrame* frame, std::uint8_t* output, int written);

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    AVAudioFifo* m_fifo = nullptr;  // fixed-frame codecs only
    int m_channels = 1;
    bool m_anyFrameSize = false;  // one frame of any length per call
    bool m_setFrameSize = false;  // frames of any length, announced before each
};

}  // namespace vidforge
