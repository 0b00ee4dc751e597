// The running recorder with the test camera's H.264 + mu-law stream and a
// file device of alsa-lib as its sound card: while video records, the
// camera's sound is recorded into the store's audio sections beside it, it
// plays once its channel is selected, and the siren plays on request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_controller.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "skin/control_ids.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"
#include "test_support/test_camera.h"

namespace {

namespace fs = std::filesystem;

// The bytes of every audio index file of the store below `root`.
std::uintmax_t AudioIndexBytes(const fs::path& root) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (name.rfind("CBF_A", 0) == 0 && it->path().extension() == ".idt")
            total += fs::file_size(it->path(), error);
    }
    return total;
}

// Whether 16-bit sound holds more than silence.
bool Audible(const std::string& pcm) {
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) |
                                                      (static_cast<std::uint8_t>(pcm[i + 1]) << 8));
        if (sample > 1000 || sample < -1000) return true;
    }
    return false;
}

TEST(RecorderAudio, ACamerasSoundRecordsAndPlaysAndTheSirenSounds) {
    testsupport::TestCamera camera;
    ASSERT_TRUE(camera.Running());
    hosttest::Installation installation;
    const fs::path folder = installation.Folder();
    hosttest::WriteOneCameraConfig(installation, camera.Url("/h264a"), "Audio_Enable = 1\n");
    // The sound card: one file per sample rate, so the live sound (8 kHz)
    // and the siren (22.05 kHz) land apart.
    const fs::path sound = installation.Root() / "sound";
    fs::create_directories(sound);
    std::ofstream(sound / "asound.conf")
        << "pcm.!default { type file slave.pcm { type null } file \""
        << (sound / "played-%r.raw").string() << "\" format raw }\n";
    setenv("ALSA_CONFIG_PATH", (sound / "asound.conf").c_str(), 1);

    {
        HostController host(hosttest::RecorderOptions(installation));
        host.StartUp();
        ASSERT_TRUE(host.Started());
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        ASSERT_TRUE(host.Recording());
        // Audio index records are 40 bytes; a few seconds of sound make many.
        EXPECT_TRUE(hosttest::WaitFor([&] { return AudioIndexBytes(installation.Root()) >= 400; },
                                      std::chrono::seconds(30)));
        host.RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, 0);
        const std::string siren = "sound/SIREN1.WAV";
        host.RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_OPEN_WAV_FILE,
                         reinterpret_cast<MsgArg>(siren.c_str()));
        host.RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_PLAY_WAV_FILE);
        EXPECT_EQ(host.RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_IS_WAV_STOPPED), 0);
        EXPECT_TRUE(hosttest::WaitFor(
            [&] { return host.RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_IS_WAV_STOPPED) == 1; },
            std::chrono::seconds(20)));
        host.RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_STOP_WAV_FILE);
        host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
        host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
        host.TearDown();
    }
    unsetenv("ALSA_CONFIG_PATH");
    // The devices wrote out what they held when they closed.
    EXPECT_TRUE(Audible(testsupport::ReadBytes(sound / "played-8000.raw")));
    const std::string siren = testsupport::ReadBytes(sound / "played-22050.raw");
    EXPECT_GE(siren.size(), 22050u * 2 * 3);
    EXPECT_TRUE(Audible(siren));
    EXPECT_TRUE(
        hosttest::WaitFor([&] { return hosttest::ProcessesOf(folder / "Guardrun").empty(); },
                          std::chrono::seconds(10)));
}

}  // namespace
