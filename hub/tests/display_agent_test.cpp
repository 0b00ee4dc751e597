// The display agent with the real display module and codec library: frames
// pushed into the rings as a capture module pushes them are decoded, kept,
// drawn into their panes (painted offscreen) and handed to the recording path.
#include "display_agent.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec_agent.h"
#include "foundation/registry.h"
#include "frame_ring_set.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "pacer.h"
#include "record_path.h"
#include "routing.h"
#include "stream_agent.h"
#include "test_support.h"
#include "test_support/fake_clock.h"
#include "video_effect_agent.h"

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kGreen{145, 54, 34};

std::vector<std::uint8_t> Yuy2(int width, int height, Yuv colour) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = picture[i + 2] = colour.y;
        picture[i + 1] = colour.u;
        picture[i + 3] = colour.v;
    }
    return picture;
}

// BT.601 limited range, as the display shows it.
QRgb Rgb(Yuv c) {
    const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    auto clamp = [](double value) { return std::clamp(static_cast<int>(value + 0.5), 0, 255); };
    return qRgb(clamp(y + 1.596 * v), clamp(y - 0.392 * u - 0.813 * v), clamp(y + 2.017 * u));
}

// The pictures of an MPEG-4 elementary stream, one per packet; the stream
// headers go with the first.
std::vector<std::vector<std::uint8_t>> SplitVops(const std::vector<std::uint8_t>& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB6)
            starts.push_back(i);
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t from = k == 0 ? 0 : starts[k];
        const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        packets.emplace_back(stream.begin() + static_cast<long>(from),
                             stream.begin() + static_cast<long>(to));
    }
    return packets;
}

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The pacer's run state with the recording bit set, and a store that counts
// the video frames written per channel.
class RecordingPacer : public RegisteredObject {
public:
    RecordingPacer() { RegisterAs(OID_PACER_AGENT); }
    ~RecordingPacer() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
        return code == OBJ_MSG_GET_RUN_STATE ? 2 : 0;
    }
};

class CountingStore : public RegisteredObject {
public:
    CountingStore() { RegisterAs(OID_STORE_AGENT); }
    ~CountingStore() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
        if (code == OBJ_MSG_WRITE_FRAME && p1 >= 0 && p1 < 4)
            ++writes[static_cast<std::size_t>(p1)];
        return code == OBJ_MSG_WRITE_FRAME ? 1 : 0;
    }
    std::array<int, 4> writes{};
};

// A store that notes every video frame written to it, from any thread.
class NotingStore : public RegisteredObject {
public:
    struct Write {
        int channel;
        std::uint32_t sequence;
        int key;
        int codec;
        std::vector<std::uint8_t> data;
    };
    NotingStore() { RegisterAs(OID_STORE_AGENT); }
    ~NotingStore() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        if (code == OBJ_MSG_WRITE_FRAME) {
            const auto* frame = reinterpret_cast<const VideoFrame*>(p2);
            std::lock_guard lock(m_lock);
            m_written.push_back(
                {static_cast<int>(p1), frame->header.sequence, frame->header.keyFrame,
                 frame->header.codec,
                 std::vector<std::uint8_t>(frame->data, frame->data + frame->header.dataLength)});
        }
        return 0;
    }
    std::vector<Write> Written() {
        std::lock_guard lock(m_lock);
        return m_written;
    }

private:
    std::mutex m_lock;
    std::vector<Write> m_written;
};

// The pacer as the hub sets it up, with the recording bit on.
void SetUpRecordingPacer(Pacer& pacer) {
    pacer.OnMessage(OBJ_MSG_SET_PACER_CALLBACK, kChannelCallback,
                    reinterpret_cast<MsgArg>(&ShowChannelCallback));
    for (int channel = 0; channel < 4; ++channel)
        pacer.OnMessage(OBJ_MSG_SET_CHANNEL_MASK, channel, 1);
    pacer.OnMessage(OBJ_MSG_SET_RUN_STATE, kLiveBit | kRecordingBit, 1);
}

FrameRingHooks TestHooks() {
    FrameRingHooks hooks;
    hooks.markAlive = [](int) {};
    hooks.sourceCount = [] { return 1; };
    hooks.nowMs = [] { return std::int64_t{0}; };
    hooks.localTime = [] { return StoreTime{2026, 1, 2, 3, 4, 5, 6}; };
    hooks.report = [](const char*) {};
    return hooks;
}

class DisplayAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_parent.resize(640, 480);
        m_parent.show();
        m_codecs = std::make_unique<CodecAgent>(DIST_DIR);
        m_codecs->Init();
        ASSERT_NE(m_codecs->Codecs().EncodeFrame, nullptr);
        m_rings = std::make_unique<FrameRingSet>(HooksForTest());
        m_recording = std::make_unique<RecordPath>();
        m_agent = std::make_unique<DisplayAgent>(DisplayAgentParts{
            m_rings.get(), m_recording.get(), m_codecs.get(), reinterpret_cast<MsgArg>(&m_parent),
            2, CodecTableForTest(), ClockForTest()});
        std::string error;
        ASSERT_TRUE(m_agent->Bind(std::string(DIST_DIR) + "/PX_Canvas.so", &error)) << error;
        m_agent->Init();
    }
    void TearDown() override {
        if (m_agent == nullptr) return;
        m_agent->Exit();
        m_agent.reset();
    }
    // The codec table the display agent decodes with; the codec agent's by default.
    virtual const CodecTable* CodecTableForTest() { return nullptr; }
    virtual const platform::Clock* ClockForTest() { return &platform::SystemClock(); }
    virtual FrameRingHooks HooksForTest() { return TestHooks(); }

    // Encodes one picture with a codec instance of its own.
    std::vector<std::uint8_t> Encode(LibCodecId codec, int width, int height, Yuv colour) {
        const CodecTable& table = m_codecs->Codecs();
        const auto instance =
            static_cast<std::int32_t>(m_codecs->OnMessage(OBJ_MSG_CREATE_CODEC, 0, 0));
        EXPECT_GE(instance, 0);
        EXPECT_GT(table.OpenVideoEncode(instance, codec, width, height), 0);
        const auto picture = Yuy2(width, height, colour);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4 + 10000);
        std::int32_t key = 0;
        const std::int32_t bytes = table.EncodeFrame(instance, picture.data(), out.data(),
                                                     static_cast<std::int32_t>(out.size()), &key);
        table.CloseVideoEncode(instance);
        EXPECT_GT(bytes, 0);
        out.resize(static_cast<std::size_t>(std::max(bytes, 0)));
        return out;
    }

    // Pictures of an MPEG-4 stream with a key frame every `gop`.
    std::vector<std::vector<std::uint8_t>> EncodeStream(int count, int gop) {
        const CodecTable& table = m_codecs->Codecs();
        const auto encoder =
            static_cast<std::int32_t>(m_codecs->OnMessage(OBJ_MSG_CREATE_CODEC, 0, 0));
        table.SetGOP(encoder, gop);
        EXPECT_GT(table.OpenVideoEncode(encoder, LibCodecId::Mpeg4, 320, 240), 0);
        std::vector<std::vector<std::uint8_t>> packets;
        for (int i = 0; i < count; ++i) {
            // Nearly the same picture each time: no scene change turns a P picture into an I.
            auto picture = Yuy2(320, 240, kRed);
            picture[static_cast<std::size_t>(i) * 2] = 200;
            std::vector<std::uint8_t> out(320 * 240 * 4);
            std::int32_t key = 0;
            const std::int32_t bytes = table.EncodeFrame(
                encoder, picture.data(), out.data(), static_cast<std::int32_t>(out.size()), &key);
            EXPECT_GT(bytes, 0);
            EXPECT_EQ(key != 0, i % gop == 0) << i;
            out.resize(static_cast<std::size_t>(std::max(bytes, 0)));
            packets.push_back(std::move(out));
        }
        table.CloseVideoEncode(encoder);
        return packets;
    }

    void PushCompressed(int channel, std::int32_t codec, int width, int height, int gop,
                        const std::vector<std::uint8_t>& payload, std::int32_t jpegType = 0) {
        MediaFrameHeader header{};
        header.kind = kCompressedVideo;
        header.codec = codec;
        header.width = width;
        header.height = height;
        header.gopPosition = gop;
        header.jpegType = jpegType;
        Push(channel, header, payload);
    }
    void PushRaw(int channel, int width, int height, const std::vector<std::uint8_t>& payload) {
        MediaFrameHeader header{};
        header.kind = kRawVideo;
        header.codec = -1;
        header.width = width;
        header.height = height;
        header.gopPosition = -1;
        Push(channel, header, payload);
    }
    void Push(int channel, const MediaFrameHeader& header,
              const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> frame(sizeof header + payload.size());
        std::memcpy(frame.data(), &header, sizeof header);
        std::memcpy(frame.data() + sizeof header, payload.data(), payload.size());
        ASSERT_TRUE(m_rings->PushVideoFrame(
            channel, reinterpret_cast<const MediaFrameHeader*>(frame.data()), frame.size()));
    }
    void Show(int channel) {
        Route(OID_DISPLAY_AGENT, OBJ_MSG_SHOW_CHANNEL_FRAME, channel);
        m_agent->WaitUntilDecoded();
    }

    QImage Grab() {
        auto* window =
            reinterpret_cast<QWidget*>(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
        EXPECT_NE(window, nullptr);
        return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The centre of a pane of the 2 x 2 layout the agent starts with.
    static QPoint PaneCentre(int pane) {
        return QPoint(160 + 320 * (pane % 2), 120 + 240 * (pane / 2));
    }
    const VideoFrame* Kept(int channel) {
        return reinterpret_cast<const VideoFrame*>(
            Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_BUFFER, channel));
    }
    // The kept picture, held by the reader until it lets go of `hold`.
    static const VideoFrame* Hold(int channel, std::shared_ptr<const VideoFrame>& hold) {
        return reinterpret_cast<const VideoFrame*>(Route(
            OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_BUFFER, channel, reinterpret_cast<MsgArg>(&hold)));
    }

    QWidget m_parent;
    std::unique_ptr<CodecAgent> m_codecs;
    std::unique_ptr<FrameRingSet> m_rings;
    std::unique_ptr<RecordPath> m_recording;
    std::unique_ptr<DisplayAgent> m_agent;
};

TEST_F(DisplayAgentTest, CompressedFramesAreDecodedIntoTheirPanes) {
    PushCompressed(0, CODEC_MP4V_ES, 320, 240, 0, Encode(LibCodecId::Mpeg4, 320, 240, kRed));
    PushCompressed(1, CODEC_JPEG, 352, 288, 0, Encode(LibCodecId::Mjpeg, 352, 288, kBlue), 2);
    EXPECT_EQ(Kept(0), nullptr);
    Show(0);
    Show(1);
    const QImage image = Grab();
    EXPECT_TRUE(Near(image.pixel(PaneCentre(0)), Rgb(kRed), 12))
        << std::hex << image.pixel(PaneCentre(0));
    EXPECT_TRUE(Near(image.pixel(PaneCentre(1)), Rgb(kBlue), 12))
        << std::hex << image.pixel(PaneCentre(1));
    EXPECT_TRUE(Near(image.pixel(PaneCentre(2)), qRgb(0, 0, 0), 0));

    const VideoFrame* kept = Kept(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->header.width, 320);
    EXPECT_EQ(kept->header.height, 240);
    EXPECT_NEAR(kept->data[320 * 120 * 2 + 320], kRed.y, 4);
    EXPECT_EQ(Kept(2), nullptr);  // never showed a frame
}

