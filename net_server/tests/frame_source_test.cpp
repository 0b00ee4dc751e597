// The frame source with the recorder's codec library: pictures in, MPEG-4
// frames out of the rings, checked by the ffmpeg program.
#include "frame_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace hostlink {
namespace {

// A moving YUY2 picture, different for every sequence number.
struct TestPicture {
    std::vector<std::uint8_t> pixels;
    // Its data pointer leads into pixels, so the picture must stay alive for as long as a reader
    // uses the frame.
    VideoFrame frame{};

    // YUY2 takes two bytes per pixel. The plain picture is a diagonal ramp that moves by 4 with
    // each sequence: the first byte is 12 for sequence 3. Noise takes the top byte of a generator
    // seeded from the sequence, so it is repeatable yet hard to compress.
    void Make(int width, int height, std::uint32_t sequence, bool noise = false) {
        pixels.resize(static_cast<std::size_t>(width) * height * 2);
        std::uint32_t seed = sequence * 2654435761u + 1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * 2; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const auto i = static_cast<std::size_t>(y) * width * 2 + x;
                pixels[i] = noise ? static_cast<std::uint8_t>(seed >> 24)
                                  : static_cast<std::uint8_t>((x + y + sequence * 4) & 0xFF);
            }
        }
        frame.header = FrameHeader{};
        frame.header.width = static_cast<std::uint16_t>(width);
        frame.header.height = static_cast<std::uint16_t>(height);
        frame.header.sequence = sequence;
        // Taken after the resize, which may have moved the buffer.
        frame.data = pixels.data();
    }
};

class FrameSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_library = platform::DynamicLibrary::Open(VIDFORGE_LIBRARY, &error);
        ASSERT_TRUE(m_library) << error;
        m_codecs.Init = m_library->Function<codec_fn::Init>("Init");
        m_codecs.CreateCodec = m_library->Function<codec_fn::CreateCodec>("CreateCodec");
        m_codecs.OpenVideoEncode =
            m_library->Function<codec_fn::OpenVideoEncode>("OpenVideoEncode");
        m_codecs.CloseVideoEncode =
            m_library->Function<codec_fn::CloseVideoEncode>("CloseVideoEncode");
        m_codecs.EncodeFrame = m_library->Function<codec_fn::EncodeFrame>("EncodeFrame");
        m_codecs.SetGOP = m_library->Function<codec_fn::SetGOP>("SetGOP");
        m_codecs.SetQuality = m_library->Function<codec_fn::SetQuality>("SetQuality");
        m_codecs.PixelFormat = m_library->Function<codec_fn::PixelFormat>("PixelFormat");
        ASSERT_NE(m_codecs.EncodeFrame, nullptr);
        m_codecs.Init();
        std::array<std::int32_t, kChannels> codecSlots{};
        // One codec slot per channel, although the callback below has pictures for channel 0
        // alone.
        for (auto& slot : codecSlots) slot = m_codecs.CreateCodec();
        // As the server's grab thread does, the picture handed out is held
        // until the channel's next one is asked for.
        m_source = std::make_unique<FrameSource>(&m_codecs, codecSlots,
                                                 [this](int channel) -> const VideoFrame* {
                                                     if (channel != 0) return nullptr;
                                                     // Show may be replacing the picture on another
                                                     // thread at this moment.
                                                     std::lock_guard lock(m_shownLock);
                                                     // Sharing ownership is what keeps the returned raw
                                                     // pointer valid once Show has replaced the picture.
                                                     m_held = m_shown;
                                                     // Null until the first Show, which tells the source
                                                     // that there is no picture.
                                                     return m_held ? &m_held->frame : nullptr;
                                                 });
    }
    // Ends the source while the library, the codec table and the lock its callback uses still
    // exist.
    void TearDown() override { m_source.reset(); }

    // Like the display, each picture is made in a buffer no reader holds,
    // then shown.
    void Show(int width, int height, std::uint32_t sequence, bool noise = false) {
        // The picture is drawn before the lock is taken, so the grab thread waits for a pointer
        // swap and not for the drawing.
        auto next = std::make_shared<TestPicture>();
        next->Make(width, height, sequence, noise);
        std::lock_guard lock(m_shownLock);
        m_shown = std::move(next);
    }

    // What ffmpeg makes of an MPEG-4 elementary stream: "frames WxH".
    std::string Decode(const std::vector<std::uint8_t>& stream) {
        const fs::path file = m_folder / "stream.m4v";
        testsupport::WriteBytes(file, stream);
        int code = -1;
        const std::string out = testsupport::RunProgram(
            {"/usr/bin/ffprobe", "-v", "error", "-f", "m4v", "-count_frames", "-select_streams",
             "v:0", "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
             "csv=p=0", file.string()},
            60, &code);
        // Cuts the trailing newlines. For empty output npos + 1 wraps to 0, and the result is an
        // empty string.
        return out.substr(0, out.find_last_not_of('\n') + 1);
    }

    testsupport::TempFolder m_folder;
    std::unique_ptr<platform::DynamicLibrary> m_library;
    CodecTable m_codecs{};
    std::mutex m_shownLock;
    std::shared_ptr<TestPicture> m_shown;
    std::shared_ptr<TestPicture> m_held;  // the grab thread's
    std::unique_ptr<FrameSource> m_source;
};

