// The client's decoders with the recorder's codec library, checked against
// the ffmpeg program's decoding of the same MPEG-4 frames.
#include "decoder_bank.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clips.h"
#include "codec_binding.h"
#include "platform/dynlib.h"
#include "test_support.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace tether {
namespace {

using test::BindVideoCodecs;
using test::Bytes;
using test::Clip;
using test::MakeClip;

// The frame borrows the bytes of `data`, so they must outlive it. Sequence 77 is an arbitrary mark
// that a test can look for in the decoded picture's header.
VideoFrame Received(const Bytes& data, int width, int height, std::int32_t codec = CODEC_MP4V_ES) {
    VideoFrame frame{};
    frame.header.dataLength = static_cast<std::uint32_t>(data.size());
    frame.header.width = static_cast<std::uint16_t>(width);
    frame.header.height = static_cast<std::uint16_t>(height);
    frame.header.codec = codec;
    frame.header.sequence = 77;
    frame.data = data.data();
    return frame;
}

class DecoderBankTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_library = platform::DynamicLibrary::Open(VIDFORGE_LIBRARY, &error);
        ASSERT_TRUE(m_library) << error;
        ASSERT_TRUE(BindVideoCodecs(*m_library, m_codecs));
        // Only channels 0 and 1 get a codec slot. The others keep -1, which the test of refused
        // frames relies on for its channel without a slot.
        std::array<std::int32_t, kChannels> slots;
        slots.fill(-1);
        for (int c = 0; c < 2; ++c) slots[static_cast<std::size_t>(c)] = m_codecs.CreateCodec();
        m_bank = std::make_unique<DecoderBank>(&m_codecs, slots);
    }

    // Members are destroyed in reverse order, so the bank goes before the table it points to, and
    // the library whose functions fill that table is unloaded after both.
    testsupport::TempFolder m_folder;
    std::unique_ptr<platform::DynamicLibrary> m_library;
    CodecTable m_codecs{};
    std::unique_ptr<DecoderBank> m_bank;
};

// One channel's stream changes from PAL size to HD: the slot opens again and
// each picture, in a buffer of its own size, matches the reference.
TEST_F(DecoderBankTest, PicturesMatchTheFfmpegProgramsDecodingAcrossASizeChange) {
    // Both clips are made before the first decode and then go through channel 1 in turn, so the
    // size changes in the middle of one channel's stream. Six pictures with a key frame every
    // fifth bring predicted frames as well as a second key frame.
    for (const Clip& clip :
         {MakeClip(m_folder.Path(), 704, 576, 6), MakeClip(m_folder.Path(), 1280, 720, 6)}) {
        SCOPED_TRACE(std::to_string(clip.width) + "x" + std::to_string(clip.height));
        ASSERT_EQ(clip.frames.size(), 6u);
        ASSERT_EQ(clip.pictures.size(), 6u);
        for (std::size_t i = 0; i < clip.frames.size(); ++i) {
            const VideoFrame* picture =
                m_bank->Decode(1, Received(clip.frames[i], clip.width, clip.height));
            ASSERT_NE(picture, nullptr) << i;
            EXPECT_EQ(picture->header.width, clip.width);
            EXPECT_EQ(picture->header.height, clip.height);
            EXPECT_EQ(picture->header.sequence, 77u);
            // The lengths must agree before the comparison, which reads that many bytes from both
            // buffers.
            ASSERT_EQ(picture->header.dataLength, clip.pictures[i].size());
            // The two decoders may round differently, so the pictures need to be close, not
            // identical. With a peak of 255, 40 dB is a mean squared error of about 6.5.
            EXPECT_GT(
                codec_test::Psnr(picture->data, clip.pictures[i].data(), clip.pictures[i].size()),
                40.0)
                << i;
        }
    }
}

// Frames whose header the decoder cannot honour give no picture, and the
// channel decodes again once a sound frame comes.
TEST_F(DecoderBankTest, FramesThatCannotBeDecodedGiveNoPicture) {
    // A clip of one picture is a lone key frame, which decodes without any earlier picture.
    const Clip hd = MakeClip(m_folder.Path(), 1280, 720, 1);
    ASSERT_EQ(hd.frames.size(), 1u);
    ASSERT_EQ(hd.pictures.size(), 1u);
    const Bytes& key = hd.frames[0];
    // A run of one repeated byte holds no 0, 0, 1 start code, so there is no picture in it to
    // find.
    const Bytes noise(5000, 0x5A);
    const struct {
        const char* what;
        int channel;
        VideoFrame frame;
    } cases[] = {
        {"channel below the bank", -1, Received(key, 1280, 720)},
        {"channel beyond the bank", kChannels, Received(key, 1280, 720)},
        {"channel without a slot", 5, Received(key, 1280, 720)},
        {"no width", 0, Received(key, 0, 720)},
        {"wider than any camera", 0, Received(key, 5000, 720)},
        {"not a video codec", 0, Received(key, 1280, 720, 1003)},
        {"header smaller than the stream", 0, Received(key, 64, 48)},
        {"not a picture", 0, Received(noise, 1280, 720)},
        {"no data", 0, Received(Bytes{}, 1280, 720)},
    };
    // Each case spoils one thing in a call that would otherwise succeed. The 64x48 header is
    // plausible by itself and is wrong only against the 1280x720 stream it comes with.
    for (const auto& c : cases) EXPECT_EQ(m_bank->Decode(c.channel, c.frame), nullptr) << c.what;
    // Channel 0 has just refused six of the cases, so a good picture here shows that none of them
    // left its decoder stuck.
    const VideoFrame* picture = m_bank->Decode(0, Received(key, 1280, 720));
    ASSERT_NE(picture, nullptr);
    EXPECT_GT(codec_test::Psnr(picture->data, hd.pictures[0].data(), hd.pictures[0].size()), 40.0);
}

}  // namespace
}  // namespace tether
