// Audio encoders and decoders of a codec slot.

#include "audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace vidforge {
namespace {

// Copies the samples in the host's own byte order, two bytes a sample. The test below hands them
// to ffmpeg as s16le, so its comparison rests on a little-endian machine.
std::vector<std::uint8_t> AsBytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(AudioEncoder, EncodesExactlyTheCallersSamplesWhateverTheFrameSize) {
    // G.726 at 16 kbit/s codes 2 bits a sample; blocks of 160 samples are the
    // recorder's 20 ms of live sound.
    const auto tone = codec_test::MakeTone(160 * 50, 8000, 440.0, 8000.0);
    // One encoder codes the whole tone. ADPCM predicts a sample from the ones before it, so its
    // state has to carry over from call to call; a fresh encoder per block would give other bytes
    // than a single run.
    AudioEncoder encoder;
    ASSERT_EQ(encoder.Open(LibCodecId::AdpcmG726, 8000, 1, 16000), 0);
    std::vector<std::uint8_t> ours;
    for (std::size_t at = 0; at < tone.size(); at += 160) {
        // The block is exactly 160 samples long: reading further would be caught.
        std::vector<std::int16_t> block(tone.begin() + static_cast<std::ptrdiff_t>(at),
                                        tone.begin() + static_cast<std::ptrdiff_t>(at + 160));
        // 160 samples x 2 bits = 320 bits = 40 bytes, which is also the whole room given, as
        // Encode is not told how large the output is.
        std::vector<std::uint8_t> output(40);
        ASSERT_EQ(encoder.Encode(block.data(), output.data(), 160), 40);
        ours.insert(ours.end(), output.begin(), output.end());
    }
    // The same sound coded by ffmpeg in one go gives the same bytes.
    codec_test::TempFolder folder;
    codec_test::WriteFile(folder / "tone.s16", AsBytes(tone));
    // Raw input has no header, so format, rate and channel count are spelled out and must match
    // the encoder's Open. The g726 output is raw as well, which lets the files compare byte for
    // byte.
    ASSERT_TRUE(codec_test::Ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i",
                                    (folder / "tone.s16").string(), "-c:a", "g726", "-b:a", "16k",
                                    "-f", "g726", (folder / "tone.g726").string()}));
    EXPECT_EQ(ours, codec_test::ReadFile(folder / "tone.g726"));
}

TEST(AudioEncoder, FixedFrameCodecsKeepTheRestForTheNextCall) {
    const auto tone = codec_test::MakeTone(1152 * 3, 48000, 1000.0, 8000.0);
    AudioEncoder encoder;
    // The three calls pass 1000 + 1000 + 1456 = 3456 samples, exactly three frames of 1152, so
    // nothing is left over at the end. A return of 0 means the samples were taken but no frame is
    // full yet; failures are negative.
    ASSERT_EQ(encoder.Open(LibCodecId::Mp2, 48000, 1, 128000), 0);
    std::vector<std::uint8_t> output(4096);
    // 1000 samples: not yet a whole frame of 1152.
    EXPECT_EQ(encoder.Encode(tone.data(), output.data(), 1000), 0);
    // 1000 more: one frame (384 bytes at 128 kbit/s and 48 kHz).
    EXPECT_EQ(encoder.Encode(tone.data() + 1000, output.data(), 1000), 384);
    // 848 left over + 1456 = two frames.
    EXPECT_EQ(encoder.Encode(tone.data() + 2000, output.data(), 1456), 384 * 2);
}

TEST(AudioEncoder, PcmCodesEverySampleOfTheBlock) {
    const auto tone = codec_test::MakeTone(250, 8000, 300.0, 8000.0);
    for (LibCodecId codec : {LibCodecId::PcmMulaw, LibCodecId::PcmAlaw}) {
        AudioEncoder encoder;
        ASSERT_EQ(encoder.Open(codec, 8000, 1, 64000), 0);
        std::vector<std::uint8_t> output(250);
        EXPECT_EQ(encoder.Encode(tone.data(), output.data(), 250), 250);
        // A short block is coded at once, one byte a sample, instead of waiting for more input as
        // MP2 does.
        EXPECT_EQ(encoder.Encode(tone.data(), output.data(), 17), 17);
    }
}

TEST(AudioEncoder, RefusesUnknownCodecsAndBadArguments) {
    AudioEncoder encoder;
    EXPECT_EQ(encoder.Open(LibCodecId::None, 8000, 1, 16000), -1);
    EXPECT_EQ(encoder.Open(LibCodecId::Mpeg4, 8000, 1, 16000), -1);
    // A zero channel count has its own code, -2, apart from the -1 for a codec the encoder cannot
    // open.
    EXPECT_EQ(encoder.Open(LibCodecId::PcmMulaw, 8000, 0, 64000), -2);
    std::int16_t samples[4] = {};
    std::uint8_t output[4];
    EXPECT_EQ(encoder.Encode(samples, output, 4), -1) << "not open";
    // The same object opens after three refusals. From here on a -1 comes from the argument
    // checks, not from the encoder being closed.
    ASSERT_EQ(encoder.Open(LibCodecId::PcmMulaw, 8000, 1, 64000), 0);
    EXPECT_EQ(encoder.Encode(nullptr, output, 4), -1);
    EXPECT_EQ(encoder.Encode(samples, output, 0), -1);
}

