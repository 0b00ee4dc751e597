// The module's dispatcher on synthetic devices, in process.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/boundary.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "test_devices.h"
#include "test_support/wait.h"

// Returns the first record whether or not it binds; success shows only in the dispatcher it fills
// in.
extern "C" OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace capture {
namespace {

using namespace std::chrono_literals;
using testing::Camera;
using testing::Discrete;

// Guards the recordings below, since frames arrive from the running module while a test is waiting
// or reading.
std::mutex g_lock;
std::vector<std::string> g_traces;
std::vector<std::int32_t> g_up;
// The number is the one the synthetic device put into the picture, which lets a test check the
// order of delivery.
struct Frame {
    std::int32_t channel, size, kind, width, height;
    std::uint32_t number;
};
std::vector<Frame> g_frames;
// A trace line the hub refuses by throwing, as a faulty hub would.
std::string g_refusedTrace;

// Stands in for the hub. A trace message carries a pointer to its text in p1, and the text is
// copied; of other messages only the number is kept. The throw leaves from within the module's own
// call to the hub, and the lock guard still releases g_lock on the way out.
MsgArg HubCallback(std::int32_t message, MsgArg p1, MsgArg) {
    std::lock_guard lock(g_lock);
    if (message == HUB_MSG_TRACE_TEXT) {
        const char* text = reinterpret_cast<const char*>(p1);
        if (!g_refusedTrace.empty() && g_refusedTrace == text)
            throw std::runtime_error("the hub refused the trace");
        g_traces.emplace_back(text);
    } else {
        g_up.push_back(message);
    }
    return 0;
}

// The frame callback given to INIT. It reads the frame number during the call, as only the values
// are kept and not the frame.
void OnFrame(std::int32_t channel, CaptureFrameBuffer* frame, std::int32_t size,
             std::int32_t kind) {
    std::lock_guard lock(g_lock);
    g_frames.push_back(
        {channel, size, kind, frame->width, frame->height, SyntheticFrameNumber(frame->picture)});
}

// Takes g_lock itself, so it must not be called by a test that already holds it.
std::size_t FrameCount() {
    std::lock_guard lock(g_lock);
    return g_frames.size();
}

// Binds the module anew for each test and talks to it only through the dispatcher, as the hub
// would. Devices come from TestDevices(), which has to be filled before INIT.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestDevices().clear();
        g_traces.clear();
        g_up.clear();
        g_frames.clear();
        g_refusedTrace.clear();
        // Must be set before MsgOutlet: with another marker the dispatcher stays null and Send
        // would call through it.
        first.marker = kBindingMarker;
        ASSERT_EQ(MsgOutlet(&first, &second), &first);
        ASSERT_NE(first.dispatcher, nullptr);
    }
    // Also sent when a test never initialised the module or has already sent EXIT, so a repeated
    // EXIT must do no harm. It ends the capture, so no frame lands in the recordings of the next
    // test.
    void TearDown() override { Send(CV_MSG_EXIT); }
    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return first.dispatcher(message, p1, p2);
    }
    void Init(std::vector<SyntheticSetup> devices) {
        TestDevices() = std::move(devices);
        Send(CV_MSG_INIT, reinterpret_cast<MsgArg>(&OnFrame));
    }
    // Many answers are pointers carried in a MsgArg. Nothing checks T against the message, so the
    // caller has to name the record type that the message really answers with.
    template <typename T>
    T* Answer(std::int32_t message, MsgArg p1 = 0) {
        return reinterpret_cast<T*>(Send(message, p1));
    }

    OutletRecord first{};
    OutletCallbackRecord second{{}, HubCallback};
};

TEST_F(ModuleTest, BindsOnlyWithTheHubsMarker) {
    OutletRecord wrong{};
    wrong.marker = kBindingMarker + 1;
    // The record comes back even when refused, so a caller has to look at the dispatcher and not
    // at the return value.
    EXPECT_EQ(MsgOutlet(&wrong, &second), &wrong);
    EXPECT_EQ(wrong.dispatcher, nullptr);
}

