/*
 * Tests VideoDeviceEntry on synthetic devices and, at the end, how the V4L2 layer answers paths
 * that are no capture device. Most tests describe a device with Camera, adjust the description,
 * wrap it with Candidate and pass it to VideoDeviceEntry::Create. They then check what the entry
 * reports, or read the device behind it to see that a setting arrived there. Changes to the
 * description have to come before Candidate is called.
 */
#include "video_device_entry.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "synthetic_setups.h"

namespace capture {
namespace {

using testing::Camera;
using testing::Candidate;
using testing::Discrete;

// Turns the sizes into pairs, which gtest can compare as a whole vector, so their order is tested
// too.
std::vector<std::pair<int, int>> SizesOf(const VideoDeviceEntry& entry) {
    std::vector<std::pair<int, int>> out;
    for (const FrameSize& s : entry.Sizes()) out.emplace_back(s.width, s.height);
    return out;
}

TEST(VideoDeviceEntry, SizesFollowTheDoublingRule) {
    struct Case {
        const char* what;
        std::vector<platform::VideoSizeRange> ranges;
        std::vector<std::pair<int, int>> sizes;
    };
    // From 200x150 the doubling gives 400x300, and the next step, 800x600, passes 640x480, so the
    // maximum itself ends the list. From 160x120 the doubling lands on the maximum, which must
    // then appear only once. A zero minimum cannot grow by doubling and so contributes just the
    // maximum.
    const Case cases[] = {
        {"one discrete size", {Discrete(640, 480)}, {{640, 480}}},
        {"a range doubles its minimum",
         {{160, 120, 640, 480}},
         {{160, 120}, {320, 240}, {640, 480}}},
        {"a range whose doubling passes the maximum",
         {{200, 150, 640, 480}},
         {{200, 150}, {400, 300}, {640, 480}}},
        {"repeats listed once",
         {Discrete(640, 480), Discrete(320, 240), Discrete(640, 480)},
         {{640, 480}, {320, 240}}},
        {"a zero minimum gives the maximum only", {{0, 0, 640, 480}}, {{640, 480}}},
    };
    for (const Case& c : cases) {
        auto entry =
            VideoDeviceEntry::Create(Candidate(Camera(V4L2_PIX_FMT_YUYV, c.ranges)), nullptr);
        ASSERT_NE(entry, nullptr) << c.what;
        EXPECT_EQ(SizesOf(*entry), c.sizes) << c.what;
    }
}

TEST(VideoDeviceEntry, KindPrefersYuy2ThenI420ThenRgb24) {
    struct Case {
        std::vector<std::uint32_t> fourccs;
        std::int32_t kind;
    };
    // The order in which the device lists its formats must not matter: YUYV wins although it comes
    // second. A device that offers only MJPEG, which is none of the three preferred formats, still
    // reports kKindRgb24.
    const Case cases[] = {
        {{V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YUYV}, kKindYuy2},
        {{V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_YUV420}, kKindI420},
        {{V4L2_PIX_FMT_BGR24}, kKindRgb24},
        {{V4L2_PIX_FMT_MJPEG}, kKindRgb24},
    };
    for (const Case& c : cases) {
        SyntheticSetup setup = Camera(c.fourccs.front(), {Discrete(640, 480)});
        // The first format was already added by Camera, so the loop starts at the second.
        for (std::size_t i = 1; i < c.fourccs.size(); ++i)
            setup.formats.push_back({c.fourccs[i], {Discrete(320, 240)}});
        auto entry = VideoDeviceEntry::Create(Candidate(setup), nullptr);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Kind(), c.kind) << c.fourccs.front();
    }
    // Sizes come from the chosen format only.
    SyntheticSetup setup = Camera(V4L2_PIX_FMT_BGR24, {Discrete(1280, 960)});
    // YUYV is chosen over the BGR24 format listed before it, so 1280x960 must not show up among
    // the sizes.
    setup.formats.push_back({V4L2_PIX_FMT_YUYV, {Discrete(320, 240)}});
    auto entry = VideoDeviceEntry::Create(Candidate(setup), nullptr);
    EXPECT_EQ(SizesOf(*entry), (std::vector<std::pair<int, int>>{{320, 240}}));
}

TEST(VideoDeviceEntry, SubtypeNamesOfFourccs) {
    EXPECT_EQ(SubtypeName(V4L2_PIX_FMT_YUYV), "YUY2");
    EXPECT_EQ(SubtypeName(V4L2_PIX_FMT_YUV420), "I420");
    EXPECT_EQ(SubtypeName(V4L2_PIX_FMT_BGR24), "RGB24");
    EXPECT_EQ(SubtypeName(V4L2_PIX_FMT_MJPEG), "");
}

TEST(VideoDeviceEntry, PercentagesOnTheQueriedRanges) {
    struct Case {
        std::int32_t value, minimum, maximum, percent;
    };
    // 128 of 255 is 50.2 percent and reads as 50. In the range -50 to 50 the value 0 lies halfway.
    // The range 7 to 7 has no width to divide by and must give 0.
    const Case reads[] = {{128, 0, 255, 50}, {0, 0, 255, 0},       {255, 0, 255, 100},
                          {0, -50, 50, 50},  {-180, -180, 180, 0}, {7, 7, 7, 0}};
    for (const Case& c : reads)
        EXPECT_EQ(PercentOf(c.value, c.minimum, c.maximum), c.percent) << c.value;
    // Fifty percent of 255 is 127.5 and comes out as 127, while 128 also reads as 50 percent, so
    // reading a percentage and writing it back can move the raw value.
    const Case sets[] = {{127, 0, 255, 50}, {0, 0, 255, 0}, {255, 0, 255, 100}, {0, -50, 50, 50}};
    for (const Case& c : sets)
        EXPECT_EQ(ValueOfPercent(c.percent, c.minimum, c.maximum), c.value) << c.percent;
}

TEST(VideoDeviceEntry, SetPercentWritesTheControlAndSkipsAnEmptyRange) {
    SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(640, 480)});
    // Minimum and maximum are both 5, so no percentage can be mapped onto this control.
    setup.controls[V4L2_CID_HUE] = {5, 5, 1, 5};
    auto entry = VideoDeviceEntry::Create(Candidate(setup), nullptr);
    EXPECT_EQ(entry->GetCurrentPercent(IMGP_BRIGHTNESS), 50);
    EXPECT_EQ(entry->GetDefaultPercent(IMGP_SATURATION), 50);
    entry->SetPercent(IMGP_BRIGHTNESS, 50);
    // The control started at 128, so 127 shows that the write took place even though the
    // percentage was already 50.
    EXPECT_EQ(entry->Device().GetControl(V4L2_CID_BRIGHTNESS), 127);
    entry->SetPercent(IMGP_CONTRAST, 100);
    EXPECT_EQ(entry->Device().GetControl(V4L2_CID_CONTRAST), 100);
    entry->SetPercent(IMGP_HUE, 80);
    // The write of 80 percent must leave the value alone, and the empty range reads as 0 percent.
    EXPECT_EQ(entry->Device().GetControl(V4L2_CID_HUE), 5);
    EXPECT_EQ(entry->GetCurrentPercent(IMGP_HUE), 0);
}

