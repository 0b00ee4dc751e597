// The channel manager's health tick with a clock of the test's own, against
// the test camera: the 30 s no-video rule, the reconnection and the pause
// between its failed attempts, and the channel-id arithmetic of the module
// interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel_manager.h"
#include "dropping_camera.h"
#include "hub/messages.h"
#include "module_host.h"
#include "test_support/fake_clock.h"

namespace streampull {
namespace {

using namespace std::chrono_literals;

testsupport::FakeClock g_clock;
std::mutex g_mutex;
std::vector<ReconnectStatus> g_statuses;
std::vector<std::string> g_reasons;  // the text that came with each status, or ""
std::vector<MsgArg> g_openStatuses;  // the channel's status for the hub
std::atomic<int> g_videoFrames{0};

// The statuses so far in short: -1 lost, the retry count while retrying, 0
// reconnected.
std::vector<int> StatusSequence() {
    std::lock_guard lock(g_mutex);
    std::vector<int> sequence;
    for (const auto& s : g_statuses) sequence.push_back(s.status == 1 ? s.retryCount : s.status);
    return sequence;
}

MsgArg Collect(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (message == NQ_MSG_VIDEO_FRAME) ++g_videoFrames;
    std::lock_guard lock(g_mutex);
    if (message == NQ_MSG_RECONNECT_STATUS) {
        g_statuses.push_back(*reinterpret_cast<const ReconnectStatus*>(p1));
        g_reasons.emplace_back(p2 != 0 ? reinterpret_cast<const char*>(p2) : "");
    }
    if (message == NQ_MSG_HTTP_PULL_STATUS) g_openStatuses.push_back(p2);
    return 0;
}

std::vector<std::string> Reasons() {
    std::lock_guard lock(g_mutex);
    return g_reasons;
}

std::vector<MsgArg> OpenStatuses() {
    std::lock_guard lock(g_mutex);
    return g_openStatuses;
}

std::size_t StatusCount() {
    std::lock_guard lock(g_mutex);
    return g_statuses.size();
}

// A context whose deliveries go to the collections above, emptied, with the
// test's clock.
void ResetCollected(ModuleContext* context) {
    std::lock_guard lock(g_mutex);
    g_statuses.clear();
    g_reasons.clear();
    g_openStatuses.clear();
    g_videoFrames = 0;
    context->callback = Collect;
    context->clock = &g_clock;
}

TEST(ChannelHealth, NoVideoForThirtySecondsReconnects) {
    DroppingCamera camera;  // it sends nothing after its reply to PAUSE
    ASSERT_TRUE(camera.Running());
    ModuleContext context;
    ResetCollected(&context);
    {
        ChannelManager manager(&context, false);
        ASSERT_EQ(manager.Add(), 2008);
        auto channel = manager.Find(2008);
        channel->SetTcpMode(true);
        ASSERT_EQ(channel->Open(camera.Url()), 1);
        ASSERT_TRUE(WaitFor([] { return g_videoFrames > 5; }, 10s));
        // The camera pauses: no more video, while the connection stays up.
        // Its frames come in the connection before the reply, so each one
        // was delivered by the time the pause returns.
        EXPECT_EQ(channel->Pause(), 0);
        g_clock.Advance(30000ms);
        manager.Tick();
        EXPECT_EQ(channel->State(), kStatePlaying);  // 30000 ms is not more than 30000
        g_clock.Advance(1ms);
        manager.Tick();  // lost: on the channel's own thread, reported, closed, and retried at once
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard lock(g_mutex);
                return g_statuses.size() >= 3;
            },
            15s));
        EXPECT_EQ(channel->State(), kStatePlaying);
        EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1, 0}));
        {
            std::lock_guard lock(g_mutex);
            EXPECT_EQ(g_statuses.front().channel, 0);
        }
        const int before = g_videoFrames;
        EXPECT_TRUE(WaitFor([&] { return g_videoFrames > before + 5; }, 10s));
        // CSeq goes on across the reconnection.
        EXPECT_GT(channel->Connection().LastCseq(), 8);
    }
}

