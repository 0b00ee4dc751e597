#include "input_source_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "event_manager.h"
#include "frame_ring_set.h"
#include "hub/capture_records.h"
#include "hub/display_records.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/stream_records.h"
#include "module_host.h"  // the stream client's test cameras
#include "platform/event_loop.h"
#include "probe_result.h"
#include "routing.h"
#include "stream_agent.h"
#include "test_support/fake_clock.h"
#include "test_support/files.h"
#include "test_support/test_camera.h"

namespace {

struct Call {
    std::int32_t code;
    MsgArg p1, p2;
};

// Stands in for an agent: notes every message, answers through `answer`.
struct FakeAgent : RegisteredObject {
    explicit FakeAgent(std::int32_t category, std::function<MsgArg(const Call&)> answer = {})
        : m_answer(std::move(answer)) {
        RegisterAs(category);
    }
    ~FakeAgent() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        calls.push_back({code, p1, p2});
        if (journal != nullptr) journal->push_back(code);
        if (code == OBJ_MSG_SET_CHANNEL_MAP) map = *reinterpret_cast<const ChannelMapRecord*>(p1);
        if (code == OBJ_MSG_SET_STREAM_LOGIN)
            logins.push_back(*reinterpret_cast<const StreamCredentials*>(p1));
        if (code == OBJ_MSG_LOG_EVENT_RECORD)
            logged.push_back({static_cast<std::int32_t>(p1),
                              reinterpret_cast<const EventLogRecord*>(p2)->Value, 0});
        if (code == OBJ_MSG_SET_OSD_TEXT) {
            const auto* slot = reinterpret_cast<const OsdTextSlot*>(p2);
            overlays.push_back({static_cast<std::int32_t>(p1), slot->item.anchor, 0});
            overlayTexts.push_back(slot->item.text);
        }
        return m_answer ? m_answer(calls.back()) : 0;
    }
    std::vector<Call> Of(std::int32_t code) const {
        std::vector<Call> found;
        for (const Call& call : calls)
            if (call.code == code) found.push_back(call);
        return found;
    }
    std::vector<Call> calls;
    std::vector<std::int32_t>* journal = nullptr;  // messages of several agents in order
    ChannelMapRecord map{};
    std::vector<StreamCredentials> logins;
    std::vector<Call> logged;    // {kind, value}
    std::vector<Call> overlays;  // {pane, anchor}
    std::vector<std::string> overlayTexts;

private:
    std::function<MsgArg(const Call&)> m_answer;
};

SourceRecord Source(std::int32_t type, std::int32_t index, std::int32_t protocol = 0) {
    SourceRecord source{};
    source.Type = type;
    source.Index = index;
    source.Protocol = protocol;
    source.HttpPort = 8081;
    source.Sel = 2;
    std::strcpy(source.Url, "rtsp://10.0.0.5/live");
    std::strcpy(source.UserName, "viewer");
    std::strcpy(source.PW, "secret");
    return source;
}

// Every line the event log holds below an installation folder.
std::string EventLogText(const std::filesystem::path& installation) {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(installation / "WebViewer" / "LOG"))
        text += testsupport::ReadBytes(file.path());
    return text;
}

struct Rig {
    std::int64_t now = 1000;
    std::int32_t nextHandle = 40;
    FakeAgent stream{OID_STREAM_AGENT, [this](const Call& c) -> MsgArg {
                         return c.code == OBJ_MSG_ADD_STREAM_CHANNEL ? nextHandle++ : 0;
                     }};
    FakeAgent device{OID_DEVICE_AGENT};
    FakeAgent board{OID_CARDDEVICE_AGENT};
    FakeAgent display{OID_DISPLAY_AGENT, [](const Call& c) -> MsgArg {
                          return c.code == OBJ_MSG_IS_DISPLAY_ENABLED ? 1 : 0;
                      }};
    FakeAgent alarms{OID_ALARM_AGENT};
    FakeAgent log{OID_EVENTLOG_AGENT};
    ISManager manager{[this] { return now; }};

    void Add(const SourceRecord& source) {
        manager.OnMessage(OBJ_MSG_ADD_SOURCE, reinterpret_cast<MsgArg>(&source), 0);
    }
};

}  // namespace

