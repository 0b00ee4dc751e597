#pragma once
// The video encoder and decoder of a codec slot.

#include <cstdint>

#include "codec/scaler.h"
#include "hub/codec_table.h"
#include "x264_encoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vidforge {

// The slot settings an encoder is opened with.
struct EncoderSettings {
    int bitRate = 512000;
    int gopFrames = 10;
    int quality = 80;
    LibPixelFormat inputFormat = LibPixelFormat::Yuyv422;
};

// Quantiser limits derived from the quality (0-100).
constexpr int MaxQuantiser(int quality) {
    return 21 - (quality / 10) * 2;
}
// Picture quality of an MJPEG frame, in the framework's lambda units.
constexpr int MjpegPictureQuality(int quality) {
    return 600 - (quality / 10) * 50;
}

class VideoEncoder {
public:
    VideoEncoder(const X264Binding* x264, ClockMsFn clock);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // 1 opened; -1 no encoder for the codec; -2 it would not open.
    int Open(LibCodecId codec, int width, int height, const EncoderSettings& settings);
    void Close();
    // Encodes one picture laid out in the settings' input format at the
    // opened size. Result: encoded bytes, or -1.
    int Encode(const std::uint8_t* picture, std::uint8_t* output, int outputSizeBytes,
               std::int32_t* keyFlag, int quality);
    void ResetFrameType();
    // Frame counter - 1, or the GOP length when the counter is 0.
    int FrameIndex(int gopFrames) const;
    bool IsOpen() const { return m_open; }
    LibCodecId Codec() const { return m_codec; }
    const H264Encoder& H264() const { return m_h264; }
    const AVCodecContext* Context() const { return m_context; }

private:
    bool FillPicture(const std::uint8_t* picture);
    int EncodeWithFramework(std::uint8_t* output, int outputSizeBytes, std::int32_t* keyFlag);
    void AdvanceCounter();

    H264Encoder m_h264;
    LibCodecId m_codec = LibCodecId::None;
    bool m_open = false;
    int m_width = 0;
    int m_height = 0;
    int m_gopFrames = 10;
    LibPixelFormat m_inputFormat = LibPixelFormat::Yuyv422;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_picture = nullptr;  // in the coder's own format
    AVPacket* m_packet = nullptr;
    Scaler m_scaler;
    int m_frameCounter = 0;
    bool m_forceKey = false;
    std::int64_t m_nextPts = 0;
};

// Result of DecodeFrame and WriteDecodedPicture when the picture is larger
// than the output: nothing is written; GetRealSize gives the picture's size.
constexpr int kDecodePictureTooLarge = -5;

// Decodes into a kept picture, the decoder's own frame, which is converted to
// the output format only on request.
//
// The kept picture is the newest whole picture the decoder gave. A decode
// that gives no picture (-2) or fails (-1) does not drop it: the frame is only
// ever replaced by a whole new picture, never freed or half filled in between.
// Opening and closing drop it. Calls on one decoder come from one thread.
class VideoDecoder {
public:
    VideoDecoder() = default;
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // 1 opened; -1 no decoder for the codec; -2 it would not open.
    int Open(LibCodecId codec, int width, int height, LibPixelFormat outputFormat);
    void Close();
    // DecodeKeep, then Write into an output with the room of the opened size.
    // 0 picture written; -1 decoder error (MJPEG: also no picture); -2 no
    // picture yet; -3 no output; -4 no input; kDecodePictureTooLarge.
    int Decode(const std::uint8_t* input, std::uint8_t* output, int inputSizeBytes);
    // 0 a picture was decoded and kept; -1 decoder error (MJPEG: also no
    // picture); -2 no picture yet; -4 no input.
    int DecodeKeep(const std::uint8_t* input, int inputSizeBytes);
    // 0 and the kept picture's planes; -1 when there is none (the record is
    // then cleared) or no record.
    int Picture(DecodedPicture* picture) const;
    // The kept picture in the output format the decoder was opened with.
    // 0 written; -1 no picture or no conversion; -3 no output;
    // kDecodePictureTooLarge when outputSizeBytes is smaller than the picture.
    int Write(std::uint8_t* output, std::size_t outputSizeBytes);
    // The decoder's current picture size (0 x 0 when closed).
    void RealSize(std::int32_t* width, std::int32_t* height) const;
    bool IsOpen() const { return m_context != nullptr; }

private:
    bool HasPicture() const;

    LibCodecId m_codec = LibCodecId::None;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;  // the kept picture; holds no buffer when there is none
    AVPacket* m_packet = nullptr;
    LibPixelFormat m_outputFormat = LibPixelFormat::Yuyv422;
    std::size_t m_capacityBytes = 0;
    Scaler m_scaler;
};

}  // namespace vidforge
