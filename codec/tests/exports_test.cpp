// The built VidForge.so, bound by name the way the hub binds it, and its
// decoders compared with the ffmpeg program's own decoding of the same streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "hub/codec_table.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace {

// Position does the binding: entry i goes into table slot i + 1, because slot 0 holds the library
// object. The nullptr at index 19 keeps the place of a table entry that gets no export, so
// "OpenAVI" at index 20 lands in slot 21. Adding, removing or moving a name shifts all the names
// after it.
const char* const kExportNames[] = {
    "Init",
    "CreateCodec",
    "OpenVideoEncode",
    "CloseVideoEncode",
    "EncodeFrame",
    "OpenVideoDecode",
    "CloseVideoDecode",
    "DecodeFrame",
    "ResetFrameType",
    "SetGOP",
    "SetQuality",
    "GetFrameIndex",
    "GetRealSize",
    "OpenAudioDecode",
    "CloseAudioDecode",
    "DecodeAudioFrame",
    "GetWaveFormat",
    "PixelFormat",
    "SetDePixelFormat",
    nullptr,
    "OpenAVI",
    "WriteAVIHeader",
    "CloseAVI",
    "WriteVideoFrame",
    "WriteAudioFrame",
    "SetVideoInfo",
    "SetAudioInfo",
    "OpenAudioEncode",
    "CloseAudioEncode",
    "EncodeAudioFrame",
    "OpenConverter",
    "CloseConverter",
    "Convert",
    "DecodeFrameKeep",
    "GetDecodedPicture",
    "WriteDecodedPicture",
};
// The table is filled as a flat array of pointers, so it must be exactly one pointer larger than
// this list: 36 entries here, 37 pointers there. A member added on one side alone stops the build.
// Two members that changed places would still pass.
static_assert(std::size(kExportNames) == sizeof(CodecTable) / sizeof(void*) - 1);

// Loads the library and fills the table entry by entry, by name, as the hub does.
class CodecLibraryTest : public ::testing::Test {
protected:
    // Runs before each test, so each one has its own load of the library and its own zeroed table.
    // Tests that expect slot numbers from 0 depend on this fresh start.
    void SetUp() override {
        m_library = platform::DynamicLibrary::Open(std::string(VIDFORGE_PATH));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls through
        // an empty table.
        ASSERT_NE(m_library, nullptr);
        // Treats the struct as an array of void*. This holds only while each member is a single
        // pointer and function pointers have the size of void*, as on POSIX.
        auto* entries = reinterpret_cast<void**>(&m_table);
        // Slot 0 only borrows the pointer; m_library stays the owner.
        entries[0] = m_library.get();
        for (std::size_t i = 0; i < std::size(kExportNames); ++i) {
            // The null name is not looked up; its slot is set to null, and the names after it keep
            // their places.
            entries[i + 1] = kExportNames[i] ? m_library->Symbol(kExportNames[i]) : nullptr;
        }
        // This call already goes through the filled table, and it comes before a test asks for its
        // first slot.
        m_table.Init();
    }

    // Owns the library whose functions m_table points to, so the table is to be used only while
    // this object lives.
    std::unique_ptr<platform::DynamicLibrary> m_library;
    CodecTable m_table{};
};

// Checks the binding in two ways: by position through the flat array, then by member name for two
// entries behind the empty slot.
TEST_F(CodecLibraryTest, EveryExportIsBoundInTableOrder) {
    auto* entries = reinterpret_cast<void**>(&m_table);
    for (std::size_t i = 0; i < std::size(kExportNames); ++i) {
        if (kExportNames[i]) {
            EXPECT_NE(entries[i + 1], nullptr) << kExportNames[i];
        } else {
            EXPECT_EQ(entries[i + 1], nullptr);
        }
    }
    // The loop cannot show that the struct declares its members in the order of the names.
    // Comparing a named member with a fresh lookup does: a member one place off would hold the
    // address of the neighbouring export.
    EXPECT_EQ(reinterpret_cast<void*>(m_table.Convert), m_library->Symbol("Convert"));
    EXPECT_EQ(reinterpret_cast<void*>(m_table.OpenAVI), m_library->Symbol("OpenAVI"));
}