// The first packets of a stream may give no picture yet; the pane then stays
// empty instead of showing whatever another channel left in a picture
// buffer. The frame is recorded as it came all the same.
TEST_F(DisplayAgentTest, NoPictureYetShowsNothingWhileTheFrameIsRecorded) {
    RecordingPacer pacer;
    CountingStore store;
    PushCompressed(0, CODEC_MP4V_ES, 320, 240, 0, Encode(LibCodecId::Mpeg4, 320, 240, kRed));
    Show(0);
    ASSERT_EQ(store.writes[0], 1);

    // An MPEG-4 stream with B-frames: the decoder holds its first picture
    // back until the next one arrives.
    codec_test::TempFolder folder;
    const auto file = folder / "bframes.m4v";
    ASSERT_TRUE(
        codec_test::Ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060C0:s=320x240:r=25:d=0.4", "-c:v",
                            "mpeg4", "-bf", "1", "-g", "12", "-f", "m4v", file.string()}));
    const auto packets = SplitVops(codec_test::ReadFile(file));
    ASSERT_GE(packets.size(), 3u);
    PushCompressed(1, CODEC_MP4V_ES, 320, 240, 0, packets[0]);
    Show(1);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(1)), qRgb(0, 0, 0), 0));
    EXPECT_EQ(Kept(1), nullptr);
    EXPECT_EQ(store.writes[1], 1);

    // With the next packet the held picture comes out and is shown.
    PushCompressed(1, CODEC_MP4V_ES, 320, 240, 1, packets[1]);
    Show(1);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(1)), qRgb(0x30, 0x60, 0xC0), 12))
        << std::hex << Grab().pixel(PaneCentre(1));
}

TEST_F(DisplayAgentTest, JpegWithoutItsEndMarkerIsRefusedAndTheNextIsShown) {
    auto broken = Encode(LibCodecId::Mjpeg, 320, 240, kBlue);
    broken.back() = 0xD8;
    PushCompressed(2, CODEC_JPEG, 320, 240, 0, broken, 1);
    PushCompressed(2, CODEC_JPEG, 320, 240, 0, {0xD9}, 1);  // too short to hold the marker
    Show(2);
    Show(2);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(2)), qRgb(0, 0, 0), 0));
    PushCompressed(2, CODEC_JPEG, 320, 240, 0, Encode(LibCodecId::Mjpeg, 320, 240, kBlue), 1);
    Show(2);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(2)), Rgb(kBlue), 12));
}

// A stream whose pictures are larger than it said, or that does not say its
// size, is decoded into a buffer sized from its pictures.
TEST_F(DisplayAgentTest, PicturesLargerThanAnnouncedAreDecoded) {
    PushCompressed(0, CODEC_MP4V_ES, 160, 120, 0, Encode(LibCodecId::Mpeg4, 1280, 960, kRed));
    PushCompressed(1, CODEC_MP4V_ES, -2, -2, 0, Encode(LibCodecId::Mpeg4, 2592, 1944, kBlue));
    Show(0);
    Show(1);
    const QImage image = Grab();
    EXPECT_TRUE(Near(image.pixel(PaneCentre(0)), Rgb(kRed), 12));
    EXPECT_TRUE(Near(image.pixel(PaneCentre(1)), Rgb(kBlue), 12));
    ASSERT_NE(Kept(0), nullptr);
    EXPECT_EQ(Kept(0)->header.width, 1280);
    ASSERT_NE(Kept(1), nullptr);
    EXPECT_EQ(Kept(1)->header.height, 1944);
}

TEST_F(DisplayAgentTest, RawFramesAreCheckedAgainstTheirPayload) {
    PushRaw(3, 320, 240, Yuy2(320, 240, kGreen));
    Show(3);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(3)), Rgb(kGreen), 3));
    // Short payload, too large, odd sizes: dropped, the last picture stays.
    PushRaw(2, 320, 240, Yuy2(320, 100, kRed));
    PushRaw(2, 2050, 16, Yuy2(2050, 16, kRed));
    Show(2);
    Show(2);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(2)), qRgb(0, 0, 0), 0));
    EXPECT_EQ(Kept(2), nullptr);
}

TEST_F(DisplayAgentTest, TheSameSequenceIsShownOnceAndTheSkipChannelIsNotDrawn) {
    RecordingPacer pacer;
    CountingStore store;
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_SKIP_CHANNEL, 1);
    PushRaw(1, 320, 240, Yuy2(320, 240, kGreen));
    Show(1);
    EXPECT_NE(Kept(1), nullptr);  // kept for the readers
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(1)), qRgb(0, 0, 0), 0));
    EXPECT_EQ(store.writes[1], 0);

    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_SKIP_CHANNEL, -1);
    PushRaw(0, 320, 240, Yuy2(320, 240, kGreen));
    Show(0);
    Show(0);  // nothing new in the ring
    EXPECT_EQ(store.writes[0], 1);
}

// A reader keeps the picture it was given while the next frames come in.
TEST_F(DisplayAgentTest, AKeptPictureIsNotRewrittenUnderItsReader) {
    PushRaw(0, 320, 240, Yuy2(320, 240, kRed));
    Show(0);
    const VideoFrame* first = Kept(0);
    ASSERT_NE(first, nullptr);
    PushRaw(0, 640, 480, Yuy2(640, 480, kBlue));
    Show(0);
    const VideoFrame* second = Kept(0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->header.width, 320);
    EXPECT_EQ(first->data[0], kRed.y);
    EXPECT_EQ(second->header.width, 640);
    EXPECT_EQ(second->data[0], kBlue.y);
}

// Whether `picture` is the whole of a YUY2 picture of this size and colour.
bool IsPicture(const VideoFrame& picture, int width, int height, Yuv colour) {
    const auto expected = Yuy2(width, height, colour);
    return picture.header.width == width && picture.header.height == height &&
           picture.header.dataLength == expected.size() && picture.data != nullptr &&
           std::memcmp(picture.data, expected.data(), expected.size()) == 0;
}