TEST_F(FrameSourceTest, TheRingsHoldMpeg4FramesWithAKeyFrameEveryGroup) {
    std::vector<std::uint8_t> stream;
    std::vector<int> keys;
    FrameCopy frame;
    EXPECT_FALSE(m_source->GetFrame(0, true, false, frame));  // no key frame yet
    for (std::uint32_t n = 0; n < 25; ++n) {
        Show(176, 144, n);
        // Passes are run by hand, one per picture, so the results do not depend on timing.
        m_source->GrabPass();
        ASSERT_TRUE(m_source->GetFrame(0, false, false, frame)) << n;
        // The sequence counts passes from 0 and equals n only because each picture gets exactly
        // one pass.
        EXPECT_EQ(frame.header.sequence, n);
        EXPECT_EQ(frame.header.codec, CODEC_MP4V_ES);
        EXPECT_EQ(frame.header.dataLength, frame.data.size());
        // Groups of ten: frame 23 is at position 3 of the group that began at 20.
        EXPECT_EQ(frame.header.gopIndex, n % 10);
        if (frame.header.keyFrame != 0) keys.push_back(static_cast<int>(n));
        stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    }
    EXPECT_EQ(keys, (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(Decode(stream), "mpeg4,176,144,25");

    // The key-frame ring and the last key frame hold the key frame of pass 20.
    ASSERT_TRUE(m_source->GetFrame(0, false, true, frame));
    // The third argument reads the key-frame ring, the second the last key frame. Both still give
    // 20 although passes 21 to 24 came later.
    EXPECT_EQ(frame.header.sequence, 20u);
    ASSERT_TRUE(m_source->GetFrame(0, true, false, frame));
    EXPECT_EQ(frame.header.sequence, 20u);

    // The same picture again is not encoded; the pass count still rises.
    m_source->GrabPass();
    Show(176, 144, 99);
    m_source->GrabPass();
    ASSERT_TRUE(m_source->GetFrame(0, false, false, frame));
    // Passes 0 to 24 ran in the loop, pass 25 found picture 24 again and pass 26 took the new one.
    // The header carries the pass number, not the picture's own 99.
    EXPECT_EQ(frame.header.sequence, 26u);
}

TEST_F(FrameSourceTest, ASizeChangeReopensTheEncoderWithAKeyFrame) {
    FrameCopy frame;
    // Three frames leave the encoder in the middle of a group, so a key frame at pass 3 can only
    // come from the new size.
    for (std::uint32_t n = 0; n < 3; ++n) {
        Show(176, 144, n);
        m_source->GrabPass();
    }
    std::vector<std::uint8_t> stream;
    for (std::uint32_t n = 3; n < 8; ++n) {
        Show(352, 288, n);
        m_source->GrabPass();
        ASSERT_TRUE(m_source->GetFrame(0, false, false, frame));
        EXPECT_EQ(frame.header.width, 352);
        EXPECT_EQ(frame.header.keyFrame, n == 3 ? 1 : 0);
        stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    }
    // The stream holds the five large frames alone, so it decodes only if the first of them needs
    // nothing from before the change.
    EXPECT_EQ(Decode(stream), "mpeg4,352,288,5");
}

TEST_F(FrameSourceTest, AnHdKeyFrameLargerThanTheOldBufferIsKept) {
    // Noise hardly compresses, which is what drives the encoded frame past the 200000 bytes
    // checked below.
    Show(1920, 1080, 1, true);
    m_source->GrabPass();
    FrameCopy frame;
    ASSERT_TRUE(m_source->GetFrame(0, true, false, frame));
    EXPECT_GT(frame.data.size(), 200000u);
    EXPECT_EQ(Decode(frame.data), "mpeg4,1920,1080,1");
}

TEST_F(FrameSourceTest, ReadersOnEverySlotMakeTheWriterDrop) {
    FrameRing& ring = m_source->AllFrames(0);
    int held[3];
    for (std::uint32_t n = 0; n < 3; ++n) {
        Show(176, 144, n);
        m_source->GrabPass();
        // Acquired and not released: each pass has to use another slot, and after three of them
        // none is left for the writer.
        held[n] = ring.AcquireNewest();
    }
    Show(176, 144, 3);
    m_source->GrabPass();  // every slot has a reader: dropped
    FrameCopy frame;
    ASSERT_TRUE(m_source->GetFrame(0, false, false, frame));
    // The dropped frame leaves the newest one in place, and a slot with a reader can still be read
    // by others.
    EXPECT_EQ(frame.header.sequence, 2u);
    // Frees the slot of frame 0, the one place where the next frame can go.
    ring.Release(held[0]);
    Show(176, 144, 4);
    m_source->GrabPass();
    ASSERT_TRUE(m_source->GetFrame(0, false, false, frame));
    // 4 and not 3, because the dropped pass was counted as well.
    EXPECT_EQ(frame.header.sequence, 4u);
    ring.Release(held[1]);
    ring.Release(held[2]);
}

TEST_F(FrameSourceTest, ViewersCopyFramesWhileTheGrabThreadWrites) {
    // Atomic, as this thread sets it while the picture thread reads it.
    std::atomic<bool> done{false};
    std::thread pictures([&] {
        for (std::uint32_t n = 0; !done; ++n) {
            Show(176, 144, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    m_source->Start();
    FrameCopy frame;
    int frames = 0;
    // Ends after 40 copies, or after 3000 rounds of at least 2 ms each, so a source that yields
    // nothing fails the test instead of hanging it.
    for (int i = 0; i < 3000 && frames < 40; ++i) {
        for (bool keyRing : {false, true}) {
            if (m_source->GetFrame(0, false, keyRing, frame)) {
                ++frames;
                // A copy mixed from two frames would show up as a length that does not fit its
                // data.
                ASSERT_EQ(frame.header.dataLength, frame.data.size());
                ASSERT_GE(frame.data.size(), 4u);
                // Start codes begin with the bytes 0, 0, 1. The size check above makes this index
                // valid.
                EXPECT_EQ(frame.data[2], 1);  // an MPEG-4 start code
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_source->Stop();
    done = true;
    // The picture thread uses this function's locals by reference, so it must end before they do.
    pictures.join();
    EXPECT_GE(frames, 40);
}

}  // namespace
}  // namespace hostlink