TEST_F(ModuleTest, BeforeInitOnlyIsReadyAnswers) {
    // IS_READY speaks of the binding and not of the devices: it answers 1 before any INIT.
    // Messages numbered outside this range are not covered.
    for (std::int32_t message = CV_MSG_EXIT; message <= CV_MSG_GET_DEVICE_PATH; ++message)
        EXPECT_EQ(Send(message, 0, 0), message == CV_MSG_IS_READY ? 1 : 0) << message;
}

// A handler that throws answers its failure value and leaves one line in the
// module's log; the module stays up and serves the next call.
TEST_F(ModuleTest, AHandlerThatThrowsAnswersItsFailureAndLogsOneLine) {
    Init({Camera(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)})});
    g_refusedTrace = "DSVideoCap::GetCameraInfoEx 0";
    ::testing::internal::CaptureStderr();
    // Asking for device 0 sends exactly the refused trace, so the hub's exception passes through
    // the handler and has to stop at the dispatcher.
    const MsgArg answer = Send(CV_MSG_GET_CAMERAINFO_EX, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(log, "[CV_] CV_GraphCap: message " + std::to_string(CV_MSG_GET_CAMERAINFO_EX) +
                       " (GetCameraInfoEx) failed: the hub refused the trace\n");
    g_refusedTrace.clear();
    // The same request now gets its record, so the earlier throw left nothing locked or half done.
    EXPECT_NE(Answer<CameraInfoRecord>(CV_MSG_GET_CAMERAINFO_EX, 0), nullptr);
}

// INIT without the frame callback cannot start the module: it answers the
// failed start, says why, and the module stays down until an INIT that can.
TEST_F(ModuleTest, InitWithoutAFrameCallbackFailsAndLeavesTheModuleDown) {
    // Filled directly, because Init would pass OnFrame along.
    TestDevices() = {Camera(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)})};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Send(CV_MSG_INIT, 0), foundation::kInitFailed);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("without a frame callback"),
              std::string::npos);
    // One device is on offer, yet the count is 0, because the failed INIT left the module down.
    EXPECT_EQ(Send(CV_MSG_GET_TOTAL_OF_DEVICES), 0);

    // Follows the failed INIT with no EXIT between them, so a failure must leave nothing that
    // blocks a second try.
    EXPECT_EQ(Send(CV_MSG_INIT, reinterpret_cast<MsgArg>(&OnFrame)), 0);
    EXPECT_EQ(Send(CV_MSG_GET_TOTAL_OF_DEVICES), 1);
}

TEST_F(ModuleTest, DefaultMapWithTwoDevicesKeepsTheOtherChannels) {
    Init({Camera(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)}, "A"),
          Camera(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)}, "B")});
    EXPECT_EQ(Send(CV_MSG_GET_TOTAL_OF_DEVICES), 2);
    ChannelMapRecord map{};
    // Channels start as 7, 8, 9 and 10, values the default map would not choose. With two devices
    // it sets only the first two, to 0 and 1, and leaves 9 and 10 in place.
    for (int i = 0; i < 4; ++i) map.Channel[i] = 7 + i, map.SizeIndex[i] = -1;
    Send(CV_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map));
    Send(CV_MSG_SET_DEFAULT_CHANNEL_MAP);
    // Channels 2 and 3 kept their values: their devices do not exist, so that start fails.
    EXPECT_EQ(Send(CV_MSG_START_MAPPED_DEVICES), -1);
    // The -1 covers the whole map; the two devices that exist still have their channels.
    EXPECT_EQ(Send(CV_MSG_GET_MAPPED_CHANNEL, 0), 0);
    EXPECT_EQ(Send(CV_MSG_GET_MAPPED_CHANNEL, 1), 1);
    EXPECT_STREQ(Answer<const char>(CV_MSG_GET_DEVICE_NAME, 1), "B");
    // Past the last device the name is a null pointer.
    EXPECT_EQ(Send(CV_MSG_GET_DEVICE_NAME, 2), 0);
    // The module writes into the caller's buffer: the ids at the start and the bus path from byte
    // 40, each ending in a zero. The buffer therefore needs room well beyond 40 bytes.
    char path[80];
    Send(CV_MSG_GET_DEVICE_PATH, 0, reinterpret_cast<MsgArg>(path));
    EXPECT_STREQ(path, "1234:5678");
    EXPECT_STREQ(path + 40, "usb-synthetic-A");
}

