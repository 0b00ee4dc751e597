/*
 * Feeds hand-made samples to a frame sink and checks which pictures reach its callback, and in
 * what form. BufferCB takes a sample in and the next Step hands the newest one on, both on the
 * test's own thread, so results can be checked right after Step without waiting. The fixture sets
 * up a 4x2 picture on channel 3, and its callback copies what it gets into g_delivered. Tests that
 * need more swap the callback or add a converter, and these leave their findings in globals
 * because plain function pointers carry no context.
 */
#include "frame_grabber_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rgb_converter.h"
#include "video_device_entry.h"

namespace capture {
namespace {

// One callback call, with the picture copied out, because the frame belongs to the pool and can be
// filled again once the callback has returned.
struct Delivered {
    std::int32_t channel, size, kind, width, height;
    std::uint8_t first;
    std::vector<std::uint8_t> picture;
};
std::vector<Delivered> g_delivered;

void Record(std::int32_t channel, CaptureFrameBuffer* frame, std::int32_t size, std::int32_t kind) {
    // The reported size counts 4 bytes more than the picture: 4x2 at 2 bytes a pixel is 16,
    // reported as 20, so only size - 4 bytes are copied.
    g_delivered.push_back({channel, size, kind, frame->width, frame->height, frame->picture[0],
                           std::vector<std::uint8_t>(frame->picture, frame->picture + (size - 4))});
}

class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_delivered.clear();
        // Held until SetUp returns, so each test body starts with the hand-off free; GetOutput
        // answers null while it is taken.
        std::lock_guard lock(handOff);
        sink.Resize(4, 2);
        sink.SetCallback(Record);
        sink.SetChannel(3);
    }
    // Declared before the sink, which is given the addresses of both: members are destroyed in
    // reverse order, so the mutex and the flag outlive it.
    platform::Mutex handOff;
    std::atomic<bool> stop{false};
    FrameGrabberSink sink{&handOff, &stop, false};
};

