#include "pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "hub/messages.h"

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
    pacer.OnMessage(OBJ_MSG_SET_PACER_CALLBACK, 1, reinterpret_cast<MsgArg>(&RecordChannel));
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

TEST(Pacer, RunningClocksWaitTicksAndStopCleanly) {
    g_shown.clear();
    Pacer pacer(nullptr);
    SetUpLive(pacer);
    pacer.StartPacer();
    const auto start = std::chrono::steady_clock::now();
    pacer.OnMessage(OBJ_MSG_WAIT_TICKS, 50, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    pacer.StopPacer();
    std::size_t shown;
    {
        std::lock_guard lock(g_lock);
        shown = g_shown.size();
    }
    EXPECT_GE(shown, 40u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(g_lock);
    EXPECT_EQ(g_shown.size(), shown);  // nothing runs after the stop
}
