// YW_Tether.so bound as the hub's remote-view agent binds it, with this test
// as the binder, against the recorder's network server in a peer process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/remote_records.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "test_support/child_process.h"
#include "test_support/wait.h"

namespace {

std::atomic<int> g_frames[4];
std::atomic<int> g_otherChannels{0};

MsgArg BinderCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (message == YW_MSG_FRAME_HEADER) {
        const auto* frame = reinterpret_cast<const VideoFrame*>(p2);
        if (p1 >= 0 && p1 < 4 && frame != nullptr && frame->header.dataLength > 0)
            ++g_frames[p1];
        else
            ++g_otherChannels;
    }
    return 0;
}

TEST(TetherModule, LogsInDescribesAndDeliversFramesThroughItsMessages) {
    const int port = testsupport::FreePort();
    testsupport::ChildProcess peer({HOSTLINK_PEER, HOSTLINK_LIBRARY, std::to_string(port)});
    ASSERT_EQ(peer.ReadLine(20000), "ready");

    std::string error;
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
    EXPECT_EQ(call(YW_MSG_LOGIN, reinterpret_cast<MsgArg>(&record)), 1);
    EXPECT_EQ(call(YW_MSG_GET_CHANNELS), 4);
    const auto* camera = reinterpret_cast<const CameraInfoRecord*>(call(YW_MSG_GET_CAM_INFO, 3));
    ASSERT_NE(camera, nullptr);
    EXPECT_STREQ(camera->Name, "Dock");
    EXPECT_EQ(call(YW_MSG_GET_CAM_INFO, 16), 0);
    call(YW_MSG_START);
    EXPECT_TRUE(testsupport::WaitFor(
        [] { return g_frames[0] > 2 && g_frames[1] > 2 && g_frames[2] > 2 && g_frames[3] > 2; },
        std::chrono::milliseconds(20000)));
    call(YW_MSG_STOP);
    call(YW_MSG_EXIT);
    EXPECT_EQ(g_otherChannels, 0);
}

}  // namespace