TEST(VideoDeviceEntry, DeviceWithoutControlsTracesAndReadsZero) {
    SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(640, 480)});
    setup.controls.clear();
    std::vector<std::string> lines;
    auto entry = VideoDeviceEntry::Create(Candidate(setup),
                                          [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"DeviceName - Cam", "GetVideoProcAmp() - Fail"}));
    EXPECT_EQ(entry->GetCurrentPercent(IMGP_CONTRAST), 0);
    // There is no control to write to here; the call only has to return normally.
    entry->SetPercent(IMGP_CONTRAST, 40);
}

TEST(VideoDeviceEntry, StandardsAndTheirFlags) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> standards;
        std::uint64_t current;
        std::vector<std::string> names;
        std::int32_t currentIndex, defaultIndex;
        bool decoder;
    };
    // A default index of 99 means that GetAnalogVideoInfo left the caller's variable alone, which
    // is expected when NTSC_M is not listed. With PAL_B first and running, the current index is 0
    // but the default is 1, the place of NTSC_M. In the last case PAL_BG and PAL_B yield one name,
    // and the running SECAM_L is not listed, so the current index is -1.
    const Case cases[] = {
        {"none", {}, 0, {}, -1, 99, false},
        {"NTSC running",
         {V4L2_STD_NTSC_M, V4L2_STD_PAL_B},
         V4L2_STD_NTSC_M,
         {"NTSC_M", "PAL_B"},
         0,
         0,
         true},
        {"PAL running",
         {V4L2_STD_PAL_B, V4L2_STD_NTSC_M},
         V4L2_STD_PAL_B,
         {"PAL_B", "NTSC_M"},
         0,
         1,
         true},
        {"repeats and others left out",
         {V4L2_STD_PAL_BG, V4L2_STD_PAL_B, V4L2_STD_SECAM_L},
         V4L2_STD_SECAM_L,
         {"PAL_B"},
         -1,
         99,
         true},
    };
    for (const Case& c : cases) {
        SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(720, 480)});
        setup.standards = c.standards;
        setup.currentStandard = c.current;
        auto entry = VideoDeviceEntry::Create(Candidate(setup), nullptr);
        CameraInfoRecord info{};
        // Starts at a value that is no index in these lists, so an untouched default can be told
        // from a reported one.
        std::int32_t defaultStandard = 99;
        entry->GetAnalogVideoInfo(&info, &defaultStandard);
        EXPECT_EQ(info.HasAnalogDecoder, c.decoder ? 1 : 0) << c.what;
        // An ASSERT, because the loop below indexes StandardNames by the expected count.
        ASSERT_EQ(info.StandardCount, static_cast<std::int32_t>(c.names.size())) << c.what;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_STREQ(info.StandardNames[i], c.names[i].c_str());
        EXPECT_EQ(info.CurrentStandard, c.currentIndex) << c.what;
        EXPECT_EQ(defaultStandard, c.defaultIndex) << c.what;
    }
}

