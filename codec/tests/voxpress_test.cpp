// The audio codec library of capture-board and live sound, bound by name the
// way the hub binds it, used the way the audio agent and the recording path
// use it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hub/codec_table.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace {

// Loads the sound codec library at run time, looks up its functions by name and runs tones and bad
// arguments through them. SetUp stores the addresses in a SoundCodecTable by position, so the
// order of these names must be the order of the table's members; a swapped pair would still
// compile and call the wrong function. It then sets up and opens the coder without suffix and
// channels 0 to 3, so each test starts with fresh coders, and TearDown closes them again.
const char* const kNames[] = {
    "SetCodecInfo",  "OpenEncode",   "CloseEncode",  "Encode",
    "OpenDecode",    "CloseDecode",  "Decode",       "SetEncodeVolume",
    "SetCodecInfo1", "OpenEncode1",  "CloseEncode1", "Encode1",
    "OpenDecode1",   "CloseDecode1", "Decode1",      "SetEncodeVolume1",
};
// The table holds one pointer more than there are names: the library itself, in front. A function
// added to only one of the two stops the build.
static_assert(std::size(kNames) == sizeof(SoundCodecTable) / sizeof(void*) - 1);

class SoundCodec : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded once and kept for the whole process, as the hub keeps it until
        // shutdown; leak reports then still name the code that allocated.
        static platform::DynamicLibrary* const library =
            platform::DynamicLibrary::Open(std::string(VOXPRESS_PATH)).release();
        m_library = library;
        ASSERT_NE(m_library, nullptr);
        // Treats the table as an array of pointers, which holds only while each member is the size
        // of one pointer and the library comes first.
        auto* entries = reinterpret_cast<void**>(&m_table);
        entries[0] = m_library;
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            entries[i + 1] = m_library->Symbol(kNames[i]);
            ASSERT_NE(entries[i + 1], nullptr) << kNames[i];
        }
        // What the audio agent does at its initialisation.
        ASSERT_EQ(m_table.SetCodecInfo(100, 8000), 1);
        ASSERT_EQ(m_table.SetEncodeVolume(1.0f), 1);
        ASSERT_EQ(m_table.OpenEncode(), 1);
        ASSERT_EQ(m_table.OpenDecode(), 1);
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_EQ(m_table.SetCodecInfo1(ch, 100, 8000), 1);
            ASSERT_EQ(m_table.SetEncodeVolume1(ch, 1.0f), 1);
            ASSERT_EQ(m_table.OpenEncode1(ch), 1);
            ASSERT_EQ(m_table.OpenDecode1(ch), 1);
        }
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp. If the library did not load, the table is still
        // all null and there is nothing to close.
        if (!m_table.CloseEncode) return;
        m_table.CloseEncode();
        m_table.CloseDecode();
        for (int ch = 0; ch < 4; ++ch) {
            m_table.CloseEncode1(ch);
            m_table.CloseDecode1(ch);
        }
    }

    platform::DynamicLibrary* m_library = nullptr;
    SoundCodecTable m_table{};
};

