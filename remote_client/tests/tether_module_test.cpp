// YW_Tether.so bound as the hub's remote-view agent binds it, with this test
// as the binder (and as the codec agent behind its route-back), against the
// recorder's network server in a peer process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "clips.h"
#include "codec_binding.h"
#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/remote_records.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "test_support/child_process.h"
#include "test_support/wait.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;

std::atomic<int> g_frames[4];
std::atomic<int> g_pictures[4];
std::atomic<int> g_unexpected{0};
CodecTable g_codecs{};
std::atomic<int> g_slotsMade{0};
// The binder decodes channels 2 and 3 itself, as the hub's agent does for
// all: it answers their frames as taken and wants no pictures of them.
constexpr bool TakenByBinder(MsgArg channel) {
    return channel >= 2;
}
// Every decode the client makes through the table it was given.
std::atomic<int> g_decodes{0};
codec_fn::DecodeFrame g_decodeFrame = nullptr;
std::int32_t CountedDecode(std::int32_t slot, const std::uint8_t* input, std::uint8_t* output,
                           std::int32_t size) {
    ++g_decodes;
    return g_decodeFrame(slot, input, output, size);
}

MsgArg BinderCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    const auto* frame = reinterpret_cast<const VideoFrame*>(p2);
    const bool channel = p1 >= 0 && p1 < 4 && frame != nullptr;
    switch (message) {
        case YW_MSG_FRAME_HEADER:
            if (channel && frame->header.dataLength > 0)
                ++g_frames[p1];
            else
                ++g_unexpected;
            return TakenByBinder(p1) ? kRemoteFrameTaken : 0;
        case YW_MSG_PICTURE:
            // The decoded picture: YUY2 of the camera's size.
            if (channel && !TakenByBinder(p1) && frame->header.width == kWidth &&
                frame->header.height == kHeight && frame->header.dataLength == kWidth * kHeight * 2)
                ++g_pictures[p1];
            else
                ++g_unexpected;
            return 0;
        case YW_MSG_ROUTE: {
            const auto* route = reinterpret_cast<const RouteRecord*>(p1);
            if (route->category != OID_CODEC_AGENT) return 0;
            if (route->message == OBJ_MSG_GET_VIDEO_CODEC_TABLE)
                return reinterpret_cast<MsgArg>(&g_codecs);
            if (route->message == OBJ_MSG_CREATE_CODEC) {
                ++g_slotsMade;
                return g_codecs.CreateCodec();
            }
            return 0;
        }
        default:
            return 0;
    }
}

TEST(TetherModule, LogsInDescribesAndDeliversFramesThroughItsMessages) {
    for (int c = 0; c < 4; ++c) g_frames[c] = g_pictures[c] = 0;
    g_unexpected = g_slotsMade = g_decodes = 0;
    const int port = testsupport::FreePort();
    testsupport::ChildProcess peer({HOSTLINK_PEER, HOSTLINK_LIBRARY, std::to_string(port),
                                    VIDFORGE_LIBRARY,
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight)});
    ASSERT_EQ(peer.ReadLine(20000), "ready");

    std::string error;
    auto codecLibrary = platform::DynamicLibrary::Open(VIDFORGE_LIBRARY, &error);
    ASSERT_TRUE(codecLibrary) << error;
    ASSERT_TRUE(tether::test::BindVideoCodecs(*codecLibrary, g_codecs));
    g_decodeFrame = g_codecs.DecodeFrame;
    g_codecs.DecodeFrame = CountedDecode;

    auto library = platform::DynamicLibrary::Open(TETHER_LIBRARY, &error);
    ASSERT_TRUE(library) << error;
    auto outlet = library->Function<MsgOutletFn>("MsgOutlet");
    ASSERT_NE(outlet, nullptr);
    OutletRecord first{};
    OutletCallbackRecord second{};
    second.callback = BinderCallback;
    ASSERT_EQ(outlet(&first, &second), &first);
    auto call = [&](std::int32_t m, MsgArg p1 = 0) { return first.dispatcher(m, p1, 0); };

    RemoteServerRecord record{};
    std::strcpy(record.server, "localhost");  // a name, resolved
    record.port = port;
    std::strcpy(record.user, "admin");
    std::strcpy(record.password, "secret");
    // Before its initialisation the module answers the failure values.
    EXPECT_EQ(call(YW_MSG_LOGIN, reinterpret_cast<MsgArg>(&record)), -1);
    EXPECT_EQ(call(YW_MSG_GET_CHANNELS), 0);

    call(YW_MSG_INIT);
    EXPECT_EQ(g_slotsMade, 16);  // one decoder per channel
    EXPECT_EQ(call(YW_MSG_LOGIN, reinterpret_cast<MsgArg>(&record)), 1);
    EXPECT_EQ(call(YW_MSG_GET_CHANNELS), 4);
    const auto* camera = reinterpret_cast<const CameraInfoRecord*>(call(YW_MSG_GET_CAM_INFO, 3));
    ASSERT_NE(camera, nullptr);
    EXPECT_STREQ(camera->Name, "Dock");
    EXPECT_EQ(call(YW_MSG_GET_CAM_INFO, 16), 0);
    call(YW_MSG_START);
    EXPECT_TRUE(testsupport::WaitFor(
        [] {
            for (int c = 0; c < 4; ++c)
                if (g_frames[c] <= 2 || (!TakenByBinder(c) && g_pictures[c] <= 2)) return false;
            return true;
        },
        std::chrono::milliseconds(30000)));
    call(YW_MSG_STOP);
    call(YW_MSG_EXIT);  // the client's threads are gone: the counts hold still
    EXPECT_EQ(g_unexpected, 0);
    // A picture, and one decode, for each frame the binder did not take.
    EXPECT_EQ(g_pictures[0], g_frames[0]);
    EXPECT_EQ(g_pictures[1], g_frames[1]);
    EXPECT_EQ(g_decodes, g_frames[0] + g_frames[1]);
}

}  // namespace