TEST(ISManager, StartMapsDevicesAndOpensCamerasWithTheirProtocol) {
    Rig rig;
    rig.manager.Init();         // takes stream channels 40..43
    rig.Add(Source(1, 1));      // DirectShow device 1 on channel 0
    rig.Add(Source(2, -1, 2));  // IP camera tunnelled in HTTP on channel 1
    rig.Add(Source(3, 0));      // board input 0 on channel 2
    rig.Add(Source(2, -1, 1));  // IP camera over TCP on channel 3
    rig.manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);

    EXPECT_EQ(rig.device.map.Channel[1], 0);
    for (int device : {0, 2, 3}) EXPECT_EQ(rig.device.map.Channel[device], -1);
    EXPECT_EQ(rig.device.map.SizeIndex[1], 2);
    EXPECT_EQ(rig.device.map.Count, 1);
    EXPECT_EQ(rig.board.map.Channel[0], 2);

    // Cameras get stream channels in turn; the tunnel port is 80 whatever
    // the source's HTTP port says.
    ASSERT_EQ(rig.stream.logins.size(), 2u);
    EXPECT_EQ(rig.stream.logins[0].channelId, 40);
    EXPECT_STREQ(rig.stream.logins[0].user, "viewer");
    const auto tunnel = rig.stream.Of(OBJ_MSG_SET_STREAM_TUNNEL_PORT);
    ASSERT_EQ(tunnel.size(), 1u);
    EXPECT_EQ(tunnel[0].p1, 40);
    EXPECT_EQ(tunnel[0].p2, 80);
    const auto tcp = rig.stream.Of(OBJ_MSG_SET_STREAM_TCP);
    ASSERT_EQ(tcp.size(), 2u);
    EXPECT_EQ(tcp[1].p1, 41);
    EXPECT_EQ(tcp[1].p2, 1);
    const auto reports = rig.stream.Of(OBJ_MSG_SET_STREAM_REPORT_ID);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].p2, 1);  // frames of stream channel 40 report channel 1
    EXPECT_EQ(reports[1].p2, 3);

    rig.manager.OnMessage(OBJ_MSG_STOP_ALL, 0, 0);
    const auto closed = rig.stream.Of(OBJ_MSG_CLOSE_MODULE);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].p1, 40);
    EXPECT_EQ(closed[1].p1, 41);
}

// A camera's open returns at once and its first key frame follows within
// milliseconds; the host restores recording once start returns. Everything
// else that start does (devices, board, titles, sound) comes before the
// cameras open, so that their first pictures find recording on.
TEST(ISManager, CamerasOpenAfterEverythingElseStarted) {
    Rig rig;
    FakeAgent audio{OID_AUDIO_AGENT};
    std::vector<std::int32_t> order;
    for (FakeAgent* agent : {&rig.stream, &rig.device, &rig.board, &rig.display, &audio})
        agent->journal = &order;
    rig.manager.Init();
    rig.Add(Source(2, -1, 1));
    rig.Add(Source(1, 0));
    rig.Add(Source(3, 1));
    rig.Add(Source(2, -1, 0));
    rig.manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);

    const auto firstOpen = std::find(order.begin(), order.end(), OBJ_MSG_OPEN_MODULE);
    ASSERT_NE(firstOpen, order.end());
    EXPECT_EQ(std::count(firstOpen, order.end(), OBJ_MSG_OPEN_MODULE), 2);
    EXPECT_EQ(std::count(order.begin(), firstOpen, OBJ_MSG_START_ALL), 2);  // devices and board
    for (std::int32_t code : {OBJ_MSG_UPDATE_CAMERA_TITLES, OBJ_MSG_START_AUDIO_CAPTURE,
                              OBJ_MSG_SET_STREAM_LOGIN, OBJ_MSG_SET_STREAM_REPORT_ID})
        EXPECT_NE(std::find(order.begin(), firstOpen, code), firstOpen) << code;
    const auto opens = rig.stream.Of(OBJ_MSG_OPEN_MODULE);
    EXPECT_EQ(opens[0].p1, 40);
    EXPECT_EQ(opens[1].p1, 41);
}

