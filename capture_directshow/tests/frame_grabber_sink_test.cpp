#include "frame_grabber_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video_device_entry.h"

namespace capture {
namespace {

struct Delivered {
    std::int32_t channel, size, kind, width, height;
    std::uint8_t first;
};
std::vector<Delivered> g_delivered;

void Record(std::int32_t channel, CaptureFrameBuffer* frame, std::int32_t size, std::int32_t kind) {
    g_delivered.push_back({channel, size, kind, frame->width, frame->height, frame->picture[0]});
}

class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_delivered.clear();
        std::lock_guard lock(handOff);
        sink.Resize(4, 2);
        sink.SetCallback(Record);
        sink.SetChannel(3);
    }
    std::mutex handOff;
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

    sink.SetChannel(-2);
    sample.assign(16, 0x66);
    sink.BufferCB(sample.data(), sample.size());
    CaptureFrameBuffer* out = sink.GetOutput();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->picture[0], 0x66);
    EXPECT_EQ(g_delivered.size(), 1u);
}

TEST_F(SinkTest, GetOutputGivesNothingWhileAnotherStepRuns) {
    std::lock_guard lock(handOff);
    EXPECT_EQ(sink.GetOutput(), nullptr);
}

std::int32_t g_convertChannel = -99;
std::int32_t FakeConvert(std::int32_t converter, const std::uint8_t*, std::uint8_t* destination,
                         std::int32_t width, std::int32_t height) {
    g_convertChannel = converter;
    std::memset(destination, 0x42, static_cast<std::size_t>(width) * height * 2);
    return 0;
}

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
    EXPECT_EQ(g_convertChannel, 3);
}

}  // namespace
}  // namespace capture