// There are 64 slots, 0 to 63. Since the test uses up all of them, it relies on the count starting
// afresh for the next test.
TEST_F(CodecLibraryTest, SlotsAreNumberedInOrderUpToTheLimit) {
    EXPECT_EQ(m_table.CreateCodec(), 0);
    EXPECT_EQ(m_table.CreateCodec(), 1);
    // ASSERT stops at the first wrong number; EXPECT would go on to report each later one as well.
    for (int i = 2; i < 64; ++i) ASSERT_EQ(m_table.CreateCodec(), i);
    EXPECT_EQ(m_table.CreateCodec(), -1);
    // Asked a second time to show that a full library keeps refusing and does not wrap round to
    // slot 0.
    EXPECT_EQ(m_table.CreateCodec(), -1);
    // A number never handed out is refused, not used.
    EXPECT_EQ(m_table.OpenVideoDecode(64, LibCodecId::Mpeg4, 16, 16), -2);
    // The output pointer is not null, so the -1 comes from the slot number; a null output would
    // give -3.
    std::uint8_t buffer[16];
    EXPECT_EQ(m_table.DecodeFrame(-1, buffer, buffer, 16), -1);
}

// Follows one slot through video decoding, video encoding and audio decoding, since a slot can
// hold all three at once. The success values differ: the video open calls return 1, the audio open
// calls return 0.
TEST_F(CodecLibraryTest, SlotDefaultsAndEdgeResults) {
    const int slot = m_table.CreateCodec();
    std::uint8_t input[8] = {};
    // Without an output buffer: -3, before the input is looked at.
    EXPECT_EQ(m_table.DecodeFrame(slot, nullptr, nullptr, 0), -3);
    std::vector<std::uint8_t> output(64 * 64 * 2);
    ASSERT_EQ(m_table.OpenVideoDecode(slot, LibCodecId::Mpeg4, 64, 64), 1);
    // With the decoder open, the result tells which pointer was missing: -4 for the input, -3 for
    // the output.
    EXPECT_EQ(m_table.DecodeFrame(slot, nullptr, output.data(), 8), -4);
    EXPECT_EQ(m_table.DecodeFrame(slot, input, nullptr, 8), -3);

    EXPECT_EQ(m_table.GetFrameIndex(slot), 10) << "GOP length while the counter is 0";
    // Set before the encoder is opened. The new length shows up again below, when the counter is
    // back at 0.
    m_table.SetGOP(slot, 6);
    ASSERT_EQ(m_table.OpenVideoEncode(slot, LibCodecId::Mpeg4, 64, 64), 1);
    const auto picture = codec_test::MakeYuyvPicture(64, 64, 0);
    // Four bytes per pixel, twice the size of the YUYV source, so a frame that compresses badly
    // still fits.
    std::vector<std::uint8_t> encoded(64 * 64 * 4);
    std::int32_t key = -1;
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(m_table.EncodeFrame(slot, picture.data(), encoded.data(), 64 * 64 * 4, &key), 0);
    }
    // Three frames have been encoded and the result is 2: frames are counted from 0 and this is
    // the last one's number.
    EXPECT_EQ(m_table.GetFrameIndex(slot), 2);
    // Puts the counter back to 0, so GetFrameIndex gives the GOP length again, now 6 instead of
    // the default 10.
    m_table.ResetFrameType(slot);
    EXPECT_EQ(m_table.GetFrameIndex(slot), 6);
    // This is the fourth frame, inside a GOP of 6, so no key frame was due yet. Its key flag of 1
    // therefore comes from the reset.
    EXPECT_GT(m_table.EncodeFrame(slot, picture.data(), encoded.data(), 64 * 64 * 4, &key), 0);
    EXPECT_EQ(key, 1);

    // GoogleTest captures at the level of the file descriptor, so text printed inside the loaded
    // library is caught too. GetCapturedStderr ends the capture and must follow both calls.
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_table.OpenVideoEncode(slot, LibCodecId::None, 64, 64), -1);
    EXPECT_EQ(m_table.OpenAudioDecode(slot, static_cast<LibCodecId>(27), 1, 8000, 0), -1);
    // An exact comparison: one line for each refused open, and nothing else printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "codec not found\ncodec not found\n");

    ASSERT_EQ(m_table.OpenAudioDecode(slot, LibCodecId::PcmMulaw, 1, 8000, 64000), 0);
    std::int32_t channels = 0, rate = 0, bits = 0;
    m_table.GetWaveFormat(slot, &channels, &rate, &bits);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 8000);
    // The stream has 64000 / 8000 = 8 bits per sample, but the reported format is that of the
    // decoded samples, which are 16 bits wide.
    EXPECT_EQ(bits, 16);
    m_table.CloseAudioDecode(slot);
    // Closing a second time checks that a close with nothing open does no harm.
    m_table.CloseAudioDecode(slot);
    m_table.CloseVideoEncode(slot);
    m_table.CloseVideoDecode(slot);
}

