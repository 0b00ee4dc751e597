// AVI clips written through the module's messages, read back with ffprobe.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hub/codec_table.h"
#include "hub/messages.h"
#include "hub/output_records.h"
#include "picture_check.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using output_test::Arg;

// ffprobe's "key=value" lines of the first stream of a kind ("v:0", "a:0").
std::string Stream(const fs::path& file, const std::string& which) {
    // The noprint_wrappers option drops the [STREAM] markers, so the answer is nothing but
    // "key=value" lines, which is the form Has searches.
    return output_test::Run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", which,
                             "-show_streams", "-of", "default=noprint_wrappers=1", file.string()});
}

// The flags of every packet of a stream, one per packet ("K_", "__").
std::vector<std::string> PacketFlags(const fs::path& file, const std::string& which) {
    // With csv=p=0 the section name is left off, so the flags are the first thing on each line and
    // KeyIndices can test the first character.
    std::istringstream lines(
        output_test::Run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", which,
                          "-show_entries", "packet=flags", "-of", "csv=p=0", file.string()}));
    std::vector<std::string> flags;
    // Empty lines are skipped, so the number of entries equals the number of packets.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) flags.push_back(line);
    return flags;
}

// The newline added to the searched text makes the value match to its end: "width=64" is not found
// in a report that says "width=640".
bool Has(const std::string& report, const std::string& line) {
    return report.find(line + "\n") != std::string::npos;
}

// Gives the positions of the key frames in stream order, looking only at the first character of
// each entry: "K_", "__", "K_" gives 0 and 2.
std::vector<int> KeyIndices(const std::vector<std::string>& flags) {
    std::vector<int> keys;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (!flags[i].empty() && flags[i][0] == 'K') keys.push_back(static_cast<int>(i));
    return keys;
}

// Runs each test with its own folder. A clip is opened, given its streams, fed through Send and
// closed before ffprobe reads it, because the tests judge the finished file and not the module's
// state.
class AviClips : public output_test::ClipWriterTest {
protected:
    fs::path Open(const std::string& name) {
        const fs::path path = m_folder / name;
        // This is an EXPECT because an ASSERT returns without a value, which a method that returns
        // a path cannot do. A failed open is recorded and the test goes on.
        EXPECT_EQ(Send(XO_MSG_OPEN_AVI, Arg(path.c_str())), 0);
        return path;
    }

    // GoogleTest builds a new fixture for each test, so file names need to differ only within one
    // test.
    testsupport::TempFolder m_folder{"output-avi-"};
};