TEST(VideoDeviceEntry, SetStandardSwitchesTheDecoder) {
    SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(720, 480)});
    setup.standards = {V4L2_STD_NTSC_M, V4L2_STD_PAL_B};
    setup.currentStandard = V4L2_STD_NTSC_M;
    auto entry = VideoDeviceEntry::Create(Candidate(setup), nullptr);
    // The argument is an index into the listed standards, not a V4L2 standard id; here 1 selects
    // PAL_B.
    entry->SetStandard(1);
    EXPECT_EQ(entry->Device().CurrentStandard(), V4L2_STD_PAL_B);
    CameraInfoRecord info{};
    std::int32_t defaultStandard = -1;
    entry->GetAnalogVideoInfo(&info, &defaultStandard);
    EXPECT_EQ(info.CurrentStandard, 1);
    entry->SetStandard(5);  // beyond the list: nothing
    EXPECT_EQ(entry->Device().CurrentStandard(), V4L2_STD_PAL_B);
}

TEST(VideoDeviceEntry, PathPartsAndRefusedDevices) {
    auto entry = VideoDeviceEntry::Create(
        Candidate(Camera(V4L2_PIX_FMT_YUYV, {Discrete(640, 480)})), nullptr);
    EXPECT_EQ(entry->PathPart2(), "1234:5678");
    EXPECT_EQ(entry->PathPart3(), "usb-synthetic-Cam");
    SyntheticSetup broken = Camera(V4L2_PIX_FMT_YUYV, {Discrete(640, 480)});
    // A device that fails at its open step must give no entry at all, so callers have to check the
    // result of Create for null.
    broken.failAt = platform::VideoStep::Open;
    EXPECT_EQ(VideoDeviceEntry::Create(Candidate(broken), nullptr), nullptr);
}

TEST(VideoDeviceEntry, SetFrameSizeNegotiatesWithTheDevice) {
    auto entry = VideoDeviceEntry::Create(
        Candidate(Camera(V4L2_PIX_FMT_YUYV, {Discrete(640, 480), Discrete(352, 288)})), nullptr);
    // Asks for the second listed size, so a device that merely stayed at its first one would not
    // pass.
    EXPECT_TRUE(entry->SetFrameSize(352, 288));
    auto format = entry->Device().CurrentFormat();
    EXPECT_EQ(format->width, 352u);
    EXPECT_EQ(format->fourcc, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_FALSE(entry->SetFrameSize(0, 0));
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

TEST(V4l2Layer, RefusesWhatIsNoCaptureNode) {
    // /dev/null exists and can be opened but is no V4L2 device, while the next path does not
    // exist; both must give null. A missing directory gives an empty list.
    EXPECT_EQ(platform::OpenVideoDevice("/dev/null"), nullptr);
    EXPECT_EQ(platform::OpenVideoDevice("/nonexistent/video0"), nullptr);
    EXPECT_TRUE(platform::ListVideoNodes("/nonexistent").empty());
}

}  // namespace
}  // namespace capture
