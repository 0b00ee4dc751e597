#pragma once
// AVI clips: one video stream, either raw 24-bit pictures compressed here
// with the MPEG-4 v2 ("MP42") encoder or frames that arrive already
// compressed, and optionally one audio stream (PCM or MPEG audio).
//
// Order of use: Open, the streams, frames, Close. The file is started with
// the first frame, so every stream is created before the first frame; a
// stream asked for later is refused.

#include <cstdint>
#include <memory>
#include <string>

#include "codec/container.h"
#include "codec/scaler.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace output {

class AviWriter {
public:
    AviWriter();
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    bool Open(const std::string& path);
    // Writes what the encoder still holds, the index and the trailer.
    void Close();

    // Raw pictures: compressed with "MP42", a key frame every 10 frames, at
    // the encoder's best quality.
    bool CreateVideoStream(int width, int height, float framesPerSecond);
    // Ready-compressed frames of a `MediaCodecId`: "DIVX" (MPEG-4), "H264",
    // "MJPG" (Motion JPEG); any other codec is written with codec tag 0.
    bool CreateCompressedStream(int width, int height, float framesPerSecond, std::int32_t codec);
    // `codec` 0 for PCM of 8, 16, 24 or 32 bits, `CODEC_MPA` for MPEG audio;
    // any other codec is taken as PCM.
    bool CreateAudioStream(int channels, int sampleRate, int bitsPerSample, std::int32_t codec);

    // A top-down blue-green-red picture of the raw stream's size.
    bool WriteBgrFrame(const std::uint8_t* bgr, int width, int height, int strideBytes);
    bool WriteCompressedFrame(const std::uint8_t* data, int sizeBytes, bool key);
    // One chunk of audio; it is placed by the samples it holds.
    bool WriteAudio(const std::uint8_t* data, int sizeBytes);

    bool IsOpen() const { return m_open; }

private:
    bool StartFile();
    bool Drain();
    void FreeEncoder();

    vidforge::ContainerWriter m_container;
    vidforge::Scaler m_scaler;
    AVCodecContext* m_encoder = nullptr;
    AVFrame* m_picture = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_open = false;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    std::int64_t m_frames = 0;  // raw pictures given to the encoder
};

}  // namespace output
