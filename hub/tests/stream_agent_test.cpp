#include "stream_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dropping_camera.h"
#include "frame_ring_set.h"
#include "hub/display_records.h"
#include "hub/messages.h"
#include "routing.h"
#include "test_journal.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace {

struct DisplayStub : RegisteredObject {
    DisplayStub() { RegisterAs(OID_DISPLAY_AGENT); }
    ~DisplayStub() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        if (code == OBJ_MSG_SET_OSD_TEXT) {
            // Refused off the live screen, as the display agent refuses it.
            if (leaveLiveBeforeText) liveView = leaveLiveBeforeText = false;
            if (!liveView) return 0;
            const auto* slot = reinterpret_cast<const OsdTextSlot*>(p2);
            texts.push_back(std::to_string(p1) + ":" + std::to_string(slot->slot) + ":" +
                            std::to_string(slot->item.anchor) + ":" + slot->item.text);
            return 1;
        }
        if (code == OBJ_MSG_REDRAW_PANE) redrawn.push_back(static_cast<int>(p1));
        if (code == OBJ_MSG_RESET_DECODER) reset.push_back(static_cast<int>(p1));
        return code == OBJ_MSG_IS_DISPLAY_ENABLED && liveView ? 1 : 0;
    }
    bool liveView = true;  // off on the playback screen
    // The screen switches between the agent's look at it and its text.
    bool leaveLiveBeforeText = false;
    std::vector<std::string> texts;
    std::vector<int> redrawn;
    std::vector<int> reset;
};

FrameRecord Record(std::int32_t channel, std::int32_t codec, const std::vector<std::uint8_t>& data,
                   std::int32_t gop = 0) {
    FrameRecord record{};
    record.channel = channel;
    record.codec = codec;
    record.length = static_cast<std::int32_t>(data.size());
    record.framesSinceKey = gop;
    record.width = codec == 4 ? 640 : -1;
    record.height = codec == 4 ? 480 : -1;
    record.jpegType = codec == 4 ? 1 : 0;
    record.data = data.data();
    return record;
}

struct Rig {
    FrameRingSet rings{FrameRingHooks{}};
    DisplayStub display;
    StreamAgent agent{std::filesystem::temp_directory_path()};
    MsgFn callback = agent.Info().routeBack;

    Rig() {
        InstallFrameRingSet(&rings);
        for (int channel = 0; channel < 4; ++channel) rings.SetFrameCap(channel, -1);
        std::string error;
        EXPECT_TRUE(agent.Bind(std::filesystem::path(MODULE_DIR) / "NQ_TestStream.so", &error))
            << error;
    }
    ~Rig() { InstallFrameRingSet(nullptr); }
    void Deliver(std::int32_t number, const FrameRecord& record) {
        callback(number, reinterpret_cast<MsgArg>(&record), 0);
    }
};

}  // namespace