TEST_F(ModuleTest, CameraInfoSizesFromTheSizeTable) {
    struct Case {
        const char* what;
        std::vector<platform::VideoSizeRange> sizes;
        std::vector<std::pair<int, int>> listed;
        std::int32_t current;
        std::pair<std::uint32_t, std::uint32_t> setTo;  // the size a poll start runs at
    };
    // Only sizes in the module's table are listed, in the table's order, and current is an index
    // into that list, or -1 when it is empty. A camera offering 1280x960 and then 640x480 is
    // listed the other way round, so its first size has index 1. 352x288 is not in the table: the
    // third camera skips it and gets 320x240 at index 0.
    const Case cases[] = {
        {"only 352x288", {Discrete(352, 288)}, {}, -1, {352, 288}},
        {"1280x960 first",
         {Discrete(1280, 960), Discrete(640, 480)},
         {{640, 480}, {1280, 960}},
         1,
         {1280, 960}},
        {"first size not in the table",
         {Discrete(352, 288), Discrete(320, 240)},
         {{320, 240}},
         0,
         {320, 240}},
    };
    for (const Case& c : cases) {
        Init({Camera(V4L2_PIX_FMT_YUYV, c.sizes)});
        const CameraInfoRecord* info = Answer<CameraInfoRecord>(CV_MSG_GET_CAMERAINFO_EX, 0);
        ASSERT_NE(info, nullptr);
        // Stops the test on a mismatch, since the loop below indexes the record by the expected
        // count.
        ASSERT_EQ(info->SizeCount, static_cast<std::int32_t>(c.listed.size())) << c.what;
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            EXPECT_EQ(info->Sizes[i].width, c.listed[i].first) << c.what;
            EXPECT_EQ(info->Sizes[i].height, c.listed[i].second) << c.what;
        }
        EXPECT_EQ(info->CurrentSizeIndex, c.current) << c.what;
        EXPECT_EQ(info->DefaultSizeIndex, c.current) << c.what;
        EXPECT_EQ(Answer<CameraInfoRecord>(CV_MSG_GET_CAMERA_INFO, 0)->SizeCount, info->SizeCount);
        EXPECT_EQ(Answer<ProcAmpDefaults>(CV_MSG_GET_PROC_AMP_DEFAULTS, 0)->Brightness, 50)
            << c.what;
        // A poll start runs at the record's current size, or, without one, at the
        // first size the device offers.
        Send(CV_MSG_START_DEVICE_POLL, 0, 0);
        // The width reported here is the one the device runs at, which shows the size that the
        // start picked.
        EXPECT_EQ(Answer<ProcAmpState>(CV_MSG_GET_PROC_AMP, 0)->Width,
                  static_cast<std::int32_t>(c.setTo.first))
            << c.what;
        // Ends this case's module so that the next Init starts from its own camera.
        Send(CV_MSG_EXIT);
    }
    std::lock_guard lock(g_lock);
    // The hub sees these lines in this order for one information query followed by a poll start,
    // so a reordering inside the module fails here.
    const std::vector<std::string> expected = {"DSVideoCap::GetCameraInfoEx 0",
                                               "IMGP_BRIGHTNESS",
                                               "IMGP_CONTRAST",
                                               "IMGP_SATURATION",
                                               "IMGP_HUE",
                                               "UpdateCameraDefaultInfo",
                                               "GetResolution",
                                               "GetResolution",
                                               "SetFrameSize",
                                               "GetAnalogVideoInfo"};
    // The traces of all the cases are in one list. This skips the first camera's query and
    // compares ten lines from the start of the second's, the one with 1280x960.
    auto at = std::find(g_traces.begin(), g_traces.end(), "DSVideoCap::GetCameraInfoEx 0");
    ASSERT_NE(at, g_traces.end());
    at = std::find(at + 1, g_traces.end(), "DSVideoCap::GetCameraInfoEx 0");  // the second case
    // Has to come before the range is built, because at + 10 beyond the end would be undefined.
    ASSERT_GE(g_traces.end() - at, static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
}

