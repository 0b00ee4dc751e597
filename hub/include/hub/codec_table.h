#pragma once
// The codec tables that the hub builds from the codec library (VidForge) and
// from the outside audio codec library (VoxPress), and the numbers that cross
// the codec library's boundary.
//
// The hub fills the tables by looking each function up by name; the modules
// receive a pointer to the table and call through it by position, so the order
// of the entries is part of the interface. An entry that could not be bound is
// null and must not be called. The tables never leave the process: every entry
// is pointer-sized.

#include <cstdint>

// The system's own codec numbers, as they appear in frame records and in the
// recording store.
enum MediaCodecId : std::int32_t {
    CODEC_MPV = 1,
    CODEC_MP4V_ES = 2,
    CODEC_H264 = 3,
    CODEC_JPEG = 4,
    CODEC_MJPEG_REC = 5,
    CODEC_MPA = 1001,
    CODEC_G726 = 1002,
    CODEC_PCMU = 1003,
    CODEC_PCMA = 1004,
    CODEC_MPEG4_GENERIC = 1005,
    CODEC_L16 = 1006,
    CODEC_BOARD_AUDIO = 1007,
};

// Codec numbers at the codec library's boundary. These are the library's own
// interface values; the library translates them to its media framework's
// codec names internally.
enum class LibCodecId : std::int32_t {
    None = 0,
    Mpeg1Video = 1,
    Mpeg2Video = 2,
    Mjpeg = 8,
    Mpeg4 = 13,
    H264 = 28,
    PcmMulaw = 0x10006,
    PcmAlaw = 0x10007,
    AdpcmG726 = 0x1100B,
    Mp2 = 0x15000,
};

// Pixel-format numbers at the codec library's boundary (the library's own
// interface values, translated internally like the codec numbers).
enum class LibPixelFormat : std::int32_t {
    Yuv420p = 0,
    Yuyv422 = 1,
    Rgb24 = 2,
    Bgr24 = 3,
    Yuv422p = 4,
    Yuv444p = 5,
    Yuv410p = 6,
    Yuv411p = 7,
    Yuvj420p = 12,
    Yuvj422p = 13,
    Yuvj444p = 14,
    Argb = 27,
    Rgba = 28,
    Abgr = 29,
    Bgra = 30,
    Yuv440p = 33,
    Yuvj440p = 34,
    Rgb565le = 44,
    Rgb555le = 46,
    Bgr565le = 48,
    Bgr555le = 50,
};

// Room every caller gives DecodeAudioFrame: the most sound one packet
// decodes to.
constexpr std::int32_t kDecodedAudioBytes = 192000;

// The library codec that carries a system codec: MPEG video as MPEG-2, both
// MJPEG kinds as MJPEG, G.711 as PCM mu-law/A-law. Codecs the library does not
// code (MPEG-4 audio, linear PCM, capture-board audio) map to None.
constexpr LibCodecId LibCodecFor(std::int32_t mediaCodec) {
    switch (mediaCodec) {
        case CODEC_MPV:
            return LibCodecId::Mpeg2Video;
        case CODEC_MP4V_ES:
            return LibCodecId::Mpeg4;
        case CODEC_H264:
            return LibCodecId::H264;
        case CODEC_JPEG:
        case CODEC_MJPEG_REC:
            return LibCodecId::Mjpeg;
        case CODEC_MPA:
            return LibCodecId::Mp2;
        case CODEC_G726:
            return LibCodecId::AdpcmG726;
        case CODEC_PCMU:
            return LibCodecId::PcmMulaw;
        case CODEC_PCMA:
            return LibCodecId::PcmAlaw;
        default:
            return LibCodecId::None;
    }
}

// The last picture a decoder made, in the decoder's own planes (read only).
// Valid until the slot decodes, opens or closes again. `format` is the
// planes' layout, or LibPixelFormat{-1} for a layout without a number here
// (deeper samples, for instance).
struct DecodedPicture {
    const std::uint8_t* planes[3];
    std::int32_t strides[3];  // bytes from row to row of each plane
    std::int32_t width;
    std::int32_t height;
    LibPixelFormat format;
};