// A camera that stays away: the loss and the first retry come at once, every
// failed attempt counts one retry more, and the next attempt waits its turn
// (N ticks for N channels), however often the tick comes meanwhile.
TEST(ChannelHealth, RetriesOfACameraThatStaysAwayAreCountedAndPaced) {
    ModuleContext context;
    ResetCollected(&context);
    ChannelManager manager(&context, false);
    manager.Add();
    manager.Add();  // two channels: a retry every 2000 ms
    auto channel = manager.Find(2008);
    channel->SetTcpMode(true);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/live";
    ASSERT_EQ(channel->Open(url), 1);
    const auto settled = [&] { return !channel->Busy(); };
    ASSERT_TRUE(WaitFor(settled, 10s));
    EXPECT_EQ(channel->State(), kStateLost);
    const auto tick = [&] {
        manager.Tick();
        return WaitFor(settled, 10s);
    };
    ASSERT_TRUE(tick());
    EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1}));
    ASSERT_TRUE(tick());  // the same moment: no attempt
    g_clock.Advance(1999ms);
    ASSERT_TRUE(tick());
    EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1}));
    for (int retry = 2; retry <= 4; ++retry) {
        g_clock.Advance(1ms);
        ASSERT_TRUE(tick());
        ASSERT_TRUE(tick());
        g_clock.Advance(1999ms);
        ASSERT_TRUE(tick());
    }
    EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1, 2, 3, 4}));
    EXPECT_EQ(channel->State(), kStateLost);
    channel->Close();
    EXPECT_EQ(channel->State(), kStateIdle);
}

// The tick thread of a manager with no channel sleeps; a channel added
// later still gets its ticks: a camera that is away is retried by the
// thread alone.
TEST(ChannelHealth, TheTickThreadWakesForAChannelAddedLater) {
    ModuleContext context;
    ResetCollected(&context);
    ChannelManager manager(&context, true);
    std::this_thread::sleep_for(50ms);  // lets the thread find nothing to watch
    manager.Add();
    auto channel = manager.Find(2008);
    channel->SetTcpMode(true);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/live";
    ASSERT_EQ(channel->Open(url), 1);
    // The loss, then a retry that only a tick starts.
    EXPECT_TRUE(WaitFor([] { return StatusCount() >= 2; }, 20s));
    const std::vector<int> sequence = StatusSequence();
    ASSERT_GE(sequence.size(), 2u);
    EXPECT_EQ(sequence[0], -1);
    EXPECT_EQ(sequence[1], 1);
    channel->Close();
}

// tests/answering_camera.py: its log lines are the requests' methods.
constexpr const char* kAnsweringCamera = "answering_camera.py";

// One channel, with the test's clock and the collections above, and a
// camera that answers it in one way.
struct AnswerRig {
    AnswerRig(const std::string& answer, bool tcp, bool audio,
              const char* script = kAnsweringCamera)
        : camera(script, folder.Path() / "requests.log", answer) {
        ResetCollected(&context);
        manager.Add();
        channel = manager.Find(2008);
        channel->SetTcpMode(tcp);
        channel->SetAudio(audio);
    }
    ~AnswerRig() { channel->Close(); }

    TempFolder folder;
    ScriptCamera camera;
    ModuleContext context;
    ChannelManager manager{&context, false};
    std::shared_ptr<StreamChannel> channel;
};

struct RefusalCase {
    const char* answer;
    bool tcp;
    bool audio;  // the channel asks for sound too
    const char* reason;
    int setups;  // SETUP requests of one attempt
};