TEST(ISManager, VideoLossIsLoggedOnceAlarmedOnEveryCheckAndRestoredByAFrame) {
    Rig rig;
    rig.Add(Source(1, 0));  // watched
    rig.Add(Source(3, 1));  // board input: never watched
    rig.manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);
    rig.display.overlays.clear();

    rig.now += ISManager::kVideoLossMs;  // not yet past
    rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    EXPECT_TRUE(rig.alarms.calls.empty());

    for (int check = 0; check < 3; ++check) {
        rig.now += 1000;
        rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    }
    EXPECT_EQ(rig.alarms.Of(OBJ_MSG_ALARM_EVENT).size(), 3u);
    ASSERT_EQ(rig.log.logged.size(), 1u);
    EXPECT_EQ(rig.log.logged[0].code, EVT_VIDEO_LOSS);
    EXPECT_EQ(rig.log.logged[0].p1, 1);  // channels count from 1 in the log
    ASSERT_EQ(rig.display.overlays.size(), 1u);
    EXPECT_EQ(rig.display.overlays[0].p1, 5);
    EXPECT_EQ(rig.display.overlayTexts[0], "Video Loss");
    EXPECT_EQ(rig.device.Of(OBJ_MSG_MARK_DEVICE_LOST).size(), 3u);

    rig.manager.OnMessage(OBJ_MSG_MARK_FRAME_SEEN, 0, 0);
    rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    ASSERT_EQ(rig.log.logged.size(), 2u);
    EXPECT_EQ(rig.log.logged[1].code, EVT_VIDEO_RESTORE);
    EXPECT_EQ(rig.display.overlays.back().p1, 0);  // removed
}

