// The viewer against a recorder's network server on loopback: the module set
// the build signed is fetched from the server's web files, checked, loaded
// for real (skin toolkit and hub in mode 2 with every module of the set), and
// the login loop runs against the server's accounts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QWidget>
#include <csignal>
#include <deque>
#include <filesystem>

#include "fetch_set.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "platform/dynlib.h"
#include "platform/event_loop.h"
#include "skin/control_ids.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"
#include "viewer_client.h"

namespace fs = std::filesystem;

namespace {

// The recorder's folder, its network server with the web files beside it,
// the module set the build signed among them.
std::unique_ptr<testsupport::ChildProcess> StartRecorder(const fs::path& folder, int port) {
    fs::create_directories(folder / "WebViewer");
    fs::copy_file(HOSTLINK_LIBRARY, folder / "HB_HostLink.so");
    fs::copy_file(VIEWER_ARCHIVE, folder / "WebViewer/WV_bin.zip");
    auto peer = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{RECORDER_PEER, (folder / "HB_HostLink.so").string(),
                                 VIDFORGE_LIBRARY, std::to_string(port)});
    EXPECT_EQ(peer->ReadLine(20000), "ready");
    return peer;
}

TEST(ViewerLive, FetchesTheSignedSetAndLogsInToTheRecorder) {
    testsupport::TempFolder temp("browser-live-");
    const int port = testsupport::FreePort();
    const auto peer = StartRecorder(temp / "recorder", port);

    const auto key = browser::ParsePublicKey(testsupport::ReadBytes(VIEWER_PUBLIC_KEY));
    ASSERT_TRUE(key);
    browser::FetchPlan plan;
    plan.address = {"127.0.0.1", port};
    plan.cacheFolder = temp / "cache/Movara/XKT";
    plan.key = *key;
    std::string error;
    ASSERT_TRUE(browser::FetchModuleSet(plan, {}, &error)) << error;
    const fs::path set = plan.SetFolder();

    // The publisher's own tool agrees with the manifest the build signed.
    int rc = -1;
    const std::string verdict = testsupport::RunProgram(
        {MINISIGN_PROGRAM, "-V", "-p", VIEWER_PUBLIC_KEY, "-m", (set / "MANIFEST").string(), "-x",
         (set / "MANIFEST.minisig").string()},
        30, &rc);
    EXPECT_EQ(rc, 0) << verdict;
    // What a viewer's hub binds is in the set, so nothing is missing.
    for (const char* name :
         {"HubRelay.so", "PelkSkin.so", "YW_Tether.so", "VidForge.so", "PX_Canvas.so",
          "LZ_Lexicon.so", "skins/Purple/DVR/UIInfo.txt", "Language/KS_English.txt"})
        EXPECT_TRUE(fs::exists(set / name)) << name;

    browser::SystemLibraryLoader loader;
    auto libraries =
        browser::LoadFromModuleSet(set, *key, {"PelkSkin.so", "HubRelay.so"}, loader, &error);
    ASSERT_EQ(libraries.size(), 2u) << error;

    std::deque<std::optional<browser::LoginAnswer>> typed;
    std::vector<std::string> told;
    browser::ViewerOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.moduleFolder = set;
    options.documentsFolder = temp.Path();
    options.askLogin = [&typed](const browser::ViewerOptions&,
                                const std::function<QString(std::int32_t)>&) {
        auto answer = typed.empty() ? std::nullopt : typed.front();
        if (!typed.empty()) typed.pop_front();
        return answer;
    };
    options.tell = [&told](const QString& text) { told.push_back(text.toStdString()); };
    browser::ViewerClient viewer(std::move(options));
    ASSERT_TRUE(viewer.Bind(std::move(libraries[0]), std::move(libraries[1])));
    viewer.Start();
    // Cancel: the skinned window stays up and enabled, without video.
    typed = {std::nullopt};
    EXPECT_FALSE(viewer.LoginLoop());
    EXPECT_TRUE(viewer.MainWindowEnabled());
    EXPECT_EQ(viewer.RemoteChannels(), 0);

    // Three wrong passwords: three messages, then the loop ends.
    typed = {browser::LoginAnswer{"admin", "wrong", 0}, browser::LoginAnswer{"admin", "wrong", 0},
             browser::LoginAnswer{"admin", "wrong", 0}, browser::LoginAnswer{"admin", "secret", 0}};
    EXPECT_FALSE(viewer.LoginLoop());
    EXPECT_EQ(told, (std::vector<std::string>(3, "Login failed!")));
    EXPECT_EQ(typed.size(), 1u);

    // The right password: the recorder's four channels, each one's pictures
    // decoded by the display (each channel a grey of its own).
    EXPECT_TRUE(viewer.LoginLoop());
    EXPECT_EQ(viewer.RemoteChannels(), 4);
    auto shown = [&viewer](int channel) {
        return reinterpret_cast<const VideoFrame*>(
            viewer.Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_BUFFER, channel));
    };
    EXPECT_TRUE(platform::PumpUntil(
        [&] {
            for (int c = 0; c < 4; ++c)
                if (shown(c) == nullptr) return false;
            return true;
        },
        std::chrono::seconds(30)));
    for (int c = 0; c < 4; ++c) {
        const VideoFrame* frame = shown(c);
        ASSERT_NE(frame, nullptr) << c;
        EXPECT_EQ(frame->header.width, 160) << c;
        EXPECT_EQ(frame->header.height, 120) << c;
        EXPECT_NEAR(frame->data[2 * (60 * 160 + 80)], 40 + 50 * c, 6) << c;
    }

    // Layout 2 (four panes) pressed twice stays on channel 0: 4 + 4 is not
    // below 4. Layout 1 pages through the four.
    std::vector<MsgArg> firsts;
    for (const std::int32_t button :
         {BN_BUTTON1, BN_BUTTON1, BN_BUTTON0, BN_BUTTON0, BN_BUTTON0, BN_BUTTON0, BN_BUTTON0}) {
        viewer.OnSkinCallback(SKIN_MSG_CLICK, button, 0);
        firsts.push_back(viewer.Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL));
    }
    EXPECT_EQ(firsts, (std::vector<MsgArg>{0, 0, 0, 1, 2, 3, 0}));
    EXPECT_EQ(viewer.Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT), 1);
    viewer.SetDisplayMode(2);
    EXPECT_EQ(viewer.Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT), 2);
    viewer.TearDown();
}