// Raw frames are compressed as "MP42" with a key frame every 10 frames; a
// frame sent before the stream exists is not written.
TEST_F(AviClips, RawFramesAreCompressedWithAKeyFrameEveryTen) {
    const fs::path path = Open("raw.avi");
    // The records below hold only a pointer into this buffer, so it has to outlive every Send that
    // uses them.
    const auto frame = output_test::VerticalGradient(64, 48);
    const Yuy2FrameRecord record{frame.data(), 64, 48};
    EXPECT_EQ(Send(XO_MSG_WRITE_YUY2_FRAME, Arg(&record)), -1);

    // The rate is fractional on purpose: 12.5 has to come back as 25/2, which a rate cut to a
    // whole number would not give.
    const VideoStreamRequest stream{64, 48, 12.5f};
    ASSERT_EQ(Send(XO_MSG_CREATE_VIDEO_STREAM, Arg(&stream)), 0);
    EXPECT_EQ(Send(XO_MSG_CREATE_VIDEO_STREAM, Arg(&stream)), -1);  // one video stream
    // With a key frame every 10 frames, 20 frames put keys at 0 and 10; the next would be frame
    // 20, which is not sent.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Send(XO_MSG_WRITE_YUY2_FRAME, Arg(&record)), 0) << i;
    // A frame of another size than the stream's is refused.
    const Yuy2FrameRecord other{frame.data(), 32, 48};
    // The narrower record still describes memory inside the 64 x 48 buffer, so the size alone is
    // the reason for the refusal.
    EXPECT_EQ(Send(XO_MSG_WRITE_YUY2_FRAME, Arg(&other)), -1);
    // Compressed frames do not go into a stream of raw frames.
    const CompressedFrameRecord compressed{4, 1, frame.data()};
    // The record holds the size in bytes, the key flag and the data, in that order.
    EXPECT_EQ(Send(XO_MSG_WRITE_COMPRESSED_FRAME, Arg(&compressed)), -1);
    ASSERT_EQ(Send(XO_MSG_CLOSE_AVI), 0);

    const std::string video = Stream(path, "v:0");
    // The tag is the four-character code stored in the file; the codec name is what ffprobe makes
    // of it. Both are checked, since a player picks its decoder by the tag.
    EXPECT_TRUE(Has(video, "codec_tag_string=MP42")) << video;
    EXPECT_TRUE(Has(video, "codec_name=msmpeg4v2")) << video;
    EXPECT_TRUE(Has(video, "width=64")) << video;
    EXPECT_TRUE(Has(video, "height=48")) << video;
    EXPECT_TRUE(Has(video, "avg_frame_rate=25/2")) << video;
    const auto flags = PacketFlags(path, "v:0");
    // An exact count also proves that the three refused writes, one before the stream and two
    // after the frames, left no packet behind.
    EXPECT_EQ(flags.size(), 20u);
    EXPECT_EQ(KeyIndices(flags), (std::vector<int>{0, 10}));

    // The picture stands upright: the dark top row of the frame is on top.
    const std::string luma =
        output_test::Run({"/usr/bin/ffmpeg", "-v", "error", "-i", path.string(), "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    // One gray frame is one byte per pixel without padding, so the pixel at column x of row y is
    // at y * 64 + x.
    ASSERT_EQ(luma.size(), 64u * 48u);
    // Column 32 of the first row is at 32 and that of the last row at 47 * 64 + 32 = 3040. An
    // upside-down picture would swap the two and fail both checks. The limits leave room for the
    // loss of the compression.
    EXPECT_LT(static_cast<unsigned char>(luma[32]), 40);
    EXPECT_GT(static_cast<unsigned char>(luma[47 * 64 + 32]), 215);
}

// Frames that arrive compressed are stored as they are, and the codec number in the stream request
// decides the tag in the file. The payload need not decode: only the tag and the packet count are
// read back.
TEST_F(AviClips, ReadyCompressedStreamsCarryTheirCodecTag) {
    const std::uint8_t payload[16] = {0, 0, 0, 1, 9, 16};
    // Codecs with a tag are checked by its text, those without one by the number 0, which has no
    // readable text form.
    const struct {
        std::int32_t codec;
        const char* tag;
    } cases[] = {
        {CODEC_MP4V_ES, "codec_tag_string=DIVX"}, {CODEC_H264, "codec_tag_string=H264"},
        {CODEC_JPEG, "codec_tag_string=MJPG"},    {CODEC_MJPEG_REC, "codec_tag=0x0000"},
        {CODEC_MPV, "codec_tag=0x0000"},
    };
    for (const auto& c : cases) {
        // The codec number in the name gives each case a file of its own.
        const fs::path path = Open("codec" + std::to_string(c.codec) + ".avi");
        const CompressedStreamRequest stream{320, 240, 25.0f, c.codec};
        ASSERT_EQ(Send(XO_MSG_CREATE_COMPRESSED_STREAM, Arg(&stream)), 0);
        const CompressedFrameRecord frame{sizeof payload, 1, payload};
        EXPECT_EQ(Send(XO_MSG_WRITE_COMPRESSED_FRAME, Arg(&frame)), 0);
        // The clip is closed within the loop, as ffprobe needs the finished file and the next pass
        // opens another.
        Send(XO_MSG_CLOSE_AVI);
        const std::string video = Stream(path, "v:0");
        EXPECT_TRUE(Has(video, c.tag)) << c.codec << "\n" << video;
        EXPECT_EQ(PacketFlags(path, "v:0").size(), 1u) << c.codec;
    }
}

// H.264 from x264: the key flag of each frame is kept in the index.
TEST_F(AviClips, KeyFlagsOfCompressedFramesAreKept) {
    // FFmpeg has x264 only when it was built with that library, so its absence skips the test
    // instead of failing it.
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (x264 == nullptr) GTEST_SKIP() << "the media framework has no x264 encoder";
    AVCodecContext* encoder = avcodec_alloc_context3(x264);
    encoder->width = 64;
    encoder->height = 48;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame at 25 frames a second, so the frame number serves as the time stamp.
    encoder->time_base = AVRational{1, 25};
    // A key frame at least every 4 frames puts several into a clip of 10, with other frames
    // between them.
    encoder->gop_size = 4;
    // Without B-frames the packets come out in display order. That matters because the record sent
    // to the module carries no time stamp, only size, key flag and data.
    encoder->max_b_frames = 0;
    ASSERT_EQ(avcodec_open2(encoder, x264, nullptr), 0);
    AVFrame* picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = 64;
    picture->height = 48;
    // The buffer is sized from the format, width and height, so these have to be set first.
    ASSERT_EQ(av_frame_get_buffer(picture, 0), 0);
    AVPacket* packet = av_packet_alloc();

    const fs::path path = Open("h264.avi");
    const CompressedStreamRequest stream{64, 48, 25.0f, CODEC_H264};
    ASSERT_EQ(Send(XO_MSG_CREATE_COMPRESSED_STREAM, Arg(&stream)), 0);
    std::vector<std::string> expected;
    // Sends on every packet the encoder has ready and notes its key flag in the form ffprobe
    // prints. The loop ends when the encoder wants another frame or, after the flush, has nothing
    // left.
    auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            const CompressedFrameRecord frame{packet->size, key ? 1 : 0, packet->data};
            EXPECT_EQ(Send(XO_MSG_WRITE_COMPRESSED_FRAME, Arg(&frame)), 0);
            expected.push_back(key ? "K_" : "__");
            // The record points into the packet, so the packet is released only after Send has
            // returned.
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < 10; ++i) {
        // The encoder may still hold a reference to the previous picture. This call gives the
        // frame a buffer of its own in that case, so that drawing the next picture does not alter
        // the one being encoded.
        av_frame_make_writable(picture);
        // The two chroma planes have half the width and height of the luma plane and stay at 128,
        // which is grey. Rows are stepped by linesize, which may exceed the width. The luma
        // pattern moves with i: x = 10, y = 5, i = 2 gives 30 + 5 + 14 = 49, and sums above 255
        // wrap around.
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < (plane == 0 ? 48 : 24); ++y)
                for (int x = 0; x < (plane == 0 ? 64 : 32); ++x)
                    picture->data[plane][y * picture->linesize[plane] + x] =
                        static_cast<std::uint8_t>(plane == 0 ? x * 3 + y + i * 7 : 128);
        picture->pts = i;
        ASSERT_EQ(avcodec_send_frame(encoder, picture), 0);
        drain();
    }
    // A null frame tells the encoder that the input has ended. x264 may hold frames back to look
    // ahead, so without this and the second drain the last packets would be missing.
    avcodec_send_frame(encoder, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&encoder);
    Send(XO_MSG_CLOSE_AVI);

    EXPECT_TRUE(Has(Stream(path, "v:0"), "codec_name=h264"));
    const auto flags = PacketFlags(path, "v:0");
    EXPECT_EQ(flags, expected);
    // These bounds give the comparison its weight: with both key and other frames present, a
    // writer that marked all packets alike could not pass.
    EXPECT_GE(KeyIndices(flags).size(), 2u);
    EXPECT_LT(KeyIndices(flags).size(), flags.size());
}

