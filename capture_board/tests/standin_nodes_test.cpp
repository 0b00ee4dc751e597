// The board SDK's stand-in over capture nodes, with synthetic nodes set up as
// a tw68 board would show them (four inputs of one PCI device, NTSC and PAL,
// the four picture controls) beside a webcam that is no board's: driven
// through the board module as the recorder drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub/capture_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Ignore(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t) {}

struct Sound {
    std::int32_t channel, length;
    bool silent;
};
std::mutex g_lock;
std::vector<Sound> g_sounds;

void OnSound(std::int32_t channel, const std::uint8_t* data, std::int32_t length) {
    bool silent = true;
    for (std::int32_t i = 0; i < length; ++i) silent = silent && data[i] == 128;
    std::lock_guard lock(g_lock);
    g_sounds.push_back({channel, length, silent});
}

std::size_t Sounds() {
    std::lock_guard lock(g_lock);
    return g_sounds.size();
}

class StandInNodesTest : public ::testing::Test {
protected:
    // The board's nodes are of the given driver.
    void Start(const std::string& driver) {
        g_sounds.clear();
        std::string nodes = "name=Webcam format=YUYV size=640x480 bus=usb-1 driver=uvcvideo\n";
        for (int input = 0; input < 4; ++input)
            nodes += "name=TW6805-" + std::to_string(input) +
                     " format=YUYV size=352x240 size=640x480 size=720x480 standards=ntsc,pal"
                     " bus=PCI:0000:03:00.0 driver=" +
                     driver + "\n";
        testsupport::WriteBytes(m_folder / "SyntheticDevices.txt", nodes);
        fs::copy_file(SYNTHETIC_SDK, m_folder / "TW68XX.so");
        fs::copy_file(BOARD_MODULE, m_folder / "GB_BoardCap.so");
        m_module = platform::DynamicLibrary::Open(m_folder / "GB_BoardCap.so");
        ASSERT_NE(m_module, nullptr);
        auto outlet = m_module->Function<OutletRecord* (*)(OutletRecord*, OutletCallbackRecord*)>(
            "MsgOutlet");
        outlet(&m_record, &m_callbacks);
        Send(GB_MSG_INIT, reinterpret_cast<MsgArg>(&Ignore), reinterpret_cast<MsgArg>(&OnSound));
    }
    void TearDown() override {
        if (m_record.dispatcher != nullptr) Send(GB_MSG_EXIT);
    }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_record.dispatcher(message, p1, p2);
    }
    const CameraInfoRecord* Info(std::int32_t channel) {
        return reinterpret_cast<const CameraInfoRecord*>(Send(GB_MSG_GET_CAMERAINFO_EX, channel));
    }
    // The newest polled picture's size, once one of that size has arrived.
    bool PictureOfSize(std::int32_t channel, int width, int height) {
        return testsupport::WaitFor(
            [&] {
                const auto* frame = reinterpret_cast<const CaptureFrameBuffer*>(
                    Send(GB_MSG_GET_VIDEO_BUFFER, channel));
                return frame != nullptr && frame->width == width && frame->height == height;
            },
            10000ms);
    }

    testsupport::TempFolder m_folder{"standin-"};
    std::unique_ptr<platform::DynamicLibrary> m_module;
    OutletRecord m_record{};
    OutletCallbackRecord m_callbacks{};
};

TEST_F(StandInNodesTest, TheBoardsInputsAreItsFirstFourChannels) {
    Start("tw68");
    EXPECT_EQ(Send(GB_MSG_GET_DEVICE_COUNT), 1);  // the webcam is no board's
    for (std::int32_t b = 0; b < 4; ++b) {
        ASSERT_EQ(Send(GB_MSG_START_CHANNEL_POLL, b), 1) << b;
        EXPECT_TRUE(PictureOfSize(b, 352, 240)) << b;
        Send(GB_MSG_STOP_CHANNEL, b);
    }
}

TEST_F(StandInNodesTest, ControlsStandardAndSizeReachTheNode) {
    Start("tw68");
    // Opening left each control at its raw value, on the node's own range.
    const CameraInfoRecord* info = Info(0);
    EXPECT_EQ(info->Brightness, 44);
    EXPECT_EQ(info->Contrast, 44);
    EXPECT_EQ(info->CurrentStandard, 0);
    struct Case {
        std::int32_t message, percent, readBack;
    };
    // Hue lies on -128..127 on the node, the others on 0..255 or 0..127.
    const Case cases[] = {{GB_MSG_SET_BRIGHTNESS, 100, 100}, {GB_MSG_SET_BRIGHTNESS, 0, 0},
                          {GB_MSG_SET_CONTRAST, 100, 100},   {GB_MSG_SET_HUE, 0, 0},
                          {GB_MSG_SET_HUE, 100, 100},        {GB_MSG_SET_SATURATION, 50, 49}};
    for (const Case& c : cases) {
        Send(c.message, 0, c.percent);
        info = Info(0);
        const std::int32_t values[] = {info->Brightness, info->Contrast, info->Saturation,
                                       info->Hue};
        EXPECT_EQ(values[c.message - GB_MSG_SET_BRIGHTNESS], c.readBack)
            << c.message << " " << c.percent;
    }
    Send(GB_MSG_SET_VIDEO_STANDARD, 0, 1);
    EXPECT_EQ(Info(0)->CurrentStandard, 1);

    // A running channel changes its size.
    ASSERT_EQ(Send(GB_MSG_START_CHANNEL_POLL, 0), 1);
    ASSERT_TRUE(PictureOfSize(0, 352, 240));
    FrameSize vga{640, 480};
    Send(GB_MSG_SET_FRAME_SIZE, 0, reinterpret_cast<MsgArg>(&vga));
    EXPECT_TRUE(PictureOfSize(0, 640, 480));
    EXPECT_EQ(Info(0)->CurrentSizeIndex, 1);
}

TEST_F(StandInNodesTest, SoundOfATw686xInputComesThroughAlsa) {
    // Each tw686x input reads its sound device (here ALSA's silent "null").
    Start("tw686x");
    ChannelMapRecord map{};
    for (int i = 0; i < 4; ++i) map.Channel[i] = -1, map.SizeIndex[i] = -1;
    map.Channel[1] = 2;
    Send(GB_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map));
    Send(GB_MSG_ENABLE_AUDIO, 1, 1);
    Send(GB_MSG_START_MAPPED_CHANNELS);
    ASSERT_TRUE(testsupport::WaitFor([] { return Sounds() >= 3; }, 10000ms));
    Send(GB_MSG_STOP_ALL_CHANNELS);
    std::lock_guard lock(g_lock);
    for (const Sound& sound : g_sounds) {
        EXPECT_EQ(sound.channel, 2);
        EXPECT_GT(sound.length, 0);
        EXPECT_LE(sound.length, 1280);  // the channel's block size
        EXPECT_TRUE(sound.silent);
    }
}

}  // namespace