TEST_F(ModuleTest, SizeIndexIsCutToTheListedSizesAndNeverBelowZero) {
    struct Case {
        std::vector<platform::VideoSizeRange> sizes;
        std::int32_t sizeIndex;
        std::int32_t width;  // the size the device runs at
    };
    // Index 9 with three listed sizes becomes 2, the last one, so the device runs 800 wide. With
    // no listed sizes the same cut would give 0 - 1 = -1; the device must then stay at its first
    // size, 352 wide, and not use that index.
    const Case cases[] = {
        {{Discrete(320, 240), Discrete(640, 480), Discrete(800, 600)}, 9, 800},
        {{Discrete(320, 240), Discrete(640, 480), Discrete(800, 600)}, 1, 640},
        {{Discrete(352, 288), Discrete(176, 144)}, 2, 352},  // no listed sizes: kept
    };
    for (const Case& c : cases) {
        Init({Camera(V4L2_PIX_FMT_YUYV, c.sizes)});
        Send(CV_MSG_GET_CAMERAINFO_EX, 0);
        ChannelMapRecord map{};
        for (int i = 0; i < 4; ++i) map.Channel[i] = -1, map.SizeIndex[i] = -1;
        // The other entries stay -1 and are left out, so the start answers 0 although there is
        // only one device.
        map.Channel[0] = 0;
        map.SizeIndex[0] = c.sizeIndex;
        Send(CV_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map));
        EXPECT_EQ(Send(CV_MSG_START_MAPPED_DEVICES), 0);
        EXPECT_EQ(Answer<ProcAmpState>(CV_MSG_GET_PROC_AMP, 0)->Width, c.width) << c.sizeIndex;
        Send(CV_MSG_EXIT);
    }
}

TEST_F(ModuleTest, StartCodeNamesTheFailedStep) {
    struct Case {
        platform::VideoStep step;
        std::int32_t code;
    };
    // Each step of a start has its own code, so the answer alone tells how far the start got.
    const Case cases[] = {{platform::VideoStep::SetFormat, -9},
                          {platform::VideoStep::RequestBuffers, -10},
                          {platform::VideoStep::MapBuffers, -11},
                          {platform::VideoStep::QueueBuffers, -14},
                          {platform::VideoStep::StreamOn, -15}};
    for (const Case& c : cases) {
        SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)});
        setup.failAt = c.step;
        Init({setup});
        EXPECT_EQ(Send(CV_MSG_START_DEVICE_POLL, 0, 1), c.code);
        // Whichever step failed, the device ends up stopped and not running.
        EXPECT_EQ(Send(CV_MSG_IS_DEVICE_STOPPED, 0), 1);
        EXPECT_EQ(Send(CV_MSG_IS_DEVICE_RUNNING, 0), 0);
        Send(CV_MSG_EXIT);
    }
    Init({Camera(V4L2_PIX_FMT_YUYV, {Discrete(320, 240)})});
    // Only device 0 exists. Index 1 gets a plain -1, which differs from the codes of the steps.
    EXPECT_EQ(Send(CV_MSG_START_DEVICE_POLL, 1, 1), -1);
    // A poll start answers 1 for success, unlike the start of mapped devices, which answers 0.
    EXPECT_EQ(Send(CV_MSG_START_DEVICE_POLL, 0, 1), 1);
    EXPECT_EQ(Send(CV_MSG_IS_DEVICE_STOPPED, 0), 0);
    // Polling puts the device on channel -2, for which no callback runs; its pictures are fetched
    // with GET_VIDEO_BUFFER.
    EXPECT_EQ(Send(CV_MSG_GET_MAPPED_CHANNEL, 0), -2);
}