// A camera that refuses the handshake: the open fails with the camera's
// answer as its reason, nothing is asked after the refused request (no
// SETUP on a description that never came, no PLAY without a track), and
// the channel is retried as any that failed to connect: the first retry at
// once, the next one a tick later, each telling why the last one failed.
TEST(CameraAnswers, ARefusedHandshakeFailsWithTheCamerasAnswerAndIsRetried) {
    const RefusalCase cases[] = {
        {"setup-refused", true, false, "SETUP was answered 461 Unsupported transport", 1},
        {"setup-refused", false, true, "SETUP was answered 461 Unsupported transport", 2},
        {"describe-500", true, false, "DESCRIBE was answered 500 Internal Server Error", 0},
        // The reply has no CSeq: it answers the SETUP all the same, at once.
        {"no-cseq", true, false, "SETUP was answered 404 Not Found", 1},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.tcp ? " tcp" : " udp"));
        AnswerRig rig(c.answer, c.tcp, c.audio);
        ASSERT_TRUE(rig.camera.Running());
        ScriptCamera& camera = rig.camera;
        ChannelManager& manager = rig.manager;
        StreamChannel* channel = rig.channel.get();
        const auto settled = [&] { return !channel->Busy(); };
        ASSERT_EQ(channel->Open(camera.Url()), 1);
        ASSERT_TRUE(WaitFor(settled, 30s));
        EXPECT_EQ(OpenStatuses(), std::vector<MsgArg>{-1});
        EXPECT_EQ(channel->State(), kStateLost);
        EXPECT_EQ(camera.Count("DESCRIBE"), 1);
        EXPECT_EQ(camera.Count("SETUP"), c.setups);
        EXPECT_EQ(camera.Count("PLAY"), 0);

        manager.Tick();
        ASSERT_TRUE(WaitFor(settled, 30s));
        EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1}));
        manager.Tick();  // the same moment: no attempt
        ASSERT_TRUE(WaitFor(settled, 30s));
        EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1}));
        g_clock.Advance(1000ms);
        manager.Tick();
        ASSERT_TRUE(WaitFor([&] { return StatusCount() >= 3; }, 30s));
        ASSERT_TRUE(WaitFor(settled, 30s));
        EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1, 2}));
        EXPECT_EQ(Reasons(), (std::vector<std::string>{c.reason, "", c.reason}));
        EXPECT_EQ(camera.Count("DESCRIBE"), 3);
        EXPECT_EQ(camera.Count("PLAY"), 0);
    }
}

// tests/tunnel_camera.py, a camera reached through an HTTP tunnel whose web
// server may ask for a login: the tunnel's GET and POST are logged as
// "GET <Authorization or ->" ("POST ..." alike), the RTSP requests through
// the tunnel by their methods.
constexpr const char* kTunnelCamera = "tunnel_camera.py";

struct TunnelLoginCase {
    const char* login;  // what the camera's web server asks: none, basic, digest, digest-qop
    const char* user;
    const char* password;
    // The tunnel's requests as the camera logged them (a line ending in
    // '*' stands for any line that starts with the text before it).
    std::vector<std::string> tunnel;
    bool plays;  // else the open fails as unauthorised, with kTunnelRefused as its reason
};

constexpr const char* kTunnelRefused = "the tunnel's GET was answered 401 Unauthorized";
const std::string kBasic = "Basic YWRtaW46czNjcmV0";  // admin:s3cret
const std::string kDigest = "Digest username=\"admin\", realm=\"camera\", nonce=*";

