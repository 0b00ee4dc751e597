// The codec library's exported functions. Each one works on the library's one
// process-wide object and lets no exception out.

#include <algorithm>
#include <type_traits>

#include "export_guard.h"
#include "foundation/export.h"
#include "hub/codec_table.h"
#include "library.h"
#include "platform/clock.h"

namespace {

using vidforge::CodecLibrary;
using vidforge::CodecSlot;
using vidforge::GuardedExport;

// Created when the library is loaded; binds x264 from the system library
// folders when it is installed.
CodecLibrary g_library(vidforge::X264Binding::Load(vidforge::X264Binding::SystemFolders()),
                       [] { return platform::SystemClock().SteadyMs(); });

// Passed to the guard by each guarded export as the library's name in its error line.
constexpr const char* kLibrary = "VidForge";

}  // namespace

// The media framework registers its codecs and formats itself; nothing is left
// to set up.
MOVARA_EXPORT void Init() {}

// The -1 here is the guard's answer to an exception; otherwise the library object's own result is
// passed through.
MOVARA_EXPORT std::int32_t CreateCodec() {
    return GuardedExport(kLibrary, "CreateCodec", -1, [] { return g_library.CreateCodec(); });
}

// Answers -2 both when there is no such slot and when an exception is caught. The encoder is
// opened with the slot's settings as they stand now, so SetGOP, SetQuality and PixelFormat belong
// before this call.
MOVARA_EXPORT std::int32_t OpenVideoEncode(std::int32_t slot, LibCodecId codec, std::int32_t width,
                                           std::int32_t height) {
    return GuardedExport(kLibrary, "OpenVideoEncode", -2, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->videoEncoder.Open(codec, width, height, s->settings) : -2;
    });
}

// Like the other exports without a result, it does nothing when the slot lookup gives null, and
// the caller is not told.
MOVARA_EXPORT void CloseVideoEncode(std::int32_t slot) {
    GuardedExport(kLibrary, "CloseVideoEncode", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->videoEncoder.Close();
    });
}

// The quality is read from the slot for each frame, so a SetQuality between two calls reaches the
// next Encode. The other settings are not passed again here.
MOVARA_EXPORT std::int32_t EncodeFrame(std::int32_t slot, const std::uint8_t* picture,
                                       std::uint8_t* output, std::int32_t outputSizeBytes,
                                       std::int32_t* keyFlag) {
    return GuardedExport(kLibrary, "EncodeFrame", -1, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->videoEncoder.Encode(picture, output, outputSizeBytes, keyFlag,
                                          s->settings.quality)
                 : -1;
    });
}

// Hands the decoder the slot's output format, which the decode exports do not pass, so
// SetDePixelFormat belongs before this call. A missing slot and an exception both answer -2.
MOVARA_EXPORT std::int32_t OpenVideoDecode(std::int32_t slot, LibCodecId codec, std::int32_t width,
                                           std::int32_t height) {
    return GuardedExport(kLibrary, "OpenVideoDecode", -2, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->videoDecoder.Open(codec, width, height, s->decoderOutput) : -2;
    });
}

MOVARA_EXPORT void CloseVideoDecode(std::int32_t slot) {
    GuardedExport(kLibrary, "CloseVideoDecode", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->videoDecoder.Close();
    });
}

// There is no parameter for the output size: the caller must provide room for a whole picture in
// the slot's output format. WriteDecodedPicture is the variant that takes a size.
MOVARA_EXPORT std::int32_t DecodeFrame(std::int32_t slot, const std::uint8_t* input,
                                       std::uint8_t* output, std::int32_t inputSizeBytes) {
    return GuardedExport(kLibrary, "DecodeFrame", -1, [&] {
        // Tested before the slot, so a null output answers -3 even when the slot does not exist
        // either; -1 covers a missing slot and an exception.
        if (!output) return -3;
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->videoDecoder.Decode(input, output, inputSizeBytes) : -1;
    });
}

// Acts on the slot's video encoder only; the stored settings stay as they are.
MOVARA_EXPORT void ResetFrameType(std::int32_t slot) {
    GuardedExport(kLibrary, "ResetFrameType", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->videoEncoder.ResetFrameType();
    });
}

// Stores the number without checking its range or touching the encoder. It is read when the
// encoder is opened and again by each GetFrameIndex.
MOVARA_EXPORT void SetGOP(std::int32_t slot, std::int32_t frames) {
    GuardedExport(kLibrary, "SetGOP", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->settings.gopFrames = frames;
    });
}

// Stored unchecked, like the GOP length, and read by OpenVideoEncode and each EncodeFrame.
MOVARA_EXPORT void SetQuality(std::int32_t slot, std::int32_t quality) {
    GuardedExport(kLibrary, "SetQuality", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->settings.quality = quality;
    });
}