TEST_F(SinkTest, OnlyWholePicturesOfTheKindAreHandedOn) {
    struct Case {
        const char* what;
        std::int32_t kind;
        std::size_t sampleBytes;
        std::int32_t expectedKind;  // 0: dropped
    };
    // A 4x2 picture takes 16 bytes as YUY2, 24 as RGB24 and 12 as I420. YUY2 must match exactly,
    // so 24 bytes are refused, while 4000 bytes of RGB24 are cut to 24 and pass.
    const Case cases[] = {
        {"YUY2 picture", kKindYuy2, 16, 1},
        {"YUY2 short", kKindYuy2, 15, 0},
        {"YUY2 with RGB24 bytes", kKindYuy2, 24, 0},
        {"RGB24 picture", kKindRgb24, 24, 2},
        {"RGB24 short", kKindRgb24, 23, 0},
        {"RGB24 oversized, cut to the frame", kKindRgb24, 4000, 2},
        {"I420 without a converter", kKindI420, 12, 0},
    };
    for (const Case& c : cases) {
        // One sink serves all the cases, so a dropped sample must not bring back the picture of
        // the case before it either.
        g_delivered.clear();
        sink.SetKind(c.kind);
        std::vector<std::uint8_t> sample(c.sampleBytes, 0);
        sink.BufferCB(sample.data(), sample.size());
        sink.Step();
        if (c.expectedKind == 0) {
            EXPECT_TRUE(g_delivered.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(g_delivered.size(), 1u) << c.what;
        EXPECT_EQ(g_delivered[0].kind, c.expectedKind) << c.what;
        // 20 for both kinds: RGB24 leaves the sink converted to YUY2, and only the kind, 2 instead
        // of 1, still tells them apart.
        EXPECT_EQ(g_delivered[0].size, 4 * 2 * 2 + 4) << c.what;
        EXPECT_EQ(g_delivered[0].channel, 3) << c.what;
        EXPECT_EQ(g_delivered[0].width, 4) << c.what;
        EXPECT_EQ(g_delivered[0].height, 2) << c.what;
    }
}

TEST_F(SinkTest, AFrameIsHandedOnOnceAndPollingChannelsGetNothing) {
    sink.SetKind(kKindYuy2);
    std::vector<std::uint8_t> sample(16, 0x55);
    sink.BufferCB(sample.data(), sample.size());
    sink.Step();
    sink.Step();
    EXPECT_EQ(g_delivered.size(), 1u);

    // On channel -2 the picture waits to be fetched: GetOutput returns it without a Step, and the
    // delivery count stays at the 1 from the first half.
    sink.SetChannel(-2);
    sample.assign(16, 0x66);
    sink.BufferCB(sample.data(), sample.size());
    CaptureFrameBuffer* out = sink.GetOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->picture[0], 0x66);
    EXPECT_EQ(g_delivered.size(), 1u);
}

TEST_F(SinkTest, GetOutputGivesNothingWhileAnotherStepRuns) {
    // This same thread holds the mutex, so GetOutput has to give up at once; waiting for it here
    // would hang the test.
    std::lock_guard lock(handOff);
    EXPECT_EQ(sink.GetOutput(), nullptr);
}

// Samples whose rows are further apart than a picture row arrive packed: each
// row's picture bytes in order, the padding left out.
TEST_F(SinkTest, PaddedRowsArriveRepacked) {
    struct Case {
        const char* what;
        std::int32_t kind;
        std::size_t pixelBytes;
        std::size_t lineBytes;
    };
    // A row of 4 pixels is 8 bytes as YUY2 and 12 as RGB24, so lines of 11, 16 and 17 bytes carry
    // 3, 8 and 5 bytes of padding.
    const Case cases[] = {
        {"YUY2, 3 bytes of padding", kKindYuy2, 2, 11},
        {"YUY2, lines twice as long", kKindYuy2, 2, 16},
        {"RGB24, 5 bytes of padding", kKindRgb24, 3, 17},
    };
    for (const Case& c : cases) {
        g_delivered.clear();
        sink.SetKind(c.kind);
        const std::size_t rowBytes = 4 * c.pixelBytes;
        std::vector<std::uint8_t> sample(c.lineBytes * 2, 0xEE);  // padding: 0xEE
        std::vector<std::uint8_t> packed;
        for (std::size_t row = 0; row < 2; ++row)
            for (std::size_t i = 0; i < rowBytes; ++i) {
                // The values differ along a row and between rows and reach at most 16 + 40 + 11 *
                // 7 = 133, so a padding byte (0xEE, 238) or a shifted row shows in the comparison.
                const auto value = static_cast<std::uint8_t>(16 + row * 40 + i * 7);
                sample[row * c.lineBytes + i] = value;
                packed.push_back(value);
            }
        std::vector<std::uint8_t> expected = packed;
        // The expected picture comes from the converter itself, run on the packed rows, so this
        // checks the repacking and not the colour arithmetic.
        if (c.kind == kKindRgb24) {
            expected.assign(4 * 2 * 2, 0);
            ConvertBgr24ToYuy2(packed.data(), rowBytes, 4, 2, expected.data());
        }
        // The last line need not carry its padding.
        sink.BufferCB(sample.data(), c.lineBytes + rowBytes, c.lineBytes);
        sink.Step();
        ASSERT_EQ(g_delivered.size(), 1u) << c.what;
        EXPECT_EQ(g_delivered[0].picture, expected) << c.what;

        // A sample that ends inside its last line is no picture.
        g_delivered.clear();
        // With lines of 11 bytes, 11 + 8 = 19 bytes are enough for two rows; 18 cut into the
        // second row and the sample is dropped.
        sink.BufferCB(sample.data(), c.lineBytes + rowBytes - 1, c.lineBytes);
        sink.Step();
        EXPECT_TRUE(g_delivered.empty()) << c.what;
    }
}

// The worker hands the pool's frame to the callback in place: samples that
// arrive meanwhile go to the other frame and never into the one being read.
FrameGrabberSink* g_feeding = nullptr;
std::vector<std::uint8_t> g_seenAfterFeeding;
// Runs inside Step and calls BufferCB from there, so BufferCB must not wait for anything Step
// holds. The frame is copied only after the three samples went in, which would expose an
// overwrite.
void FeedWhileReading(std::int32_t, CaptureFrameBuffer* frame, std::int32_t size, std::int32_t) {
    for (std::uint8_t value : {0x22, 0x33, 0x44}) {
        const std::vector<std::uint8_t> sample(16, value);
        g_feeding->BufferCB(sample.data(), sample.size());
    }
    g_seenAfterFeeding.assign(frame->picture, frame->picture + (size - 4));
}

TEST_F(SinkTest, FrameBeingHandedOnIsNeverOverwritten) {
    sink.SetKind(kKindYuy2);
    sink.SetCallback(FeedWhileReading);
    g_feeding = &sink;
    const std::vector<std::uint8_t> first(16, 0x11);
    sink.BufferCB(first.data(), first.size());
    sink.Step();
    EXPECT_EQ(g_seenAfterFeeding, first);

    // The newest of the samples fed meanwhile is the next one handed on.
    sink.SetCallback(Record);
    // 0x22 and 0x33 were replaced in the other frame before anyone read them, so a single delivery
    // of 0x44 is left.
    sink.Step();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].picture, std::vector<std::uint8_t>(16, 0x44));
    // The sink ends with the fixture, so the global must not keep pointing at it.
    g_feeding = nullptr;
}

std::int32_t g_convertChannel = -99;
// Fills a whole picture at 2 bytes a pixel, answers 0 for success and notes which converter number
// it was called with.
std::int32_t FakeConvert(std::int32_t converter, const std::uint8_t*, std::uint8_t* destination,
                         std::int32_t width, std::int32_t height) {
    g_convertChannel = converter;
    std::memset(destination, 0x42, static_cast<std::size_t>(width) * height * 2);
    return 0;
}

std::int32_t FailedConvert(std::int32_t, const std::uint8_t*, std::uint8_t* destination,
                           std::int32_t, std::int32_t) {
    std::memset(destination, 0x13, 4);  // a converter may fail part way
    return -1;
}

// The sink keeps the table's address, not a copy: changing table.Convert later in the test takes
// effect without another SetConverter.
TEST_F(SinkTest, I420GoesThroughTheConverterOfItsChannel) {
    CodecTable table{};
    table.Convert = FakeConvert;
    sink.SetConverter(&table);
    sink.SetKind(kKindI420);
    std::vector<std::uint8_t> sample(12, 0);
    sink.BufferCB(sample.data(), sample.size());
    sink.Step();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].kind, 2);
    EXPECT_EQ(g_delivered[0].first, 0x42);
    // The channel number set in SetUp doubles as the converter number.
    EXPECT_EQ(g_convertChannel, 3);

    // Neither a picture the converter failed nor the one its frame held
    // before is handed on.
    table.Convert = FailedConvert;
    // More rounds than the pool has frames, so the frame still holding the 0x42 picture is used
    // again as well.
    for (int i = 0; i < 3; ++i) {
        sink.BufferCB(sample.data(), sample.size());
        sink.Step();
    }
    EXPECT_EQ(g_delivered.size(), 1u);
}

}  // namespace
}  // namespace capture