TEST(StreamAgent, CameraFramesBecomeRingFrames) {
    Rig rig;
    std::vector<std::uint8_t> h264(250'000, 0x11);  // larger than the first staging buffer
    FrameRecord dated = Record(2, 3, h264, 0);
    dated.captureTimeMs = 1'797'000'000'123;  // when the camera took it
    rig.Deliver(NQ_MSG_VIDEO_FRAME, dated);
    const FetchedFrame* video = rig.rings.FetchVideoFrame(2);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(CaptureTimeMs(video->header), 1'797'000'000'123);
    EXPECT_EQ(video->header.kind, kCompressedVideo);
    EXPECT_EQ(video->header.codec, 3);
    EXPECT_EQ(video->header.width, -2);  // a size only JPEG streams tell
    EXPECT_EQ(video->payloadLength, 250'000);
    EXPECT_EQ(video->payload[249'999], 0x11);

    std::vector<std::uint8_t> jpeg(3000, 0xFF);
    rig.Deliver(NQ_MSG_VIDEO_FRAME, Record(1, 4, jpeg));
    video = rig.rings.FetchVideoFrame(1);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->header.width, 640);
    EXPECT_EQ(video->header.jpegType, 1);
    EXPECT_EQ(CaptureTimeMs(video->header), 0);  // a picture without a clock

    std::vector<std::uint8_t> sound(320, 0x7F), tooMuch(5000, 0x7F);
    FrameRecord audio = Record(3, 1003, sound);
    audio.audioBitRateKbps = 64;
    audio.audioSampleRateHz = 8000;
    audio.captureTimeMs = 1'797'000'000'456;
    rig.Deliver(NQ_MSG_AUDIO_FRAME, audio);
    rig.Deliver(NQ_MSG_AUDIO_FRAME, Record(3, 1003, tooMuch));
    const FetchedFrame* block = rig.rings.FetchAudioFrame(3);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->header.kind, kCompressedAudio);
    EXPECT_EQ(block->header.audioBits, 64);
    EXPECT_EQ(block->header.sampleRate, 8000);
    EXPECT_EQ(block->payloadLength, 320);
    EXPECT_EQ(CaptureTimeMs(block->header), 1'797'000'000'456);
    EXPECT_TRUE(rig.rings.IsAudioRingEmpty(3));  // the oversized block was dropped
}

TEST(StreamAgent, TheProbeMeasuresItsOwnFramesWhileLiveChannelsGoOn) {
    Rig rig;
    SourceRecord camera{};
    std::strcpy(camera.Url, "rtsp://10.0.0.9/live");
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_START_PROBE, reinterpret_cast<MsgArg>(&camera), 0), 1);
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_IS_PROBE_BUSY, 0, 0), 0);

    // A live channel's frame during the probe still reaches its ring.
    std::vector<std::uint8_t> live(500, 0x22);
    rig.Deliver(NQ_MSG_VIDEO_FRAME, Record(0, 3, live));
    EXPECT_NE(rig.rings.FetchVideoFrame(0), nullptr);

    // The probe reports under its own id; a JPEG key frame is measured from its header.
    std::vector<std::uint8_t> jpeg(2000, 0xFF);
    rig.Deliver(NQ_MSG_VIDEO_FRAME, Record(StreamAgent::kProbeReportBase, 4, jpeg, 3));
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_IS_PROBE_BUSY, 0, 0), 0);  // not a key frame
    rig.Deliver(NQ_MSG_VIDEO_FRAME, Record(StreamAgent::kProbeReportBase, 4, jpeg, 0));
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_IS_PROBE_BUSY, 0, 0), 1);
    const auto* result =
        reinterpret_cast<const ProbeResult*>(rig.agent.OnMessage(OBJ_MSG_GET_CAMERA_DETAIL, 0, 0));
    EXPECT_EQ(result->Width, 640);
    EXPECT_EQ(result->Height, 480);
    EXPECT_EQ(result->Codec, 4);
    EXPECT_EQ(result->Found, 1);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(rig.rings.FetchVideoFrame(channel), nullptr) << channel;

    // A refused login on an image request ends a probe at once, and so does
    // a probe channel that could not be opened; a live channel's failure does not.
    const struct {
        MsgArg reportId;
        MsgArg status;
        MsgArg busyAfter;
    } statuses[] = {{0, -2, 1},
                    {StreamAgent::kProbeReportBase + 2, 0, 1},
                    {StreamAgent::kProbeReportBase + 3, -1, 1},
                    {StreamAgent::kProbeReportBase + 4, 1, 0},
                    {1, 0, 0},
                    {1, -1, 0}};
    for (const auto& status : statuses) {
        rig.agent.OnMessage(OBJ_MSG_START_PROBE, reinterpret_cast<MsgArg>(&camera), 0);
        rig.callback(NQ_MSG_HTTP_PULL_STATUS, status.reportId, status.status);
        EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_IS_PROBE_BUSY, 0, 0), status.busyAfter)
            << status.reportId << " " << status.status;
    }
}