// The last argument of EncodeAudioFrame counts samples, not bytes. At 16000 bit/s and 8000 samples
// a second each sample takes 2 bits, so 800 samples give 1600 bits, or 200 bytes, and 160 samples
// give 40 bytes.
TEST_F(CodecLibraryTest, AudioEncoderTakesTheCallersSampleCount) {
    const int slot = m_table.CreateCodec();
    // The live sound record encoder: G.726 at 16 kbit/s, blocks of samples.
    ASSERT_EQ(m_table.OpenAudioEncode(slot, LibCodecId::AdpcmG726, 8000, 1, 16000), 0);
    const auto tone = codec_test::MakeTone(800, 8000, 500.0, 5000.0);
    std::vector<std::uint8_t> output(200);
    EXPECT_EQ(m_table.EncodeAudioFrame(slot, tone.data(), output.data(), 800), 200);
    // A smaller block on the same open encoder: the block size may change from call to call.
    EXPECT_EQ(m_table.EncodeAudioFrame(slot, tone.data(), output.data(), 160), 40);
    m_table.CloseAudioEncode(slot);
}

// The encoder is opened once and only SetQuality is called between frames. The same picture is
// encoded each time, so a change in size can come only from the quality.
TEST_F(CodecLibraryTest, MjpegQualityAppliesToEveryFrameWithoutReopening) {
    const int slot = m_table.CreateCodec();
    // Tells the slot the layout of the source pictures before the encoder is opened;
    // MakeYuv422pPicture below builds its planes to match.
    m_table.PixelFormat(slot, LibPixelFormat::Yuvj422p);
    ASSERT_EQ(m_table.OpenVideoEncode(slot, LibCodecId::Mjpeg, 160, 120), 1);
    const auto picture = codec_test::MakeYuv422pPicture(160, 120, 3);
    std::vector<std::uint8_t> output(160 * 120 * 4);
    // Neither 0 nor 1, so the check further down can tell an untouched flag from a written one.
    std::int32_t key = 7;
    // Each call writes over the same buffer, so after the last one it holds the quality 10 frame.
    auto sizeAt = [&](int quality) {
        m_table.SetQuality(slot, quality);
        return m_table.EncodeFrame(slot, picture.data(), output.data(),
                                   static_cast<int>(output.size()), &key);
    };
    const int fine = sizeAt(100);
    const int usual = sizeAt(80);
    const int coarse = sizeAt(10);
    EXPECT_GT(fine, usual);
    EXPECT_GT(usual, coarse);
    EXPECT_GT(coarse, 0);
    EXPECT_EQ(key, 7) << "MJPEG frames leave the key flag alone";
    // Every MJPEG frame decodes on its own.
    m_table.SetDePixelFormat(slot, LibPixelFormat::Yuvj422p);
    ASSERT_EQ(m_table.OpenVideoDecode(slot, LibCodecId::Mjpeg, 160, 120), 1);
    std::vector<std::uint8_t> decoded(160 * 120 * 2);
    // Passes the size of the last frame encoded, the one still in the buffer.
    EXPECT_EQ(m_table.DecodeFrame(slot, output.data(), decoded.data(), coarse), 0);
}

