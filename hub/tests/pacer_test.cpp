#include "pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "hub_core.h"
#include "routing.h"
#include "test_support/temp_folder.h"

namespace {

std::mutex g_lock;
std::vector<std::int32_t> g_shown;

std::uint8_t RecordChannel(std::int32_t channel, std::int32_t) {
    std::lock_guard lock(g_lock);
    g_shown.push_back(channel);
    return 1;
}

// Stands in for an agent and notes the messages it receives.
struct Listener : RegisteredObject {
    explicit Listener(std::int32_t category) { RegisterAs(category); }
    ~Listener() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg, MsgArg) override {
        received.push_back(code);
        return 0;
    }
    std::vector<std::int32_t> received;
};

void SetUpLive(Pacer& pacer) {
    pacer.OnMessage(OBJ_MSG_SET_PACER_CALLBACK, kChannelCallback,
                    reinterpret_cast<MsgArg>(&RecordChannel));
    for (int channel = 0; channel < 4; ++channel)
        pacer.OnMessage(OBJ_MSG_SET_CHANNEL_MASK, channel, 1);
    pacer.OnMessage(OBJ_MSG_SET_RUN_STATE, kLiveBit, 1);
}

}  // namespace

TEST(Pacer, FrameLoopVisitsTheChannelsInTurnWhileLive) {
    g_shown.clear();
    Pacer pacer(nullptr);
    SetUpLive(pacer);
    for (int tick = 0; tick < 8; ++tick) pacer.MultimediaTick();
    EXPECT_EQ(g_shown, (std::vector<std::int32_t>{0, 1, 2, 3, 0, 1, 2, 3}));

    // Recording adds its bit; clearing the live bit empties the cycle.
    pacer.OnMessage(OBJ_MSG_SET_RUN_STATE, kRecordingBit, 1);
    EXPECT_EQ(pacer.OnMessage(OBJ_MSG_GET_RUN_STATE, 0, 0), kLiveBit | kRecordingBit);
    pacer.OnMessage(OBJ_MSG_SET_RUN_STATE, kLiveBit, 0);
    EXPECT_EQ(pacer.OnMessage(OBJ_MSG_GET_RUN_STATE, 0, 0), kRecordingBit);
    g_shown.clear();
    for (int tick = 0; tick < 8; ++tick) pacer.MultimediaTick();
    EXPECT_TRUE(g_shown.empty());

    // Two channels: the cycle holds just those; fetching can be switched off.
    pacer.OnMessage(OBJ_MSG_SET_CHANNEL_MASK, 0, 0);
    pacer.OnMessage(OBJ_MSG_SET_CHANNEL_MASK, 2, 0);
    pacer.OnMessage(OBJ_MSG_SET_RUN_STATE, kLiveBit, 1);
    for (int tick = 0; tick < 4; ++tick) pacer.MultimediaTick();
    pacer.OnMessage(OBJ_MSG_ENABLE_FETCH, 0, 0);
    pacer.MultimediaTick();
    EXPECT_EQ(g_shown, (std::vector<std::int32_t>{1, 3, 1, 3}));
}

TEST(Pacer, WindowTickPollsModulesAndChecksVideoLossOnTheTenthThenEveryNinth) {
    Listener sources(OID_ISMANAGER_AGENT);
    Listener stream(OID_STREAM_AGENT);
    Pacer pacer(nullptr);
    std::vector<int> checks;
    for (int tick = 1; tick <= 28; ++tick) {
        pacer.PacerTick();
        if (!sources.received.empty() && sources.received.back() == OBJ_MSG_CHECK_VIDEO_LOSS)
            checks.push_back(tick);
    }
    EXPECT_EQ(checks, (std::vector<int>{10, 19, 28}));
    EXPECT_EQ(std::count(stream.received.begin(), stream.received.end(), OBJ_MSG_TIMER_TICK), 28);
}