TEST_F(ModuleTest, MappedDevicesDeliverWholePictures) {
    struct Case {
        const char* what;
        std::uint32_t fourcc;
        std::uint32_t padding;
        std::int32_t kind;
    };
    // Padding is in bytes per line: 64 pixels of YUY2 take 128 bytes, so 64 more make a line of
    // 192. The pictures must arrive without it.
    const Case cases[] = {
        {"YUY2", V4L2_PIX_FMT_YUYV, 0, 1},
        {"YUY2 with padded lines", V4L2_PIX_FMT_YUYV, 64, 1},
        {"RGB24 with padded lines", V4L2_PIX_FMT_BGR24, 12, 2},
    };
    for (const Case& c : cases) {
        SyntheticSetup setup = Camera(c.fourcc, {Discrete(64, 48)});
        setup.paddingBytes = c.padding;
        Init({setup});
        ChannelMapRecord map{};
        for (int i = 0; i < 4; ++i) map.Channel[i] = -1, map.SizeIndex[i] = -1;
        map.Channel[0] = 5;
        Send(CV_MSG_SET_CHANNEL_MAP, reinterpret_cast<MsgArg>(&map));
        ASSERT_EQ(Send(CV_MSG_START_MAPPED_DEVICES), 0);
        EXPECT_EQ(Send(CV_MSG_IS_DEVICE_RUNNING, 0), 1);
        // The wait covers a slow start, and three frames give the order check below something to
        // compare.
        ASSERT_TRUE(testsupport::WaitFor([] { return FrameCount() >= 3; }, 5000ms)) << c.what;
        // Sent before g_lock is taken: OnFrame needs the same lock, so an EXIT that waited for a
        // running callback would otherwise hang.
        Send(CV_MSG_EXIT);
        std::lock_guard lock(g_lock);
        for (const Frame& f : g_frames) {
            EXPECT_EQ(f.channel, 5);
            // 6144 picture bytes and 4 more, for RGB24 as well, since it arrives converted to
            // YUY2.
            EXPECT_EQ(f.size, 64 * 48 * 2 + 4);
            EXPECT_EQ(f.kind, c.kind);
            EXPECT_EQ(f.width, 64);
            EXPECT_EQ(f.height, 48);
        }
        // Only for pictures passed on unconverted: the conversion from RGB24 changes the bytes
        // that hold the number. The numbers must rise but may skip, as a frame can be dropped when
        // a newer one comes.
        if (c.kind == 1) {
            // Frames arrive in order, as the device numbered them.
            for (std::size_t i = 1; i < g_frames.size(); ++i)
                EXPECT_GT(g_frames[i].number, g_frames[i - 1].number);
        }
        g_frames.clear();
    }
}

TEST_F(ModuleTest, FramesWithTheWrongByteCountAreDropped) {
    // A 64x48 YUY2 picture is 6144 bytes; both 6143 and 6145 must be refused, so a sample that is
    // too long is not cut to fit here.
    for (std::int32_t delta : {-1, 1}) {
        SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)});
        setup.bytesUsedDelta = delta;
        Init({setup});
        EXPECT_EQ(Send(CV_MSG_START_DEVICE_POLL, 0, 0), 1);
        // Twenty looks 5 ms apart give the device at least 100 ms to deliver something that should
        // not get through.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(5ms);
            // One request: a second one could find the buffer taken meanwhile.
            const auto* frame = Answer<CaptureFrameBuffer>(CV_MSG_GET_VIDEO_BUFFER, 0);
            // The answer need not be null; what must not appear is a buffer with the 64 pixel
            // width of a delivered picture.
            EXPECT_FALSE(frame != nullptr && frame->width == 64) << delta;
        }
        Send(CV_MSG_EXIT);
    }
}

TEST_F(ModuleTest, PictureControlsInPercentWhileRunning) {
    Init({Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)})});
    Send(CV_MSG_SET_BRIGHTNESS, 0, 20);  // stopped: nothing
    // Still at the default of 50: the 20 sent to the stopped device had no effect. The same value
    // counts once the device runs.
    EXPECT_EQ(Answer<ProcAmpState>(CV_MSG_GET_PROC_AMP, 0)->Brightness, 50);
    Send(CV_MSG_START_DEVICE_POLL, 0, 0);
    Send(CV_MSG_SET_BRIGHTNESS, 0, 20);
    Send(CV_MSG_SET_HUE, 0, 75);
    // Asked again after both changes; the two controls were given different values, so a mix-up
    // between them would show.
    const ProcAmpState* state = Answer<ProcAmpState>(CV_MSG_GET_PROC_AMP, 0);
    EXPECT_EQ(state->Brightness, 20);
    EXPECT_EQ(state->Hue, 75);
    EXPECT_EQ(state->Width, 64);
}

}  // namespace
}  // namespace capture