// Feeds the same packets to two decoders: one decodes and writes in a single call, the other keeps
// the picture and writes it on request. Both must give the same bytes. The failing calls in
// between also show that a refusal does not lose the kept picture.
TEST_F(CodecLibraryTest, KeptPictureThroughTheTable) {
    constexpr int w = 176, h = 144;
    constexpr std::int32_t pictureBytes = w * h * 2;
    const int encoderSlot = m_table.CreateCodec();
    const int oneStep = m_table.CreateCodec();
    const int kept = m_table.CreateCodec();
    ASSERT_EQ(m_table.OpenVideoEncode(encoderSlot, LibCodecId::Mpeg4, w, h), 1);
    // The kept slot is opened for a quarter of the picture: a write checks
    // the caller's room only.
    ASSERT_EQ(m_table.OpenVideoDecode(oneStep, LibCodecId::Mpeg4, w, h), 1);
    ASSERT_EQ(m_table.OpenVideoDecode(kept, LibCodecId::Mpeg4, w / 2, h / 2), 1);

    // The 16 extra bytes lie behind the picture and must keep the 0xA5 pattern, which shows a
    // write past the end.
    std::vector<std::uint8_t> output(pictureBytes + 16, 0xA5);
    DecodedPicture picture{};
    // The slot is open but has decoded nothing yet, so there is no picture to describe or write.
    EXPECT_EQ(m_table.GetDecodedPicture(kept, &picture), -1);
    EXPECT_EQ(m_table.WriteDecodedPicture(kept, output.data(), pictureBytes), -1);
    // Without an output buffer: -3, before the slot is looked at.
    EXPECT_EQ(m_table.WriteDecodedPicture(-1, nullptr, pictureBytes), -3);
    // One number below the slots and the first one above them, since the slots run from 0 to 63.
    for (int unknown : {-1, 64}) {
        EXPECT_EQ(m_table.DecodeFrameKeep(unknown, output.data(), 8), -1);
        EXPECT_EQ(m_table.GetDecodedPicture(unknown, &picture), -1);
        EXPECT_EQ(m_table.WriteDecodedPicture(unknown, output.data(), pictureBytes), -1);
    }
    EXPECT_EQ(m_table.DecodeFrameKeep(kept, nullptr, 8), -4);

    std::vector<std::uint8_t> packet(pictureBytes * 2);
    std::vector<std::uint8_t> expected(pictureBytes);
    // Later frames are predicted from earlier ones, so both decoders must be given each packet, in
    // order.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const auto source = codec_test::MakeYuyvPicture(w, h, frame);
        std::int32_t key = -1;
        const int bytes = m_table.EncodeFrame(encoderSlot, source.data(), packet.data(),
                                              static_cast<int>(packet.size()), &key);
        ASSERT_GT(bytes, 0);
        ASSERT_EQ(m_table.DecodeFrame(oneStep, packet.data(), expected.data(), bytes), 0);
        ASSERT_EQ(m_table.DecodeFrameKeep(kept, packet.data(), bytes), 0);
        ASSERT_EQ(m_table.GetDecodedPicture(kept, &picture), 0);
        EXPECT_EQ(picture.format, LibPixelFormat::Yuv420p);
        EXPECT_EQ(picture.width, w);
        EXPECT_EQ(picture.height, h);
        // A null target is refused even while a picture is held, and the picture remains for the
        // writes below.
        EXPECT_EQ(m_table.GetDecodedPicture(kept, nullptr), -1);
        // The picture needs 176 * 144 * 2 = 50688 bytes, so the last of these is one byte short.
        for (std::int32_t room : {-1, 0, pictureBytes - 1}) {
            EXPECT_EQ(m_table.WriteDecodedPicture(kept, output.data(), room), -5) << room;
        }
        // A refused write must leave the buffer alone; part of a picture would break the pattern.
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](auto b) { return b == 0xA5; }));
        ASSERT_EQ(m_table.WriteDecodedPicture(kept, output.data(), pictureBytes), 0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
        EXPECT_TRUE(std::all_of(output.begin() + pictureBytes, output.end(),
                                [](auto b) { return b == 0xA5; }));
        // Restores the pattern, so the next round cannot pass on bytes left from this one.
        std::fill(output.begin(), output.end(), 0xA5);
    }
    m_table.CloseVideoDecode(kept);
    // Closing the decoder drops the kept picture, so both calls answer as they did before the
    // first frame.
    EXPECT_EQ(m_table.GetDecodedPicture(kept, &picture), -1);
    EXPECT_EQ(m_table.WriteDecodedPicture(kept, output.data(), pictureBytes), -1);
    m_table.CloseVideoEncode(encoderSlot);
    m_table.CloseVideoDecode(oneStep);
}