// PCM chunks are placed by the samples they hold: the stream lasts as long
// as its samples, whatever the channels and bits.
TEST_F(AviClips, PcmAudioLastsAsLongAsItsSamples) {
    const struct {
        int channels, bits, rate;
    } cases[] = {{2, 16, 8000}, {1, 8, 11025}, {1, 16, 16000}};
    for (const auto& c : cases) {
        const fs::path path =
            Open("pcm" + std::to_string(c.channels) + "-" + std::to_string(c.bits) + ".avi");
        // Codec 0 asks for PCM here, as the format tag 0x0001 checked below confirms.
        const AudioStreamRequest stream{c.channels, c.rate, c.bits, 4000, 0};
        ASSERT_EQ(Send(XO_MSG_CREATE_AUDIO_STREAM, Arg(&stream)), 0);
        // Five chunks of a tenth of a second each.
        const std::vector<std::uint8_t> chunk(
            static_cast<std::size_t>(c.rate / 10) * c.channels * c.bits / 8, 0x40);
        // For 2 channels of 16 bits at 8000 Hz a chunk is 800 * 2 * 16 / 8 = 3200 bytes, and five
        // make 4000 samples, or 0.5 seconds. At 11025 Hz the division gives 1102 samples a chunk,
        // so the stream lasts 5510 / 11025 = 0.4998 seconds, well inside the tolerance.
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(
                Send(XO_MSG_WRITE_AUDIO, Arg(chunk.data()), static_cast<MsgArg>(chunk.size())), 0);
        Send(XO_MSG_CLOSE_AVI);
        const std::string audio = Stream(path, "a:0");
        EXPECT_TRUE(Has(audio, "codec_tag=0x0001")) << audio;
        EXPECT_TRUE(Has(audio, "sample_rate=" + std::to_string(c.rate))) << audio;
        EXPECT_TRUE(Has(audio, "channels=" + std::to_string(c.channels))) << audio;
        // An empty answer is later read as 0, so that the check fails with its message; std::stod
        // would throw on an empty string.
        const std::string duration =
            output_test::Run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0",
                              "-show_entries", "stream=duration", "-of", "csv=p=0", path.string()});
        // (ffprobe adds a little to 8-bit streams of its own files too)
        EXPECT_NEAR(std::stod(duration.empty() ? "0" : duration), 0.5, 0.02)
            << c.channels << " channels, " << c.bits << " bits";
    }
}