// The encoder works out the index with the slot's current GOP length, so a SetGOP made after
// opening already influences the answer. A missing slot and an exception both give 0, so 0 does
// not prove that the slot exists.
MOVARA_EXPORT std::int32_t GetFrameIndex(std::int32_t slot) {
    return GuardedExport(kLibrary, "GetFrameIndex", 0, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->videoEncoder.FrameIndex(s->settings.gopFrames) : 0;
    });
}

// With no such slot neither number is written, so the caller should set both to a known value
// beforehand.
MOVARA_EXPORT void GetRealSize(std::int32_t slot, std::int32_t* width, std::int32_t* height) {
    GuardedExport(kLibrary, "GetRealSize", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->videoDecoder.RealSize(width, height);
    });
}

// Channels come before the sample rate here, while OpenAudioEncode takes them the other way round.
// Both are plain integers, so the compiler does not notice a swap.
MOVARA_EXPORT std::int32_t OpenAudioDecode(std::int32_t slot, LibCodecId codec,
                                           std::int32_t channels, std::int32_t sampleRate,
                                           std::int32_t bitRate) {
    return GuardedExport(kLibrary, "OpenAudioDecode", -2, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->audioDecoder.Open(codec, channels, sampleRate, bitRate) : -2;
    });
}

MOVARA_EXPORT void CloseAudioDecode(std::int32_t slot) {
    GuardedExport(kLibrary, "CloseAudioDecode", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->audioDecoder.Close();
    });
}

// Only the input has a size; the room behind output is the caller's responsibility. A missing slot
// answers -1, as an exception does.
MOVARA_EXPORT std::int32_t DecodeAudioFrame(std::int32_t slot, const std::uint8_t* input,
                                            std::uint8_t* output, std::int32_t inputSizeBytes) {
    return GuardedExport(kLibrary, "DecodeAudioFrame", -1, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->audioDecoder.Decode(input, output, inputSizeBytes) : -1;
    });
}

// As in GetRealSize, a missing slot leaves all three outputs unwritten.
MOVARA_EXPORT void GetWaveFormat(std::int32_t slot, std::int32_t* channels,
                                 std::int32_t* sampleRate, std::int32_t* bits) {
    GuardedExport(kLibrary, "GetWaveFormat", [&] {
        if (CodecSlot* s = g_library.Slot(slot))
            s->audioDecoder.WaveFormat(channels, sampleRate, bits);
    });
}

// Sets the format of the pictures given to the encoder. It is only stored here and travels with
// the settings in OpenVideoEncode; EncodeFrame does not pass it.
MOVARA_EXPORT void PixelFormat(std::int32_t slot, LibPixelFormat format) {
    GuardedExport(kLibrary, "PixelFormat", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->settings.inputFormat = format;
    });
}

// The counterpart for decoding: stored beside the settings rather than in them, and handed over by
// OpenVideoDecode.
MOVARA_EXPORT void SetDePixelFormat(std::int32_t slot, LibPixelFormat format) {
    GuardedExport(kLibrary, "SetDePixelFormat", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->decoderOutput = format;
    });
}

// The clip exports take no slot because the process has a single writer, so opening a second clip
// closes the first. Only the path is passed on, so its extension selects the container, which need
// not be AVI. The expected order is OpenAVI, SetVideoInfo and SetAudioInfo, WriteAVIHeader, the
// frames, CloseAVI.
MOVARA_EXPORT std::int32_t OpenAVI(const char* path) {
    return GuardedExport(kLibrary, "OpenAVI", 0,
                         [&] { return g_library.Writer().Open(path) ? 1 : 0; });
}

// A 1 can also mean that the header waits for the first MPEG-4 key frame; if writing it fails
// then, WriteVideoFrame reports it with -1.
MOVARA_EXPORT std::int32_t WriteAVIHeader() {
    return GuardedExport(kLibrary, "WriteAVIHeader", 0,
                         [] { return g_library.Writer().WriteHeader() ? 1 : 0; });
}

// Needed to complete the clip: this is where the trailer is written and the file closed. Without
// an open clip it changes nothing in a file.
MOVARA_EXPORT void CloseAVI() {
    GuardedExport(kLibrary, "CloseAVI", [] { g_library.Writer().Close(); });
}

// Any non-zero key marks a key frame. The answer is the running count of video packets, so the
// first successful frame gives 1 and the second 2; -1 means that the frame was not written.
MOVARA_EXPORT std::int32_t WriteVideoFrame(const std::uint8_t* data, std::int32_t sizeBytes,
                                           std::int32_t key) {
    return GuardedExport(kLibrary, "WriteVideoFrame", -1, [&] {
        return g_library.Writer().WriteVideoFrame(data, sizeBytes, key != 0);
    });
}

