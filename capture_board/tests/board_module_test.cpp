// The board module's messages against the simulated board: the SDK calls
// they make (from the board's journal), the pictures and sound they hand on,
// and what stays safe while the board's threads run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/boundary.h"
#include "hub/capture_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"
#include "tw68xx_sdk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The size comes from the callback's arguments, while counter and sdkChannel are read out of the
// picture's own first bytes, so a test can tell which SDK channel painted a picture whatever hub
// channel it arrived under.
struct Picture {
    std::int32_t channel, width, height;
    std::uint32_t counter;
    std::int32_t sdkChannel;
};
struct Sound {
    std::int32_t channel, length;
};

// Guards g_pictures and g_sounds, which the callbacks fill from the board's capture threads while
// the test thread reads them.
std::mutex g_lock;
std::vector<Picture> g_pictures;
std::vector<Sound> g_sounds;
// Raised by a test once EXIT has returned; a callback entered after that counts itself in
// g_afterExit.
std::atomic<bool> g_exited{false};
std::atomic<int> g_afterExit{0};
// Callbacks now running: raised as their first step and lowered as their last, so 0 means that
// none is still between the two. It balances itself, which is why SetUp does not reset it.
std::atomic<int> g_inside{0};
std::atomic<int> g_slowMs{0};

// Bytes 0-3 hold the picture's counter and bytes 4-7 its SDK channel. Both are copied out with
// memcpy, as a byte buffer promises no alignment for an integer, and no pointer to the pixels is
// kept after the return.
void OnPicture(std::int32_t channel, const std::uint8_t* pixels, std::int32_t w, std::int32_t h) {
    ++g_inside;
    if (g_exited) ++g_afterExit;
    Picture p{channel, w, h, 0, 0};
    std::memcpy(&p.counter, pixels, 4);
    std::memcpy(&p.sdkChannel, pixels + 4, 4);
    // The delay comes before g_lock is taken, so slow callbacks of several channels can overlap
    // and Pictures() is not held up by them.
    if (g_slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_slowMs.load()));
    {
        std::lock_guard lock(g_lock);
        g_pictures.push_back(p);
    }
    --g_inside;
}

void OnSound(std::int32_t channel, const std::uint8_t*, std::int32_t length) {
    ++g_inside;
    if (g_exited) ++g_afterExit;
    if (g_slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_slowMs.load()));
    {
        std::lock_guard lock(g_lock);
        g_sounds.push_back({channel, length});
    }
    --g_inside;
}

std::size_t Pictures() {
    std::lock_guard lock(g_lock);
    return g_pictures.size();
}

// The module is driven through its single dispatcher, and the simulated board through the TwSim
// functions of TW68XX.so. Both have to meet in one loaded copy of that library, because the
// journal read through m_sdk is expected to show the calls the module made.
class BoardModuleTest : public ::testing::Test {
protected:
    // The recording globals outlive a test, so they are emptied here before the module is loaded
    // and can call back.
    void SetUp() override {
        g_pictures.clear();
        g_sounds.clear();
        g_exited = false;
        g_afterExit = 0;
        g_slowMs = 0;
        fs::copy_file(BOARD_MODULE, m_folder / "GB_BoardCap.so");
        fs::copy_file(SIMULATED_SDK, m_folder / "TW68XX.so");
        m_sdk = platform::DynamicLibrary::Open(m_folder / "TW68XX.so");
        m_module = platform::DynamicLibrary::Open(m_folder / "GB_BoardCap.so");
        ASSERT_TRUE(m_sdk && m_module);
        auto outlet = m_module->Function<OutletRecord* (*)(OutletRecord*, OutletCallbackRecord*)>(
            "MsgOutlet");
        ASSERT_EQ(outlet(&m_record, &m_callbacks), &m_record);
        ASSERT_NE(m_record.dispatcher, nullptr);
        setBoard = m_sdk->Function<void (*)(std::int32_t, std::int32_t)>("TwSimSetBoard");
        pump = m_sdk->Function<void (*)(std::int32_t, std::int32_t, std::int32_t)>("TwSimPump");
        drained = m_sdk->Function<std::int32_t (*)(std::int32_t)>("TwSimDrained");
        fail = m_sdk->Function<void (*)(const char*, std::int32_t)>("TwSimFail");
        takeJournal = m_sdk->Function<const char* (*)()>("TwSimTakeJournal");
        // The SDK's own setter, called past the module, lets a test change a parameter without the
        // module hearing of it.
        setPara = m_sdk->Function<std::int32_t (*)(TwHandle, std::int32_t, std::int32_t)>(
            "TwSetVideoPara");
    }
    // Ends the capture before the fixture's members are destroyed. Some tests have sent EXIT
    // themselves by then, so a second EXIT has to be harmless.
    void TearDown() override { Send(GB_MSG_EXIT); }