// Each camera's picture size is measured on its own stream channel, from the
// first key frame of its recording session, before that frame reaches the
// ring: no probe connection of its own, and nothing the settings' probe
// waits for. A camera that comes back after a loss, or a channel that
// reports for another camera, is measured again.
TEST(StreamAgent, CamerasAreMeasuredFromTheirOwnSessionsFirstKeyFrame) {
    testsupport::TempFolder folder;
    const auto journal = folder.Path() / "journal.txt";
    setenv("MOVARA_TEST_JOURNAL", journal.c_str(), 1);
    Rig rig;
    rig.agent.OnMessage(OBJ_MSG_SET_STREAM_REPORT_ID, 2008, 1);
    rig.agent.OnMessage(OBJ_MSG_SET_STREAM_REPORT_ID, 2009, 2);
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_IS_PROBE_BUSY, 0, 0), 1);
    const auto result = [&](MsgArg channel) {
        return reinterpret_cast<const ProbeResult*>(
            rig.agent.OnMessage(OBJ_MSG_GET_CAMERA_DETAIL, channel, 0));
    };
    ASSERT_NE(result(2008), nullptr);
    EXPECT_EQ(result(2008)->Found, 0);

    const auto sized = [](std::int32_t channel, std::int32_t width, std::int32_t gop) {
        static const std::vector<std::uint8_t> jpeg(2000, 0xFF);
        FrameRecord record = Record(channel, 4, jpeg, gop);
        record.width = width;
        record.height = width * 3 / 4;
        return record;
    };
    rig.Deliver(NQ_MSG_VIDEO_FRAME, sized(1, 320, 3));  // not a key frame
    EXPECT_EQ(result(2008)->Found, 0);
    rig.Deliver(NQ_MSG_VIDEO_FRAME, sized(1, 640, 0));
    rig.Deliver(NQ_MSG_VIDEO_FRAME, sized(2, 320, 0));
    EXPECT_EQ(result(2008)->Width, 640);
    EXPECT_EQ(result(2008)->Height, 480);
    EXPECT_EQ(result(2008)->Found, 1);
    EXPECT_EQ(result(2009)->Width, 320);
    for (int frames = 0; frames < 2; ++frames)  // every frame reached its ring
        EXPECT_NE(rig.rings.FetchVideoFrame(1), nullptr) << frames;
    EXPECT_EQ(result(2010), nullptr);
    EXPECT_EQ(result(0)->Found, 0);  // the probe channel measured nothing

    // Measured once: a later key frame changes nothing, until the camera was lost.
    rig.Deliver(NQ_MSG_VIDEO_FRAME, sized(1, 800, 0));
    EXPECT_EQ(result(2008)->Width, 640);
    const ReconnectStatus lost{1, -1, 0, 1};
    rig.callback(NQ_MSG_RECONNECT_STATUS, reinterpret_cast<MsgArg>(&lost), 0);
    EXPECT_EQ(result(2008)->Width, 640);  // kept until the camera tells another
    rig.Deliver(NQ_MSG_VIDEO_FRAME, sized(1, 800, 0));
    EXPECT_EQ(result(2008)->Width, 800);

    // A copy for a caller on another thread.
    ProbeResult copy{};
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_GET_CAMERA_DETAIL, 2009, reinterpret_cast<MsgArg>(&copy)),
              reinterpret_cast<MsgArg>(&copy));
    EXPECT_EQ(copy.Width, 320);
    EXPECT_EQ(copy.Found, 1);

    // The channel now reports for another camera: measured afresh.
    rig.agent.OnMessage(OBJ_MSG_SET_STREAM_REPORT_ID, 2008, 3);
    EXPECT_EQ(result(2008)->Found, 0);
    rig.Deliver(NQ_MSG_VIDEO_FRAME, sized(1, 160, 0));  // its old camera's id
    EXPECT_EQ(result(2008)->Found, 0);
    rig.Deliver(NQ_MSG_VIDEO_FRAME, sized(3, 160, 0));
    EXPECT_EQ(result(2008)->Width, 160);
    unsetenv("MOVARA_TEST_JOURNAL");

    // The probe channel's pictures pulled over HTTP come under its opening
    // count (here 2, below the live channels' ids) with the probe flag.
    SourceRecord camera{};
    std::strcpy(camera.Url, "rtsp://10.0.0.9/live");
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_START_PROBE, reinterpret_cast<MsgArg>(&camera), 0), 1);
    FrameRecord pulled = sized(2, 640, 0);
    pulled.probe = 1;
    while (rig.rings.FetchVideoFrame(2) != nullptr) {
    }
    rig.Deliver(NQ_MSG_VIDEO_FRAME, pulled);
    EXPECT_EQ(rig.agent.OnMessage(OBJ_MSG_IS_PROBE_BUSY, 0, 0), 1);
    EXPECT_EQ(result(0)->Width, 640);
    EXPECT_EQ(rig.rings.FetchVideoFrame(2), nullptr);

    // The report ids reach the stream client.
    const std::vector<std::string> expected = {"NQ 29015 2008 1", "NQ 29015 2009 2",
                                               "NQ 29015 2008 3"};
    EXPECT_EQ(Only(testsupport::ReadLines(journal), expected), expected);
}