// MPEG audio is written with the header of its real rate and channels.
TEST_F(AviClips, MpegAudioCarriesItsRealFormat) {
    // The MP2 encoder is part of FFmpeg itself and needs no outside library, so here its absence
    // is a failure and not a reason to skip.
    const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
    ASSERT_NE(mp2, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(mp2);
    encoder->sample_rate = 22050;
    av_channel_layout_default(&encoder->ch_layout, 2);
    encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    encoder->bit_rate = 64000;
    ASSERT_EQ(avcodec_open2(encoder, mp2, nullptr), 0);
    AVFrame* samples = av_frame_alloc();
    samples->format = AV_SAMPLE_FMT_S16;
    // The encoder sets frame_size when it is opened, so the frame can be sized only after
    // avcodec_open2.
    samples->nb_samples = encoder->frame_size;
    av_channel_layout_copy(&samples->ch_layout, &encoder->ch_layout);
    ASSERT_EQ(av_frame_get_buffer(samples, 0), 0);
    AVPacket* packet = av_packet_alloc();

    const fs::path path = Open("mpa.avi");
    // Rate and channels repeat those of the encoder, since the file's header is written from this
    // request.
    const AudioStreamRequest stream{2, 22050, 16, 4000, CODEC_MPA};
    ASSERT_EQ(Send(XO_MSG_CREATE_AUDIO_STREAM, Arg(&stream)), 0);
    int written = 0;
    for (int i = 0; i < 20; ++i) {
        av_frame_make_writable(samples);
        auto* pcm = reinterpret_cast<std::int16_t*>(samples->data[0]);
        // The format is interleaved, so both channels lie in data[0] and there are nb_samples * 2
        // values. They stay between -1000 and 999: s = 30, i = 1 gives 2923 % 2000 - 1000 = -77.
        for (int s = 0; s < samples->nb_samples * 2; ++s)
            pcm[s] = static_cast<std::int16_t>((s * 97 + i * 13) % 2000 - 1000);
        ASSERT_EQ(avcodec_send_frame(encoder, samples), 0);
        // The encoder may keep samples back, so a frame sent need not give a packet at once; the
        // packets are counted as they come.
        while (avcodec_receive_packet(encoder, packet) == 0) {
            EXPECT_EQ(Send(XO_MSG_WRITE_AUDIO, Arg(packet->data), packet->size), 0);
            ++written;
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&samples);
    avcodec_free_context(&encoder);
    Send(XO_MSG_CLOSE_AVI);

    const std::string audio = Stream(path, "a:0");
    EXPECT_TRUE(Has(audio, "codec_name=mp2")) << audio;
    EXPECT_TRUE(Has(audio, "codec_tag=0x0050")) << audio;
    EXPECT_TRUE(Has(audio, "sample_rate=22050")) << audio;
    EXPECT_TRUE(Has(audio, "channels=2")) << audio;
    // One write has to become one packet, neither joined with its neighbour nor split.
    EXPECT_EQ(PacketFlags(path, "a:0").size(), static_cast<std::size_t>(written));
}

// Walks through the states in which a write has no place to go. The stream request and the frame
// are valid, as the "late.avi" part shows by having them accepted, so each refusal comes from the
// state of the clip.
TEST_F(AviClips, NothingIsWrittenWithoutAnOpenFileOrAStream) {
    const auto frame = output_test::VerticalGradient(16, 16);
    const Yuy2FrameRecord record{frame.data(), 16, 16};
    const VideoStreamRequest stream{16, 16, 25.0f};
    const std::uint8_t bytes[8] = {};
    // No file open.
    EXPECT_EQ(Send(XO_MSG_CREATE_VIDEO_STREAM, Arg(&stream)), -1);
    EXPECT_EQ(Send(XO_MSG_WRITE_YUY2_FRAME, Arg(&record)), -1);
    EXPECT_EQ(Send(XO_MSG_WRITE_AUDIO, Arg(bytes), sizeof bytes), -1);
    // An open file without streams: nothing reaches the disk.
    const fs::path path = Open("empty.avi");
    EXPECT_EQ(Send(XO_MSG_WRITE_AUDIO, Arg(bytes), sizeof bytes), -1);
    EXPECT_EQ(Send(XO_MSG_WRITE_YUY2_FRAME, Arg(&record)), -1);
    Send(XO_MSG_CLOSE_AVI);
    // Opening alone leaves no file behind once the clip is closed.
    EXPECT_FALSE(fs::exists(path));
    // A stream asked for after the first frame is refused.
    Open("late.avi");
    ASSERT_EQ(Send(XO_MSG_CREATE_VIDEO_STREAM, Arg(&stream)), 0);
    ASSERT_EQ(Send(XO_MSG_WRITE_YUY2_FRAME, Arg(&record)), 0);
    const AudioStreamRequest audio{1, 8000, 16, 4000, 0};
    // An AVI file describes its streams in the header, ahead of the first frame, so the set of
    // streams is fixed once a frame is written.
    EXPECT_EQ(Send(XO_MSG_CREATE_AUDIO_STREAM, Arg(&audio)), -1);
    Send(XO_MSG_CLOSE_AVI);
    // Sizes the encoder or the conversion buffer cannot take.
    Open("huge.avi");
    // 4096 x 1024 is 4194304 pixels, more than the 3145728 of kMaxFramePixels.
    const VideoStreamRequest huge{4096, 1024, 25.0f};
    EXPECT_EQ(Send(XO_MSG_CREATE_VIDEO_STREAM, Arg(&huge)), -1);
    // Only the 12 bits per sample set this request apart from the mono 8000 Hz one above.
    const AudioStreamRequest odd{1, 8000, 12, 4000, 0};
    EXPECT_EQ(Send(XO_MSG_CREATE_AUDIO_STREAM, Arg(&odd)), -1);
    Send(XO_MSG_CLOSE_AVI);
}

}  // namespace