// A reader on another thread takes its time over one picture: it reads it
// again and again while the frame loop makes three newer ones, of two other
// sizes, and finds it whole and unchanged throughout. It either holds the
// picture through a pointer of its own or, holding none, has it until it
// asks for the channel again.
TEST_F(DisplayAgentTest, ASlowReaderKeepsItsPictureAcrossNewPicturesAndSizeChanges) {
    for (const bool ownHold : {true, false}) {
        SCOPED_TRACE(ownHold ? "held by the reader" : "until the next request");
        PushRaw(0, 320, 240, Yuy2(320, 240, kRed));
        Show(0);
        std::promise<void> holding;
        std::atomic<bool> newerMade{false};
        int passes = 0, wholePasses = 0;
        bool newestAfter = false;
        std::thread reader([&] {
            std::shared_ptr<const VideoFrame> hold;
            const VideoFrame* picture = ownHold ? Hold(0, hold) : Kept(0);
            holding.set_value();
            if (picture == nullptr) return;
            bool last = false;
            do {
                last = newerMade.load();
                ++passes;
                if (IsPicture(*picture, 320, 240, kRed)) ++wholePasses;
            } while (!last);
            hold.reset();
            const VideoFrame* newest = ownHold ? Hold(0, hold) : Kept(0);
            newestAfter = newest != nullptr && IsPicture(*newest, 160, 120, kGreen);
        });
        holding.get_future().wait();
        PushRaw(0, 640, 480, Yuy2(640, 480, kBlue));
        Show(0);
        PushRaw(0, 640, 480, Yuy2(640, 480, kRed));
        Show(0);
        PushRaw(0, 160, 120, Yuy2(160, 120, kGreen));
        Show(0);
        newerMade = true;
        reader.join();
        EXPECT_GE(passes, 1);
        EXPECT_EQ(wholePasses, passes);
        EXPECT_TRUE(newestAfter);
    }
}

// The network server may let go of its pictures after the display agent is
// gone; a reader asking for a channel without a picture is left holding none.
TEST_F(DisplayAgentTest, AHeldPictureOutlivesTheAgent) {
    PushRaw(1, 320, 240, Yuy2(320, 240, kBlue));
    Show(1);
    std::shared_ptr<const VideoFrame> other;
    ASSERT_NE(Hold(1, other), nullptr);
    EXPECT_EQ(Hold(2, other), nullptr);
    EXPECT_EQ(other, nullptr);

    std::shared_ptr<const VideoFrame> hold;
    ASSERT_NE(Hold(1, hold), nullptr);
    m_agent->Exit();
    m_agent.reset();
    EXPECT_TRUE(IsPicture(*hold, 320, 240, kBlue));
    hold.reset();
}

TEST_F(DisplayAgentTest, DisplayFormatChangeRestartsTheModule) {
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_DISPLAY_FORMAT, 1);
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT), 2);
    PushRaw(0, 320, 240, Yuy2(320, 240, kGreen));
    Show(0);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(0)), Rgb(kGreen), 10));
}

TEST_F(DisplayAgentTest, MessagesOfTheHubVocabulary) {
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_IS_DISPLAY_ENABLED), 1);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_IS_DISPLAY_ENABLED), 0);
    FrameSize size{704, 576};
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_FRAME_SIZE, 2, reinterpret_cast<MsgArg>(&size));
    const auto* stored =
        reinterpret_cast<const FrameSize*>(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_SIZE, 2));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->width, 704);
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_SIZE, 9), 0);
    EXPECT_GE(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_CHANNEL_CODEC, 3), 0);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, 4, 1);
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT), 4);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_FIRST_CHANNEL, 2);
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL), 2);

    PushRaw(3, 320, 240, Yuy2(320, 240, kRed));
    Show(3);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SELECT_PREVIEW_CHANNEL, 3);
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_PREVIEW_FRAME),
              Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_BUFFER, 3));
}

// The input sources, the capture devices and the video effects as the agent
// meets them: channel 0 is fed by capture device 3, which has an analogue
// decoder; device 0 has none.
class SourcesAndEffects {
public:
    struct Sources : RegisteredObject {
        Sources() { RegisterAs(OID_ISMANAGER_AGENT); }
        ~Sources() override { Unregister(); }
        MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
            return code == OBJ_MSG_GET_SOURCE && p1 == 0 ? reinterpret_cast<MsgArg>(&source) : 0;
        }
        SourceRecord source{};
    };
    struct Devices : RegisteredObject {
        Devices() { RegisterAs(OID_DEVICE_AGENT); }
        ~Devices() override { Unregister(); }
        MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
            if (code != OBJ_MSG_GET_DEVICE_INFO || p1 < 0 || p1 > 3) return 0;
            asked.push_back(static_cast<int>(p1));
            return reinterpret_cast<MsgArg>(&info[p1]);
        }
        std::array<CameraInfoRecord, 4> info{};
        std::vector<int> asked;
    };
    struct Effects : RegisteredObject {
        Effects() { RegisterAs(OID_VIDEOEFFECT_AGENT); }
        ~Effects() override { Unregister(); }
        MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
            messages.push_back(code);
            return code == OBJ_MSG_DETECT_MOTION ? 1 : 0;
        }
        std::vector<std::int32_t> messages;
    };

    SourcesAndEffects() {
        sources.source.Type = SOURCE_CAPTURE_DEVICE;
        sources.source.Index = 3;
        devices.info[3].HasAnalogDecoder = 1;
    }
    Sources sources;
    Devices devices;
    Effects effects;
};

