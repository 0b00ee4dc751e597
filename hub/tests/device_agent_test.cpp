// The device agent's frame callback: only whole YUY2 pictures reach the rings.
#include "device_agent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "frame_ring_set.h"

namespace {

FrameRingHooks Hooks() {
    FrameRingHooks hooks;
    hooks.markAlive = [](int) {};
    hooks.sourceCount = [] { return 1; };
    hooks.nowMs = [] { return std::int64_t{0}; };
    hooks.localTime = [] { return StoreTime{}; };
    hooks.report = [](const char*) {};
    return hooks;
}

class DeviceFrames : public ::testing::Test {
protected:
    void SetUp() override { InstallFrameRingSet(&rings); }
    void TearDown() override { InstallFrameRingSet(nullptr); }
    FrameRingSet rings{Hooks()};
};

TEST_F(DeviceFrames, OnlyAWholeYuy2PictureIsPushed) {
    struct Case {
        const char* what;
        std::int32_t size;
        std::int32_t kind;
        bool pushed;
    };
    const Case cases[] = {
        {"640x480 YUY2", 614404, 1, true},
        {"640x480 converted", 614404, 2, true},
        {"one byte short", 614403, 1, false},
        {"one byte long", 614405, 1, false},
        {"RGB24 bytes", 640 * 480 * 3 + 4, 2, false},
        {"header only", 4, 1, false},
        {"nothing", 0, 1, false},
    };
    std::vector<std::uint8_t> buffer(640 * 480 * 3 + 4, 0x80);
    auto* frame = reinterpret_cast<CaptureFrameBuffer*>(buffer.data());
    frame->width = 640;
    frame->height = 480;
    frame->picture[0] = 0x11;
    for (const Case& c : cases) {
        DeviceAgent::FrameCallback(1, frame, c.size, c.kind);
        const FetchedFrame* fetched = rings.FetchVideoFrame(1);
        EXPECT_EQ(fetched != nullptr, c.pushed) << c.what;
        if (fetched == nullptr) continue;
        EXPECT_EQ(fetched->header.kind, 0) << c.what;
        EXPECT_EQ(fetched->header.codec, -1) << c.what;
        EXPECT_EQ(fetched->header.width, 640) << c.what;
        EXPECT_EQ(fetched->header.height, 480) << c.what;
        EXPECT_EQ(fetched->payloadLength, 614400) << c.what;
        EXPECT_EQ(fetched->payload[0], 0x11) << c.what;
    }
    DeviceAgent::FrameCallback(1, nullptr, 614404, 1);
    EXPECT_EQ(rings.FetchVideoFrame(1), nullptr);
}

}  // namespace