std::vector<std::string> g_traces;

MsgArg TraceHost(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HUB_MSG_TRACE_TEXT && p1 != 0)
        g_traces.emplace_back(reinterpret_cast<const char*>(p1));
    return 0;
}

// The reasons go to the trace, and the pane shows the latest with the
// retries until the camera plays again.
TEST(StreamAgent, ReconnectionTextsGoToTheCamerasPaneAndTheReasonsToTheTrace) {
    Rig rig;
    OutletCallbackRecord host{};
    host.callback = TraceHost;
    AttachHost(&host);
    g_traces.clear();
    const std::string lost = "no connection to 10.0.0.9:554: Connection refused";
    const std::string refused = "SETUP was answered 461 Unsupported transport";
    const std::string audio = "audio SETUP was answered 461 Unsupported transport";
    const struct {
        ReconnectStatus status;
        const std::string* reason;
    } statuses[] = {{{2, -1, 0, 1}, &lost},  {{2, 1, 1, 1}, nullptr}, {{2, 1, 2, 1}, &refused},
                    {{2, 1, 3, 1}, nullptr}, {{2, 0, 0, 0}, nullptr}, {{2, 0, 0, 0}, &audio},
                    {{2, 1, 1, 1}, nullptr}};
    for (const auto& s : statuses)
        rig.agent.OnMessage(OBJ_MSG_SHOW_RECONNECT_STATUS, reinterpret_cast<MsgArg>(&s.status),
                            s.reason != nullptr ? reinterpret_cast<MsgArg>(s.reason->c_str()) : 0);
    AttachHost(nullptr);
    EXPECT_EQ(rig.display.texts, (std::vector<std::string>{
                                     "2:19:5:ReConnecting..: " + lost,
                                     "2:19:5:ReConnecting..(Retry1): " + lost,
                                     "2:19:5:ReConnecting..(Retry2): " + refused,
                                     "2:19:5:ReConnecting..(Retry3): " + refused,
                                     "2:19:0:",
                                     "2:19:0:",
                                     "2:19:5:ReConnecting..(Retry1)",
                                 }));
    EXPECT_EQ(g_traces, (std::vector<std::string>{
                            "IPCam:3 connection lost: " + lost,
                            "IPCam:3 retry 2, the last attempt failed: " + refused,
                            "IPCam:3 plays, but: " + audio,
                        }));
}

// On the playback screen the panes show recorded pictures: a connection
// status neither puts its text into a pane nor redraws it, while the decoder
// of a camera that connects anew is still reset. Back on the live screen,
// whose texts were cleared, each camera shows its current text once.
TEST(StreamAgent, ConnectionTextsWaitForTheLiveScreen) {
    Rig rig;
    const auto show = [&](const ReconnectStatus& status) {
        rig.agent.OnMessage(OBJ_MSG_SHOW_RECONNECT_STATUS, reinterpret_cast<MsgArg>(&status), 0);
    };
    const auto tick = [&] { rig.agent.OnMessage(OBJ_MSG_TIMER_TICK, 0, 0); };
    show({3, 1, 5, 1});
    EXPECT_EQ(rig.display.texts, std::vector<std::string>{"3:19:5:ReConnecting..(Retry5)"});
    EXPECT_EQ(rig.display.redrawn, std::vector<int>{3});

    rig.display.liveView = false;
    rig.display.texts.clear();
    rig.display.redrawn.clear();
    tick();
    const ReconnectStatus statuses[] = {
        {2, 1, 1, 1}, {2, 1, 2, 1}, {1, -1, 0, 1}, {1, 0, 0, 0}, {0, -2, 0, 1}};
    for (const ReconnectStatus& status : statuses) show(status);
    tick();
    EXPECT_TRUE(rig.display.texts.empty());
    EXPECT_TRUE(rig.display.redrawn.empty());
    EXPECT_EQ(rig.display.reset, std::vector<int>{0});

    rig.display.liveView = true;
    tick();
    tick();
    EXPECT_EQ(
        rig.display.texts,
        (std::vector<std::string>{"0:19:5:Connecting..", "1:19:0:", "2:19:5:ReConnecting..(Retry2)",
                                  "3:19:5:ReConnecting..(Retry5)"}));
    EXPECT_EQ(rig.display.redrawn, (std::vector<int>{0, 1, 2, 3}));
}