// Entry types of the codec library. "slot" is a codec slot from CreateCodec.
// Buffers are the caller's. Results are described at each export.
namespace codec_fn {
using Init = void (*)();
using CreateCodec = std::int32_t (*)();
using OpenVideoEncode = std::int32_t (*)(std::int32_t slot, LibCodecId codec, std::int32_t width,
                                         std::int32_t height);
using CloseVideoEncode = void (*)(std::int32_t slot);
using EncodeFrame = std::int32_t (*)(std::int32_t slot, const std::uint8_t* picture,
                                     std::uint8_t* output, std::int32_t outputSizeBytes,
                                     std::int32_t* keyFlag);
using OpenVideoDecode = std::int32_t (*)(std::int32_t slot, LibCodecId codec, std::int32_t width,
                                         std::int32_t height);
using CloseVideoDecode = void (*)(std::int32_t slot);
using DecodeFrame = std::int32_t (*)(std::int32_t slot, const std::uint8_t* input,
                                     std::uint8_t* output, std::int32_t inputSizeBytes);
using ResetFrameType = void (*)(std::int32_t slot);
using SetGOP = void (*)(std::int32_t slot, std::int32_t frames);
using SetQuality = void (*)(std::int32_t slot, std::int32_t quality);
using GetFrameIndex = std::int32_t (*)(std::int32_t slot);
using GetRealSize = void (*)(std::int32_t slot, std::int32_t* width, std::int32_t* height);
using OpenAudioDecode = std::int32_t (*)(std::int32_t slot, LibCodecId codec, std::int32_t channels,
                                         std::int32_t sampleRate, std::int32_t bitRate);
using CloseAudioDecode = void (*)(std::int32_t slot);
using DecodeAudioFrame = std::int32_t (*)(std::int32_t slot, const std::uint8_t* input,
                                          std::uint8_t* output, std::int32_t inputSizeBytes);
using GetWaveFormat = void (*)(std::int32_t slot, std::int32_t* channels, std::int32_t* sampleRate,
                               std::int32_t* bits);
using PixelFormat = void (*)(std::int32_t slot, LibPixelFormat format);
using SetDePixelFormat = void (*)(std::int32_t slot, LibPixelFormat format);
using OpenAVI = std::int32_t (*)(const char* path);
using WriteAVIHeader = std::int32_t (*)();
using CloseAVI = void (*)();
using WriteVideoFrame = std::int32_t (*)(const std::uint8_t* data, std::int32_t sizeBytes,
                                         std::int32_t key);
using WriteAudioFrame = std::int32_t (*)(const std::uint8_t* data, std::int32_t sizeBytes);
using SetVideoInfo = std::int32_t (*)(std::int32_t width, std::int32_t height, LibCodecId codec,
                                      float framesPerSecond);
using SetAudioInfo = std::int32_t (*)(std::int32_t channels, std::int32_t sampleRate,
                                      std::int32_t unused, std::int32_t bitRate, LibCodecId codec);
using OpenAudioEncode = std::int32_t (*)(std::int32_t slot, LibCodecId codec,
                                         std::int32_t sampleRate, std::int32_t channels,
                                         std::int32_t bitRate);
using CloseAudioEncode = void (*)(std::int32_t slot);
using EncodeAudioFrame = std::int32_t (*)(std::int32_t slot, const std::int16_t* samples,
                                          std::uint8_t* output, std::int32_t sampleCount);
using OpenConverter = std::int32_t (*)(std::int32_t converter, LibPixelFormat source,
                                       LibPixelFormat destination, std::int32_t width,
                                       std::int32_t height);
using CloseConverter = void (*)(std::int32_t converter);
using Convert = std::int32_t (*)(std::int32_t converter, const std::uint8_t* source,
                                 std::uint8_t* destination, std::int32_t width,
                                 std::int32_t height);
// Decodes without converting: the picture stays in the slot for
// GetDecodedPicture and WriteDecodedPicture. 0 a picture was decoded; -1
// decoder error (MJPEG also when no picture came); -2 no picture yet; -4 no
// input.
using DecodeFrameKeep = std::int32_t (*)(std::int32_t slot, const std::uint8_t* input,
                                         std::int32_t inputSizeBytes);
// 0 and the slot's last picture; -1 when it has none.
using GetDecodedPicture = std::int32_t (*)(std::int32_t slot, DecodedPicture* picture);
// The slot's last picture in the decoder output format (SetDePixelFormat).
// 0 written; -1 no picture or no conversion; -3 no output buffer; -5 the
// buffer is smaller than the picture.
using WriteDecodedPicture = std::int32_t (*)(std::int32_t slot, std::uint8_t* output,
                                             std::int32_t outputSizeBytes);
}  // namespace codec_fn