// Packets of a stream file as the framework's demuxer splits them.
std::vector<std::vector<std::uint8_t>> ReadPackets(const std::filesystem::path& file) {
    std::vector<std::vector<std::uint8_t>> packets;
    AVFormatContext* format = nullptr;
    // A file that cannot be opened gives an empty list. The callers notice it through their
    // picture or packet counts.
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // The bytes are copied because av_packet_unref gives up the packet's hold on them before
        // the next read.
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// Cuts data into pieces of exactly size bytes and drops a shorter rest: 100 bytes with size 40
// give two chunks, and the last 20 bytes are left out. The size must not be 0, or the loop would
// never advance.
std::vector<std::vector<std::uint8_t>> FixedChunks(const std::vector<std::uint8_t>& data,
                                                   std::size_t size) {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t at = 0; at + size <= data.size(); at += size) {
        chunks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return chunks;
}

// For each codec, ffmpeg makes a short test stream and decodes it to raw YUYV. The library then
// decodes the same packets one at a time, and its pictures are compared with ffmpeg's by index.
TEST_F(CodecLibraryTest, VideoDecodersMatchTheFfmpegProgram) {
    struct Row {
        const char* name;
        LibCodecId codec;
        std::vector<std::string> encodeArgs;
        const char* extension;
        // Pictures the decoder still holds at the end of the stream (an MPEG-2
        // stream without its low-delay mark gives each picture out when the
        // next one arrives).
        std::size_t heldBack;
    };
    // "-bf 0" turns B-frames off, so pictures leave the decoder in the order of the packets. "-g
    // 5" puts several key frames, with predicted pictures between them, into the 12 frames.
    const Row rows[] = {
        {"mpeg2", LibCodecId::Mpeg2Video, {"-c:v", "mpeg2video", "-bf", "0", "-g", "5"}, "m2v", 1},
        {"mpeg4", LibCodecId::Mpeg4, {"-c:v", "mpeg4", "-bf", "0", "-g", "5"}, "m4v", 0},
        {"h264",
         LibCodecId::H264,
         {"-c:v", "libx264", "-bf", "0", "-g", "5", "-pix_fmt", "yuv420p"},
         "h264",
         0},
        {"mjpeg", LibCodecId::Mjpeg, {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}, "mjpeg", 0},
    };
    constexpr int w = 176, h = 144, frames = 12;
    codec_test::TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto stream = folder / (std::string(row.name) + "." + row.extension);
        const auto reference = folder / (std::string(row.name) + ".yuv");
        std::vector<std::string> args = {"-f",        "lavfi",
                                         "-i",        "testsrc2=size=176x144:rate=25",
                                         "-frames:v", std::to_string(frames)};
        args.insert(args.end(), row.encodeArgs.begin(), row.encodeArgs.end());
        args.push_back(stream.string());
        ASSERT_TRUE(codec_test::Ffmpeg(args));
        ASSERT_TRUE(codec_test::Ffmpeg({"-i", stream.string(), "-sws_flags", "fast_bilinear", "-f",
                                        "rawvideo", "-pix_fmt", "yuyv422", reference.string()}));
        // YUYV takes 2 bytes per pixel, so a picture has 50688 bytes. The reference must hold
        // exactly 12 of them before the comparison means anything.
        const auto expected = FixedChunks(codec_test::ReadFile(reference), w * h * 2);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(frames));

        const int slot = m_table.CreateCodec();
        ASSERT_EQ(m_table.OpenVideoDecode(slot, row.codec, w, h), 1);
        std::vector<std::vector<std::uint8_t>> pictures;
        for (const auto& packet : ReadPackets(stream)) {
            std::vector<std::uint8_t> picture(w * h * 2);
            const int result = m_table.DecodeFrame(slot, packet.data(), picture.data(),
                                                   static_cast<int>(packet.size()));
            // -2 means that the packet was taken but no picture is ready yet, so it is not counted
            // as a failure.
            ASSERT_TRUE(result == 0 || result == -2) << result;
            if (result == 0) pictures.push_back(std::move(picture));
        }
        std::int32_t realWidth = 0, realHeight = 0;
        m_table.GetRealSize(slot, &realWidth, &realHeight);
        EXPECT_EQ(realWidth, w);
        EXPECT_EQ(realHeight, h);
        // For MPEG-2 this is 11 + 1 = 12. The missing picture is the last one, so equal indexes
        // still mean equal pictures.
        ASSERT_EQ(pictures.size() + row.heldBack, expected.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            // Luma is the decoder's own, byte for byte.
            for (std::size_t at = 0; at < pictures[i].size(); at += 2) {
                ASSERT_EQ(pictures[i][at], expected[i][at]) << "frame " << i << " byte " << at;
            }
            // Chroma passes through a scaler on both sides and may be rounded differently, so it
            // is only held to a limit. 45 dB allows a mean squared error of about 2 over all
            // bytes, and since luma is equal, all of that error is chroma.
            EXPECT_GE(codec_test::Psnr(pictures[i], expected[i]), 45.0) << "frame " << i;
        }
        m_table.CloseVideoDecode(slot);
    }
}

