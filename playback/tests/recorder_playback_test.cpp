// The running recorder with the test camera: what it recorded plays back
// through the playback module and is exported into a clip ffprobe reads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host_controller.h"
#include "host_test_support.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "skin/control_ids.h"
#include "test_support/child_process.h"
#include "test_support/test_camera.h"

namespace {

namespace fs = std::filesystem;

TEST(RecorderPlayback, ARecordingOfTheTestCameraPlaysAndExportsAClip) {
    testsupport::TestCamera camera;
    ASSERT_TRUE(camera.Running());
    hosttest::Installation installation;
    const fs::path folder = installation.Folder();
    std::ofstream(folder / "Config.txt") << "[Base]\nVSource = 1\n[VSource1-0]\nType = 2\n"
                                            "Name = camera\nUrl = "
                                         << camera.Url("/h264a") << "\nProtocol = 0\n";
    HostOptions options;
    options.installationFolder = folder;
    options.documentsFolder = installation.Root();
    options.closeMainDialog = [] {};
    {
        HostController host(options);
        host.StartUp();
        ASSERT_TRUE(host.Started());
        // Record a few seconds of the camera.
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        ASSERT_TRUE(host.Recording());
        hosttest::WaitFor([] { return false; }, std::chrono::seconds(6));
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        ASSERT_FALSE(host.Recording());

        host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_OPEN_STORE, 0);
        ASSERT_GE(host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_COUNT), 1);
        host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_SELECT_SECTION, 0);
        const MsgArg duration = host.RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_SECTION_DURATION);
        ASSERT_GT(duration, 2000);

        // Played at x1, then faster: the module plays on.
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY);
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 3);
        hosttest::WaitFor([] { return false; }, std::chrono::seconds(1));
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY_FASTER);
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 3);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, 1000);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
        EXPECT_EQ(host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 2);

        // The whole section as a clip, written on the module's own thread.
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, 0);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_SET_SEGMENT, 0);
        const fs::path clip = installation.Root() / "clip.avi";
        const std::string path = clip.string();
        host.RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_EXPORT_CLIP,
                         reinterpret_cast<MsgArg>(path.c_str()));
        std::string probed;
        EXPECT_TRUE(hosttest::WaitFor(
            [&] {
                probed = testsupport::RunProgram(
                    {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name", "-of", "csv=p=0", clip.string()},
                    30);
                return probed.rfind("h264", 0) == 0;
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(probed.rfind("h264", 0), 0u) << probed;

        host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
        host.TearDown();
    }
}

}  // namespace