    // Pointers travel as integers in p1, p2 and the answer; callers cast them back, and an answer
    // of 0 then reads as a null pointer.
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_record.dispatcher(message, p1, p2);
    }
    // The board's shape must be set first, because the SDK finds its channels when INIT makes the
    // module call TwInitSDK. Reading the journal afterwards throws the opening calls away, so a
    // test sees just the calls it causes itself.
    void Init(std::int32_t devices, std::int32_t inputs) {
        setBoard(devices, inputs);
        Send(GB_MSG_INIT, reinterpret_cast<MsgArg>(&OnPicture), reinterpret_cast<MsgArg>(&OnSound));
        Journal();
    }
    // Taking the journal empties it, so a call made for its effect alone discards what was
    // recorded so far.
    std::vector<std::string> Journal() {
        std::vector<std::string> lines;
        std::stringstream text(takeJournal());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    // The journal's lines of one function.
    std::vector<std::string> Calls(const std::string& function) {
        // The space after the name keeps a longer function name with the same beginning from
        // matching. The whole journal is used up, including the lines that are filtered out, so a
        // second Calls for another function finds nothing from before the first.
        std::vector<std::string> out;
        for (const std::string& line : Journal())
            if (line.rfind(function + " ", 0) == 0) out.push_back(line);
        return out;
    }
    // The index is the board channel and the value the hub channel it feeds; -1 leaves it
    // unmapped. Map({-1, 6}) sends board channel 1 to hub channel 6 and leaves 0, 2 and 3 unused.
    // The record is a local and is gone once Map returns.
    void Map(std::vector<std::int32_t> channels) {
        ChannelMapRecord map{};
        for (int i = 0; i < 4; ++i) map.Channel[i] = -1, map.SizeIndex[i] = -1;
        for (std::size_t i = 0; i < channels.size(); ++i) map.Channel[i] = channels[i];
        Send(GB_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map));
    }
    // Takes an SDK channel number, not a board channel, and finite counts: with -1 the channel
    // would never drain. A failed ASSERT here leaves this helper but not the test that called it.
    void PumpAndWait(std::int32_t sdkChannel, std::int32_t frames, std::int32_t blocks) {
        pump(sdkChannel, frames, blocks);
        ASSERT_TRUE(testsupport::WaitFor([&] { return drained(sdkChannel) != 0; }, 10000ms));
    }
    // Asks the module afresh; tests call it again after a change instead of relying on a pointer
    // they got earlier.
    const CameraInfoRecord* Info(std::int32_t channel) {
        return reinterpret_cast<const CameraInfoRecord*>(Send(GB_MSG_GET_CAMERAINFO_EX, channel));
    }

    // Members are destroyed in reverse order: the module goes before the SDK library it calls, and
    // the folder holding both files goes last.
    testsupport::TempFolder m_folder{"board-"};
    std::unique_ptr<platform::DynamicLibrary> m_sdk, m_module;
    OutletRecord m_record{};
    OutletCallbackRecord m_callbacks{};
    void (*setBoard)(std::int32_t, std::int32_t) = nullptr;
    void (*pump)(std::int32_t, std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*drained)(std::int32_t) = nullptr;
    void (*fail)(const char*, std::int32_t) = nullptr;
    const char* (*takeJournal)() = nullptr;
    std::int32_t (*setPara)(TwHandle, std::int32_t, std::int32_t) = nullptr;
};

constexpr TwHandle kChannelHandle = 0x1000;  // the simulated board's handle of SDK channel 0

// Builds a journal line with its numbers in decimal: function, handle, id, value.
// Line("TwSetVideoPara", 0x1000, 0x2003, 640) gives "TwSetVideoPara 4096 8195 640".
std::string Line(const char* function, TwHandle handle, std::int64_t id, std::int64_t value) {
    return std::string(function) + " " + std::to_string(handle) + " " + std::to_string(id) + " " +
           std::to_string(value);
}