TEST_F(CodecLibraryTest, NoPictureYetWhileTheDecoderHoldsTheFirstOne) {
    // An MPEG-2 stream without its low-delay mark: each picture comes out
    // when the next one arrives.
    codec_test::TempFolder folder;
    const auto stream = folder / "held.m2v";
    ASSERT_TRUE(
        codec_test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "3",
                            "-c:v", "mpeg2video", "-bf", "0", stream.string()}));
    const auto packets = ReadPackets(stream);
    ASSERT_EQ(packets.size(), 3u);
    const int slot = m_table.CreateCodec();
    ASSERT_EQ(m_table.OpenVideoDecode(slot, LibCodecId::Mpeg2Video, 176, 144), 1);
    DecodedPicture picture{};
    // The packet is accepted, but a slot without a finished picture must go on answering -1 to
    // GetDecodedPicture.
    EXPECT_EQ(m_table.DecodeFrameKeep(slot, packets[0].data(), static_cast<int>(packets[0].size())),
              -2);
    EXPECT_EQ(m_table.GetDecodedPicture(slot, &picture), -1);
    // The second packet releases the first picture, so the call returns 0 and the slot has
    // something to show.
    EXPECT_EQ(m_table.DecodeFrameKeep(slot, packets[1].data(), static_cast<int>(packets[1].size())),
              0);
    EXPECT_EQ(m_table.GetDecodedPicture(slot, &picture), 0);
    EXPECT_EQ(picture.format, LibPixelFormat::Yuv420p);
    m_table.CloseVideoDecode(slot);
}