// Answers 1 or 0 rather than a count, and gives 0 for as long as the header is unwritten.
MOVARA_EXPORT std::int32_t WriteAudioFrame(const std::uint8_t* data, std::int32_t sizeBytes) {
    return GuardedExport(kLibrary, "WriteAudioFrame", 0, [&] {
        return g_library.Writer().WriteAudioFrame(data, sizeBytes) ? 1 : 0;
    });
}

// Must come between OpenAVI and WriteAVIHeader; a second video stream for the same clip answers 0.
MOVARA_EXPORT std::int32_t SetVideoInfo(std::int32_t width, std::int32_t height, LibCodecId codec,
                                        float framesPerSecond) {
    return GuardedExport(kLibrary, "SetVideoInfo", 0, [&] {
        return g_library.Writer().SetVideoInfo(width, height, codec, framesPerSecond) ? 1 : 0;
    });
}

// The third argument is ignored but keeps its place in the exported signature. The writer uses
// bitRate only for G.726 and sets its own rate for the other codecs.
MOVARA_EXPORT std::int32_t SetAudioInfo(std::int32_t channels, std::int32_t sampleRate,
                                        std::int32_t /*unused*/, std::int32_t bitRate,
                                        LibCodecId codec) {
    return GuardedExport(kLibrary, "SetAudioInfo", 0, [&] {
        return g_library.Writer().SetAudioInfo(channels, sampleRate, bitRate, codec) ? 1 : 0;
    });
}

// The sample rate precedes the channels here, unlike in OpenAudioDecode and SetAudioInfo.
MOVARA_EXPORT std::int32_t OpenAudioEncode(std::int32_t slot, LibCodecId codec,
                                           std::int32_t sampleRate, std::int32_t channels,
                                           std::int32_t bitRate) {
    return GuardedExport(kLibrary, "OpenAudioEncode", -2, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->audioEncoder.Open(codec, sampleRate, channels, bitRate) : -2;
    });
}

MOVARA_EXPORT void CloseAudioEncode(std::int32_t slot) {
    GuardedExport(kLibrary, "CloseAudioEncode", [&] {
        if (CodecSlot* s = g_library.Slot(slot)) s->audioEncoder.Close();
    });
}

// The input length is a count of 16-bit samples, not bytes, and output has no size parameter, so
// the caller must supply enough room for the encoded data.
MOVARA_EXPORT std::int32_t EncodeAudioFrame(std::int32_t slot, const std::int16_t* samples,
                                            std::uint8_t* output, std::int32_t sampleCount) {
    return GuardedExport(kLibrary, "EncodeAudioFrame", -1, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->audioEncoder.Encode(samples, output, sampleCount) : -1;
    });
}

// Converters are looked up by a number of their own through ConverterAt, not by codec slot.
// Failure is 0 here, where the coder open calls use -2.
MOVARA_EXPORT std::int32_t OpenConverter(std::int32_t converter, LibPixelFormat source,
                                         LibPixelFormat destination, std::int32_t width,
                                         std::int32_t height) {
    return GuardedExport(kLibrary, "OpenConverter", 0, [&] {
        vidforge::Converter* c = g_library.ConverterAt(converter);
        return c ? c->Open(source, destination, width, height) : 0;
    });
}

MOVARA_EXPORT void CloseConverter(std::int32_t converter) {
    GuardedExport(kLibrary, "CloseConverter", [&] {
        if (vidforge::Converter* c = g_library.ConverterAt(converter)) c->Close();
    });
}

// The picture size is given again with each call and passed to the converter. Neither buffer has a
// size parameter, so both must fit that width and height in their formats.
MOVARA_EXPORT std::int32_t Convert(std::int32_t converter, const std::uint8_t* source,
                                   std::uint8_t* destination, std::int32_t width,
                                   std::int32_t height) {
    return GuardedExport(kLibrary, "Convert", -1, [&] {
        vidforge::Converter* c = g_library.ConverterAt(converter);
        return c ? c->Convert(source, destination, width, height) : -1;
    });
}

// Takes input but no output buffer; GetDecodedPicture and WriteDecodedPicture then ask the same
// slot's decoder for the picture.
MOVARA_EXPORT std::int32_t DecodeFrameKeep(std::int32_t slot, const std::uint8_t* input,
                                           std::int32_t inputSizeBytes) {
    return GuardedExport(kLibrary, "DecodeFrameKeep", -1, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->videoDecoder.DecodeKeep(input, inputSizeBytes) : -1;
    });
}

MOVARA_EXPORT std::int32_t GetDecodedPicture(std::int32_t slot, DecodedPicture* picture) {
    return GuardedExport(kLibrary, "GetDecodedPicture", -1, [&] {
        CodecSlot* s = g_library.Slot(slot);
        return s ? s->videoDecoder.Picture(picture) : -1;
    });
}