TEST_F(BoardModuleTest, OpeningCallsTheSdkInOrderWithTheFixedParameters) {
    // Init is not used here because it would discard the very opening calls this test compares.
    setBoard(1, 4);
    Send(GB_MSG_INIT, reinterpret_cast<MsgArg>(&OnPicture), reinterpret_cast<MsgArg>(&OnSound));
    std::vector<std::string> expected = {"TwInitSDK 0 0 0",
                                         "TwGetBoardCount 0 0 0",
                                         "TwGetDeviceCount 0 0 0",
                                         "TwGetSubDeviceCount 0 0 0",
                                         "TwGetSubDeviceHandle 0 0 0",
                                         Line("TwEnableVideoField2", 0x200, 0, 0)};
    for (int input = 0; input < 4; ++input)
        expected.push_back(Line("TwEnableVideoInput", 0x200, input, 1));
    expected.insert(expected.end(),
                    {"TwRegisterVideoStreamCallback 0 0 0", "TwRegisterAudioStreamCallback 0 0 0",
                     "TwGetChannelCount 0 0 0"});
    // One device of four inputs: its inputs are SDK channels 0, 4, 8 and 12.
    const std::pair<std::int32_t, std::int32_t> opening[] = {
        {0x2001, 1024}, {0x1002, 0}, {0x2002, 30}, {4, 3},  {0x2000, 1}, {0x2003, 352},
        {0x2004, 240},  {0, 113},    {1, 56},      {2, 59}, {3, 128}};
    // All 16 SDK channel numbers are tried, but with one device only multiples of 4 have a channel
    // behind them; the other twelve get no parameters. The comparison covers order too, so the
    // sequence of pairs in opening matters.
    for (std::int32_t i = 0; i < 16; ++i) {
        expected.push_back(Line("TwChannelOpen", 0, i, 0));
        if (i % 4 != 0) continue;
        for (const auto& [para, value] : opening)
            expected.push_back(Line("TwSetVideoPara", kChannelHandle + i, para, value));
        expected.push_back(Line("TwSetAudioPara", kChannelHandle + i, 4096, 1280));
    }
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(Send(GB_MSG_GET_DEVICE_COUNT), 1);
    // The device's four inputs are board channels 0-3.
    for (std::int32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(Send(GB_MSG_START_CHANNEL_POLL, b), 1) << b;
        EXPECT_EQ(
            Calls("TwStartVideoCapture"),
            std::vector<std::string>{Line("TwStartVideoCapture", kChannelHandle + 4 * b, 0, 0)})
            << b;
    }
}

// Without the picture callback the module cannot start: it does not open the
// board and stays down until an INIT that brings one.
TEST_F(BoardModuleTest, InitWithoutAPictureCallbackFailsAndOpensNothing) {
    setBoard(1, 4);
    EXPECT_EQ(Send(GB_MSG_INIT, 0, reinterpret_cast<MsgArg>(&OnSound)), foundation::kInitFailed);
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Send(GB_MSG_GET_DEVICE_COUNT), 0);

    Init(1, 4);
    EXPECT_EQ(Send(GB_MSG_GET_DEVICE_COUNT), 1);
}

TEST_F(BoardModuleTest, BoardThatFailsAnOpeningStepDeliversNothing) {
    struct Case {
        const char* function;
        bool opened;
    };
    const Case cases[] = {{"TwInitSDK", false},
                          {"TwGetBoardCount", false},
                          {"TwGetDeviceCount", false},
                          {"TwGetChannelCount", false}};
    for (const Case& c : cases) {
        // The failure is set up before Init, so it is waiting when the module reaches that step.
        // Whichever step fails, starting a channel must answer 0, and the EXIT below lets the next
        // round open the board anew.
        fail(c.function, 1);
        Init(1, 4);
        EXPECT_EQ(Send(GB_MSG_START_CHANNEL_POLL, 0), 0) << c.function;
        Send(GB_MSG_EXIT);
    }
}

TEST_F(BoardModuleTest, SixteenChannelsAreTransposedOntoBoardChannels) {
    Init(4, 4);
    // Board channels count through the inputs of one device first, SDK channels through the
    // devices of one input. Board channel 7 is device 1, input 3, hence SDK channel 3 * 4 + 1 =
    // 13. Channels 0 and 15 stay where they are.
    const std::pair<std::int32_t, std::int32_t> boardToSdk[] = {
        {0, 0}, {4, 1}, {1, 4}, {15, 15}, {7, 13}};
    for (const auto& [board, sdk] : boardToSdk) {
        Send(GB_MSG_SET_BRIGHTNESS, board, 100);
        EXPECT_EQ(Calls("TwSetVideoPara"),
                  std::vector<std::string>{Line("TwSetVideoPara", kChannelHandle + sdk, 0, 255)})
            << board;
    }
}

