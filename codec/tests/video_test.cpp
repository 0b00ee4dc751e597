// Video encoders and decoders of a codec slot: key-frame placement, round-trip
// quality, the H.264 rate cap, and the decoder's output bounds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "formats.h"
#include "library.h"
#include "test_support.h"

namespace vidforge {
namespace {

using codec_test::MakeYuyvPicture;

// Drives the video encoders and decoders with synthetic pictures and a clock that the tests set by
// hand. A typical test builds a library, opens the encoder of one slot, moves g_nowMs forward,
// encodes, and checks return codes, key flags and bytes; some then decode the bytes or give the
// stream to ffprobe. The clock is shared by the tests of the process and is not put back between
// them. Because the H.264 encoder refuses pictures that come too soon, the clock has to move
// before each picture that is expected to be taken.
std::int64_t g_nowMs = 0;
// Handed to the encoders as a plain function, so a new g_nowMs counts from their next reading of
// the time, without any waiting.
std::int64_t FakeClock() {
    return g_nowMs;
}

// Without x264 the library receives a null binding and can open the other codecs only. Each call
// gives a new library, so encoder state does not pass from one case to the next; only the clock
// does.
std::unique_ptr<CodecLibrary> MakeLibrary(bool withX264 = true) {
    auto x264 = withX264 ? X264Binding::Load(X264Binding::SystemFolders()) : nullptr;
    return std::make_unique<CodecLibrary>(std::move(x264), &FakeClock);
}

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// 320 * 240 * 4 = 307200 bytes, twice a YUYV picture of this size (153600), so the room is not
// what makes an ordinary encode fail.
constexpr int kOutputBytes = kWidth * kHeight * 4;

struct EncodedFrame {
    std::vector<std::uint8_t> data;
    // Neither 0 nor 1, so a flag the encoder did not write fails the comparisons.
    std::int32_t key = -1;
};

// Encodes 'count' moving pictures 40 ms apart; every call must give bytes.
std::vector<EncodedFrame> EncodeSequence(CodecSlot& slot, int count, int firstFrame = 0) {
    std::vector<EncodedFrame> frames;
    std::vector<std::uint8_t> output(kOutputBytes);
    for (int i = 0; i < count; ++i) {
        // 40 ms is 25 pictures a second, the pace the H.264 rate cap lets through.
        g_nowMs += 40;
        // firstFrame lets a second call continue the motion: after 3 pictures, a start at 3 goes
        // on with picture 3.
        const auto picture = MakeYuyvPicture(kWidth, kHeight, firstFrame + i);
        EncodedFrame frame;
        const int bytes = slot.videoEncoder.Encode(picture.data(), output.data(), kOutputBytes,
                                                   &frame.key, slot.settings.quality);
        EXPECT_GT(bytes, 0) << "frame " << i;
        // A negative count would put the end of the copied range before its beginning. Callers
        // notice the early stop by the number of frames returned.
        if (bytes <= 0) break;
        // The output buffer is reused for the next picture, so the coded bytes are copied out now.
        frame.data.assign(output.begin(), output.begin() + bytes);
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct CodecCase {
    const char* name;
    LibCodecId codec;
};

// Codecs that predict pictures from earlier ones. Motion JPEG is absent because each of its
// pictures stands alone, so key-frame placement means nothing there.
const CodecCase kInterCodecs[] = {
    {"mpeg2", LibCodecId::Mpeg2Video},
    {"mpeg4", LibCodecId::Mpeg4},
    {"h264", LibCodecId::H264},
};

// Checks the placement twice: by the flag the encoder reports and by the picture types found in
// the coded stream. Of 25 pictures, a group of 10 makes 0, 10 and 20 key frames, and a group of 4
// makes 0, 4, 8 and so on up to 24.
TEST(VideoEncoder, KeyFramesFollowTheGopSettingAndTheStreamAgrees) {
    codec_test::TempFolder folder;
    for (const CodecCase& c : kInterCodecs) {
        for (int gop : {10, 4}) {
            SCOPED_TRACE(std::string(c.name) + " gop " + std::to_string(gop));
            auto library = MakeLibrary();
            CodecSlot& slot = *library->Slot(library->CreateCodec());
            // Set before Open, which is given the settings.
            slot.settings.gopFrames = gop;
            ASSERT_EQ(slot.videoEncoder.Open(c.codec, kWidth, kHeight, slot.settings), 1);
            const auto frames = EncodeSequence(slot, 25);
            ASSERT_EQ(frames.size(), 25u);
            std::string expectedTypes;
            std::vector<std::uint8_t> stream;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const bool key = i % static_cast<std::size_t>(gop) == 0;
                EXPECT_EQ(frames[i].key, key ? 1 : 0) << "frame " << i;
                expectedTypes += key ? 'I' : 'P';
                // The coded pictures are simply joined, without a container, which is a readable
                // elementary stream for these codecs.
                stream.insert(stream.end(), frames[i].data.begin(), frames[i].data.end());
            }
            // The stream read back by the framework's own prober.
            const auto file = folder / (std::string(c.name) + std::to_string(gop) + ".es");
            codec_test::WriteFile(file, stream);
            std::string types = codec_test::Probe(file, "frame=pict_type", "v:0");
            // The types come one to a line; without the line ends they form a string such as
            // IPPPIPPP for a group of 4.
            std::erase(types, '\n');
            EXPECT_EQ(types, expectedTypes);
        }
    }
}

// A reset in the middle of a group must make the very next picture a key frame and count the
// following group from there.
TEST(VideoEncoder, ResetFrameTypeStartsANewGroupAtOnce) {
    for (const CodecCase& c : kInterCodecs) {
        SCOPED_TRACE(c.name);
        auto library = MakeLibrary();
        CodecSlot& slot = *library->Slot(library->CreateCodec());
        ASSERT_EQ(slot.videoEncoder.Open(c.codec, kWidth, kHeight, slot.settings), 1);
        EncodeSequence(slot, 3);
        // The index counts from 0 within the group, so after pictures 0, 1 and 2 it stands at 2.
        EXPECT_EQ(slot.videoEncoder.FrameIndex(10), 2);
        slot.videoEncoder.ResetFrameType();
        // After a reset the index equals the group length passed in, which marks the group as
        // full.
        EXPECT_EQ(slot.videoEncoder.FrameIndex(10), 10);
        const auto frames = EncodeSequence(slot, 12, 3);
        ASSERT_EQ(frames.size(), 12u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Counted from the reset: key frames at 0 and 10 of the 12 new pictures, although the
            // first of them is the fourth picture of the stream.
            EXPECT_EQ(frames[i].key, i % 10 == 0 ? 1 : 0) << "frame " << i;
        }
    }
}

TEST(VideoEncoder, QualitySetsTheQuantiserLimits) {
    struct Row {
        int quality, maxQuantiser, constantQuantiser;
    };
    // The rows fit a maximum of 21 - quality / 5 and a constant of 10 more: quality 80 gives 21 -
    // 16 = 5 and 15. A higher quality means a lower quantiser.
    for (const Row& row : {Row{80, 5, 15}, Row{100, 1, 11}, Row{0, 21, 31}}) {
        SCOPED_TRACE(row.quality);
        auto library = MakeLibrary();
        CodecSlot& slot = *library->Slot(library->CreateCodec());
        slot.settings.quality = row.quality;
        ASSERT_EQ(slot.videoEncoder.Open(LibCodecId::Mpeg4, kWidth, kHeight, slot.settings), 1);
        EXPECT_EQ(slot.videoEncoder.Context()->qmin, 1);
        EXPECT_EQ(slot.videoEncoder.Context()->qmax, row.maxQuantiser);
        // The same encoder is opened again for another codec without a Close in between; Open has
        // to cope with that.
        ASSERT_EQ(slot.videoEncoder.Open(LibCodecId::H264, kWidth, kHeight, slot.settings), 1);
        const x264_param_t* p = slot.videoEncoder.H264().Params();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->rc.i_rc_method, X264_RC_CQP);
        EXPECT_EQ(p->rc.i_qp_constant, row.constantQuantiser);
        EXPECT_EQ(p->rc.i_qp_min, 1);
        EXPECT_EQ(p->rc.i_qp_max, row.maxQuantiser);
        EXPECT_EQ(p->i_keyint_max, 10);
        // With B-frames x264 holds pictures back to reorder them, and an Encode call could then
        // return no bytes for its picture.
        EXPECT_EQ(p->i_bframe, 0);
        EXPECT_EQ(p->analyse.i_me_method, X264_ME_HEX);
    }
}

// Encode -> decode round trip: the decoded picture keeps at least this PSNR
// against the source (all bytes of the picture, quality 80).
TEST(VideoCodec, RoundTripKeepsAPsnrFloorPerCodec) {
    struct Row {
        const char* name;
        LibCodecId codec;
        LibPixelFormat input;
        double floorDb;
    };
    // Motion JPEG is fed planar pictures, the others packed YUYV, so both input layouts are
    // covered.
    const Row rows[] = {
        {"mjpeg", LibCodecId::Mjpeg, LibPixelFormat::Yuvj422p, 45.0},
        {"mpeg2", LibCodecId::Mpeg2Video, LibPixelFormat::Yuyv422, 42.0},
        {"mpeg4", LibCodecId::Mpeg4, LibPixelFormat::Yuyv422, 42.0},
        {"h264", LibCodecId::H264, LibPixelFormat::Yuyv422, 45.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto library = MakeLibrary();
        CodecSlot& slot = *library->Slot(library->CreateCodec());
        slot.settings.inputFormat = row.input;
        ASSERT_EQ(slot.videoEncoder.Open(row.codec, kWidth, kHeight, slot.settings), 1);
        // Decoded into the encoder's input format and compared with the input.
        ASSERT_EQ(slot.videoDecoder.Open(row.codec, kWidth, kHeight, row.input), 1);
        std::vector<std::uint8_t> output(kOutputBytes);
        // Both 4:2:2 layouts take 2 bytes a pixel, so one size fits every row.
        std::vector<std::uint8_t> decoded(kWidth * kHeight * 2);
        // 100 is what Psnr gives for identical pictures, so the minimum can only go down from
        // here.
        double worst = 100.0;
        for (int i = 0; i < 12; ++i) {
            g_nowMs += 40;
            const auto input = row.input == LibPixelFormat::Yuyv422
                                   ? MakeYuyvPicture(kWidth, kHeight, i)
                                   : codec_test::MakeYuv422pPicture(kWidth, kHeight, i);
            std::int32_t key = -1;
            const int bytes = slot.videoEncoder.Encode(input.data(), output.data(), kOutputBytes,
                                                       &key, slot.settings.quality);
            ASSERT_GT(bytes, 0);
            // The picture must come out of the same call that takes its bytes; a decoder that
            // delayed its output by a picture would fail here.
            ASSERT_EQ(slot.videoDecoder.Decode(output.data(), decoded.data(), bytes), 0)
                << "frame " << i;
            // The worst picture counts, not the average: a predicted picture builds on the one
            // before, so errors that pile up over the sequence show in the later ones.
            worst = std::min(worst, codec_test::Psnr(input, decoded));
        }
        EXPECT_GE(worst, row.floorDb);
        std::printf("%s: worst PSNR %.1f dB\n", row.name, worst);
    }
}

// A coded key frame of 320 x 240 does not fit in 64 bytes, and the encoder has to answer -1
// instead of writing past the end.
TEST(VideoEncoder, RefusesAPictureLargerThanTheOutput) {
    for (const CodecCase& c : kInterCodecs) {
        SCOPED_TRACE(c.name);
        auto library = MakeLibrary();
        CodecSlot& slot = *library->Slot(library->CreateCodec());
        ASSERT_EQ(slot.videoEncoder.Open(c.codec, kWidth, kHeight, slot.settings), 1);
        const auto picture = MakeYuyvPicture(kWidth, kHeight, 0);
        std::vector<std::uint8_t> output(64);
        std::int32_t key = -1;
        // The rate cap answers -1 as well; the step keeps it from being the cause of the refusal.
        g_nowMs += 40;
        EXPECT_EQ(slot.videoEncoder.Encode(picture.data(), output.data(), 64, &key, 80), -1);
    }
}

TEST(H264Encoder, RateCapFollowsTheFrameSchedule) {
    auto library = MakeLibrary();
    CodecSlot& slot = *library->Slot(library->CreateCodec());
    ASSERT_EQ(slot.videoEncoder.Open(LibCodecId::H264, kWidth, kHeight, slot.settings), 1);
    const auto picture = MakeYuyvPicture(kWidth, kHeight, 0);
    std::vector<std::uint8_t> output(kOutputBytes);
    std::int32_t key = -1;
    // Sets the time outright instead of adding to it, so each case below states the exact moment
    // of its picture.
    auto encodeAt = [&](std::int64_t ms) {
        g_nowMs = ms;
        return slot.videoEncoder.Encode(picture.data(), output.data(), kOutputBytes, &key, 80);
    };
    g_nowMs = 1000;
    // The first picture after opening is an IDR picture.
    EXPECT_GT(encodeAt(1000), 0);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(encodeAt(1030), -1) << "30 ms after the previous picture";
    EXPECT_GT(encodeAt(1041), 0) << "41 ms after the previous picture";

    // A steady 25 fps source whose pictures arrive up to 9 ms early or late
    // loses none of them.
    const int jitterMs[] = {0, 9, -9, 5, -7, 8, -3, 9, -9, 0};
    int refused = 0;
    for (int i = 1; i <= 100; ++i) {
        if (encodeAt(2000 + i * 40 + jitterMs[i % 10]) < 0) ++refused;
    }
    EXPECT_EQ(refused, 0);

    // A 50 fps source is capped at 25 pictures a second.
    int taken = 0;
    // 100 pictures 20 ms apart span 2 seconds, so about 50 may pass; one more or less is allowed
    // for where the schedule begins.
    for (int i = 1; i <= 100; ++i) {
        if (encodeAt(10000 + i * 20) > 0) ++taken;
    }
    EXPECT_GE(taken, 49);
    EXPECT_LE(taken, 51);
}

TEST(H264Encoder, UnavailableWithoutX264WhileOtherCodecsWork) {
    auto library = MakeLibrary(false);
    EXPECT_FALSE(library->HasH264Encoder());
    CodecSlot& slot = *library->Slot(library->CreateCodec());
    // A missing x264 has its own code, -2, and the failed Open must leave the slot usable for the
    // next codec.
    EXPECT_EQ(slot.videoEncoder.Open(LibCodecId::H264, kWidth, kHeight, slot.settings), -2);
    EXPECT_EQ(slot.videoEncoder.Open(LibCodecId::Mpeg4, kWidth, kHeight, slot.settings), 1);
    // The binding looks only in the folders it is given.
    EXPECT_EQ(X264Binding::Load({"/nonexistent-folder"}), nullptr);
    EXPECT_EQ(X264Binding::Load({"relative/folder"}), nullptr);
}

TEST(H264Encoder, OpenEncodeCloseCyclesFreeOnlyWhatTheyAllocated) {
    auto library = MakeLibrary();
    CodecSlot& slot = *library->Slot(library->CreateCodec());
    // The same slot is used for each round, so whatever Close leaves behind meets the next Open.
    // Each round must again deliver its 3 pictures.
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(slot.videoEncoder.Open(LibCodecId::H264, kWidth, kHeight, slot.settings), 1);
        EXPECT_EQ(EncodeSequence(slot, 3).size(), 3u);
        slot.videoEncoder.Close();
        slot.videoEncoder.Close();  // closing a closed encoder does nothing
    }
}

// Supplies the decoder tests with real coded input. It holds no state; each test makes its own
// decoder.
class Decoder : public ::testing::Test {
protected:
    // One encoded MPEG-4 key frame of the given size.
    static std::vector<std::uint8_t> KeyFrame(int width, int height) {
        // MPEG-4 needs no x264 binding, so null is enough.
        VideoEncoder encoder(nullptr, &FakeClock);
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, hence EXPECT here and below.
        EXPECT_EQ(encoder.Open(LibCodecId::Mpeg4, width, height, EncoderSettings{}), 1);
        const auto picture = MakeYuyvPicture(width, height, 0);
        std::vector<std::uint8_t> output(static_cast<std::size_t>(width) * height * 4);
        std::int32_t key = -1;
        const int bytes = encoder.Encode(picture.data(), output.data(),
                                         static_cast<int>(output.size()), &key, 80);
        EXPECT_GT(bytes, 0);
        // A failed encode gives -1, which would turn into a huge size; the limit at 0 yields an
        // empty frame instead.
        output.resize(static_cast<std::size_t>(std::max(bytes, 0)));
        return output;
    }
};

TEST_F(Decoder, RefusesAPictureLargerThanTheOpenedSizeAndReportsItsSize) {
    VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(LibCodecId::Mpeg4, 160, 120, LibPixelFormat::Yuyv422), 1);
    const auto frame = KeyFrame(kWidth, kHeight);
    // Exactly the room for the opened size: a write past it would be caught.
    std::vector<std::uint8_t> output(160 * 120 * 2);
    EXPECT_EQ(decoder.Decode(frame.data(), output.data(), static_cast<int>(frame.size())),
              kDecodePictureTooLarge);
    std::int32_t width = 0, height = 0;
    // The size comes from the refused frame, not from Open, so a caller can learn what room it
    // needs.
    decoder.RealSize(&width, &height);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    // Opened again at the reported size, the same frame decodes.
    ASSERT_EQ(decoder.Open(LibCodecId::Mpeg4, width, height, LibPixelFormat::Yuyv422), 1);
    output.resize(static_cast<std::size_t>(width) * height * 2);
    EXPECT_EQ(decoder.Decode(frame.data(), output.data(), static_cast<int>(frame.size())), 0);
}

// Fills the output with a known byte and adds 64 bytes behind the picture, then checks that those
// are untouched and that the picture itself was written.
TEST_F(Decoder, WritesExactlyThePictureOfItsOutputFormat) {
    struct Row {
        LibPixelFormat format;
        std::size_t bytesPerPixel;
    };
    const auto frame = KeyFrame(kWidth, kHeight);
    for (const Row& row : {Row{LibPixelFormat::Bgra, 4}, Row{LibPixelFormat::Yuyv422, 2},
                           Row{LibPixelFormat::Rgb24, 3}}) {
        SCOPED_TRACE(static_cast<int>(row.format));
        VideoDecoder decoder;
        ASSERT_EQ(decoder.Open(LibCodecId::Mpeg4, kWidth, kHeight, row.format), 1);
        const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * row.bytesPerPixel;
        std::vector<std::uint8_t> output(size + 64, 0xA5);
        ASSERT_EQ(decoder.Decode(frame.data(), output.data(), static_cast<int>(frame.size())), 0);
        for (std::size_t i = size; i < output.size(); ++i) ASSERT_EQ(output[i], 0xA5) << i;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < size; ++i) changed += output[i] != 0xA5;
        // Picture bytes may happen to equal 0xA5, so only more than half must differ. That is
        // enough to catch a decoder that reports success without writing.
        EXPECT_GT(changed, size / 2);
    }
}