// Why a camera cannot be reached goes into its loss line: the reason its
// reconnection attempts fail, once a loss however often the camera is
// retried, and each new reason once more, up to a bound. A camera that plays
// and just sends nothing gets the plain line. The camera's text cannot add
// lines or fields, nor make the line long.
TEST(ISManager, TheLossLineTellsWhyTheCamerasConnectionAttemptsFail) {
    struct Status {
        std::int32_t status;  // -1 lost, 1 a retry (with why the last attempt failed), 0 plays
        std::string reason;
    };
    struct Case {
        const char* name;
        std::vector<Status> before;   // before the loss time has passed
        std::vector<Status> retries;  // in turn, one at each check of the loss
        // The texts of the lines: the loss with the statuses above; then a
        // frame comes, and a loss again with no status after it.
        std::vector<std::string> lines;
    };
    const std::string refused = "SETUP was answered 461 Unsupported transport";
    const std::string unreachable = "no connection to 10.0.0.9:554: Connection refused";
    const std::string silent = "no video for 30 s";
    std::vector<Status> ever;  // every attempt fails its own way
    for (int i = 1; i <= 8; ++i)
        ever.push_back({1, "PLAY was answered 503 Service Unavailable " + std::to_string(i)});
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";   // an e with an accent, two bytes
    const std::string prefix = "PLAY was answered 503 ";  // 22 bytes: 38 accents fit in 99
    const std::string lossTo = "Video Loss(";
    const Case cases[] = {
        {"refused on every attempt",
         {{-1, refused}, {1, ""}, {1, refused}},
         {{1, refused}},
         {lossTo + refused + ")", "Video Restore", lossTo + refused + ")"}},
        {"the reason changes and changes back",
         {{1, refused}},
         {{1, refused}, {1, unreachable}, {1, ""}, {1, refused}, {1, unreachable}},
         {lossTo + refused + ")", lossTo + unreachable + ")", "Video Restore",
          lossTo + unreachable + ")"}},
        {"every attempt fails its own way",
         {},
         ever,
         {"Video Loss", lossTo + ever[0].reason + ")", lossTo + ever[1].reason + ")",
          lossTo + ever[2].reason + ")", "Video Restore", lossTo + ever[3].reason + ")"}},
        {"plays and sends nothing",
         {{0, ""}},
         {{-1, silent}, {1, ""}, {0, ""}},
         {"Video Loss", "Video Restore", "Video Loss"}},
        {"played after its refusals",
         {{1, refused}, {0, ""}},
         {},
         {"Video Loss", "Video Restore", "Video Loss"}},
        {"silent, then the camera cannot be reached",
         {{0, ""}},
         {{-1, silent}, {1, ""}, {1, unreachable}},
         {"Video Loss", lossTo + unreachable + ")", "Video Restore", lossTo + unreachable + ")"}},
        {"a text with line ends and field separators",
         {{1, "SETUP was answered 461 Bad;\r\n2024/03/05 14:07:09;  01;  EVENT;  x"}},
         {},
         {"Video Loss(SETUP was answered 461 Bad,  2024/03/05 14:07:09,  01,  EVENT,  x)",
          "Video Restore",
          "Video Loss(SETUP was answered 461 Bad,  2024/03/05 14:07:09,  01,  EVENT,  x)"}},
        {"a long text",
         {{1, prefix + accents}},
         {},
         {lossTo + prefix + accents.substr(0, 76) + ")", "Video Restore",
          lossTo + prefix + accents.substr(0, 76) + ")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.log.Unregister();
        TempFolder folder;
        testsupport::FakeClock clock;
        EventManager log(folder.Path(), clock);
        rig.Add(Source(2, -1));
        rig.manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);
        // The stream client tells from the camera's thread.
        const auto tell = [&](const Status& s) {
            std::thread camera([&] {
                const ReconnectStatus status{0, s.status, 1, s.status != 0};
                rig.manager.OnMessage(OBJ_MSG_SHOW_RECONNECT_STATUS,
                                      reinterpret_cast<MsgArg>(&status),
                                      reinterpret_cast<MsgArg>(s.reason.c_str()));
            });
            camera.join();
        };
        const auto check = [&](std::int64_t after) {
            rig.now += after;
            rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
        };
        for (const Status& s : c.before) tell(s);
        check(ISManager::kVideoLossMs + 1);
        // Retried every 4 s for four minutes.
        for (std::size_t retry = 0; !c.retries.empty() && retry < 60; ++retry) {
            tell(c.retries[retry % c.retries.size()]);
            check(4000);
        }
        rig.manager.OnMessage(OBJ_MSG_MARK_FRAME_SEEN, 0, 0);
        check(0);
        check(ISManager::kVideoLossMs + 1);
        check(4000);

        const std::string text = EventLogText(folder.Path());
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            const std::string line = text.substr(start, end - start);
            ASSERT_GT(line.size(), 39u) << line;
            EXPECT_EQ(line.substr(22, 17), "01;  EVENT;      ") << line;
            EXPECT_EQ(line.back(), ';') << line;
            lines.push_back(line.substr(39, line.size() - 40));
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(text.size(), [&] {
            std::size_t bytes = 0;
            for (const std::string& line : c.lines) bytes += 39 + line.size() + 3;
            return bytes;
        }()) << "no other bytes";
    }
}

// A camera added (by the Add Camera wizard) while the others run is still
// connecting: no loss is counted for it until a start opens it; then its
// silence counts as for any other.
TEST(ISManager, ASourceAddedButNotYetOpenedRaisesNoVideoLoss) {
    Rig rig;
    rig.Add(Source(1, 0));
    rig.manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);
    rig.Add(Source(2, -1));  // added, not opened
    rig.Add(Source(1, 1));
    rig.manager.OnMessage(OBJ_MSG_MARK_FRAME_SEEN, 0, 0);
    rig.display.overlays.clear();
    for (int check = 0; check < 3; ++check) {
        rig.now += ISManager::kVideoLossMs;
        rig.manager.OnMessage(OBJ_MSG_MARK_FRAME_SEEN, 0, 0);  // the running camera
        rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    }
    EXPECT_TRUE(rig.log.logged.empty());
    EXPECT_TRUE(rig.alarms.calls.empty());
    EXPECT_TRUE(rig.display.overlays.empty());
    EXPECT_TRUE(rig.device.Of(OBJ_MSG_MARK_DEVICE_LOST).empty());

    // Removing the running camera moves the others down: not opened there either.
    rig.manager.OnMessage(OBJ_MSG_REMOVE_SOURCE, 0, 0);
    rig.now += 2 * ISManager::kVideoLossMs;
    rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    EXPECT_TRUE(rig.log.logged.empty());

    // Opened by the next start and silent past the loss time: a real loss.
    rig.manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);
    rig.manager.OnMessage(OBJ_MSG_MARK_FRAME_SEEN, 0, 0);
    rig.now += ISManager::kVideoLossMs + 1;
    rig.manager.OnMessage(OBJ_MSG_MARK_FRAME_SEEN, 0, 0);
    rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    ASSERT_EQ(rig.log.logged.size(), 1u);
    EXPECT_EQ(rig.log.logged[0].code, EVT_VIDEO_LOSS);
    EXPECT_EQ(rig.log.logged[0].p1, 2);
}