TEST_F(BoardModuleTest, PercentsBecomeRawValuesOfEachControlsRange) {
    Init(1, 4);
    struct Case {
        std::int32_t message, para, percent, raw, readBack;
    };
    // Percents are first held to 0-100, then scaled to 255 for brightness and hue or 127 for
    // contrast and saturation, dropping fractions both ways. Hue 50 gives 127.5, so 127, which
    // reads back as 49.8, so 49. A round trip may therefore lose one percent.
    const Case cases[] = {
        {GB_MSG_SET_BRIGHTNESS, 0, 100, 255, 100},
        {GB_MSG_SET_BRIGHTNESS, 0, 0, 0, 0},
        {GB_MSG_SET_CONTRAST, 1, 100, 127, 100},
        {GB_MSG_SET_SATURATION, 2, 50, 63, 49},
        {GB_MSG_SET_HUE, 3, 50, 127, 49},
        {GB_MSG_SET_CONTRAST, 1, 150, 127, 100},
        {GB_MSG_SET_HUE, 3, -20, 0, 0},
    };
    for (const Case& c : cases) {
        Send(c.message, 0, c.percent);
        EXPECT_EQ(Calls("TwSetVideoPara"),
                  std::vector<std::string>{Line("TwSetVideoPara", kChannelHandle, c.para, c.raw)})
            << c.para << " " << c.percent;
        const CameraInfoRecord* info = Info(0);
        // Ordered by parameter number, 0 to 3, so that c.para can serve as the index.
        const std::int32_t values[] = {info->Brightness, info->Contrast, info->Saturation,
                                       info->Hue};
        EXPECT_EQ(values[c.para], c.readBack) << c.para << " " << c.percent;
    }
    // Channel 15 has defaults although this board has four inputs: the answer does not depend on
    // the channel being present.
    const auto* defaults =
        reinterpret_cast<const ProcAmpDefaults*>(Send(GB_MSG_GET_PROC_AMP_DEFAULTS, 15));
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->Brightness, 44);
    EXPECT_EQ(defaults->Hue, 50);
}

TEST_F(BoardModuleTest, SizeAndStandardAreSetOnlyWhenTheyDiffer) {
    Init(1, 4);
    const CameraInfoRecord* info = Info(0);
    EXPECT_EQ(info->SizeCount, 3);
    EXPECT_EQ(info->CurrentSizeIndex, 0);
    EXPECT_EQ(info->CurrentStandard, 0);
    EXPECT_STREQ(info->StandardNames[1], "PAL");
    // Drops whatever calls the camera info caused, so that the next check sees the size change
    // alone.
    Journal();

    FrameSize vga{640, 480};
    Send(GB_MSG_SET_FRAME_SIZE, 0, reinterpret_cast<MsgArg>(&vga));
    EXPECT_EQ(Calls("TwSetVideoPara"),
              (std::vector<std::string>{Line("TwSetVideoPara", kChannelHandle, 0x2003, 640),
                                        Line("TwSetVideoPara", kChannelHandle, 0x2004, 480)}));
    Send(GB_MSG_SET_FRAME_SIZE, 0, reinterpret_cast<MsgArg>(&vga));
    EXPECT_TRUE(Calls("TwSetVideoPara").empty());
    EXPECT_EQ(Info(0)->CurrentSizeIndex, 1);

    Send(GB_MSG_SET_VIDEO_STANDARD, 0, 0);  // already NTSC
    EXPECT_TRUE(Calls("TwSetVideoPara").empty());
    // The SDK's standard value is one above the list index here: NTSC is index 0 and value 1, PAL
    // index 1 and value 2.
    Send(GB_MSG_SET_VIDEO_STANDARD, 0, 1);
    EXPECT_EQ(Calls("TwSetVideoPara"),
              std::vector<std::string>{Line("TwSetVideoPara", kChannelHandle, 0x2000, 2)});
    Send(GB_MSG_SET_VIDEO_STANDARD, 0, 1);
    EXPECT_TRUE(Calls("TwSetVideoPara").empty());
    EXPECT_EQ(Info(0)->CurrentStandard, 1);
    // A standard the list does not name is none of its entries.
    setPara(kChannelHandle, 0x2000, 3);
    EXPECT_EQ(Info(0)->CurrentStandard, -1);
    EXPECT_EQ(
        reinterpret_cast<const CameraInfoRecord*>(Send(GB_MSG_GET_CAMERA_INFO, 0))->CurrentStandard,
        -1);
}