// The deinterlacer runs for a large picture from the channel's own device.
TEST_F(DisplayAgentTest, DeinterlaceAsksAboutTheChannelsOwnDevice) {
    SourcesAndEffects outside;
    PushRaw(0, 640, 480, Yuy2(640, 480, kGreen));
    Show(0);
    EXPECT_EQ(outside.devices.asked, std::vector<int>{3});
    const auto& sent = outside.effects.messages;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), OBJ_MSG_DEINTERLACE), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), OBJ_MSG_DETECT_MOTION), 1);

    // A small picture is not deinterlaced; a device without a decoder neither.
    PushRaw(0, 320, 240, Yuy2(320, 240, kGreen));
    Show(0);
    outside.sources.source.Index = 0;
    PushRaw(0, 640, 480, Yuy2(640, 480, kGreen));
    Show(0);
    EXPECT_EQ(outside.devices.asked, (std::vector<int>{3, 0}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), OBJ_MSG_DEINTERLACE), 1);
}

// On the playback screen the panes show recorded pictures. A live picture is
// still kept and tested for motion, but it is not drawn, and a
// pane whose camera sends nothing new is not redrawn blank over what it
// shows. Back on the live screen such a pane is redrawn at once and the next
// live picture is drawn.
TEST_F(DisplayAgentTest, WithTheLiveViewOffLivePicturesAreKeptAndTestedButNotDrawn) {
    SourcesAndEffects outside;
    const auto motionTests = [&] {
        const auto& sent = outside.effects.messages;
        return std::count(sent.begin(), sent.end(), OBJ_MSG_DETECT_MOTION);
    };
    PushRaw(2, 320, 240, Yuy2(320, 240, kBlue));
    PushRaw(3, 320, 240, Yuy2(320, 240, kGreen));
    Show(2);
    Show(3);
    ASSERT_EQ(motionTests(), 2);

    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);
    PushRaw(3, 320, 240, Yuy2(320, 240, kRed));
    Show(3);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_REDRAW_ALL_PANES);  // as a change of titles does
    Show(2);
    Show(3);
    QImage image = Grab();
    EXPECT_TRUE(Near(image.pixel(PaneCentre(2)), Rgb(kBlue), 3));
    EXPECT_TRUE(Near(image.pixel(PaneCentre(3)), Rgb(kGreen), 3));
    const VideoFrame* kept = Kept(3);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(IsPicture(*kept, 320, 240, kRed));
    EXPECT_EQ(motionTests(), 3);

    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 1);
    PushRaw(3, 320, 240, Yuy2(320, 240, kBlue));
    Show(2);
    Show(3);
    image = Grab();
    EXPECT_TRUE(Near(image.pixel(PaneCentre(2)), qRgb(0, 0, 0), 0));
    EXPECT_TRUE(Near(image.pixel(PaneCentre(3)), Rgb(kBlue), 3));
}

// The pixels of a pane in the status texts' yellow.
int YellowPixels(const QImage& image, int pane) {
    const QRect rect(320 * (pane % 2), 240 * (pane / 2), 320, 240);
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) < 80 ? 1 : 0;
        }
    return count;
}

// A camera's connection text is live status. On the playback screen the
// panes show recorded pictures and their own texts only: the text of a
// camera that is down neither stays on them nor comes on them; it is back
// with the live screen. The screen switches as the host switches it.
TEST_F(DisplayAgentTest, ConnectionTextsStayOnTheLiveScreen) {
    StreamAgent stream{std::filesystem::temp_directory_path()};
    std::string error;
    ASSERT_TRUE(stream.Bind(std::string(MODULE_DIR) + "/NQ_TestStream.so", &error)) << error;
    const auto status = [&](ReconnectStatus record) {
        stream.OnMessage(OBJ_MSG_SHOW_RECONNECT_STATUS, reinterpret_cast<MsgArg>(&record), 0);
    };
    const auto tick = [&] { stream.OnMessage(OBJ_MSG_TIMER_TICK, 0, 0); };

    status({2, 1, 1, 1});
    tick();
    EXPECT_GT(YellowPixels(Grab(), 2), 20);

    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_OSD);
    // A text decided on the live screen that reaches the display after the
    // switch is refused.
    OsdTextSlot late{};
    late.slot = 19;
    late.item.anchor = 5;
    late.item.colour = 0xFFFF;
    std::strcpy(late.item.text, "ReConnecting..(Retry1)");
    EXPECT_EQ(Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_OSD_TEXT, 3, reinterpret_cast<MsgArg>(&late)),
              0);
    tick();
    status({2, 1, 2, 1});
    status({1, 1, 2, 1});
    // A recorded picture on pane 1, drawn as playback draws it.
    auto pixels = Yuy2(320, 240, kBlue);
    VideoFrame recorded{};
    recorded.header.width = 320;
    recorded.header.height = 240;
    recorded.header.dataLength = static_cast<std::uint32_t>(pixels.size());
    recorded.data = pixels.data();
    Route(OID_DISPLAY_AGENT, OBJ_MSG_DRAW_FRAME, 1, reinterpret_cast<MsgArg>(&recorded));
    tick();
    QImage image = Grab();
    EXPECT_TRUE(Near(image.pixel(PaneCentre(1)), Rgb(kBlue), 3));
    for (int pane = 0; pane < 4; ++pane) EXPECT_EQ(YellowPixels(image, pane), 0) << pane;

    Route(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_OSD);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 1);
    tick();
    image = Grab();
    EXPECT_GT(YellowPixels(image, 1), 20);
    EXPECT_GT(YellowPixels(image, 2), 20);
    EXPECT_EQ(YellowPixels(image, 0), 0);
    stream.Exit();
}

class PictureCountTest : public DisplayAgentTest {
protected:
    const platform::Clock* ClockForTest() override { return &m_clock; }