// The codec library's functions in the order the modules index them.
struct CodecTable {
    void* module;  // the loaded library, for unloading
    codec_fn::Init Init;
    codec_fn::CreateCodec CreateCodec;
    codec_fn::OpenVideoEncode OpenVideoEncode;
    codec_fn::CloseVideoEncode CloseVideoEncode;
    codec_fn::EncodeFrame EncodeFrame;
    codec_fn::OpenVideoDecode OpenVideoDecode;
    codec_fn::CloseVideoDecode CloseVideoDecode;
    codec_fn::DecodeFrame DecodeFrame;
    codec_fn::ResetFrameType ResetFrameType;
    codec_fn::SetGOP SetGOP;
    codec_fn::SetQuality SetQuality;
    codec_fn::GetFrameIndex GetFrameIndex;
    codec_fn::GetRealSize GetRealSize;
    codec_fn::OpenAudioDecode OpenAudioDecode;
    codec_fn::CloseAudioDecode CloseAudioDecode;
    codec_fn::DecodeAudioFrame DecodeAudioFrame;
    codec_fn::GetWaveFormat GetWaveFormat;
    codec_fn::PixelFormat PixelFormat;
    codec_fn::SetDePixelFormat SetDePixelFormat;
    void* unused;  // always null
    codec_fn::OpenAVI OpenAVI;
    codec_fn::WriteAVIHeader WriteAVIHeader;
    codec_fn::CloseAVI CloseAVI;
    codec_fn::WriteVideoFrame WriteVideoFrame;
    codec_fn::WriteAudioFrame WriteAudioFrame;
    codec_fn::SetVideoInfo SetVideoInfo;
    codec_fn::SetAudioInfo SetAudioInfo;
    codec_fn::OpenAudioEncode OpenAudioEncode;
    codec_fn::CloseAudioEncode CloseAudioEncode;
    codec_fn::EncodeAudioFrame EncodeAudioFrame;
    codec_fn::OpenConverter OpenConverter;
    codec_fn::CloseConverter CloseConverter;
    codec_fn::Convert Convert;
    // Decoding in two steps, so that a picture is converted only for the
    // readers that want it in the output format.
    codec_fn::DecodeFrameKeep DecodeFrameKeep;
    codec_fn::GetDecodedPicture GetDecodedPicture;
    codec_fn::WriteDecodedPicture WriteDecodedPicture;
};
static_assert(sizeof(CodecTable) == 37 * sizeof(void*));

// The outside audio codec library. It codes 8 kHz 16-bit mono sound in blocks
// of 160 samples; the functions with the suffix 1 take a channel 0-3 first and
// keep one coder per channel.
namespace sound_fn {
using SetCodecInfo = std::int32_t (*)(std::int32_t mode, std::int32_t sampleRate);
using OpenEncode = std::int32_t (*)();
using CloseEncode = void (*)();
using Encode = std::int32_t (*)(const std::int16_t* samples, std::uint8_t* output,
                                std::int32_t sampleCount);
using OpenDecode = std::int32_t (*)();
using CloseDecode = void (*)();
using Decode = std::int32_t (*)(const std::uint8_t* input, std::int16_t* output,
                                std::int32_t inputSizeBytes);
using SetEncodeVolume = std::int32_t (*)(float volume);
using SetCodecInfo1 = std::int32_t (*)(std::int32_t channel, std::int32_t mode,
                                       std::int32_t sampleRate);
using OpenEncode1 = std::int32_t (*)(std::int32_t channel);
using CloseEncode1 = void (*)(std::int32_t channel);
using Encode1 = std::int32_t (*)(std::int32_t channel, const std::int16_t* samples,
                                 std::uint8_t* output, std::int32_t sampleCount);
using OpenDecode1 = std::int32_t (*)(std::int32_t channel);
using CloseDecode1 = void (*)(std::int32_t channel);
using Decode1 = std::int32_t (*)(std::int32_t channel, const std::uint8_t* input,
                                 std::int16_t* output, std::int32_t inputSizeBytes);
using SetEncodeVolume1 = std::int32_t (*)(std::int32_t channel, float volume);
}  // namespace sound_fn

struct SoundCodecTable {
    void* module;
    sound_fn::SetCodecInfo SetCodecInfo;
    sound_fn::OpenEncode OpenEncode;
    sound_fn::CloseEncode CloseEncode;
    sound_fn::Encode Encode;
    sound_fn::OpenDecode OpenDecode;
    sound_fn::CloseDecode CloseDecode;
    sound_fn::Decode Decode;
    sound_fn::SetEncodeVolume SetEncodeVolume;
    sound_fn::SetCodecInfo1 SetCodecInfo1;
    sound_fn::OpenEncode1 OpenEncode1;
    sound_fn::CloseEncode1 CloseEncode1;
    sound_fn::Encode1 Encode1;
    sound_fn::OpenDecode1 OpenDecode1;
    sound_fn::CloseDecode1 CloseDecode1;
    sound_fn::Decode1 Decode1;
    sound_fn::SetEncodeVolume1 SetEncodeVolume1;
};
static_assert(sizeof(SoundCodecTable) == 17 * sizeof(void*));