TEST_F(BoardModuleTest, PolledChannelsAreCopiedAndMappedChannelsHandedOn) {
    Init(1, 4);
    EXPECT_EQ(Send(GB_MSG_GET_VIDEO_BUFFER, 0), 0);  // no picture yet
    ASSERT_EQ(Send(GB_MSG_START_CHANNEL_POLL, 1), 1);
    PumpAndWait(4, 3, 0);       // board channel 1
    EXPECT_EQ(Pictures(), 0u);  // copy mode never reaches the callback
    const auto* frame =
        reinterpret_cast<const CaptureFrameBuffer*>(Send(GB_MSG_GET_VIDEO_BUFFER, 1));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 352);
    EXPECT_EQ(frame->height, 240);
    std::uint32_t counter;
    std::memcpy(&counter, frame->picture, 4);
    // Three pictures were pumped, numbered 0, 1 and 2, and the buffer holds the newest.
    EXPECT_EQ(counter, 2u);
    Send(GB_MSG_STOP_CHANNEL, 1);

    Map({-1, 6});
    Send(GB_MSG_START_MAPPED_CHANNELS);
    EXPECT_EQ(Send(GB_MSG_IS_CHANNEL_RUNNING, 1), 1);
    EXPECT_EQ(Send(GB_MSG_IS_CHANNEL_RUNNING, 0), 0);
    EXPECT_EQ(Send(GB_MSG_GET_MAPPED_CHANNEL, 1), 6);
    PumpAndWait(4, 2, 0);
    // Held to the end of the test body, and released before TearDown sends EXIT. That is possible
    // because the pumped pictures have drained and no callback needs the lock.
    std::lock_guard lock(g_lock);
    ASSERT_EQ(g_pictures.size(), 2u);
    for (const Picture& p : g_pictures) {
        // The callback gets the hub channel from the map, while the picture itself names SDK
        // channel 4, which is board channel 1.
        EXPECT_EQ(p.channel, 6);
        EXPECT_EQ(p.sdkChannel, 4);
        EXPECT_EQ(p.width, 352);
    }
}

TEST_F(BoardModuleTest, SoundReachesTheHubOnlyForEnabledChannels) {
    Init(1, 4);
    Map({2});
    Send(GB_MSG_START_MAPPED_CHANNELS);
    PumpAndWait(0, 0, 2);
    {
        // The lock is confined to this block: a callback needs it to finish, so holding it across
        // the next PumpAndWait could keep the channel from draining.
        std::lock_guard lock(g_lock);
        EXPECT_TRUE(g_sounds.empty());
    }
    Send(GB_MSG_ENABLE_AUDIO, 2, 1);  // another board channel's switch
    PumpAndWait(0, 0, 1);
    {
        std::lock_guard lock(g_lock);
        EXPECT_TRUE(g_sounds.empty());
    }
    Send(GB_MSG_ENABLE_AUDIO, 0, 1);  // board channel 0 feeds hub channel 2
    PumpAndWait(0, 0, 3);
    {
        std::lock_guard lock(g_lock);
        // Exactly the last three blocks: the two and the one pumped while the switch was off were
        // dropped, not kept for later.
        ASSERT_EQ(g_sounds.size(), 3u);
        EXPECT_EQ(g_sounds[0].channel, 2);
        EXPECT_EQ(g_sounds[0].length, 1280);
    }
    Send(GB_MSG_STOP_ALL_CHANNELS);  // also switches sound off
    EXPECT_EQ(Send(GB_MSG_IS_CHANNEL_RUNNING, 0), 0);
}