// The tunnel's GET goes without a login until the camera asks for one (no
// password leaves unasked); a 401 is answered on a new connection with the
// scheme the camera asked for, and the POST carries the same login (its
// own Digest answer, for its own method). A camera that still refuses ends
// the open with "unauthorised" and the reason, and nothing more is sent:
// no POST, and no RTSP request on the connection that was refused.
TEST(TunnelLogin, TheTunnelAnswersTheCamerasChallenge) {
    const TunnelLoginCase cases[] = {
        {"none", "admin", "s3cret", {"GET -", "POST -"}, true},
        {"basic", "admin", "s3cret", {"GET -", "GET " + kBasic, "POST " + kBasic}, true},
        {"digest", "admin", "s3cret", {"GET -", "GET " + kDigest, "POST " + kDigest}, true},
        {"digest-qop", "admin", "s3cret", {"GET -", "GET " + kDigest, "POST " + kDigest}, true},
        {"basic", "admin", "wrong", {"GET -", "GET Basic YWRtaW46d3Jvbmc="}, false},
        {"digest", "admin", "wrong", {"GET -", "GET " + kDigest}, false},
        {"basic", "", "", {"GET -"}, false},  // no login set
    };
    for (const TunnelLoginCase& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.user + ":" + c.password);
        AnswerRig rig(c.login, false, false, kTunnelCamera);
        ASSERT_TRUE(rig.camera.Running());
        StreamChannel* channel = rig.channel.get();
        channel->SetTunnel(true);
        channel->SetLogin(c.user, c.password);
        ASSERT_EQ(channel->Open(rig.camera.Url()), 1);
        if (c.plays) {
            ASSERT_TRUE(WaitFor([] { return g_videoFrames > 5; }, 15s));
            EXPECT_EQ(OpenStatuses(), std::vector<MsgArg>{1});
            EXPECT_EQ(channel->State(), kStatePlaying);
        } else {
            ASSERT_TRUE(WaitFor([&] { return !channel->Busy(); }, 30s));
            EXPECT_EQ(OpenStatuses(), std::vector<MsgArg>{kReplyUnauthorised});
            EXPECT_EQ(channel->State(), kStateLost);
        }
        const std::vector<std::string> opening = rig.camera.Requests();
        std::vector<std::string> tunnel;
        for (const std::string& line : opening)
            if (line.rfind("GET ", 0) == 0 || line.rfind("POST ", 0) == 0) tunnel.push_back(line);
        ASSERT_EQ(tunnel.size(), c.tunnel.size()) << ::testing::PrintToString(tunnel);
        for (std::size_t i = 0; i < tunnel.size(); ++i) {
            const std::string& want = c.tunnel[i];
            if (want.back() == '*')
                EXPECT_EQ(tunnel[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << tunnel[i];
            else
                EXPECT_EQ(tunnel[i], want);
        }
        const auto count = [&](const char* method) {
            return std::count(opening.begin(), opening.end(), method);
        };
        EXPECT_EQ(count("PLAY"), c.plays ? 1 : 0);
        EXPECT_EQ(count("DESCRIBE"), c.plays ? 1 : 0);
        if (!c.plays) {
            EXPECT_EQ(count("OPTIONS"), 0);
            // The reason travels with the loss, as any refusal's does.
            rig.manager.Tick();
            ASSERT_TRUE(WaitFor([] { return StatusCount() >= 2; }, 30s));
            ASSERT_TRUE(WaitFor([&] { return !channel->Busy(); }, 30s));
            EXPECT_EQ(Reasons().front(), kTunnelRefused);
        }
    }
}

// A camera that refuses the sound's transport: the video plays, and the
// refusal is told with the channel's status.
TEST(CameraAnswers, ARefusedSoundTrackLeavesTheVideoPlaying) {
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        AnswerRig rig("audio-refused", tcp, true);
        ASSERT_TRUE(rig.camera.Running());
        ASSERT_EQ(rig.channel->Open(rig.camera.Url()), 1);
        ASSERT_TRUE(WaitFor([] { return g_videoFrames > 5; }, 15s));
        EXPECT_EQ(OpenStatuses(), std::vector<MsgArg>{1});
        EXPECT_EQ(rig.channel->State(), kStatePlaying);
        EXPECT_EQ(StatusSequence(), std::vector<int>{0});
        EXPECT_EQ(Reasons(),
                  std::vector<std::string>{"audio SETUP was answered 461 Unsupported transport"});
    }
}

// A camera that ends its stream with an RTCP BYE while its connection stays
// up and answered: the channel is lost at once (the test's clock stands
// still, so the no-video limit never comes), and the next tick reconnects.
TEST(CameraAnswers, AnRtcpByeEndsTheSessionAtOnce) {
    const struct {
        const char* answer;
        bool tcp;
    } cases[] = {{"bye", true}, {"bye", false}, {"bye-ssrc0", true}, {"bye-ssrc0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.tcp ? " tcp" : " udp"));
        AnswerRig rig(c.answer, c.tcp, false);
        ASSERT_TRUE(rig.camera.Running());
        ASSERT_EQ(rig.channel->Open(rig.camera.Url()), 1);
        ASSERT_TRUE(WaitFor([] { return g_videoFrames > 5; }, 15s));
        ASSERT_TRUE(WaitFor([&] { return rig.channel->State() == kStateLost; }, 15s));
        rig.manager.Tick();
        ASSERT_TRUE(WaitFor([&] { return StatusCount() >= 3; }, 15s));
        EXPECT_EQ(StatusSequence(), (std::vector<int>{-1, 1, 0}));
        EXPECT_EQ(Reasons().front(), "the camera ended the stream (RTCP BYE)");
        EXPECT_EQ(rig.camera.Count("PLAY"), 2);
    }
}

TEST(ModuleInterface, ChannelIdsAndUnknownIds) {
    ModuleHost host;
    ASSERT_TRUE(host.Bound());
    EXPECT_EQ(host.Call(NQ_MSG_ADD_CHANNEL), 2008);
    EXPECT_EQ(host.Call(NQ_MSG_ADD_CHANNEL), 2009);
    EXPECT_EQ(host.Call(NQ_MSG_ADD_CHANNEL), 2010);
    EXPECT_EQ(host.Call(NQ_MSG_ADD_CHANNEL), 2011);
    const char* url = "rtsp://127.0.0.1:1/none";
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, 2007, reinterpret_cast<MsgArg>(url)), 0);
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, 2012, reinterpret_cast<MsgArg>(url)), 0);
    EXPECT_EQ(host.Call(NQ_MSG_PLAY, 2012), 0);
    EXPECT_EQ(host.Call(NQ_MSG_SPARE), 0);
    EXPECT_EQ(host.Call(29999), 0);
    // Not an RTSP URL: the open fails at once.
    const char* notRtsp = "ftp://127.0.0.1/x";
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, 2008, reinterpret_cast<MsgArg>(notRtsp)), 0);
    host.Call(NQ_MSG_REMOVE_ALL_CHANNELS);
    EXPECT_EQ(host.Call(NQ_MSG_ADD_CHANNEL), 2008);
}