TEST(ISManager, RefusedLoginShowsItsOwnNoticeInsteadOfVideoLoss) {
    Rig rig;
    rig.Add(Source(2, -1));
    rig.Add(Source(2, -1));
    rig.manager.OnMessage(OBJ_MSG_SET_SOURCE_STATUS, 0, -2);
    // The stream client reports from a camera's thread: the status reaches
    // its source by the manager's next message on its own thread.
    std::thread camera([&] { rig.manager.OnMessage(OBJ_MSG_SET_SOURCE_STATUS, 1, -2); });
    camera.join();
    rig.now += 2 * ISManager::kVideoLossMs;
    rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    EXPECT_TRUE(rig.log.logged.empty());
    EXPECT_EQ(rig.manager.Source(1).Status, -2);
    EXPECT_EQ(rig.display.overlayTexts, (std::vector<std::string>{"Invalid ID/Password error!",
                                                                  "Invalid ID/Password error!"}));
}

TEST(ISManager, SourceListAnswers) {
    Rig rig;
    rig.Add(Source(2, 1));
    rig.Add(Source(1, 1));
    rig.Add(Source(3, 2));
    const auto* first =
        reinterpret_cast<const SourceRecord*>(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE, 0, 0));
    rig.Add(Source(1, 3));
    rig.Add(Source(1, 0));  // a fifth source has no channel
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE_COUNT, 0, 0), 4);
    // Handed-out records stay where they are while the list grows.
    EXPECT_EQ(
        reinterpret_cast<const SourceRecord*>(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE, 0, 0)),
        first);
    // The IP camera with Index 1 is not a device.
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_FIND_SOURCE_BY_DEVICE, 1, 0), 1);
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_FIND_SOURCE_BY_DEVICE, 2, 0), 2);
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_FIND_SOURCE_BY_DEVICE, 7, 0), -1);
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE, 4, 0), 0);
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE, -1, 0), 0);
    rig.manager.OnMessage(OBJ_MSG_REMOVE_SOURCE, 0, 0);
    rig.manager.OnMessage(OBJ_MSG_REMOVE_SOURCE, 9, 0);
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE_COUNT, 0, 0), 3);
    rig.manager.OnMessage(OBJ_MSG_CLEAR_ALL, 0, 0);
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE_COUNT, 0, 0), 0);
}

namespace {
std::vector<std::string> g_progressTexts;
MsgArg ProgressHost(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HUB_MSG_SET_PROGRESS_TEXT)
        g_progressTexts.emplace_back(reinterpret_cast<const char*>(p1));
    return 0;
}
}  // namespace

TEST(ISManager, ProbingACameraTakesItsSizeAndShowsNoCredentials) {
    OutletCallbackRecord host{};
    host.callback = ProgressHost;
    AttachHost(&host);
    g_progressTexts.clear();
    static ProbeResult probe{};
    probe.Width = 640;
    probe.Height = 480;
    probe.Codec = 4;
    probe.Found = 1;
    Rig rig;
    FakeAgent* stream = &rig.stream;
    stream->Unregister();
    FakeAgent prober(OID_STREAM_AGENT, [](const Call& c) -> MsgArg {
        switch (c.code) {
            case OBJ_MSG_START_PROBE:
                return 1;
            case OBJ_MSG_IS_PROBE_BUSY:
                return 1;  // done at once
            case OBJ_MSG_GET_CAMERA_DETAIL:
                return reinterpret_cast<MsgArg>(&probe);
            default:
                return 0;
        }
    });
    SourceRecord camera = Source(2, -1);
    std::strcpy(camera.Url, "rtsp://admin:hunter2@10.0.0.9:554/h264");
    rig.Add(camera);
    EXPECT_EQ(rig.manager.OnMessage(OBJ_MSG_CONNECT_SOURCE, 0, 0), 1);
    const auto* stored =
        reinterpret_cast<const SourceRecord*>(rig.manager.OnMessage(OBJ_MSG_GET_SOURCE, 0, 0));
    EXPECT_EQ(stored->Width, 640);
    EXPECT_EQ(stored->Height, 480);
    EXPECT_EQ(stored->Codec, 4);
    ASSERT_EQ(g_progressTexts.size(), 2u);
    EXPECT_EQ(g_progressTexts[0], "Connect to rtsp://10.0.0.9:554/h264..");
    EXPECT_EQ(g_progressTexts[1], "IPCam:1 size:640 x 480 codec:4");
    AttachHost(nullptr);
}