    static MsgArg NoteTrace(std::int32_t message, MsgArg p1, MsgArg) {
        if (message == HUB_MSG_TRACE_TEXT && p1 != 0) {
            std::lock_guard lock(s_lock);
            s_traces.emplace_back(reinterpret_cast<const char*>(p1));
        }
        return 0;
    }
    static std::vector<std::string> Traces() {
        std::lock_guard lock(s_lock);
        return s_traces;
    }

    testsupport::FakeClock m_clock;
    static inline std::mutex s_lock;
    static inline std::vector<std::string> s_traces;
};

// Each channel traces how many pictures it decoded and how many of them
// were drawn, once ten seconds have passed, and counts anew from there.
TEST_F(PictureCountTest, PicturesDecodedAndDrawnAreTracedEveryTenSeconds) {
    OutletCallbackRecord host{};
    host.callback = NoteTrace;
    AttachHost(&host);
    const auto stream = EncodeStream(5, 10);
    PushCompressed(1, CODEC_MP4V_ES, 320, 240, 0, stream[0]);
    Show(1);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);  // decoded, not drawn
    PushCompressed(1, CODEC_MP4V_ES, 320, 240, 1, stream[1]);
    Show(1);
    m_clock.Advance(std::chrono::milliseconds(9999));
    PushCompressed(1, CODEC_MP4V_ES, 320, 240, 2, stream[2]);
    Show(1);
    EXPECT_TRUE(Traces().empty());

    m_clock.Advance(std::chrono::milliseconds(1));
    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 1);
    PushCompressed(1, CODEC_MP4V_ES, 320, 240, 3, stream[3]);
    Show(1);
    m_clock.Advance(std::chrono::milliseconds(2500));
    PushCompressed(1, CODEC_MP4V_ES, 320, 240, 4, stream[4]);
    Show(1);
    AttachHost(nullptr);
    EXPECT_EQ(Traces(),
              (std::vector<std::string>{"Display:2 decoded 4 drawn 2 pictures in 10000 ms"}));
}

}  // namespace

// The frame loop end to end: frames pushed into a channel's ring reach the
// store in order through the pacer, the display agent and the recording path,
// starting at the first key frame of a stream joined in the middle of a group.
TEST_F(DisplayAgentTest, FramesFlowThroughTheFrameLoopToTheStoreInOrder) {
    NotingStore store;
    Pacer pacer(m_rings.get());
    SetUpRecordingPacer(pacer);
    m_recording->ResetRecordTimers();

    // Ten pictures of an MPEG-4 stream with a group of four.
    const auto packets = EncodeStream(10, 4);
    ASSERT_EQ(packets.size(), 10u);

    // Joined at the third picture; the frame loop visits 0, 1, 2, 3 after each.
    for (int i = 2; i < 10; ++i) {
        PushCompressed(1, CODEC_MP4V_ES, -2, -2, i % 4, packets[static_cast<std::size_t>(i)]);
        for (int tick = 0; tick < 4; ++tick) pacer.MultimediaTick();
    }
    m_agent->WaitUntilDecoded();
    const auto written = store.Written();
    ASSERT_EQ(written.size(), 6u);  // pictures 4 to 9
    for (std::size_t n = 0; n < written.size(); ++n) {
        EXPECT_EQ(written[n].channel, 1);
        EXPECT_EQ(written[n].sequence, n + 2);  // ring sequences 2..7
        EXPECT_EQ(written[n].key, n % 4 == 0 ? 1 : 0) << n;
        EXPECT_EQ(written[n].codec, CODEC_MP4V_ES);
    }
}

namespace {

// A decoder that waits until the test lets it go on.
struct HeldDecoder {
    static inline const CodecTable* real = nullptr;
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool open = true;
    static inline int calls = 0;

    static std::int32_t DecodeKeep(std::int32_t slot, const std::uint8_t* input,
                                   std::int32_t bytes) {
        {
            std::unique_lock hold(lock);
            ++calls;
            changed.wait(hold, [] { return open; });
        }
        return real->DecodeFrameKeep(slot, input, bytes);
    }
    static void Set(bool value) {
        {
            std::lock_guard hold(lock);
            open = value;
        }
        changed.notify_all();
    }
};

class SlowDecoderTest : public DisplayAgentTest {
protected:
    const CodecTable* CodecTableForTest() override {
        HeldDecoder::real = &m_codecs->Codecs();
        HeldDecoder::calls = 0;
        m_table = m_codecs->Codecs();
        m_table.DecodeFrameKeep = &HeldDecoder::DecodeKeep;
        return &m_table;
    }
    void TearDown() override {
        HeldDecoder::Set(true);
        DisplayAgentTest::TearDown();
    }
    CodecTable m_table{};
};

}  // namespace

// The frame loop end to end with a decoder that cannot keep up: every frame
// pushed reaches the store, in order, before any of them is decoded, while
// the display decodes and draws fewer.
TEST_F(SlowDecoderTest, EveryFrameIsRecordedWhileTheDisplayFallsBehind) {
    NotingStore store;
    Pacer pacer(m_rings.get());
    SetUpRecordingPacer(pacer);
    m_recording->ResetRecordTimers();

    constexpr int kFrames = 26, kGroup = 8;  // ends with a key frame and one more
    const auto packets = EncodeStream(kFrames, kGroup);
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));
    HeldDecoder::Set(false);
    for (int i = 0; i < kFrames; ++i) {
        PushCompressed(1, CODEC_MP4V_ES, -2, -2, i % kGroup, packets[static_cast<std::size_t>(i)]);
        while (pacer.FrameLoopPass()) {
        }
    }
    const auto written = store.Written();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t n = 0; n < written.size(); ++n) {
        EXPECT_EQ(written[n].channel, 1);
        EXPECT_EQ(written[n].sequence, n);
        EXPECT_EQ(written[n].key, n % kGroup == 0 ? 1 : 0) << n;
        EXPECT_EQ(written[n].data, packets[n]) << n;
    }
    EXPECT_EQ(Kept(1), nullptr);  // nothing decoded yet; from now on pictures are kept
    HeldDecoder::Set(true);
    m_agent->WaitUntilDecoded();
    EXPECT_GT(HeldDecoder::calls, 0);
    EXPECT_LT(HeldDecoder::calls, kFrames);
    // What was decoded is a whole picture of the stream: decoding restarted
    // at a key frame after the frames it dropped.
    const VideoFrame* kept = Kept(1);
    ASSERT_NE(kept, nullptr);
    EXPECT_NEAR(kept->data[320 * 120 * 2 + 320], kRed.y, 4);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(1)), Rgb(kRed), 12));
}