// Answers -3 for a null output before the slot is looked up, as DecodeFrame does, and -1 for a
// missing slot or an exception.
MOVARA_EXPORT std::int32_t WriteDecodedPicture(std::int32_t slot, std::uint8_t* output,
                                               std::int32_t outputSizeBytes) {
    return GuardedExport(kLibrary, "WriteDecodedPicture", -1, [&] {
        if (!output) return -3;
        CodecSlot* s = g_library.Slot(slot);
        // Negative sizes become 0 before the cast. Without the clamp, -1 would turn into the
        // largest std::size_t and look like unlimited room.
        const auto room = static_cast<std::size_t>(std::max(outputSizeBytes, 0));
        return s ? s->videoDecoder.Write(output, room) : -1;
    });
}

// The export types must stay those of the table the hub fills.
static_assert(std::is_same_v<decltype(&Init), codec_fn::Init>);
// is_same compares the return type and each parameter in order, so a changed signature stops the
// build here instead of being called through a mismatched pointer type.
static_assert(std::is_same_v<decltype(&CreateCodec), codec_fn::CreateCodec>);
static_assert(std::is_same_v<decltype(&OpenVideoEncode), codec_fn::OpenVideoEncode>);
static_assert(std::is_same_v<decltype(&CloseVideoEncode), codec_fn::CloseVideoEncode>);
static_assert(std::is_same_v<decltype(&EncodeFrame), codec_fn::EncodeFrame>);
static_assert(std::is_same_v<decltype(&OpenVideoDecode), codec_fn::OpenVideoDecode>);
static_assert(std::is_same_v<decltype(&CloseVideoDecode), codec_fn::CloseVideoDecode>);
static_assert(std::is_same_v<decltype(&DecodeFrame), codec_fn::DecodeFrame>);
static_assert(std::is_same_v<decltype(&ResetFrameType), codec_fn::ResetFrameType>);
static_assert(std::is_same_v<decltype(&SetGOP), codec_fn::SetGOP>);
static_assert(std::is_same_v<decltype(&SetQuality), codec_fn::SetQuality>);
static_assert(std::is_same_v<decltype(&GetFrameIndex), codec_fn::GetFrameIndex>);
static_assert(std::is_same_v<decltype(&GetRealSize), codec_fn::GetRealSize>);
static_assert(std::is_same_v<decltype(&OpenAudioDecode), codec_fn::OpenAudioDecode>);
static_assert(std::is_same_v<decltype(&CloseAudioDecode), codec_fn::CloseAudioDecode>);
static_assert(std::is_same_v<decltype(&DecodeAudioFrame), codec_fn::DecodeAudioFrame>);
static_assert(std::is_same_v<decltype(&GetWaveFormat), codec_fn::GetWaveFormat>);
static_assert(std::is_same_v<decltype(&PixelFormat), codec_fn::PixelFormat>);
static_assert(std::is_same_v<decltype(&SetDePixelFormat), codec_fn::SetDePixelFormat>);
static_assert(std::is_same_v<decltype(&OpenAVI), codec_fn::OpenAVI>);
static_assert(std::is_same_v<decltype(&WriteAVIHeader), codec_fn::WriteAVIHeader>);
static_assert(std::is_same_v<decltype(&CloseAVI), codec_fn::CloseAVI>);
static_assert(std::is_same_v<decltype(&WriteVideoFrame), codec_fn::WriteVideoFrame>);
static_assert(std::is_same_v<decltype(&WriteAudioFrame), codec_fn::WriteAudioFrame>);
static_assert(std::is_same_v<decltype(&SetVideoInfo), codec_fn::SetVideoInfo>);
static_assert(std::is_same_v<decltype(&SetAudioInfo), codec_fn::SetAudioInfo>);
// Types alone are compared: swapping two std::int32_t parameters, such as sampleRate and channels,
// would still pass.
static_assert(std::is_same_v<decltype(&OpenAudioEncode), codec_fn::OpenAudioEncode>);
static_assert(std::is_same_v<decltype(&CloseAudioEncode), codec_fn::CloseAudioEncode>);
static_assert(std::is_same_v<decltype(&EncodeAudioFrame), codec_fn::EncodeAudioFrame>);
static_assert(std::is_same_v<decltype(&OpenConverter), codec_fn::OpenConverter>);
static_assert(std::is_same_v<decltype(&CloseConverter), codec_fn::CloseConverter>);
static_assert(std::is_same_v<decltype(&Convert), codec_fn::Convert>);
static_assert(std::is_same_v<decltype(&DecodeFrameKeep), codec_fn::DecodeFrameKeep>);
static_assert(std::is_same_v<decltype(&GetDecodedPicture), codec_fn::GetDecodedPicture>);
// An export added later needs its own line here, since one that is not listed is not compared.
static_assert(std::is_same_v<decltype(&WriteDecodedPicture), codec_fn::WriteDecodedPicture>);