// A status that saw the live screen but reached the display after the switch
// to playback is refused there, and waits for the live screen like the rest.
TEST(StreamAgent, AConnectionTextOvertakenByTheSwitchWaitsForTheLiveScreen) {
    Rig rig;
    const auto tick = [&] { rig.agent.OnMessage(OBJ_MSG_TIMER_TICK, 0, 0); };
    rig.display.leaveLiveBeforeText = true;
    const ReconnectStatus status{1, 1, 2, 1};
    rig.agent.OnMessage(OBJ_MSG_SHOW_RECONNECT_STATUS, reinterpret_cast<MsgArg>(&status), 0);
    tick();
    EXPECT_TRUE(rig.display.texts.empty());
    EXPECT_TRUE(rig.display.redrawn.empty());

    rig.display.liveView = true;
    tick();
    EXPECT_EQ(rig.display.texts, std::vector<std::string>{"1:19:5:ReConnecting..(Retry2)"});
    EXPECT_EQ(rig.display.redrawn, std::vector<int>{1});
}

// The display stub for texts that come from the stream client's threads.
struct SharedDisplayStub : DisplayStub {
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        std::lock_guard lock(mutex);
        return DisplayStub::OnMessage(code, p1, p2);
    }
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex);
        return texts;
    }
    std::mutex mutex;
};

// With the real stream client and a camera that takes connections and
// hangs up on them: the pane counts the retries up while the camera stays
// away, and the text goes when it is back.
TEST(StreamAgent, ThePaneCountsTheRetriesOfACameraThatStaysAway) {
    using namespace std::chrono_literals;
    DroppingCamera camera(0, "hangup");
    ASSERT_TRUE(camera.Running());
    SharedDisplayStub display;
    testsupport::TempFolder folder;
    StreamAgent agent(folder.Path());
    std::string error;
    ASSERT_TRUE(agent.Bind(std::filesystem::path(DIST_DIR) / "NQ_StreamPull.so", &error)) << error;
    FrameRingSet rings{FrameRingHooks{}};
    InstallFrameRingSet(&rings);
    rings.SetFrameCap(2, -1);
    const MsgArg id = agent.OnMessage(OBJ_MSG_ADD_STREAM_CHANNEL, 0, 0);
    agent.OnMessage(OBJ_MSG_SET_STREAM_REPORT_ID, id, 2);
    agent.OnMessage(OBJ_MSG_SET_STREAM_TCP, id, 1);
    const std::string url = camera.Url();
    EXPECT_EQ(agent.OnMessage(OBJ_MSG_OPEN_MODULE, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return rings.FetchVideoFrame(2) != nullptr; }, 10s));
    camera.ToggleAway();
    // Each text tells why after its colon.
    const auto startsWith = [](const std::string& text, const std::string& start) {
        return text.compare(0, start.size(), start) == 0;
    };
    const auto shown = [&](const std::string& start) {
        const auto texts = display.Texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return startsWith(text, start); });
    };
    EXPECT_TRUE(
        testsupport::WaitFor([&] { return shown("2:19:5:ReConnecting..(Retry3): "); }, 30s));
    camera.ToggleAway();
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            const auto texts = display.Texts();
            return !texts.empty() && texts.back() == "2:19:0:";
        },
        20s));
    agent.OnMessage(OBJ_MSG_CLOSE_MODULE, id, 0);
    agent.Exit();
    InstallFrameRingSet(nullptr);
    const auto texts = display.Texts();
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], "2:19:5:ReConnecting..: the camera closed the connection");
    for (std::size_t i = 1; i + 1 < texts.size(); ++i)
        EXPECT_TRUE(startsWith(texts[i], "2:19:5:ReConnecting..(Retry" + std::to_string(i) + "): "))
            << texts[i];
}