namespace {

// A decoder that takes as long as the test says, on the agent's clock.
struct TimedDecoder {
    static inline const CodecTable* real = nullptr;
    static inline testsupport::FakeClock* clock = nullptr;
    static inline std::atomic<int> decodeMs{0};
    static inline std::atomic<int> calls{0};

    static std::int32_t DecodeKeep(std::int32_t slot, const std::uint8_t* input,
                                   std::int32_t bytes) {
        ++calls;
        clock->Advance(std::chrono::milliseconds(decodeMs.load()));
        return real->DecodeFrameKeep(slot, input, bytes);
    }
};

// Four cameras on eight cores, each channel decoding on its own thread; the
// rings keep their own time, that of the frames' arrival.
class GovernedDecoderTest : public DisplayAgentTest {
protected:
    const CodecTable* CodecTableForTest() override {
        TimedDecoder::real = &m_codecs->Codecs();
        TimedDecoder::clock = &m_clock;
        TimedDecoder::calls = 0;
        m_table = m_codecs->Codecs();
        m_table.DecodeFrameKeep = &TimedDecoder::DecodeKeep;
        return &m_table;
    }
    const platform::Clock* ClockForTest() override { return &m_clock; }
    FrameRingHooks HooksForTest() override {
        FrameRingHooks hooks = TestHooks();
        hooks.sourceCount = [] { return 4; };
        hooks.usableCores = [] { return 8; };
        hooks.nowMs = [this] { return m_arrivalMs.load(); };
        return hooks;
    }
    // Frames of a 25 frames/s camera for `seconds`, each shown as it comes;
    // the pictures decoded of the last whole group.
    int Play(const std::vector<std::vector<std::uint8_t>>& group, int seconds) {
        int lastGroup = 0;
        for (int i = 0; i < seconds * 25; ++i) {
            const auto position = static_cast<std::size_t>(i) % group.size();
            if (position == 0) lastGroup = TimedDecoder::calls;
            m_arrivalMs += 40;
            PushCompressed(1, CODEC_MP4V_ES, -2, -2, static_cast<int>(position), group[position]);
            Show(1);
        }
        return TimedDecoder::calls - lastGroup;
    }

    testsupport::FakeClock m_clock;
    std::atomic<std::int64_t> m_arrivalMs{0};
    CodecTable m_table{};
};

}  // namespace

// Each channel decodes on a core of its own: pictures that take 20 ms leave
// every picture decoded. A decoder slowed to 80 ms a picture cannot keep up
// with four cameras, and the cap falls to the first pictures of each group
// (budget 1000 / 80 x 0.9 = 11 a second of 25); when decoding is quick
// again the cap goes.
TEST_F(GovernedDecoderTest, ASlowDecoderLowersTheCapAndAQuickOneLiftsIt) {
    const auto stream = EncodeStream(25, 25);  // one group of 25: 0 to 24
    const std::vector<std::vector<std::uint8_t>> group(stream.begin(), stream.end());

    TimedDecoder::decodeMs = 20;
    EXPECT_EQ(Play(group, 4), 25);
    EXPECT_EQ(m_rings->GetFrameCap(1), -1);

    TimedDecoder::decodeMs = 80;
    Play(group, 3);
    // 30 / 25 x (25 x 11 / 30) = 10 pictures of each group.
    EXPECT_EQ(m_rings->GetFrameCap(1), 10);
    EXPECT_EQ(Play(group, 1), 10);

    TimedDecoder::decodeMs = 5;
    Play(group, 6);  // a window that still saw slow decodes, then a quick one
    EXPECT_EQ(m_rings->GetFrameCap(1), -1);
    EXPECT_EQ(Play(group, 1), 25);
}

// The running frame loop shows and records a pushed frame as soon as it is
// pushed: its safety-net wake is an hour away, so only the push can wake it.
TEST_F(DisplayAgentTest, APushedFrameWakesTheRunningFrameLoop) {
    NotingStore store;
    Pacer pacer(m_rings.get(), std::chrono::hours(1));
    SetUpRecordingPacer(pacer);
    m_recording->ResetRecordTimers();
    const auto payload = Encode(LibCodecId::Mpeg4, 320, 240, kBlue);
    pacer.StartPacer();
    // Bounded only for a loop that never sleeps or never wakes.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_rings->VideoWake().Asleep() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(m_rings->VideoWake().Asleep());  // with nothing to do
    PushCompressed(2, CODEC_MP4V_ES, 320, 240, 0, payload);
    while ((store.Written().empty() || Kept(2) == nullptr) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pacer.StopPacer();
    m_agent->WaitUntilDecoded();
    ASSERT_EQ(store.Written().size(), 1u);
    EXPECT_EQ(store.Written()[0].channel, 2);
    ASSERT_NE(Kept(2), nullptr);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(2)), Rgb(kBlue), 12));
}

