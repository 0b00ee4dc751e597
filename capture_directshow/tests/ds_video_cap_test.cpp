// The device monitor: a silent device is stopped, checked again out of
// process, and only a passing check asks the hub for a restart.
#include "ds_video_cap.h"

#include <gtest/gtest.h>

#include "hub/messages.h"
#include "synthetic_setups.h"

namespace capture {
namespace {

using testing::Camera;
using testing::Candidate;
using testing::Discrete;

struct FakeChecker : DeviceChecker {
    void Start(const std::vector<bool>&, bool recheck) override {
        if (recheck) ++rechecks;
    }
    void WaitForFinished() override {}
    void LoadStatusInfo() override {}
    bool IsChanged() const override { return changed; }
    std::int32_t Status(std::int32_t device) const override { return status[device]; }
    std::int32_t status[4] = {0, 0, 0, 0};
    bool changed = false;
    int rechecks = 0;
};

void Ignore(std::int32_t, CaptureFrameBuffer*, std::int32_t, std::int32_t) {}

class MonitorTest : public ::testing::Test {
protected:
    void Make(SyntheticSetup setup) {
        auto checker = std::make_unique<FakeChecker>();
        check = checker.get();
        cap = std::make_unique<DSVideoCap>(
            [setup] { return std::vector<DeviceCandidate>{Candidate(setup)}; }, nullptr,
            [this](std::int32_t m) { sent.push_back(m); }, Ignore, std::move(checker));
        ChannelMapRecord map{};
        for (int i = 0; i < 4; ++i) map.Channel[i] = -1, map.SizeIndex[i] = -1;
        map.Channel[0] = 2;
        cap->SetChannelMap(map);
    }
    FakeChecker* check = nullptr;
    std::unique_ptr<DSVideoCap> cap;
    std::vector<std::int32_t> sent;
};

TEST_F(MonitorTest, LostDeviceIsStoppedThenRestartedOnlyAfterItsCheckPasses) {
    Make(Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)}));
    ASSERT_EQ(cap->StartMapped(), 0);
    cap->MonitorTick();
    EXPECT_FALSE(cap->IsStopped(0));  // not reported: left alone

    cap->MarkLost(5, -1);  // another channel
    cap->MonitorTick();
    EXPECT_FALSE(cap->IsStopped(0));

    cap->MarkLost(2, -1);
    EXPECT_EQ(cap->AppliedMap().Failed[0], 1);
    cap->MonitorTick();
    EXPECT_TRUE(cap->IsStopped(0));
    EXPECT_EQ(cap->AppliedMap().Failed[0], 2);

    cap->MonitorTick();  // its check does not pass yet
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(check->rechecks, 1);

    check->status[0] = 1;
    cap->MonitorTick();
    EXPECT_EQ(sent, std::vector<std::int32_t>{CV_MSG_DEVICE_RECHECKED});
    EXPECT_EQ(cap->AppliedMap().Failed[0], 3);
    cap->MarkLost(2, -1);  // a device waiting for its restart stays so
    cap->MonitorTick();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(MonitorTest, FailedStartIsStoppedByTheNextTickAndRecheckedFromThere) {
    SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)});
    setup.failAt = platform::VideoStep::StreamOn;
    Make(setup);
    EXPECT_EQ(cap->StartMapped(), -1);
    EXPECT_EQ(cap->AppliedMap().StartResult[0], kStartStreamOn);
    EXPECT_FALSE(cap->IsStopped(0));
    cap->MonitorTick();
    EXPECT_TRUE(cap->IsStopped(0));
    check->changed = true;  // more devices than before count as a pass
    cap->MonitorTick();
    EXPECT_EQ(sent, std::vector<std::int32_t>{CV_MSG_DEVICE_RECHECKED});
}

TEST_F(MonitorTest, RefusedDeviceDoesNotStart) {
    Make(Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)}));
    check->status[0] = -1;
    EXPECT_EQ(cap->StartVideo(0, 0), kStartRefused);
    EXPECT_TRUE(cap->IsStopped(0));
}

}  // namespace
}  // namespace capture