// No camera is probed before the start: each camera's size and codec come
// from its own running stream channel's measurement, taken on the check that
// runs every second.
TEST(ISManager, CamerasTakeTheSizeMeasuredOnTheirOwnStreamChannels) {
    Rig rig;
    FakeAgent* stream = &rig.stream;
    stream->Unregister();
    std::int32_t nextHandle = 40;
    FakeAgent measuring(OID_STREAM_AGENT, [&](const Call& c) -> MsgArg {
        if (c.code == OBJ_MSG_ADD_STREAM_CHANNEL) return nextHandle++;
        if (c.code != OBJ_MSG_GET_CAMERA_DETAIL || c.p1 != 41 || c.p2 == 0) return 0;
        auto* measured = reinterpret_cast<ProbeResult*>(c.p2);
        *measured = ProbeResult{};
        measured->Width = 1280;
        measured->Height = 720;
        measured->Codec = 3;
        measured->Found = 1;
        return c.p2;
    });
    rig.Add(Source(2, -1, 1));
    rig.Add(Source(2, -1, 1));
    rig.manager.Init();
    EXPECT_TRUE(measuring.Of(OBJ_MSG_START_PROBE).empty());
    EXPECT_TRUE(measuring.Of(OBJ_MSG_OPEN_MODULE).empty());
    rig.manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);
    rig.manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    EXPECT_EQ(rig.manager.Source(1).Width, 1280);
    EXPECT_EQ(rig.manager.Source(1).Height, 720);
    EXPECT_EQ(rig.manager.Source(1).Codec, 3);
    EXPECT_EQ(rig.manager.Source(0).Width, 0);  // nothing measured on channel 40 yet
}

// Records the texts of the panes; its messages come from the cameras' threads.
struct PaneTexts : RegisteredObject {
    PaneTexts() { RegisterAs(OID_DISPLAY_AGENT); }
    ~PaneTexts() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        if (code == OBJ_MSG_SET_OSD_TEXT && p1 >= 0 && p1 < 4) {
            const auto* slot = reinterpret_cast<const OsdTextSlot*>(p2);
            std::lock_guard<std::mutex> lock(mutex);
            if (slot->slot == 19) texts[static_cast<std::size_t>(p1)].push_back(slot->item.text);
        }
        return code == OBJ_MSG_IS_DISPLAY_ENABLED ? 1 : 0;
    }
    // A text that starts so was shown (the reason may follow it).
    bool Showed(int pane, const std::string& start) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto& shown = texts[static_cast<std::size_t>(pane)];
        return std::any_of(shown.begin(), shown.end(), [&](const std::string& text) {
            return text.compare(0, start.size(), start) == 0;
        });
    }
    std::mutex mutex;
    std::array<std::vector<std::string>, 4> texts;
};