namespace {

// Settings with a mirrored channel 0, there before the display agent starts,
// and effects that change the picture they are given.
class MirroredChannelTest : public DisplayAgentTest {
protected:
    struct Settings : RegisteredObject {
        Settings() {
            record.System.DisplayFormat = 2;
            record.Record.FrameRate = 30;
            record.Filters[0].Mirror = true;
            RegisterAs(OID_SETTING_AGENT);
        }
        ~Settings() override { Unregister(); }
        MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
            return code == OBJ_MSG_GET_SETTINGS ? reinterpret_cast<MsgArg>(&record) : 0;
        }
        SettingsRecord record{};
    };
    struct Effects : RegisteredObject {
        Effects() { RegisterAs(OID_VIDEOEFFECT_AGENT); }
        ~Effects() override { Unregister(); }
        MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
            if (code == OBJ_MSG_MIRROR_FRAME) {
                auto* whole = reinterpret_cast<DeinterlaceRequest*>(p1);
                mirrored = whole->pixels;
                std::fill_n(whole->pixels, 4, std::uint8_t{0});
            }
            return 0;
        }
        const std::uint8_t* mirrored = nullptr;
    };
    Settings m_settings;  // before the fixture's agent, which reads it at start
    Effects m_effects;
};

}  // namespace

// An effect that changes the picture works on a copy: readers of the kept
// picture see it as it was decoded.
TEST_F(MirroredChannelTest, EffectsThatChangeThePictureLeaveTheKeptOneAlone) {
    PushRaw(0, 320, 240, Yuy2(320, 240, kGreen));
    Show(0);
    const VideoFrame* kept = Kept(0);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(m_effects.mirrored, nullptr);
    EXPECT_NE(m_effects.mirrored, kept->data);
    EXPECT_EQ(kept->data[0], kGreen.y);
    EXPECT_EQ(kept->data[1], kGreen.u);
}

// A channel whose pictures the recording re-encodes is recorded from them
// on the playback screen too, with its effects, while nothing is drawn.
TEST_F(MirroredChannelTest, WithTheLiveViewOffTheRecordingStillGetsThePictures) {
    RecordingPacer pacer;
    CountingStore store;
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_RECORD_CODEC, CODEC_JPEG);
    m_recording->ResetRecordTimers();
    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);
    PushCompressed(0, CODEC_MP4V_ES, 320, 240, 0, Encode(LibCodecId::Mpeg4, 320, 240, kGreen));
    Show(0);
    EXPECT_NE(m_effects.mirrored, nullptr);
    EXPECT_EQ(store.writes[0], 1);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(0)), qRgb(0, 0, 0), 0));
}

namespace {

// Counts the pictures converted to YUY2.
struct CountingWriter {
    static inline const CodecTable* real = nullptr;
    static inline std::atomic<int> writes{0};

    static std::int32_t Write(std::int32_t slot, std::uint8_t* output, std::int32_t bytes) {
        ++writes;
        return real->WriteDecodedPicture(slot, output, bytes);
    }
};

// The display agent with the real motion detector beside it.
class PlanarPictureTest : public DisplayAgentTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_effects.Bind(std::string(DIST_DIR) + "/QB_Refine.so", &error)) << error;
        m_effects.Init();
        DisplayAgentTest::SetUp();
    }
    void TearDown() override {
        DisplayAgentTest::TearDown();
        m_effects.Exit();
    }
    const CodecTable* CodecTableForTest() override {
        CountingWriter::real = &m_codecs->Codecs();
        CountingWriter::writes = 0;
        m_table = m_codecs->Codecs();
        m_table.WriteDecodedPicture = &CountingWriter::Write;
        return &m_table;
    }
    void ShowPackets(const std::vector<std::vector<std::uint8_t>>& packets, int from, int to) {
        for (int i = from; i < to; ++i) {
            PushCompressed(0, CODEC_MP4V_ES, 320, 240, i % 10,
                           packets[static_cast<std::size_t>(i)]);
            Show(0);
        }
    }
    VideoEffectAgent m_effects;
    CodecTable m_table{};
};

}  // namespace

// A live 4:2:0 stream is drawn from the decoder's planes. The full-size YUY2
// picture is made only for the pictures motion detection reads (its first
// reference and test, then every ninth), and for every picture once a
// reader asks for the channel's kept picture.
TEST_F(PlanarPictureTest, PicturesAreConvertedOnlyForTheirReaders) {
    const auto packets = EncodeStream(33, 10);
    ShowPackets(packets, 0, 30);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(0)), Rgb(kRed), 12))
        << std::hex << Grab().pixel(PaneCentre(0));
    // Until the detector's first answer, then for its tests: the first frame
    // (ring sequence 0, which the detector takes for its starting frame id
    // and so skips), its reference, eight counted, the first test; then two
    // more tests.
    EXPECT_EQ(CountingWriter::writes, 11 + 2);
    // The last picture drawn was not made: an older one is not handed out.
    EXPECT_EQ(Kept(0), nullptr);
    ShowPackets(packets, 30, 33);
    EXPECT_EQ(CountingWriter::writes, 11 + 2 + 3);
    const VideoFrame* kept = Kept(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->header.width, 320);
    EXPECT_EQ(kept->header.height, 240);
    EXPECT_NEAR(kept->data[320 * 120 * 2 + 320], kRed.y, 4);
}

// With the live view off the decoded pictures are drawn neither from the
// decoder's planes nor as YUY2, while motion detection reads the same
// pictures as on the live screen. Back on, the next picture is drawn from
// the decoder's planes.
TEST_F(PlanarPictureTest, WithTheLiveViewOffNoPictureIsDrawnWhileMotionDetectionGoesOn) {
    const auto packets = EncodeStream(33, 10);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);
    ShowPackets(packets, 0, 30);
    EXPECT_EQ(CountingWriter::writes, 11 + 2);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(0)), qRgb(0, 0, 0), 0));

    Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 1);
    ShowPackets(packets, 30, 31);
    EXPECT_EQ(CountingWriter::writes, 11 + 2);
    EXPECT_TRUE(Near(Grab().pixel(PaneCentre(0)), Rgb(kRed), 12))
        << std::hex << Grab().pixel(PaneCentre(0));
}