// The same comparison for sound: ffmpeg encodes one second of a sine tone and decodes it to 16-bit
// samples, and the library decodes the same stream block by block.
TEST_F(CodecLibraryTest, AudioDecodersMatchTheFfmpegProgram) {
    struct Row {
        const char* name;
        LibCodecId codec;
        int sampleRate, bitRate;
        std::vector<std::string> encodeArgs;
        std::vector<std::string> inputArgs;  // to read the raw stream back
        std::size_t blockBytes;
    };
    // Each block holds whole samples or one whole frame. 160 bytes of mu-law or A-law are 160
    // samples; 40 bytes of G.726 at 2 bits each are also 160. An MP2 frame has 1152 samples, which
    // at 128000 bit/s and 48000 Hz take 384 bytes.
    const Row rows[] = {
        {"mulaw",
         LibCodecId::PcmMulaw,
         8000,
         64000,
         {"-c:a", "pcm_mulaw", "-f", "mulaw"},
         {"-f", "mulaw", "-ar", "8000", "-ac", "1"},
         160},
        {"alaw",
         LibCodecId::PcmAlaw,
         8000,
         64000,
         {"-c:a", "pcm_alaw", "-f", "alaw"},
         {"-f", "alaw", "-ar", "8000", "-ac", "1"},
         160},
        {"g726",
         LibCodecId::AdpcmG726,
         8000,
         16000,
         {"-c:a", "g726", "-b:a", "16k", "-f", "g726"},
         {"-f", "g726", "-code_size", "2", "-sample_rate", "8000"},
         40},
        {"mp2",
         LibCodecId::Mp2,
         48000,
         128000,
         {"-c:a", "mp2", "-b:a", "128k", "-f", "mp2"},
         {"-f", "mp3"},
         384},
    };
    codec_test::TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto stream = folder / (std::string(row.name) + ".raw");
        const auto reference = folder / (std::string(row.name) + ".s16");
        std::vector<std::string> args = {
            "-f",  "lavfi",
            "-i",  "sine=frequency=440:duration=1:sample_rate=" + std::to_string(row.sampleRate),
            "-ac", "1"};
        args.insert(args.end(), row.encodeArgs.begin(), row.encodeArgs.end());
        args.push_back(stream.string());
        ASSERT_TRUE(codec_test::Ffmpeg(args));
        // These options must stand before "-i", because a raw stream has no header from which
        // ffmpeg could read the rate or the code size.
        std::vector<std::string> decodeArgs = row.inputArgs;
        decodeArgs.insert(decodeArgs.end(),
                          {"-i", stream.string(), "-f", "s16le", reference.string()});
        ASSERT_TRUE(codec_test::Ffmpeg(decodeArgs));

        const int slot = m_table.CreateCodec();
        ASSERT_EQ(m_table.OpenAudioDecode(slot, row.codec, 1, row.sampleRate, row.bitRate), 0);
        std::vector<std::uint8_t> decoded;
        std::vector<std::uint8_t> output(192000);
        for (const auto& block : FixedChunks(codec_test::ReadFile(stream), row.blockBytes)) {
            const int bytes = m_table.DecodeAudioFrame(slot, block.data(), output.data(),
                                                       static_cast<int>(block.size()));
            ASSERT_GT(bytes, 0);
            // Only the bytes reported by the call are new; the rest of the buffer may be left from
            // an earlier block.
            decoded.insert(decoded.end(), output.begin(), output.begin() + bytes);
        }
        const auto expected = codec_test::ReadFile(reference);
        ASSERT_GT(expected.size(), 0u);
        // Also protects std::equal below, which reads as many bytes from expected as decoded has.
        ASSERT_LE(decoded.size(), expected.size());
        // The end may be missing, up to 16 times the block size: for mu-law 2560 of about 16000
        // bytes.
        EXPECT_GE(decoded.size(), expected.size() - row.blockBytes * 16);
        // No scaler or resampler is involved, so the samples must agree exactly.
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), expected.begin()));
        m_table.CloseAudioDecode(slot);
    }
}

}  // namespace