// With the real stream agent and stream client: a camera on channel 0 that
// misbehaves in one way, and good cameras on the others. The start does not
// wait for any camera: the good ones deliver their frames long before the
// stream client gives up on the bad one (10 s for a request that gets no
// answer; the start used to wait up to 15 s for each camera's probe), and
// the bad one is retried as any lost camera.
TEST(ISManagerCameras, AMisbehavingCameraNeverHoldsTheOthersBack) {
    using namespace std::chrono_literals;
    testsupport::TestCamera good;
    ASSERT_TRUE(good.Running());
    const struct {
        const char* kind;  // "refusing": nothing listens on its port
        bool retried;      // its pane shows "ReConnecting.." within the wait
    } kinds[] = {{"refusing", true},
                 {"silent", true},
                 {"huge-sdp", true},
                 {"huge-line", true},
                 {"bad-rtp", false}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        std::unique_ptr<PeerProcess> bad;
        std::string badUrl = "rtsp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/live";
        if (std::string(kind.kind) != "refusing") {
            bad = std::make_unique<PeerProcess>(
                std::vector<std::string>{"/usr/bin/python3", BAD_CAMERA_SCRIPT, kind.kind, "90"});
            ASSERT_TRUE(bad->Running());
            badUrl = "rtsp://127.0.0.1:" + std::to_string(bad->Port()) + "/live";
        }
        FrameRingSet rings{FrameRingHooks{}};
        InstallFrameRingSet(&rings);
        for (int channel = 0; channel < 4; ++channel) rings.SetFrameCap(channel, -1);
        PaneTexts panes;
        TempFolder folder;
        StreamAgent agent(folder.Path());
        std::string error;
        ASSERT_TRUE(agent.Bind(std::filesystem::path(DIST_DIR) / "NQ_StreamPull.so", &error))
            << error;
        ISManager manager;
        // Each good channel its own mount: the camera server's shared
        // pipelines can fail an assertion of its own (and end the server)
        // when several clients come and go on one of them at once.
        static constexpr const char* kGoodMounts[] = {"", "/h264a", "/pcma", "/l16"};
        for (int i = 0; i < 4; ++i) {
            SourceRecord source = Source(2, -1, 1);
            std::snprintf(source.Url, sizeof source.Url, "%s",
                          i == 0 ? badUrl.c_str() : good.Url(kGoodMounts[i]).c_str());
            manager.OnMessage(OBJ_MSG_ADD_SOURCE, reinterpret_cast<MsgArg>(&source), 0);
        }

        const auto start = std::chrono::steady_clock::now();
        manager.Init();
        manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);
        std::array<bool, 4> delivered{};
        EXPECT_TRUE(WaitFor(
            [&] {
                for (int channel = 1; channel < 4; ++channel)
                    if (rings.FetchVideoFrame(channel) != nullptr)
                        delivered[static_cast<std::size_t>(channel)] = true;
                return delivered[1] && delivered[2] && delivered[3];
            },
            30s));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 7s) << std::chrono::duration<double>(took).count() << " s";
        if (kind.retried) {
            EXPECT_TRUE(WaitFor([&] { return panes.Showed(0, "ReConnecting.."); }, 30s));
        }
        EXPECT_EQ(rings.FetchVideoFrame(0), nullptr);  // nothing came of the bad camera

        manager.OnMessage(OBJ_MSG_STOP_ALL, 0, 0);
        agent.Exit();
        InstallFrameRingSet(nullptr);
    }
}

// A camera that takes the connection and never answers: the start neither
// connects to it before the cameras open nor waits for it, and stop cuts the
// open's exchange short.
TEST(ISManagerCameras, ASilentCameraNeverHoldsTheUserInterfaceThread) {
    using namespace std::chrono_literals;
    TempFolder folder;
    SilentCamera camera(folder.Path() / "connections.log");
    ASSERT_TRUE(camera.Running());
    StreamAgent agent(folder.Path());
    std::string error;
    ASSERT_TRUE(agent.Bind(std::filesystem::path(DIST_DIR) / "NQ_StreamPull.so", &error)) << error;
    ISManager manager({}, 1h);
    for (int i = 0; i < 4; ++i) {
        SourceRecord source = Source(2, -1, 1);
        std::snprintf(source.Url, sizeof source.Url, "%s",
                      camera.Url("/live" + std::to_string(i)).c_str());
        manager.OnMessage(OBJ_MSG_ADD_SOURCE, reinterpret_cast<MsgArg>(&source), 0);
    }
    manager.Init();
    EXPECT_EQ(camera.OpenConnections(), 0);
    manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return camera.OpenConnections() == 4; }, 10s));
    manager.OnMessage(OBJ_MSG_GET_SOURCE_COUNT, 0, 0);  // statuses from cameras' threads
    for (int i = 0; i < 4; ++i) EXPECT_EQ(manager.Source(std::size_t(i)).Status, 1);
    manager.OnMessage(OBJ_MSG_STOP_ALL, 0, 0);
    // No camera's time-out ended an open (that would have set a failure status).
    manager.OnMessage(OBJ_MSG_GET_SOURCE_COUNT, 0, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(manager.Source(std::size_t(i)).Status, 1);
    EXPECT_TRUE(WaitFor([&] { return camera.OpenConnections() == 0; }, 10s));
    agent.Exit();
}

