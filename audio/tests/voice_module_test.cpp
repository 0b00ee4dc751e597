// The built SN_Voice.so, bound as the hub binds it, playing into and
// capturing from alsa-lib's "file" plugin: the test's own ALSA
// configuration names it as the default device, and the test mixer plugin
// as the default card's controls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audio/siren.h"
#include "hub/audio_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::mutex g_lock;
// Nothing clears this between tests, so the capture test may count on indices 0 and 1 only while
// no earlier test captures.
std::vector<Bytes> g_captured;

// Copies the block's bytes during the call, so the record does not depend on how long the sender
// keeps its buffer. Other messages, and a null block, are answered with 0.
MsgArg HubCallback(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != SN_MSG_CAPTURED_BLOCK || p1 == 0) return 0;
    const auto* block = reinterpret_cast<const AudioCapturedBlock*>(p1);
    std::lock_guard lock(g_lock);
    g_captured.emplace_back(block->data, block->data + block->bytes);
    return 0;
}

std::size_t CapturedCount() {
    std::lock_guard lock(g_lock);
    return g_captured.size();
}

class VoiceModuleTest : public ::testing::Test {
protected:
    // Prepares one module for the whole suite. The configuration is written and named in the
    // environment before the library is loaded, so that alsa-lib finds it when a device is first
    // opened.
    static void SetUpTestSuite() {
        folder = new testsupport::TempFolder("voice-");
        const auto config = folder->Path() / "asound.conf";
        // Four blocks of 1600 bytes filled with 10, 11, 12 and 13, so a captured block shows its
        // place in the input.
        Bytes input(1600 * 4);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<std::uint8_t>(i / 1600 + 10);
        testsupport::WriteBytes(folder->Path() / "in.raw", input);
        std::ofstream(config) << "pcm.!default { type file slave.pcm { type null } file \""
                              << (folder->Path() / "out.raw").string() << "\" infile \""
                              << (folder->Path() / "in.raw").string() << "\" format raw }\n"
                              << "ctl_type.testmixer { lib \"" << TEST_MIXER_PLUGIN << "\" }\n"
                              << "ctl.!default { type testmixer state \""
                              << (folder->Path() / "card.state").string() << "\" }\n";
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        library = dlopen(VOICE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto outlet = reinterpret_cast<MsgOutletFn>(dlsym(library, "MsgOutlet"));
        ASSERT_NE(outlet, nullptr);
        // The binding goes both ways: the test passes its marker and callback in, and the module
        // hands back the first record, whose dispatcher Send() then calls.
        first.marker = kBindingMarker;
        second.callback = HubCallback;
        ASSERT_EQ(outlet(&first, &second), &first);
    }
    static void TearDownTestSuite() {
        // The library is still null if loading failed, as the teardown also runs after a failed
        // set-up.
        if (library != nullptr) dlclose(library);
        delete folder;
    }
    void SetUp() override { ASSERT_EQ(Send(SN_MSG_INIT), 0); }
    // Some tests have already sent the exit message themselves, so the module gets it twice there.
    void TearDown() override { Send(SN_MSG_EXIT); }

    static MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return first.dispatcher(message, p1, p2);
    }

    // Static, because the suite's set-up has no test object and every test shares the one loaded
    // module.
    static inline testsupport::TempFolder* folder = nullptr;
    static inline void* library = nullptr;
    static inline OutletRecord first{};
    static inline OutletCallbackRecord second{};
};

TEST_F(VoiceModuleTest, QueriesAnswerBeforeAnyPlay) {
    EXPECT_EQ(Send(SN_MSG_IS_WAV_STOPPED), 1);
    EXPECT_EQ(Send(SN_MSG_HAS_PLAY_ROOM), 1);
    // A ring of a single 320-byte chunk: one push fills it, and with playback not started nothing
    // empties it.
    const AudioBufferSpec one{320, 1};
    Send(SN_MSG_SET_PLAY_BUFFERS, reinterpret_cast<MsgArg>(&one));
    const Bytes chunk(320, 1);
    Send(SN_MSG_QUEUE_PLAY_DATA, reinterpret_cast<MsgArg>(chunk.data()), 320);
    EXPECT_EQ(Send(SN_MSG_HAS_PLAY_ROOM), 0);
    Send(SN_MSG_CLEAR_PLAY_RING);
    EXPECT_EQ(Send(SN_MSG_HAS_PLAY_ROOM), 1);
}