TEST(Pacer, FetchSchedulerPlacesEachEntryAsOftenAsItsWeight) {
    FetchScheduler scheduler;
    scheduler.Add({2008, 1, 0, 1});
    scheduler.Add({2008, 1, 1, 2});
    scheduler.Add({2008, 1, 2, 5});  // not a weight class: never placed
    scheduler.BuildCycle();
    std::vector<std::int32_t> cycle;
    for (std::size_t i = 0; i < scheduler.CycleLength(); ++i)
        cycle.push_back(scheduler.Step()->argument);
    EXPECT_EQ(cycle, (std::vector<std::int32_t>{0, 1, 1}));
    scheduler.Reset();
    scheduler.BuildCycle();
    EXPECT_EQ(scheduler.Step(), nullptr);
}

namespace {

// A frame callback that fetches from the rings, as the display agent does.
FrameRingSet* g_rings = nullptr;
std::condition_variable g_fetchedChanged;
std::vector<std::pair<std::int32_t, std::uint32_t>> g_fetched;  // channel, sequence

std::uint8_t FetchChannel(std::int32_t channel, std::int32_t) {
    const FetchedFrame* frame = g_rings->FetchVideoFrame(channel);
    if (frame != nullptr) {
        std::lock_guard lock(g_lock);
        g_fetched.emplace_back(channel, frame->sequence);
        g_fetchedChanged.notify_all();
    }
    return 1;
}

void PushFrame(FrameRingSet& rings, int channel) {
    std::vector<std::uint8_t> frame(sizeof(MediaFrameHeader) + 100, 0);
    MediaFrameHeader header{};
    header.kind = kCompressedVideo;
    header.codec = 3;
    std::memcpy(frame.data(), &header, sizeof header);
    ASSERT_TRUE(rings.PushVideoFrame(
        channel, reinterpret_cast<const MediaFrameHeader*>(frame.data()), frame.size()));
}

// Waits (bounded, for a stuck loop) until the callback has fetched n frames.
bool WaitForFetched(std::size_t n) {
    std::unique_lock lock(g_lock);
    return g_fetchedChanged.wait_for(lock, std::chrono::seconds(30),
                                     [n] { return g_fetched.size() >= n; });
}

// Waits (bounded, for a loop that never sleeps) until the frame loop sleeps.
bool WaitForSleep(FrameRingSet& rings) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!rings.VideoWake().Asleep() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return rings.VideoWake().Asleep();
}

}  // namespace

// The frame loop sleeps while the rings are empty and wakes for a pushed
// frame, which it fetches without waiting for a poll; it does not run passes
// of its own meanwhile.
TEST(Pacer, FrameLoopWakesForPushedFramesAndOtherwiseSleeps) {
    FrameRingSet rings{FrameRingHooks{}};
    g_rings = &rings;
    g_fetched.clear();
    // No safety-net wake within the test: only pushes can wake the loop.
    Pacer pacer(&rings, std::chrono::hours(1));
    pacer.OnMessage(OBJ_MSG_SET_PACER_CALLBACK, kChannelCallback,
                    reinterpret_cast<MsgArg>(&FetchChannel));
    for (int channel = 0; channel < 4; ++channel)
        pacer.OnMessage(OBJ_MSG_SET_CHANNEL_MASK, channel, 1);
    pacer.OnMessage(OBJ_MSG_SET_RUN_STATE, kLiveBit, 1);
    EXPECT_FALSE(pacer.FrameLoopPass());  // nothing queued: a pass finds nothing

    pacer.StartPacer();
    ASSERT_TRUE(WaitForSleep(rings));
    PushFrame(rings, 2);
    ASSERT_TRUE(WaitForFetched(1));
    // Three frames at once are all fetched, in order, without another push.
    for (int n = 0; n < 3; ++n) PushFrame(rings, 1);
    ASSERT_TRUE(WaitForFetched(4));

    // Idle: the loop goes to sleep and runs no pass until the next push.
    ASSERT_TRUE(WaitForSleep(rings));
    const std::uint64_t passes = pacer.FrameLoopPasses();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pacer.FrameLoopPasses(), passes);
    EXPECT_TRUE(rings.VideoWake().Asleep());
    PushFrame(rings, 0);
    ASSERT_TRUE(WaitForFetched(5));
    pacer.StopPacer();
    EXPECT_EQ(g_fetched, (std::vector<std::pair<std::int32_t, std::uint32_t>>{
                             {2, 0}, {1, 0}, {1, 1}, {1, 2}, {0, 0}}));
    g_rings = nullptr;
}