TEST(ViewerLive, TheProgramStartsFromTheDownloadedSetAndEndsOnSigterm) {
    testsupport::TempFolder temp("browser-live-");
    const int port = testsupport::FreePort();
    const auto peer = StartRecorder(temp / "recorder", port);
    const fs::path cache = temp / "cache", home = temp / "home";
    fs::create_directories(home);
    testsupport::ChildProcess viewer({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen",
                                      "XDG_CACHE_HOME=" + cache.string(), "HOME=" + home.string(),
                                      PELKBROWSE, "--layout", "1",
                                      "127.0.0.1:" + std::to_string(port)});
    // The viewer's own folders appear once the set is checked and loaded.
    const fs::path set = cache / "Movara/XKT" / ("127.0.0.1_" + std::to_string(port));
    EXPECT_TRUE(testsupport::WaitFor([&] { return fs::exists(home / "Movara_WV/pic"); },
                                     std::chrono::seconds(120)));
    EXPECT_TRUE(fs::exists(set / "HubRelay.so"));
    viewer.Signal(SIGTERM);
    const int status = viewer.Wait(60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A recorder that cannot be reached: no set, exit status 1.
    testsupport::ChildProcess nowhere({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen",
                                       "XDG_CACHE_HOME=" + cache.string(), "HOME=" + home.string(),
                                       PELKBROWSE,
                                       "127.0.0.1:" + std::to_string(testsupport::FreePort())});
    const int failed = nowhere.Wait(60000);
    EXPECT_TRUE(WIFEXITED(failed) && WEXITSTATUS(failed) == 1) << failed;
    // Arguments that name no recorder.
    int rc = -1;
    testsupport::RunProgram({PELKBROWSE, "--layout", "9", "127.0.0.1"}, 30, &rc);
    EXPECT_EQ(rc, 2);
    testsupport::RunProgram({PELKBROWSE, "user@host"}, 30, &rc);
    EXPECT_EQ(rc, 2);
}

// A recorder whose web server trickles the archive: a SIGTERM while the
// progress box waits ends the fetch and the program at once, leaving no set
// and nothing half-written.
TEST(ViewerLive, SigtermEndsAFetchFromATricklingRecorder) {
    testsupport::TempFolder temp("browser-live-");
    const int port = testsupport::FreePort();
    testsupport::ChildProcess server({"/usr/bin/python3", TRICKLE_SERVER, std::to_string(port)});
    ASSERT_EQ(server.ReadLine(20000), "ready");
    const fs::path cache = temp / "cache", home = temp / "home";
    fs::create_directories(home);
    testsupport::ChildProcess viewer({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen",
                                      "XDG_CACHE_HOME=" + cache.string(), "HOME=" + home.string(),
                                      PELKBROWSE, "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(server.ReadLine(60000), "serving");
    viewer.Signal(SIGTERM);
    const int status = viewer.Wait(15000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_empty(cache / "Movara/XKT"));
}

}  // namespace
