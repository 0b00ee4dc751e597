// The capture board agent with the board module over the simulated board:
// the hub's device messages reach the board, and the board's pictures and
// sound reach the rings as raw frames of the mapped channels.
#include "card_device_agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agents.h"
#include "foundation/registry.h"
#include "frame_ring_set.h"
#include "hub/capture_records.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the board agent against a simulated SDK and looks at both ends: the SDK's journal shows
// what hub messages caused, and the frame rings show what pictures and sound came back. The test
// opens the SDK copy in the temporary folder itself, to set up the board, pump data and take the
// journal, while the agent reaches it through the board module. The hooks here fix the rings at
// four sources and a clock that stands at 0.
FrameRingHooks Hooks() {
    FrameRingHooks hooks;
    hooks.markAlive = [](int) {};
    hooks.sourceCount = [] { return 4; };
    hooks.nowMs = [] { return std::int64_t{0}; };
    hooks.localTime = [] { return StoreTime{}; };
    hooks.report = [](const char*) {};
    return hooks;
}

class CardDeviceAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rings are installed before the agent is bound and withdrawn only after its Exit, so
        // the agent has a ring set for as long as it runs.
        InstallFrameRingSet(&m_rings);
        fs::copy_file(BOARD_MODULE, m_folder / "GB_BoardCap.so");
        fs::copy_file(SIMULATED_SDK, m_folder / "TW68XX.so");
        m_sdk = platform::DynamicLibrary::Open(m_folder / "TW68XX.so");
        ASSERT_NE(m_sdk, nullptr);
        // The simulated board is configured before Bind and Init, so the module meets it in its
        // final shape.
        m_sdk->Function<void (*)(std::int32_t, std::int32_t)>("TwSimSetBoard")(1, 4);
        m_pump = m_sdk->Function<void (*)(std::int32_t, std::int32_t, std::int32_t)>("TwSimPump");
        m_drained = m_sdk->Function<std::int32_t (*)(std::int32_t)>("TwSimDrained");
        m_journal = m_sdk->Function<const char* (*)()>("TwSimTakeJournal");
        std::string error;
        ASSERT_TRUE(m_agent->Bind(m_folder / "GB_BoardCap.so", &error)) << error;
        m_agent->Init();
        // Drops the SDK calls logged during bind and init; otherwise they would precede the one
        // line a test expects.
        Journal();
    }
    void TearDown() override {
        m_agent->Exit();
        InstallFrameRingSet(nullptr);
    }
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        std::stringstream text(m_journal());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    MsgArg Send(std::int32_t code, MsgArg p1 = 0, MsgArg p2 = 0) {
        return SendToObject(OID_CARDDEVICE_AGENT, code, p1, p2);
    }
    void Pump(std::int32_t sdkChannel, std::int32_t frames, std::int32_t blocks) {
        m_pump(sdkChannel, frames, blocks);
        // Waits until the simulator reports the channel drained, so a fetch that follows does not
        // race with the delivery.
        ASSERT_TRUE(testsupport::WaitFor([&] { return m_drained(sdkChannel) != 0; }, 10000ms));
    }

    FrameRingSet m_rings{Hooks()};
    testsupport::TempFolder m_folder{"card-agent-"};
    std::unique_ptr<platform::DynamicLibrary> m_sdk;
    void (*m_pump)(std::int32_t, std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*m_drained)(std::int32_t) = nullptr;
    const char* (*m_journal)() = nullptr;
    // Declared last and therefore destroyed first, while the SDK library, the folder and the rings
    // still exist.
    std::unique_ptr<ModuleAgent> m_agent = CreateModuleAgent(OID_CARDDEVICE_AGENT, m_folder.Path());
};