// A wait for ticks pumps the calling thread's events and returns; a stopped
// pacer runs nothing of its own, while a direct step still works.
TEST(Pacer, WaitTicksReturnsAndStopJoinsTheClocks) {
    g_shown.clear();
    Pacer pacer(nullptr);
    SetUpLive(pacer);
    pacer.StartPacer();
    pacer.OnMessage(OBJ_MSG_WAIT_TICKS, 5, 0);
    pacer.OnMessage(OBJ_MSG_WAIT_TICKS, 5, 0);  // counted from the end of the first
    pacer.StopPacer();
    std::vector<std::int32_t> shown;
    {
        std::lock_guard lock(g_lock);
        shown = g_shown;
    }
    pacer.MultimediaTick();
    std::lock_guard lock(g_lock);
    ASSERT_EQ(g_shown.size(), shown.size() + 1);
    for (std::size_t i = 0; i < g_shown.size(); ++i)
        EXPECT_EQ(g_shown[i], static_cast<std::int32_t>(i % 4)) << i;
}

TEST(Pacer, WindowTickStopsWhenItsDemandEndsAndAWakeStartsItAgain) {
    bool work = false;
    Pacer pacer(nullptr);
    pacer.SetTickDemand([&] { return work; });
    pacer.StartPacer();
    EXPECT_TRUE(pacer.WindowTickRunning());
    pacer.PacerTick();
    EXPECT_FALSE(pacer.WindowTickRunning());
    // The tick verb to the pacer starts it however often it comes; a tick
    // that finds work keeps it running.
    work = true;
    for (int wake = 0; wake < 2; ++wake) {
        Route(OID_PACER_AGENT, OBJ_MSG_TIMER_TICK);
        EXPECT_TRUE(pacer.WindowTickRunning());
    }
    pacer.PacerTick();
    EXPECT_TRUE(pacer.WindowTickRunning());
    pacer.StopPacer();
    EXPECT_FALSE(pacer.WindowTickRunning());
    Route(OID_PACER_AGENT, OBJ_MSG_TIMER_TICK);  // after the stop: nothing to start
    EXPECT_FALSE(pacer.WindowTickRunning());
}

TEST(Pacer, WithoutADemandTheWindowTickNeverStops) {
    Pacer pacer(nullptr);
    pacer.StartPacer();
    for (int tick = 0; tick < 3; ++tick) pacer.PacerTick();
    EXPECT_TRUE(pacer.WindowTickRunning());
}

// The hub as it starts with no module beside it: the tick runs while a
// source is configured or a progress bar advances, and sleeps otherwise.
TEST(Pacer, TheHubsWindowTickSleepsWithoutSourcesAndWakesForANewOne) {
    testsupport::TempFolder folder("hub-tick-");
    HubCore core(folder.Path(), 0, HOST_MODE_RECORDER);
    core.LoadModules();
    Pacer* pacer = core.Clocks();
    ASSERT_NE(pacer, nullptr);
    pacer->StartPacer();
    EXPECT_TRUE(pacer->WindowTickRunning());
    pacer->PacerTick();
    EXPECT_FALSE(pacer->WindowTickRunning()) << "no source: nothing to poll";

    SourceRecord source{};
    source.Type = SOURCE_IP_CAMERA;  // watched for video loss
    Route(OID_ISMANAGER_AGENT, OBJ_MSG_ADD_SOURCE, reinterpret_cast<MsgArg>(&source));
    EXPECT_TRUE(pacer->WindowTickRunning());
    for (int tick = 0; tick < 10; ++tick) pacer->PacerTick();
    EXPECT_TRUE(pacer->WindowTickRunning()) << "a source keeps it running";

    Route(OID_ISMANAGER_AGENT, OBJ_MSG_REMOVE_SOURCE, 0);
    pacer->PacerTick();
    EXPECT_FALSE(pacer->WindowTickRunning());
    core.ShutdownModules();
}