TEST_F(VoiceModuleTest, AWavFilePlaysToItsEndAndStops) {
    const auto path = folder->Path() / "beep.wav";
    auto wave = audio::MakeSirenWave();
    // A tenth of a second of the siren: fix the two sizes.
    const std::uint32_t dataBytes = 4410;
    // Keeps the 44 header bytes and 4410 bytes of sound: 2205 samples of 16 bits at 22050 Hz.
    wave.resize(44 + dataBytes);
    for (int i = 0; i < 4; ++i) {
        // Writes both sizes lowest byte first. The RIFF size is 36 + 4410 = 4446, or 0x115E,
        // stored as 5E 11 00 00 at offset 4; the data size 4410, or 0x113A, is stored as 3A 11 00
        // 00 at offset 40.
        wave[4 + i] = static_cast<std::uint8_t>((36 + dataBytes) >> (8 * i));
        wave[40 + i] = static_cast<std::uint8_t>(dataBytes >> (8 * i));
    }
    testsupport::WriteBytes(path, wave);
    Send(SN_MSG_OPEN_WAV_FILE, reinterpret_cast<MsgArg>(path.c_str()));
    // Opening a file does not start it, so the player still reports that it is stopped.
    EXPECT_EQ(Send(SN_MSG_IS_WAV_STOPPED), 1);
    // The null device takes the whole tenth of a second at once, so the
    // feeding thread may already have reached the end when play returns:
    // only the end state and what reached the device are certain.
    Send(SN_MSG_PLAY_WAV_FILE);
    ASSERT_TRUE(testsupport::WaitFor([] { return Send(SN_MSG_IS_WAV_STOPPED) == 1; },
                                     std::chrono::seconds(10)));
    Send(SN_MSG_STOP_WAV_FILE);
    // The file device writes out what it holds when it closes.
    Send(SN_MSG_EXIT);
    const std::string played = testsupport::ReadBytes(folder->Path() / "out.raw");
    // More than the file's sound may have been written, so just the first 4410 bytes are compared.
    ASSERT_GE(played.size(), dataBytes);
    EXPECT_EQ(Bytes(played.begin(), played.begin() + dataBytes),
              Bytes(wave.begin() + 44, wave.end()));
}

TEST_F(VoiceModuleTest, CapturedBlocksGoUpToTheHubWithoutACallback) {
    // At 8000 Hz with two 16-bit channels, a block of 1600 bytes is 400 frames, or 50 ms.
    const AudioFormatRecord format{0, 0, 2, 8000, 16};
    const AudioBufferSpec buffers{1600, 30};
    Send(SN_MSG_SET_CAPTURE_FORMAT, reinterpret_cast<MsgArg>(&format));
    Send(SN_MSG_SET_CAPTURE_BUFFERS, reinterpret_cast<MsgArg>(&buffers));
    Send(SN_MSG_START_CAPTURE, 0);
    ASSERT_TRUE(testsupport::WaitFor([] { return CapturedCount() >= 2; }, std::chrono::seconds(5)));
    Send(SN_MSG_STOP_CAPTURE);
    // Taken after the stop message: HubCallback needs this lock, and holding it while capture
    // stops could block the module.
    std::lock_guard lock(g_lock);
    EXPECT_EQ(g_captured[0], Bytes(1600, 10));
    EXPECT_EQ(g_captured[1], Bytes(1600, 11));
}

TEST_F(VoiceModuleTest, TheMicrophoneMuteIsUndoneWhenTheModuleEnds) {
    const auto state = folder->Path() / "card.state";
    // Two switches, both on, so the test can tell that muting changes the microphone's switch and
    // leaves the general one alone.
    const std::string found = "1 1 Capture Switch\n1 1 Mic Capture Switch\n";
    // Written before the mute, because the mixer plugin reads its state when the control device
    // opens.
    testsupport::WriteBytes(state, found);
    Send(SN_MSG_MUTE_MICROPHONE, 1);
    EXPECT_EQ(testsupport::ReadBytes(state), "1 1 Capture Switch\n0 0 Mic Capture Switch\n");
    Send(SN_MSG_EXIT);
    EXPECT_EQ(testsupport::ReadBytes(state), found);
}

TEST(SirenFileTest, TheBuiltSirenIsTheModulesOwnAndReadsAsWave) {
    const std::string path = std::string(DIST_DIR) + "/sound/SIREN1.WAV";
    const std::string bytes = testsupport::ReadBytes(path);
    const auto expected = audio::MakeSirenWave();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
    // An independent reader checks for mono, 16 bits, 22050 Hz and at least 22050 frames, which is
    // one second.
    const std::string check =
        "import wave,sys\nw=wave.open(sys.argv[1])\n"
        "assert (w.getnchannels(),w.getsampwidth(),w.getframerate())==(1,2,22050)\n"
        "assert w.getnframes()>=22050\n";
    // Starts at -1 so that a program that never ran cannot pass as a success.
    int exitCode = -1;
    testsupport::RunProgram({"/usr/bin/python3", "-c", check, path}, 30, &exitCode);
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
