// The audio codec library of capture-board and live sound: 8 kHz 16-bit mono
// sound coded in blocks of 160 samples (20 ms) as G.726 at 16 kbit/s, so a
// block becomes 40 bytes and 40 bytes decode back to 320 bytes of samples.
// One coder pair serves the functions without a suffix; the functions with the
// suffix 1 keep one coder pair per channel 0-3.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio.h"
#include "export_guard.h"
#include "foundation/export.h"
#include "hub/codec_table.h"

namespace {

// Puts a G.726 encoder and decoder behind a lock in each Coder and exports them as plain
// functions, either on g_main or on the entry of g_channels that the channel number selects. A
// caller opens a direction before using it. Samples are scaled by the volume and then coded; coded
// bytes are decoded into an inner buffer and copied out only as far as the caller's room goes.
// Opening and setting report 1 or 0, while Encode and Decode report a byte count or -1.
constexpr int kSampleRate = 8000;
constexpr int kBitRate = 16000;
// Also the length of the scaling buffer in Coder::Encode, so a larger count must be refused before
// the samples are copied.
constexpr int kBlockSamples = 160;
// 2 bits a sample: 40 bytes a block.
constexpr int kBlockBytes = kBlockSamples * kBitRate / kSampleRate / 8;
constexpr int kChannels = 4;

// One sound path with its own settings and coding state. The single lock covers both directions,
// so an encode and a decode on the same coder wait for each other, while different coders run side
// by side.
class Coder {
public:
    // A refused rate leaves the stored mode as it was. The encoder and decoder are not touched, so
    // the call may come before or after they are opened.
    std::int32_t SetInfo(std::int32_t mode, std::int32_t sampleRate) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (sampleRate != kSampleRate) return 0;
        m_mode = mode;  // the caller's coding mode; this coder has one coding
        return 1;
    }

    // A refused volume keeps the previous one. A value above 16 is accepted but lowered: 20 is
    // stored as 16, and the result is still 1.
    std::int32_t SetVolume(float volume) {
        std::lock_guard<std::mutex> lock(m_lock);
        // The test for a finite number is needed beside the comparison: NaN is not less than 0 and
        // would get through to the conversion to 16 bits, where its result is undefined.
        if (!std::isfinite(volume) || volume < 0.0f) return 0;
        m_volume = std::min(volume, 16.0f);
        return 1;
    }

    std::int32_t OpenEncode() {
        std::lock_guard<std::mutex> lock(m_lock);
        // The codec classes report success as 0; the exported functions promise 1 for success and
        // 0 for failure.
        return m_encoder.Open(LibCodecId::AdpcmG726, kSampleRate, 1, kBitRate) == 0 ? 1 : 0;
    }

    // Volume and mode stay, so a coder opened again goes on with the last settings.
    void CloseEncode() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_encoder.Close();
    }

    // Up to one block of samples in; the coded bytes out (40 for a whole
    // block), or -1.
    std::int32_t Encode(const std::int16_t* samples, std::uint8_t* output, std::int32_t count) {
        // Looks only at the arguments, so no lock is needed yet.
        if (!samples || !output || count <= 0 || count > kBlockSamples) return -1;
        std::lock_guard<std::mutex> lock(m_lock);
        // The caller's samples are read-only, so the volume is applied to a copy.
        std::array<std::int16_t, kBlockSamples> scaled{};
        for (int i = 0; i < count; ++i) {
            const float v = static_cast<float>(samples[i]) * m_volume;
            scaled[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
        }
        return m_encoder.Encode(scaled.data(), output, count);
    }

    std::int32_t OpenDecode() {
        std::lock_guard<std::mutex> lock(m_lock);
        // The decoder's Open takes the channel count before the sample rate, the encoder's the
        // other way round. Both are integers, so the compiler would not notice a swap.
        return m_decoder.Open(LibCodecId::AdpcmG726, 1, kSampleRate, kBitRate) == 0 ? 1 : 0;
    }

    void CloseDecode() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_decoder.Close();
    }

    // Up to one block of coded bytes in; its samples out (320 bytes for a
    // whole block), or -1. Never more than 8 bytes of samples per coded byte.
    std::int32_t Decode(const std::uint8_t* input, std::int16_t* output, std::int32_t bytes) {
        if (!input || !output || bytes <= 0 || bytes > kBlockBytes) return -1;
        std::lock_guard<std::mutex> lock(m_lock);
        // Decoding goes through this buffer so that the decoder's output can be measured before
        // any of it reaches the caller. After the first call the size is already right and nothing
        // is allocated.
        m_decoded.resize(vidforge::kAudioOutputBytes);
        const int written = m_decoder.Decode(input, m_decoded.data(), bytes);
        // An empty result counts as a failure too, so a caller never sees 0.
        if (written <= 0) return -1;
        // A coded byte holds 4 samples of 2 bits, each 2 bytes when decoded: 40 bytes give 320, 10
        // give 80.
        const int room = bytes * 8;
        const int copied = std::min(written, room);
        std::memcpy(output, m_decoded.data(), static_cast<std::size_t>(copied));
        return copied;
    }

private:
    std::mutex m_lock;
    std::int32_t m_mode = 0;
    // Read at each Encode, so a change takes effect from the next block without opening again.
    float m_volume = 1.0f;
    vidforge::AudioEncoder m_encoder;
    vidforge::AudioDecoder m_decoder;
    std::vector<std::uint8_t> m_decoded;
};

Coder g_main;
// Separate from g_main: channel 0 is a coder of its own, not another name for the one without
// suffix.
std::array<Coder, kChannels> g_channels;