TEST_F(Decoder, ReportsMissingBuffersAndBadInput) {
    VideoDecoder decoder;
    std::vector<std::uint8_t> output(kWidth * kHeight * 2);
    const std::uint8_t junk[] = {1, 2, 3};
    // Before anything else: no output, then no input.
    EXPECT_EQ(decoder.Decode(junk, nullptr, 3), -3);
    ASSERT_EQ(decoder.Open(LibCodecId::Mpeg4, kWidth, kHeight, LibPixelFormat::Yuyv422), 1);
    EXPECT_EQ(decoder.Decode(nullptr, output.data(), 3), -4);
    EXPECT_EQ(decoder.Decode(junk, output.data(), 0), -4);
    // Truncated frames never produce a write outside the output.
    auto frame = KeyFrame(kWidth, kHeight);
    // Half a frame, a fifth of it and 7 bytes. The decoder may still make a picture from a damaged
    // frame, so 0 is accepted beside the two error codes.
    for (std::size_t cut : {frame.size() / 2, frame.size() / 5, std::size_t{7}}) {
        const int result = decoder.Decode(frame.data(), output.data(), static_cast<int>(cut));
        EXPECT_TRUE(result == 0 || result == -1 || result == -2) << result;
    }
    ASSERT_EQ(decoder.Open(LibCodecId::Mjpeg, kWidth, kHeight, LibPixelFormat::Yuyv422), 1);
    // Three bytes without a JPEG start marker hold no picture, so this must be an error and not an
    // empty success.
    EXPECT_EQ(decoder.Decode(junk, output.data(), 3), -1);
}

}  // namespace
}  // namespace vidforge
