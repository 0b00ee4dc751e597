// The device monitor: a silent device is stopped and checked again out of
// process until it passes, then started again on its own; only a changed set
// of devices asks the hub for a restart.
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

TEST_F(MonitorTest, LostDeviceIsStoppedThenStartedAloneOnceItsCheckPasses) {
    Make(Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)}));
    ASSERT_EQ(cap->StartMapped(), 0);
    // A loss reported before the first tick after the start is older than it.
    cap->MarkLost(2, -1);
    cap->MonitorTick();
    EXPECT_FALSE(cap->IsStopped(0));
    EXPECT_EQ(cap->AppliedMap().Failed[0], 0);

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
    EXPECT_TRUE(sent.empty());  // nothing for the hub to restart
    EXPECT_TRUE(cap->IsRunning(0));
    EXPECT_EQ(cap->MappedChannel(0), 2);
    EXPECT_EQ(cap->AppliedMap().Failed[0], 0);
    EXPECT_EQ(cap->AppliedMap().StartResult[0], kStartOk);

    // A loss reported before the next tick predates the new start.
    cap->MarkLost(2, -1);
    cap->MonitorTick();
    EXPECT_EQ(cap->AppliedMap().Failed[0], 0);
    EXPECT_TRUE(cap->IsRunning(0));
    // One reported after it counts again.
    cap->MarkLost(2, -1);
    cap->MonitorTick();
    EXPECT_TRUE(cap->IsStopped(0));
    EXPECT_EQ(check->rechecks, 2);
}

TEST_F(MonitorTest, DeviceThatPassesButCannotStartWaitsForTheNextCheck) {
    SyntheticSetup setup = Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)});
    setup.faults->unplugged = true;
    Make(setup);
    EXPECT_EQ(cap->StartMapped(), -1);
    cap->MonitorTick();
    ASSERT_TRUE(cap->IsStopped(0));
    check->status[0] = 1;
    cap->MonitorTick();
    EXPECT_TRUE(cap->IsStopped(0));
    EXPECT_EQ(cap->AppliedMap().Failed[0], 2);
    setup.faults->unplugged = false;
    cap->MonitorTick();
    EXPECT_TRUE(cap->IsRunning(0));
    EXPECT_EQ(check->rechecks, 2);
    EXPECT_TRUE(sent.empty());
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
    cap->MonitorTick();  // it still fails: checked again, nothing sent
    EXPECT_TRUE(sent.empty());
    check->changed = true;  // the check found more devices than the module has
    cap->MonitorTick();
    EXPECT_EQ(sent, std::vector<std::int32_t>{CV_MSG_DEVICE_RECHECKED});
    EXPECT_EQ(cap->AppliedMap().Failed[0], 3);
    cap->MonitorTick();  // waiting for the hub's restart: asked once
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(MonitorTest, RefusedDeviceDoesNotStart) {
    Make(Camera(V4L2_PIX_FMT_YUYV, {Discrete(64, 48)}));
    check->status[0] = -1;
    EXPECT_EQ(cap->StartVideo(0, 0), kStartRefused);
    EXPECT_TRUE(cap->IsStopped(0));
}

}  // namespace
}  // namespace capture