// Null stands for a channel outside 0 to 3; the exported functions turn it into their own failure
// value. The sign is checked before the cast, which would make a huge index of -1.
Coder* ChannelCoder(std::int32_t channel) {
    if (channel < 0 || channel >= kChannels) return nullptr;
    return &g_channels[static_cast<std::size_t>(channel)];
}

constexpr const char* kLibrary = "VoxPress";
using vidforge::GuardedExport;

}  // namespace

MOVARA_EXPORT std::int32_t SetCodecInfo(std::int32_t mode, std::int32_t sampleRate) {
    // The value after the name is the one this function also gives for a refusal: 0 for setting
    // and opening, -1 for Encode and Decode.
    return GuardedExport(kLibrary, "SetCodecInfo", 0,
                         [&] { return g_main.SetInfo(mode, sampleRate); });
}
MOVARA_EXPORT std::int32_t OpenEncode() {
    return GuardedExport(kLibrary, "OpenEncode", 0, [] { return g_main.OpenEncode(); });
}
MOVARA_EXPORT void CloseEncode() {
    GuardedExport(kLibrary, "CloseEncode", [] { g_main.CloseEncode(); });
}
// The result is in bytes although the count is in samples: 160 in, 40 out.
MOVARA_EXPORT std::int32_t Encode(const std::int16_t* samples, std::uint8_t* output,
                                  std::int32_t sampleCount) {
    return GuardedExport(kLibrary, "Encode", -1,
                         [&] { return g_main.Encode(samples, output, sampleCount); });
}
MOVARA_EXPORT std::int32_t OpenDecode() {
    return GuardedExport(kLibrary, "OpenDecode", 0, [] { return g_main.OpenDecode(); });
}
MOVARA_EXPORT void CloseDecode() {
    GuardedExport(kLibrary, "CloseDecode", [] { g_main.CloseDecode(); });
}
MOVARA_EXPORT std::int32_t Decode(const std::uint8_t* input, std::int16_t* output,
                                  std::int32_t inputSizeBytes) {
    return GuardedExport(kLibrary, "Decode", -1,
                         [&] { return g_main.Decode(input, output, inputSizeBytes); });
}
MOVARA_EXPORT std::int32_t SetEncodeVolume(float volume) {
    return GuardedExport(kLibrary, "SetEncodeVolume", 0, [&] { return g_main.SetVolume(volume); });
}

MOVARA_EXPORT std::int32_t SetCodecInfo1(std::int32_t channel, std::int32_t mode,
                                         std::int32_t sampleRate) {
    return GuardedExport(kLibrary, "SetCodecInfo1", 0, [&] {
        Coder* c = ChannelCoder(channel);
        return c ? c->SetInfo(mode, sampleRate) : 0;
    });
}
MOVARA_EXPORT std::int32_t OpenEncode1(std::int32_t channel) {
    return GuardedExport(kLibrary, "OpenEncode1", 0, [&] {
        Coder* c = ChannelCoder(channel);
        return c ? c->OpenEncode() : 0;
    });
}
MOVARA_EXPORT void CloseEncode1(std::int32_t channel) {
    GuardedExport(kLibrary, "CloseEncode1", [&] {
        // A close has no result, so a wrong channel is passed over silently.
        if (Coder* c = ChannelCoder(channel)) c->CloseEncode();
    });
}
MOVARA_EXPORT std::int32_t Encode1(std::int32_t channel, const std::int16_t* samples,
                                   std::uint8_t* output, std::int32_t sampleCount) {
    return GuardedExport(kLibrary, "Encode1", -1, [&] {
        Coder* c = ChannelCoder(channel);
        // A wrong channel and bad buffers both give -1, so the caller cannot tell them apart.
        return c ? c->Encode(samples, output, sampleCount) : -1;
    });
}
MOVARA_EXPORT std::int32_t OpenDecode1(std::int32_t channel) {
    return GuardedExport(kLibrary, "OpenDecode1", 0, [&] {
        Coder* c = ChannelCoder(channel);
        return c ? c->OpenDecode() : 0;
    });
}
MOVARA_EXPORT void CloseDecode1(std::int32_t channel) {
    GuardedExport(kLibrary, "CloseDecode1", [&] {
        if (Coder* c = ChannelCoder(channel)) c->CloseDecode();
    });
}
MOVARA_EXPORT std::int32_t Decode1(std::int32_t channel, const std::uint8_t* input,
                                   std::int16_t* output, std::int32_t inputSizeBytes) {
    return GuardedExport(kLibrary, "Decode1", -1, [&] {
        Coder* c = ChannelCoder(channel);
        return c ? c->Decode(input, output, inputSizeBytes) : -1;
    });
}
MOVARA_EXPORT std::int32_t SetEncodeVolume1(std::int32_t channel, float volume) {
    return GuardedExport(kLibrary, "SetEncodeVolume1", 0, [&] {
        Coder* c = ChannelCoder(channel);
        return c ? c->SetVolume(volume) : 0;
    });
}

// Callers find these functions by name and call them through pointers of the sound_fn types, where
// no compiler compares the two sides. These checks stop the build when a signature here drifts
// from the table's.
static_assert(std::is_same_v<decltype(&Encode1), sound_fn::Encode1>);
static_assert(std::is_same_v<decltype(&Decode1), sound_fn::Decode1>);
static_assert(std::is_same_v<decltype(&Encode), sound_fn::Encode>);
static_assert(std::is_same_v<decltype(&Decode), sound_fn::Decode>);
static_assert(std::is_same_v<decltype(&SetEncodeVolume1), sound_fn::SetEncodeVolume1>);
static_assert(std::is_same_v<decltype(&SetCodecInfo1), sound_fn::SetCodecInfo1>);