TEST_F(BoardModuleTest, ChannelNumbersOutsideTheTablesAreRefused) {
    Init(1, 4);
    char name[8];
    // Copied before the next name is asked for, so this check does not depend on the first answer
    // outlasting a second request.
    std::snprintf(name, sizeof name, "%s",
                  reinterpret_cast<const char*>(Send(GB_MSG_GET_DEVICE_NAME, 0)));
    EXPECT_STREQ(name, "CH1");
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(GB_MSG_GET_DEVICE_NAME, 3)), "CH4");
    struct Case {
        std::int32_t message;
        MsgArg channel;
    };
    // The upper numbers are the first ones refused: 4 for polling and video buffers, 16 for
    // defaults and camera info.
    const Case cases[] = {
        {GB_MSG_START_CHANNEL_POLL, -1},    {GB_MSG_START_CHANNEL_POLL, 4},
        {GB_MSG_GET_VIDEO_BUFFER, -1},      {GB_MSG_GET_VIDEO_BUFFER, 4},
        {GB_MSG_GET_MAPPED_CHANNEL, -1},    {GB_MSG_IS_CHANNEL_RUNNING, -3},
        {GB_MSG_GET_PROC_AMP_DEFAULTS, -1}, {GB_MSG_GET_PROC_AMP_DEFAULTS, 16},
        {GB_MSG_GET_CAMERA_INFO, -1},       {GB_MSG_GET_CAMERA_INFO, 16},
        {GB_MSG_GET_CAMERAINFO_EX, -1},     {GB_MSG_GET_CAMERAINFO_EX, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Send(c.message, c.channel), 0) << c.message << " " << c.channel;
    Journal();
    // These messages are judged by their effect instead of an answer: a refused channel must cause
    // no SDK call at all.
    for (std::int32_t message : {GB_MSG_SET_BRIGHTNESS, GB_MSG_SET_HUE, GB_MSG_SET_VIDEO_STANDARD,
                                 GB_MSG_STOP_CHANNEL, GB_MSG_ENABLE_AUDIO})
        for (MsgArg channel : {-1, 16}) Send(message, channel, 1);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(BoardModuleTest, PollingReaderNeverSeesABufferBeingReplaced) {
    Init(1, 4);
    ASSERT_EQ(Send(GB_MSG_START_CHANNEL_POLL, 0), 1);
    pump(0, -1, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop) {
            const auto* frame =
                reinterpret_cast<const CaptureFrameBuffer*>(Send(GB_MSG_GET_VIDEO_BUFFER, 0));
            if (frame == nullptr) continue;
            // The whole picture its header promises is there to read.
            const std::size_t bytes = std::size_t{frame->width} * frame->height * 2;
            // Reads the last byte the header promises, 352 * 240 * 2 - 1 = 168959 for the smallest
            // size, so a buffer swapped for a smaller one would be overrun. The volatile keeps the
            // compiler from dropping the unused read.
            volatile std::uint8_t last = frame->picture[bytes - 1];
            (void)last;
            ++reads;
        }
    });
    // Neighbours differ, also from the last back to the first, and the first differs from the
    // opening 352x240, so every round really changes the size.
    const FrameSize sizes[] = {{720, 480}, {352, 240}, {640, 480}};
    for (int round = 0; round < 30; ++round) {
        Send(GB_MSG_SET_FRAME_SIZE, 0, reinterpret_cast<MsgArg>(&sizes[round % 3]));
        std::this_thread::sleep_for(5ms);
    }
    // The reader uses stop and reads by reference and must be joined before they go out of scope.
    stop = true;
    reader.join();
    // Without a single successful read the test would have proved nothing.
    EXPECT_GT(reads, 0);
}

TEST_F(BoardModuleTest, NoCallbackRunsAfterExitReturns) {
    Init(1, 4);
    Map({0, 1, 2, 3});
    Send(GB_MSG_START_MAPPED_CHANNELS);
    for (std::int32_t h = 0; h < 4; ++h) Send(GB_MSG_ENABLE_AUDIO, h, 1);
    g_slowMs = 2;  // callbacks are inside for a while
    for (std::int32_t sdk : {0, 4, 8, 12}) pump(sdk, -1, -1);
    // EXIT is to arrive while capture is in full flow, so the test waits until pictures have come
    // through.
    ASSERT_TRUE(testsupport::WaitFor([] { return Pictures() > 8; }, 10000ms));
    Send(GB_MSG_EXIT);
    // Set after EXIT has returned, so callbacks that finish while EXIT waits for them are not
    // counted as late.
    g_exited = true;
    EXPECT_EQ(g_inside, 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_afterExit, 0);
    {
        std::lock_guard lock(g_lock);
        EXPECT_FALSE(g_sounds.empty());
    }
    // An SDK that calls back after it was ended reaches nothing that was freed.
    m_sdk->Function<void (*)()>("TwSimLateCallback")();
    // g_exited is still set, so a late call passed on to OnPicture or OnSound would raise this
    // count.
    EXPECT_EQ(g_afterExit, 0);
}

}  // namespace