// With the real stream agent and stream client: a camera that answers every
// SETUP "461 Unsupported transport" is retried every few seconds; its loss
// line tells the camera's answer, once however often it is retried.
TEST(ISManagerCameras, ARefusingCamerasLossLineTellsItsAnswerOnce) {
    using namespace std::chrono_literals;
    TempFolder folder;
    PeerProcess camera(
        {"/usr/bin/python3",
         (std::filesystem::path(RTSP_STUB_SCRIPT).parent_path() / "answering_camera.py").string(),
         (folder.Path() / "requests.log").string(), "setup-refused", "90"});
    ASSERT_TRUE(camera.Running());
    PaneTexts panes;
    testsupport::FakeClock clock;
    EventManager log(folder.Path(), clock);
    StreamAgent agent(folder.Path());
    std::string error;
    ASSERT_TRUE(agent.Bind(std::filesystem::path(DIST_DIR) / "NQ_StreamPull.so", &error)) << error;
    std::atomic<std::int64_t> now{1000};
    ISManager manager([&] { return now.load(); });
    SourceRecord source = Source(2, -1, 1);
    std::snprintf(source.Url, sizeof source.Url, "rtsp://127.0.0.1:%d/live", camera.Port());
    manager.OnMessage(OBJ_MSG_ADD_SOURCE, reinterpret_cast<MsgArg>(&source), 0);
    manager.Init();
    manager.OnMessage(OBJ_MSG_START_ALL, 0, 0);

    const std::string answer = "SETUP was answered 461 Unsupported transport";
    const auto retried = [&](int retry) {
        return WaitFor(
            [&] {
                return panes.Showed(
                    0, "ReConnecting..(Retry" + std::to_string(retry) + "): " + answer);
            },
            60s);
    };
    const auto check = [&] {
        now += ISManager::kVideoLossMs + 1;
        manager.OnMessage(OBJ_MSG_CHECK_VIDEO_LOSS, 0, 0);
    };
    ASSERT_TRUE(retried(2));
    check();
    ASSERT_TRUE(retried(4));
    check();
    manager.OnMessage(OBJ_MSG_STOP_ALL, 0, 0);
    agent.Exit();

    const std::string text = EventLogText(folder.Path());
    ASSERT_GT(text.size(), 22u) << text;
    EXPECT_EQ(text.substr(22), "01;  EVENT;      Video Loss(" + answer + ");\r\n");
}

// The settings' "Connect" probes a camera on the probe channel and waits for
// it with the loop turning. A shutdown asked for meanwhile ends the wait and
// closes the probe: the probe time-out here is an hour, so only the leave
// mark can end it.
TEST(ISManagerCameras, ALeaveMarkEndsTheProbeOfASilentCamera) {
    using namespace std::chrono_literals;
    TempFolder folder;
    SilentCamera camera(folder.Path() / "connections.log");
    ASSERT_TRUE(camera.Running());
    StreamAgent agent(folder.Path());
    std::string error;
    ASSERT_TRUE(agent.Bind(std::filesystem::path(DIST_DIR) / "NQ_StreamPull.so", &error)) << error;
    ISManager manager({}, 1h);
    SourceRecord source = Source(2, -1, 1);
    std::snprintf(source.Url, sizeof source.Url, "%s", camera.Url("/live").c_str());
    manager.OnMessage(OBJ_MSG_ADD_SOURCE, reinterpret_cast<MsgArg>(&source), 0);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (camera.OpenConnections() > 0) platform::SetLeaving(true);
    });
    timer.start(5);
    EXPECT_EQ(manager.OnMessage(OBJ_MSG_CONNECT_SOURCE, 0, 0), 0);
    timer.stop();
    EXPECT_TRUE(platform::Leaving());
    platform::SetLeaving(false);  // the other tests of this program go on
    EXPECT_TRUE(WaitFor([&] { return camera.OpenConnections() == 0; }, 10s));
    agent.Exit();
}