TEST_F(CardDeviceAgentTest, HubMessagesReachTheBoard) {
    EXPECT_EQ(Send(OBJ_MSG_GET_DEVICE_COUNT), 1);
    // Device indexes start at 0 but the names count from 1, so index 2 is CH3.
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(OBJ_MSG_GET_DEVICE_NAME, 2)), "CH3");
    Send(OBJ_MSG_SET_BRIGHTNESS, 1, 100);  // board channel 1 is SDK channel 4
    // The hub's brightness of 100 arrives at the SDK as 255.
    EXPECT_EQ(Journal(), std::vector<std::string>{"TwSetVideoPara 4100 0 255"});
    // The device test reads the camera information of each device's channel.
    Send(OBJ_MSG_DETECT_DEVICES);
    const auto* info = reinterpret_cast<const CameraInfoRecord*>(Send(OBJ_MSG_GET_CAMERA_INFO, 0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SizeCount, 3);
    EXPECT_EQ(Send(OBJ_MSG_START_DEVICE_POLL, 0), 1);
    Send(OBJ_MSG_STOP_DEVICE, 0);
}

TEST_F(CardDeviceAgentTest, MappedPicturesAndEnabledSoundReachTheRings) {
    ChannelMapRecord map{};
    // -1 marks a channel as unmapped. The zeros from the initialiser would not do, since 0 is
    // itself a valid channel number.
    for (int i = 0; i < 4; ++i) map.Channel[i] = -1, map.SizeIndex[i] = -1;
    // Board channel 1 feeds hub channel 3, so its frames are expected in ring 3 and not in ring 1.
    map.Channel[1] = 3;
    Send(OBJ_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map));
    Send(OBJ_MSG_START_ALL);
    EXPECT_EQ(Send(OBJ_MSG_IS_DEVICE_RUNNING, 1), 1);
    Send(OBJ_MSG_ENABLE_AUDIO, 1, 1);  // by board channel, as the input-source manager sends it
    // Pump counts in SDK channels: SDK channel 4 is board channel 1, which the map sends to hub
    // channel 3.
    Pump(4, 1, 1);
    const FetchedFrame* video = m_rings.FetchVideoFrame(3);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->header.kind, 0);
    EXPECT_EQ(video->header.codec, -1);
    EXPECT_EQ(video->header.width, 352);
    EXPECT_EQ(video->header.height, 240);
    // Raw pictures take two bytes per pixel: 352 * 240 * 2 = 168960 bytes.
    EXPECT_EQ(video->payloadLength, 352 * 240 * 2);
    const FetchedFrame* audio = m_rings.FetchAudioFrame(3);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->header.kind, 1);
    EXPECT_EQ(audio->header.audioBits, 8);
    // The sound is stored unpacked, so the raw length and the payload length agree.
    EXPECT_EQ(audio->header.rawLength, 1280);
    EXPECT_EQ(audio->payloadLength, 1280);
    Send(OBJ_MSG_STOP_ALL);
    EXPECT_EQ(Send(OBJ_MSG_IS_DEVICE_RUNNING, 1), 0);
}

TEST_F(CardDeviceAgentTest, CallbacksIgnoreChannelsTheHubDoesNotHave) {
    std::vector<std::uint8_t> picture(8 * 4 * 2, 0x10);
    // One value below the range, the first one past the four sources, and one far beyond.
    for (std::int32_t channel : {-1, 4, 16}) {
        CardDeviceAgent::VideoCallback(channel, picture.data(), 8, 4);
        CardDeviceAgent::AudioCallback(channel, picture.data(), 32);
    }
    // Looks into all four rings, so a bad number that was clamped or wrapped onto a valid channel
    // would show up too.
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(m_rings.FetchVideoFrame(channel), nullptr);
        EXPECT_EQ(m_rings.FetchAudioFrame(channel), nullptr);
    }
    // A block larger than the first staging buffer is carried whole.
    std::vector<std::uint8_t> sound(9000, 0x22);
    CardDeviceAgent::AudioCallback(0, sound.data(), 9000);
    const FetchedFrame* audio = m_rings.FetchAudioFrame(0);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->payloadLength, 9000);
    // The last byte proves that the tail of the block was copied, not just that its length was
    // recorded.
    EXPECT_EQ(audio->payload[8999], 0x22);
}

}  // namespace