// Encode -> decode with each codec keeps the tone above an SNR floor, and the
// decoder reports 16-bit samples.
TEST(AudioCodec, RoundTripKeepsTheToneAndReportsItsFormat) {
    // The block is the number of samples passed per Encode call. For MP2 it equals the codec's
    // frame, so that each call yields a packet, as the loop below requires.
    struct Row {
        const char* name;
        LibCodecId codec;
        int sampleRate, bitRate, block;
        double floorDb;
    };
    const Row rows[] = {
        {"g726-16", LibCodecId::AdpcmG726, 8000, 16000, 160, 20.0},
        {"g726-32", LibCodecId::AdpcmG726, 8000, 32000, 160, 38.0},
        {"mulaw", LibCodecId::PcmMulaw, 8000, 64000, 160, 30.0},
        {"alaw", LibCodecId::PcmAlaw, 8000, 64000, 160, 35.0},
        {"mp2", LibCodecId::Mp2, 48000, 192000, 1152, 45.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto tone = codec_test::MakeTone(row.block * 40, row.sampleRate, 400.0, 10000.0);
        AudioEncoder encoder;
        AudioDecoder decoder;
        ASSERT_EQ(encoder.Open(row.codec, row.sampleRate, 1, row.bitRate), 0);
        // The two Open calls order their arguments differently: the encoder takes rate then
        // channels, the decoder channels then rate. Swapped integers would still compile.
        ASSERT_EQ(decoder.Open(row.codec, 1, row.sampleRate, row.bitRate), 0);
        std::int32_t channels = 0, rate = 0, bits = 0;
        decoder.WaveFormat(&channels, &rate, &bits);
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(rate, row.sampleRate);
        EXPECT_EQ(bits, 16);
        std::vector<std::int16_t> decoded;
        std::vector<std::uint8_t> coded(8192);
        std::vector<std::uint8_t> pcm(kAudioOutputBytes);
        for (int at = 0; at < static_cast<int>(tone.size()); at += row.block) {
            const int bytes = encoder.Encode(tone.data() + at, coded.data(), row.block);
            ASSERT_GT(bytes, 0);
            // The last argument is the size of the coded input. The result counts bytes, hence the
            // division by two when the samples are appended.
            const int out = decoder.Decode(coded.data(), pcm.data(), bytes);
            ASSERT_GT(out, 0);
            const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.data());
            decoded.insert(decoded.end(), samples, samples + out / 2);
        }
        ASSERT_EQ(decoded.size(), tone.size());
        // Skip the coder's start-up (MP2 delays its output by its filter bank).
        const std::size_t skip = row.codec == LibCodecId::Mp2 ? 0 : 160;
        double best = -100;
        for (std::size_t delay = 0; delay < (row.codec == LibCodecId::Mp2 ? 1200u : 1u); ++delay) {
            // For MP2 a first frame is skipped on top of the delay. With a delay of 481, decoded
            // sample 1633 is compared with tone sample 1152. Since start is at least the delay,
            // start - delay cannot fall below zero. The other codecs start both sides at sample
            // 160.
            const std::size_t start = std::max(skip, delay) + 1152 * (row.codec == LibCodecId::Mp2);
            // Counted from start, the later of the two positions, so neither buffer is read past
            // its end.
            const std::size_t count = tone.size() - start;
            best = std::max(
                best, codec_test::Snr(tone.data() + start - delay, decoded.data() + start, count));
        }
        EXPECT_GE(best, row.floorDb);
        std::printf("%s: SNR %.1f dB\n", row.name, best);
    }
}

TEST(AudioDecoder, WritesNoMoreThanItsRoomAndReportsFailures) {
    AudioDecoder decoder;
    std::vector<std::uint8_t> pcm(kAudioOutputBytes);
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(decoder.Decode(&byte, pcm.data(), 1), -1) << "not open";
    EXPECT_EQ(decoder.Open(LibCodecId::None, 1, 8000, 0), -1);
    ASSERT_EQ(decoder.Open(LibCodecId::PcmMulaw, 1, 8000, 64000), 0);
    // 100000 mu-law bytes would decode to 200000 bytes: more than the room.
    std::vector<std::uint8_t> large(100000, 0x55);
    // Decode is not told the output's size and has to keep to kAudioOutputBytes by itself. The
    // check below accepts a shortened count as well as a negative code.
    const int written = decoder.Decode(large.data(), pcm.data(), static_cast<int>(large.size()));
    EXPECT_LE(written, kAudioOutputBytes);
    std::vector<std::uint8_t> small(96000, 0x55);
    // The same decoder still works after the oversized packet, and 96000 mu-law bytes come out in
    // full at two bytes each.
    EXPECT_EQ(decoder.Decode(small.data(), pcm.data(), 96000), 192000);
}

}  // namespace
}  // namespace vidforge
