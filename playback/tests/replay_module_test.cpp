// The module's message table as the hub sees it: RW_Replay.so bound with a
// test hub that answers its route-back requests and keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "hub/codec_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "replay_harness.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace {

std::vector<RouteRecord> g_requests;

// The hub's side of the route-back: host mode 2, no codec library, an empty
// store whose section lasts 60 s.
MsgArg TestHub(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != RW_MSG_ROUTE_REQUEST || p1 == 0) return 0;
    const RouteRecord record = *reinterpret_cast<const RouteRecord*>(p1);
    g_requests.push_back(record);
    if (record.category == OID_HOST_AGENT && record.message == HUB_MSG_GET_HOST_MODE) return 2;
    if (record.category == OID_STORE_AGENT && record.message == OBJ_MSG_GET_SECTION_DURATION)
        return 60000;
    return 0;
}

std::vector<RouteRecord> Requests(std::int32_t category, std::int32_t message) {
    std::vector<RouteRecord> found;
    for (const RouteRecord& r : g_requests)
        if (r.category == category && r.message == message) found.push_back(r);
    return found;
}

TEST(ReplayModule, AnswersItsMessagesAsTheHubExpects) {
    testsupport::TempFolder folder("replay-module-");
    std::filesystem::copy_file(std::filesystem::path(DIST_DIR) / "RW_Replay.so",
                               folder / "RW_Replay.so");
    auto library = platform::DynamicLibrary::Open(folder / "RW_Replay.so");
    ASSERT_TRUE(library);
    auto outlet = library->Function<MsgOutletFn>("MsgOutlet");
    ASSERT_NE(outlet, nullptr);
    OutletRecord first{};
    OutletCallbackRecord second{};
    second.callback = TestHub;
    ASSERT_EQ(outlet(&first, &second), &first);
    const MsgFn dispatch = first.dispatcher;
    ASSERT_NE(dispatch, nullptr);

    EXPECT_EQ(dispatch(RW_MSG_GET_CHANNEL_CODEC, 0, 0), -1) << "before INIT";
    ASSERT_EQ(dispatch(RW_MSG_INIT, 0, 0), 0);
    // The host mode was asked through the route-back.
    EXPECT_EQ(Requests(OID_HOST_AGENT, HUB_MSG_GET_HOST_MODE).size(), 1u);

    struct Row {
        const char* what;
        std::int32_t message;
        MsgArg p1;
        MsgArg answer;
    };
    const Row rows[] = {
        {"stopped after INIT", RW_MSG_GET_STATE, 0, 1},
        {"a number outside the table", 17023, 0, 0},
        {"the route-back number itself", RW_MSG_ROUTE_REQUEST, 0, 0},
        {"play", RW_MSG_PLAY, 0, 0},
        {"playing", RW_MSG_GET_STATE, 0, 3},
        {"pause", RW_MSG_PAUSE, 0, 0},
        {"paused", RW_MSG_GET_STATE, 0, 2},
        {"stop", RW_MSG_STOP, 0, 0},
        {"stopped", RW_MSG_GET_STATE, 0, 1},
    };
    for (const Row& row : rows) EXPECT_EQ(dispatch(row.message, row.p1, 0), row.answer) << row.what;

    // Audio channel 4 changes nothing; -1 and 2 position the store's audio.
    g_requests.clear();
    dispatch(RW_MSG_SELECT_AUDIO_CHANNEL, 4, 0);
    EXPECT_TRUE(Requests(OID_STORE_AGENT, OBJ_MSG_POSITION_ALL_CHANNELS).empty());
    dispatch(RW_MSG_SELECT_AUDIO_CHANNEL, static_cast<MsgArg>(-1), 0);
    dispatch(RW_MSG_SELECT_AUDIO_CHANNEL, 2, 0);
    EXPECT_EQ(Requests(OID_STORE_AGENT, OBJ_MSG_POSITION_ALL_CHANNELS).size(), 2u);

    // A speed step is labelled for the host.
    g_requests.clear();
    dispatch(RW_MSG_FASTER, 0, 0);
    const auto labels = Requests(OID_HOST_AGENT, HUB_MSG_SET_PLAY_SPEED_TEXT);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(labels[0].p1), "x2");

    ASSERT_EQ(dispatch(RW_MSG_EXIT, 0, 0), 0);
    EXPECT_EQ(dispatch(RW_MSG_GET_STATE, 0, 0), 0) << "after EXIT";
}

}  // namespace

namespace {

// The module in the hub, on its own clock thread and workers: the host's
// Play plays the recording through to its end, the slider in order; a pause
// holds the slider until Play wakes the clock again.
TEST(ReplayModule, PlaysARecordingThroughTheHubOnItsOwnClock) {
    replaytest::Harness harness(true);
    const auto coded = replaytest::MakeFrames("mpeg4", 25, 96, 64, 5);
    for (std::size_t i = 0; i < coded.frames.size(); ++i)
        harness.Record(0, static_cast<std::uint32_t>(i) * 40, CODEC_MP4V_ES, 96, 64, i % 5 == 0,
                       coded.frames[i]);
    harness.Finish();
    EXPECT_EQ(harness.Hub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 1);
    harness.Hub(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY);
    EXPECT_EQ(harness.Hub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 3);
    ASSERT_TRUE(testsupport::WaitFor(
        [] {
            const auto positions = replaytest::HostPositions();
            return !positions.empty() && positions.back() >= 200;
        },
        std::chrono::seconds(20)));
    harness.Hub(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t paused = replaytest::HostPositions().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(replaytest::HostPositions().size(), paused) << "the slider held while paused";
    EXPECT_LT(replaytest::HostPositions().back(), 960);
    harness.Hub(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY);
    ASSERT_TRUE(testsupport::WaitFor(
        [] {
            const auto positions = replaytest::HostPositions();
            return !positions.empty() && positions.back() == 960;
        },
        std::chrono::seconds(20)));
    const auto positions = replaytest::HostPositions();
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.size(), 22u) << "every frame past the first 100 ms";
    harness.Hub(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
    EXPECT_EQ(harness.Hub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE), 1);
    EXPECT_EQ(replaytest::HostPositions().back(), 0) << "the slider back at the start";
}

}  // namespace