TEST(ModuleInterface, ProbeLoginChangesOnlyTheProbe) {
    TestCamera camera("digest");
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    StreamCredentials login{};
    login.channelId = int(id);  // ignored by the probe login
    std::strcpy(login.user, "admin");
    std::strcpy(login.password, "s3cret");
    host.Call(NQ_MSG_SET_PROBE_LOGIN, reinterpret_cast<MsgArg>(&login));
    host.Call(NQ_MSG_SET_PROBE_TCP_MODE, 1);
    const std::string url = camera.Url("/h264a");
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    // The channel has no login: the camera refuses it (no report id: -1).
    ASSERT_TRUE(WaitFor([&] { return !host.PullStatuses().empty(); }, 15s));
    EXPECT_EQ(host.PullStatuses().front(), (std::pair<MsgArg, MsgArg>(-1, -2)));
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    // After a channel's close the probe does not open, until a channel opens again.
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_PROBE, reinterpret_cast<MsgArg>(url.c_str()), -1), 0);
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_PROBE, reinterpret_cast<MsgArg>(url.c_str()), -1), 1);
    // The probe's frames carry its opening count (0 at the first opening,
    // the refused one); it sends no audio.
    ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 3; }, 10s));
    host.Call(NQ_MSG_CLOSE_PROBE);
    for (const auto& f : host.Video()) {
        EXPECT_EQ(f.record.channel, 1);
        EXPECT_EQ(f.record.probe, 0);
    }
    EXPECT_TRUE(host.Audio().empty());
    host.Clear();
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_PROBE, reinterpret_cast<MsgArg>(url.c_str()), -1), 1);
    ASSERT_TRUE(WaitFor([&] { return !host.Video().empty(); }, 10s));
    host.Call(NQ_MSG_CLOSE_PROBE);
    EXPECT_EQ(host.Video().front().record.channel, 2);
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
}

// Waits until no video frame has come for a while (the camera's session ended).
void WaitForQuiet(ModuleHost& host) {
    std::size_t before = host.Video().size();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(200ms);
        const std::size_t now = host.Video().size();
        if (now == before) return;
        before = now;
    }
}

// An open of a playing channel, and a new handshake while it plays, replace
// its session; frames keep coming either way, and the new session starts at
// a key frame. (The camera's session is torn down before the handshake, so
// that every frame collected after it belongs to the new session: frames
// cleared after the handshake returned could include the new session's first.)
TEST(ModuleInterface, ReopenAndHandshakeWhilePlaying) {
    TestCamera camera("none");
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    const std::string url = camera.Url("/h264a");
    for (bool tcp : {false, true}) {
        host.Call(NQ_MSG_SET_TCP_MODE, id, tcp ? 1 : 0);
        ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
        ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 5; }, 10s));
        ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
        host.Clear();
        ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 5; }, 10s));
        EXPECT_EQ(host.Call(NQ_MSG_TEARDOWN, id), 0);
        WaitForQuiet(host);
        host.Clear();
        EXPECT_EQ(host.Call(NQ_MSG_HANDSHAKE, id), 0);
        ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 5; }, 10s));
        EXPECT_EQ(host.Video().front().record.framesSinceKey, 0);
        host.Call(NQ_MSG_CLOSE_CHANNEL, id);
        host.Clear();
    }
}

}  // namespace
}  // namespace streampull