TEST_F(SoundCodec, BlocksOf160SamplesRoundTripThrough320BytesOfPcm) {
    const auto tone = codec_test::MakeTone(160 * 50, 8000, 440.0, 8000.0);
    std::vector<std::int16_t> decoded;
    for (std::size_t at = 0; at < tone.size(); at += 160) {
        std::uint8_t coded[64];
        const int bytes = m_table.Encode(tone.data() + at, coded, 160);
        ASSERT_EQ(bytes, 40);
        std::vector<std::int16_t> pcm(160);  // the caller's 320 bytes
        // The result counts bytes, not samples: 160 samples of 2 bytes.
        ASSERT_EQ(m_table.Decode(coded, pcm.data(), bytes), 320);
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    // The first block is left out because G.726 adapts to the signal and starts without any
    // history.
    EXPECT_GE(codec_test::Snr(tone.data() + 160, decoded.data() + 160, tone.size() - 160), 20.0);
}

TEST_F(SoundCodec, EachChannelKeepsItsOwnCoder) {
    // Stored capture-board sound: 8 blocks coded one after another, later
    // decoded in 8 equal parts. Two channels interleaved must not disturb
    // each other.
    const auto a = codec_test::MakeTone(160 * 8, 8000, 300.0, 9000.0);
    const auto b = codec_test::MakeTone(160 * 8, 8000, 1200.0, 3000.0);
    std::vector<std::uint8_t> codedA, codedB;
    for (int block = 0; block < 8; ++block) {
        std::uint8_t out[64];
        // Channels 0 and 3 take turns block by block, so a state shared between them would change
        // the bytes of both.
        ASSERT_EQ(m_table.Encode1(0, a.data() + block * 160, out, 160), 40);
        codedA.insert(codedA.end(), out, out + 40);
        ASSERT_EQ(m_table.Encode1(3, b.data() + block * 160, out, 160), 40);
        codedB.insert(codedB.end(), out, out + 40);
    }
    // The same sound through the coder without suffix gives the same bytes.
    std::vector<std::uint8_t> single;
    for (int block = 0; block < 8; ++block) {
        std::uint8_t out[64];
        ASSERT_EQ(m_table.Encode(a.data() + block * 160, out, 160), 40);
        single.insert(single.end(), out, out + 40);
    }
    // Both coders were opened in SetUp with the same settings and have coded nothing else in this
    // test, so equal input must give equal bytes.
    EXPECT_EQ(codedA, single);
    std::vector<std::int16_t> pcm(160 * 8);
    for (int part = 0; part < 8; ++part) {
        // Each part of 40 bytes yields 160 samples, so the two offsets advance by different steps.
        // The parts must be decoded in the order they were coded.
        ASSERT_EQ(m_table.Decode1(3, codedB.data() + part * 40, pcm.data() + part * 160, 40), 320);
    }
    EXPECT_GE(codec_test::Snr(b.data() + 160, pcm.data() + 160, b.size() - 160), 12.0);
}

TEST_F(SoundCodec, RefusesWhatWouldOverrunTheCallersBuffers) {
    std::vector<std::int16_t> samples(400);
    std::uint8_t out[256];
    EXPECT_EQ(m_table.Encode(samples.data(), out, 161), -1) << "more than one block";
    EXPECT_EQ(m_table.Encode(nullptr, out, 160), -1);
    EXPECT_EQ(m_table.Encode1(4, samples.data(), out, 160), -1) << "channel 4";
    EXPECT_EQ(m_table.Encode1(-1, samples.data(), out, 160), -1);
    std::uint8_t coded[41] = {};
    std::vector<std::int16_t> pcm(160);
    // 41 bytes would decode to 328 bytes, 8 more than the caller's buffer has.
    EXPECT_EQ(m_table.Decode(coded, pcm.data(), 41), -1) << "more than 320 bytes of PCM";
    EXPECT_EQ(m_table.Decode(coded, pcm.data(), 0), -1);
    EXPECT_EQ(m_table.Decode1(7, coded, pcm.data(), 40), -1);
    // 10 coded bytes hold 40 samples of 2 bits, which are 80 bytes of PCM.
    EXPECT_EQ(m_table.Decode(coded, pcm.data(), 10), 80) << "a short block gives its own samples";
    // The setters report a refusal with 0, unlike Encode and Decode, which use -1.
    EXPECT_EQ(m_table.SetCodecInfo(100, 16000), 0) << "only 8 kHz sound";
    EXPECT_EQ(m_table.SetEncodeVolume1(9, 1.0f), 0);
}

TEST_F(SoundCodec, VolumeScalesTheCodedSound) {
    const auto tone = codec_test::MakeTone(160 * 10, 8000, 440.0, 8000.0);
    // Codes and decodes the tone at one volume and returns the sum of the squared samples. Each
    // volume gets its own channel, so no coder carries over what it learned from a louder or
    // quieter run.
    auto energyAt = [&](int channel, float volume) {
        EXPECT_EQ(m_table.SetEncodeVolume1(channel, volume), 1);
        std::vector<std::int16_t> pcm(160);
        double energy = 0;
        for (int block = 0; block < 10; ++block) {
            std::uint8_t out[64];
            EXPECT_EQ(m_table.Encode1(channel, tone.data() + block * 160, out, 160), 40);
            EXPECT_EQ(m_table.Decode1(channel, out, pcm.data(), 40), 320);
            for (std::int16_t s : pcm) energy += static_cast<double>(s) * s;
        }
        return energy;
    };
    const double full = energyAt(1, 1.0f);
    const double half = energyAt(2, 0.5f);
    const double none = energyAt(3, 0.0f);
    // Half the amplitude is a quarter of the energy, since energy grows with the square.
    EXPECT_NEAR(half / full, 0.25, 0.05);
    // Not compared with 0, because an adaptive decoder can give small non-zero samples even for
    // silence.
    EXPECT_LT(none, full / 1000.0);
    EXPECT_EQ(m_table.SetEncodeVolume(-1.0f), 0);
}

}  // namespace
