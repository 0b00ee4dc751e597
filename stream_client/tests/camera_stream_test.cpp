// The stream client against a real RTSP server (GStreamer's, on loopback),
// driven through the module's message interface. What it delivers is
// checked with ffprobe, not only against our own expectations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "dropping_camera.h"
#include "hub/messages.h"
#include "module_host.h"

namespace {

using namespace std::chrono_literals;

StreamCredentials Credentials(int channelId, const char* user, const char* password) {
    StreamCredentials c{};
    c.channelId = channelId;
    std::strncpy(c.user, user, sizeof c.user - 1);
    std::strncpy(c.password, password, sizeof c.password - 1);
    return c;
}

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const std::vector<std::uint8_t>& au) {
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            types.push_back(au[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

// A key frame decodes on its own: an SPS and a PPS come before its first IDR slice.
bool CarriesParameterSets(const std::vector<std::uint8_t>& au) {
    bool sps = false;
    bool pps = false;
    for (int type : NalTypes(au)) {
        if (type == 7) sps = true;
        if (type == 8) pps = true;
        if (type == 5) return sps && pps;
    }
    return false;
}

// ffprobe's view of a raw stream file: "key=value" lines.
std::string Probe(const std::filesystem::path& file, const std::vector<std::string>& inputOptions,
                  const std::string& entries) {
    std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
    argv.insert(argv.end(), inputOptions.begin(), inputOptions.end());
    argv.insert(argv.end(), {"-count_frames", "-select_streams", "0", "-show_entries",
                             "stream=" + entries, "-of", "default=nw=1", file.string()});
    return RunProgram(argv, 60);
}

int ProbeValue(const std::string& probe, const std::string& key) {
    const std::size_t at = probe.find(key + "=");
    if (at == std::string::npos) return -1;
    return std::atoi(probe.c_str() + at + key.size() + 1);
}

struct Case {
    const char* name;
    const char* auth;  // none, basic, digest
    bool tcp;
    bool tunnel;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CameraMatrix : public ::testing::TestWithParam<Case> {};

// Opens /h264a with audio, streams a few seconds, and checks the video with
// ffprobe (every frame decodes; every key frame decodes on its own) and the
// PCMU audio by its byte rate.
TEST_P(CameraMatrix, DeliversDecodableH264AndPcmu) {
    const Case c = GetParam();
    TestCamera camera(c.auth);
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    ASSERT_TRUE(host.Bound());
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    ASSERT_EQ(id, 2008);
    host.Call(NQ_MSG_SET_REPORT_ID, id, 3);
    host.Call(NQ_MSG_SET_TCP_MODE, id, c.tcp ? 1 : 0);
    host.Call(NQ_MSG_SET_HTTP_TUNNEL, id, c.tunnel ? 1 : 0);
    host.Call(NQ_MSG_SET_AUDIO, id, 1);
    StreamCredentials login = Credentials(int(id), "admin", "s3cret");
    host.Call(NQ_MSG_SET_LOGIN, reinterpret_cast<MsgArg>(&login));

    const std::string url = camera.Url("/h264a");
    ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 40; }, 15s));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    EXPECT_FALSE(host.Sink().overlapped.load());

    const auto video = host.Video();
    const auto audio = host.Audio();
    TempFolder folder;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> firstKey;
    for (const auto& f : video) {
        EXPECT_EQ(f.record.channel, 3);
        EXPECT_EQ(f.record.codec, 3);
        EXPECT_EQ(f.record.width, -1);
        EXPECT_EQ(f.record.length, std::int32_t(f.bytes.size()));
        if (f.record.framesSinceKey == 0) {
            EXPECT_TRUE(CarriesParameterSets(f.bytes));
            if (firstKey.empty()) firstKey = f.bytes;
        }
        stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    }
    EXPECT_EQ(video.front().record.framesSinceKey, 0);
    WriteFile(folder.Path() / "video.h264", stream);
    WriteFile(folder.Path() / "key.h264", firstKey);
    const std::string probe = Probe(folder.Path() / "video.h264", {"-f", "h264"},
                                    "codec_name,width,height,nb_read_frames");
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_EQ(ProbeValue(probe, "width"), 320) << probe;
    EXPECT_EQ(ProbeValue(probe, "height"), 240) << probe;
    EXPECT_GE(ProbeValue(probe, "nb_read_frames"), int(video.size()) - 1) << probe;
    const std::string keyProbe =
        Probe(folder.Path() / "key.h264", {"-f", "h264"}, "nb_read_frames");
    EXPECT_EQ(ProbeValue(keyProbe, "nb_read_frames"), 1) << keyProbe;

    ASSERT_FALSE(audio.empty());
    std::size_t audioBytes = 0;
    for (const auto& f : audio) {
        EXPECT_EQ(f.record.codec, 1003);
        EXPECT_EQ(f.record.audioSampleRateHz, 8000);
        EXPECT_EQ(f.record.framesSinceKey, 0);
        EXPECT_EQ(f.record.channel, 3);
        audioBytes += f.bytes.size();
    }
    // One byte per sample at 8000 Hz.
    EXPECT_GT(double(audioBytes), 8000 * seconds * 0.5);
    EXPECT_LT(double(audioBytes), 8000 * (seconds + 2) * 1.3);
}

INSTANTIATE_TEST_SUITE_P(Transports, CameraMatrix,
                         ::testing::Values(Case{"UdpNoAuth", "none", false, false},
                                           Case{"UdpDigest", "digest", false, false},
                                           Case{"TcpNoAuth", "none", true, false},
                                           Case{"TcpDigest", "digest", true, false},
                                           Case{"UdpBasic", "basic", false, false},
                                           Case{"TcpBasic", "basic", true, false},
                                           Case{"TunnelNoAuth", "none", false, true},
                                           Case{"TunnelBasic", "basic", false, true},
                                           Case{"TunnelDigest", "digest", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CameraLogin, WrongPasswordEndsTheOpenWithUnauthorised) {
    TestCamera camera("digest");
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    host.Call(NQ_MSG_SET_REPORT_ID, id, 2);
    StreamCredentials login = Credentials(int(id), "admin", "wrong");
    host.Call(NQ_MSG_SET_LOGIN, reinterpret_cast<MsgArg>(&login));
    const std::string url = camera.Url("/h264a");
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    // The open's outcome reaches the hub as the source's status.
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto s = host.PullStatuses();
            return !s.empty() && s.front() == std::pair<MsgArg, MsgArg>(2, -2);
        },
        15s));
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
}

// Driven through the module's messages, as the recorder drives it: a
// camera whose web server asks for a login on every HTTP request
// (tests/tunnel_camera.py) records over the tunnel with the source's login;
// with a wrong password its open is refused as unauthorised, and the loss
// tells the camera's answer.
TEST(TunnelLogin, ACameraThatAsksForALoginRecordsOverTheTunnel) {
    const struct {
        const char* login;
        const char* password;
        bool records;
        const char* answer;  // how the GET and POST answer the camera's challenge
    } cases[] = {{"basic", "s3cret", true, "Basic YWRtaW46czNjcmV0"},
                 {"digest-qop", "s3cret", true, "Digest username=\"admin\""},
                 {"digest", "wrong", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.password);
        TempFolder folder;
        ScriptCamera camera("tunnel_camera.py", folder.Path() / "requests.log", c.login);
        ASSERT_TRUE(camera.Running());
        ModuleHost host;
        const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
        host.Call(NQ_MSG_SET_REPORT_ID, id, 3);
        host.Call(NQ_MSG_SET_HTTP_TUNNEL, id, 1);
        StreamCredentials login = Credentials(int(id), "admin", c.password);
        host.Call(NQ_MSG_SET_LOGIN, reinterpret_cast<MsgArg>(&login));
        const std::string url = camera.Url();
        ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
        if (c.records) {
            ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 10; }, 15s));
            host.Call(NQ_MSG_CLOSE_CHANNEL, id);
            EXPECT_EQ(host.PullStatuses().front(), (std::pair<MsgArg, MsgArg>(3, 1)));
            // The camera's pictures, whole: each one it sent in one RTP packet.
            const std::vector<std::uint8_t> start = {0x00, 0x00, 0x01, 0xB6, 0x10, 7, 8, 9};
            for (const auto& f : host.Video()) {
                EXPECT_EQ(f.record.channel, 3);
                EXPECT_EQ(f.record.length, std::int32_t(f.bytes.size()));
                EXPECT_TRUE(std::search(f.bytes.begin(), f.bytes.end(), start.begin(),
                                        start.end()) != f.bytes.end());
            }
            const auto requests = camera.Requests();
            ASSERT_GE(requests.size(), 3u);
            EXPECT_EQ(requests[0], "GET -");
            EXPECT_EQ(requests[1].rfind("GET " + std::string(c.answer), 0), 0u) << requests[1];
            EXPECT_EQ(requests[2].rfind("POST " + std::string(c.answer), 0), 0u) << requests[2];
        } else {
            ASSERT_TRUE(WaitFor([&] { return !host.LossReasons().empty(); }, 15s));
            host.Call(NQ_MSG_CLOSE_CHANNEL, id);
            EXPECT_EQ(host.PullStatuses().front(), (std::pair<MsgArg, MsgArg>(3, -2)));
            EXPECT_EQ(host.LossReasons().front(), "the tunnel's GET was answered 401 Unauthorized");
            EXPECT_TRUE(host.Video().empty());
        }
    }
}

// A camera that is down when its channel opens (nothing listens, or the
// stream is not there) is retried like one that dropped: the loss and its
// reason are reported, and once the camera is up its frames flow.
TEST(CameraDownAtStart, IsRetriedUntilItComesUp) {
    const struct {
        const char* name;
        bool serverUp;  // a camera runs, but without the asked stream
        const char* reason;
    } cases[] = {{"Refused", false, "Connection refused"}, {"NotFound", true, "404"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = c.serverUp ? std::make_unique<TestCamera>("none") : nullptr;
        const int port = camera ? camera->Port() : FreeTcpPort();
        ASSERT_GT(port, 0);
        ModuleHost host;
        const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
        host.Call(NQ_MSG_SET_REPORT_ID, id, 2);
        host.Call(NQ_MSG_SET_TCP_MODE, id, 1);
        const std::string url =
            "rtsp://127.0.0.1:" + std::to_string(port) + (c.serverUp ? "/missing" : "/h264a");
        ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
        ASSERT_TRUE(WaitFor([&] { return !host.LossReasons().empty(); }, 15s));
        EXPECT_NE(host.LossReasons().front().find(c.reason), std::string::npos)
            << host.LossReasons().front();
        ASSERT_FALSE(host.PullStatuses().empty());
        EXPECT_LT(host.PullStatuses().front().second, 1);
        EXPECT_EQ(host.Statuses().front().status, -1);
        if (c.serverUp) {
            host.Call(NQ_MSG_CLOSE_CHANNEL, id);
            continue;
        }
        // The camera comes up on that port: the retries find it.
        TestCamera late("none", port);
        ASSERT_TRUE(late.Running());
        ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 5; }, 30s));
        EXPECT_EQ(host.Video().front().record.channel, 2);
        EXPECT_EQ(host.Statuses().back().status, 0);
        EXPECT_EQ(host.PullStatuses().back(), (std::pair<MsgArg, MsgArg>(2, 1)));
        host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    }
}

// A camera that takes the connection and never answers holds no caller:
// opens of every channel and of the probe come back while the camera holds
// their requests, and closing cuts those exchanges short (no time-out ends
// them, so no failure is reported).
TEST(SilentCamera, OpenAndCloseNeverWaitForTheCamera) {
    TempFolder folder;
    SilentCamera camera(folder.Path() / "connections.log");
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    std::vector<MsgArg> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(host.Call(NQ_MSG_ADD_CHANNEL));
    for (MsgArg id : ids) {
        const std::string url = camera.Url("/live" + std::to_string(id));
        EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    }
    const std::string probeUrl = camera.Url("/probe");
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_PROBE, reinterpret_cast<MsgArg>(probeUrl.c_str()), 100), 1);
    ASSERT_TRUE(WaitFor([&] { return camera.OpenConnections() == 5; }, 10s));
    host.Call(NQ_MSG_CLOSE_PROBE);
    for (MsgArg id : ids) host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    EXPECT_TRUE(host.PullStatuses().empty());
    EXPECT_TRUE(host.Statuses().empty());
    EXPECT_TRUE(WaitFor([&] { return camera.OpenConnections() == 0; }, 10s));
}

struct Payload {
    const char* name;
    const char* mount;
    int videoCodec;
    int jpegType;    // expected JPEG type of the video frames
    int audioCodec;  // 0: no audio on the mount
    int audioRateHz;
    int audioBitRateKbps;
    double audioBytesPerSecond;  // 0: not checked
};

void PrintTo(const Payload& p, std::ostream* out) {
    *out << p.name;
}

class CameraPayloads : public ::testing::TestWithParam<Payload> {};

// One mount per payload, over TCP: the video is decoded by ffprobe, the
// audio records carry the track's codec, rate and bit rate.
TEST_P(CameraPayloads, DeliversTheMountsPayloads) {
    const Payload c = GetParam();
    TestCamera camera("none");
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    host.Call(NQ_MSG_SET_TCP_MODE, id, 1);
    host.Call(NQ_MSG_SET_AUDIO, id, c.audioCodec != 0 ? 1 : 0);
    const std::string url = camera.Url(c.mount);
    ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(
        [&] {
            return host.Video().size() >= 30 && (c.audioCodec == 0 || host.Audio().size() >= 20);
        },
        15s));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);

    const auto video = host.Video();
    TempFolder folder;
    std::vector<std::uint8_t> stream;
    int keyFrames = 0;
    for (const auto& f : video) {
        EXPECT_EQ(f.record.codec, c.videoCodec);
        EXPECT_EQ(f.record.channel, 0);  // no report id: the channel's number
        EXPECT_EQ(f.record.jpegType, c.jpegType);
        if (f.record.framesSinceKey == 0) ++keyFrames;
        if (c.videoCodec == 4) {
            EXPECT_EQ(f.record.width, 320);
            EXPECT_EQ(f.record.height, 240);
        } else if (f.record.framesSinceKey == 0) {
            EXPECT_TRUE(CarriesParameterSets(f.bytes));
        }
        stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    }
    EXPECT_EQ(video.front().record.framesSinceKey, 0);
    if (c.videoCodec == 3) {
        // Key frames every 10 frames: most frames are not key frames.
        EXPECT_LT(keyFrames, int(video.size()) / 2);
    }
    WriteFile(folder.Path() / "video", stream);
    const std::string probe =
        Probe(folder.Path() / "video", {"-f", c.videoCodec == 4 ? "mjpeg" : "h264"},
              "codec_name,width,height,nb_read_frames");
    EXPECT_GE(ProbeValue(probe, "nb_read_frames"), int(video.size()) - 1) << probe;
    EXPECT_GT(ProbeValue(probe, "width"), 0) << probe;

    if (c.audioCodec == 0) return;
    const auto audio = host.Audio();
    std::size_t audioBytes = 0;
    for (const auto& f : audio) {
        EXPECT_EQ(f.record.codec, c.audioCodec);
        EXPECT_EQ(f.record.audioSampleRateHz, c.audioRateHz);
        EXPECT_EQ(f.record.audioBitRateKbps, c.audioBitRateKbps);
        audioBytes += f.bytes.size();
    }
    if (c.audioBytesPerSecond > 0) {
        EXPECT_GT(double(audioBytes), c.audioBytesPerSecond * seconds * 0.4);
        EXPECT_LT(double(audioBytes), c.audioBytesPerSecond * (seconds + 2) * 1.3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, CameraPayloads,
    ::testing::Values(Payload{"H264StapA", "/h264stap", 3, 0, 0, 0, 0, 0},
                      Payload{"H264SingleNalIdr", "/h264tiny", 3, 0, 0, 0, 0, 0},
                      Payload{"JpegType1", "/jpeg", 4, 1, 0, 0, 0, 0},
                      Payload{"JpegType0", "/jpeg422", 4, 2, 0, 0, 0, 0},
                      Payload{"Pcma", "/pcma", 3, 0, 1004, 8000, 0, 8000},
                      Payload{"G726", "/g726", 3, 0, 1002, 8000, 32, 4000},
                      Payload{"Mpeg4GenericAac", "/aac", 3, 0, 1005, 16000, 16, 0},
                      Payload{"L16", "/l16", 3, 0, 1006, 8000, 0, 16000},
                      Payload{"Mpa", "/mpa", 3, 0, 1001, 90000, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

class CameraReconnect : public ::testing::TestWithParam<bool> {};

// The camera's server dies and comes back on the same port: the channel
// reports the loss, its retries and the reconnection, and video and audio
// flow again.
TEST_P(CameraReconnect, ResumesVideoAndAudioAfterTheServerRestarts) {
    const bool tcp = GetParam();
    auto camera = std::make_unique<TestCamera>("digest");
    ASSERT_TRUE(camera->Running());
    const int port = camera->Port();
    ModuleHost host;
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    host.Call(NQ_MSG_SET_REPORT_ID, id, 1);
    host.Call(NQ_MSG_SET_TCP_MODE, id, tcp ? 1 : 0);
    host.Call(NQ_MSG_SET_AUDIO, id, 1);
    StreamCredentials login = Credentials(int(id), "admin", "s3cret");
    host.Call(NQ_MSG_SET_LOGIN, reinterpret_cast<MsgArg>(&login));
    const std::string url = camera->Url("/h264a");
    ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    ASSERT_TRUE(
        WaitFor([&] { return host.Video().size() >= 10 && host.Audio().size() >= 10; }, 10s));

    camera->Kill();
    ASSERT_TRUE(WaitFor([&] { return !host.Statuses().empty(); }, 10s));
    camera = std::make_unique<TestCamera>("digest", port);
    ASSERT_TRUE(camera->Running());
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto s = host.Statuses();
            return !s.empty() && s.back().status == 0;
        },
        30s));
    const auto statuses = host.Statuses();
    const auto [videoBefore, audioBefore] = host.CountsAtFirstStatus();
    EXPECT_TRUE(WaitFor(
        [&] {
            return host.Video().size() >= videoBefore + 10 &&
                   host.Audio().size() >= audioBefore + 10;
        },
        10s));
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    // The first frame after the loss is a key frame.
    const auto video = host.Video();
    ASSERT_GT(video.size(), videoBefore);
    EXPECT_EQ(video[videoBefore].record.framesSinceKey, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, CameraReconnect, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Tcp" : "Udp"; });

// The most camera time between two frames of the channel that came in a
// row: the video lost when the connection dropped.
double LongestGapSeconds(const std::vector<CollectedFrame>& video, int channel) {
    std::int64_t previous = -1;
    std::int64_t longest = 0;
    for (const auto& f : video) {
        if (f.record.channel != channel || f.bytes.size() < 13) continue;
        std::int64_t sentUs = 0;
        for (int i = 5; i < 13; ++i) sentUs = (sentUs << 8) | f.bytes[std::size_t(i)];
        if (previous >= 0) longest = std::max(longest, sentUs - previous);
        previous = sentUs;
    }
    return double(longest) / 1e6;
}

std::vector<ReconnectStatus> StatusesOf(ModuleHost& host, int channel) {
    std::vector<ReconnectStatus> mine;
    for (const auto& s : host.Statuses())
        if (s.channel == channel) mine.push_back(s);
    return mine;
}

// The channel's statuses in short: -1 lost, the retry count while retrying,
// 0 reconnected. The reconnecting flag goes with each.
std::vector<int> StatusSequence(ModuleHost& host, int channel) {
    std::vector<int> sequence;
    for (const auto& s : StatusesOf(host, channel)) {
        sequence.push_back(s.status == 1 ? s.retryCount : s.status);
        EXPECT_EQ(s.reconnecting, s.status == 0 ? 0 : 1);
    }
    return sequence;
}

std::string Printed(const std::vector<int>& values) {
    std::string text;
    for (int v : values) text += std::to_string(v) + " ";
    return text;
}

bool ReconnectedTimes(ModuleHost& host, int channel, int times) {
    const auto s = StatusesOf(host, channel);
    return std::count_if(s.begin(), s.end(), [](const auto& r) { return r.status == 0; }) >= times;
}

std::size_t FramesOf(ModuleHost& host, int channel) {
    const auto video = host.Video();
    return std::size_t(std::count_if(video.begin(), video.end(),
                                     [&](const auto& f) { return f.record.channel == channel; }));
}

// Opens a channel (report id `reportId`) on `url` and waits for its frames.
MsgArg OpenAndWaitForVideo(ModuleHost& host, int reportId, bool tcp, const std::string& url) {
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    host.Call(NQ_MSG_SET_REPORT_ID, id, reportId);
    host.Call(NQ_MSG_SET_TCP_MODE, id, tcp ? 1 : 0);
    EXPECT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    EXPECT_TRUE(WaitFor([&] { return FramesOf(host, reportId) >= 10; }, 10s));
    return id;
}

class CameraDrop : public ::testing::TestWithParam<bool> {};

// A camera that closes the connection and takes the next one at once costs
// a fraction of a second of video, not the seconds of health ticks: the
// receiver sees the close and the reconnection starts at once.
TEST_P(CameraDrop, ReconnectsAtOnceToACameraThatAcceptsAgain) {
    DroppingCamera camera;
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = OpenAndWaitForVideo(host, 1, GetParam(), camera.Url());
    camera.DropConnections();
    ASSERT_TRUE(WaitFor([&] { return ReconnectedTimes(host, 1, 1); }, 20s));
    const std::size_t before = FramesOf(host, 1);
    ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 1) >= before + 10; }, 10s));
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);

    const double lost = LongestGapSeconds(host.Video(), 1);
    std::cout << "video lost on close-and-accept: " << lost << " s\n";
    EXPECT_LE(lost, 2.0);
    EXPECT_EQ(StatusSequence(host, 1), (std::vector<int>{-1, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Transports, CameraDrop, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Tcp" : "Udp"; });

class CameraAway : public ::testing::TestWithParam<const char*> {};

// While the camera stays away, refusing connections, hanging up on them or
// answering PLAY with an error, every retry is counted (Retry1, Retry2, ...),
// not every health tick is one (the retries keep their distance), and after
// the reconnection the count starts at 1 again.
TEST_P(CameraAway, RetriesAreCountedAndTheCountStartsAgainAfterTheReconnection) {
    DroppingCamera camera(FreeTcpPort(), GetParam());
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = OpenAndWaitForVideo(host, 2, true, camera.Url());
    const auto away = std::chrono::steady_clock::now();
    camera.ToggleAway();
    const auto retried = [&](int count) {
        const auto s = StatusesOf(host, 2);
        return !s.empty() && s.back().status == 1 && s.back().retryCount >= count;
    };
    ASSERT_TRUE(WaitFor([&] { return retried(4); }, 30s));
    const double awaySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - away).count();
    camera.ToggleAway();
    ASSERT_TRUE(WaitFor([&] { return ReconnectedTimes(host, 2, 1); }, 20s));
    // A second drop: the count starts again.
    camera.DropConnections();
    ASSERT_TRUE(WaitFor([&] { return ReconnectedTimes(host, 2, 2); }, 20s));
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);

    const std::vector<int> sequence = StatusSequence(host, 2);
    const std::string seen = Printed(sequence);
    std::cout << "statuses (-1 lost, retry counts, 0 reconnected): " << seen << "\n";
    ASSERT_GE(sequence.size(), 8u) << seen;
    EXPECT_EQ(sequence.front(), -1) << seen;
    std::size_t i = 1;
    for (int expected = 1; i < sequence.size() && sequence[i] > 0; ++i, ++expected)
        EXPECT_EQ(sequence[i], expected) << seen;
    ASSERT_GE(i, 5u) << seen;
    EXPECT_EQ(std::vector<int>(sequence.begin() + long(i), sequence.end()),
              (std::vector<int>{0, -1, 1, 0}))
        << seen;
    // Four retries after the first took their time: a dead camera is not
    // hammered by every tick.
    EXPECT_GE(awaySeconds, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CameraAway, ::testing::Values("refuse", "hangup", "busy"),
                         [](const auto& test) { return std::string(test.param); });

// A camera that drops every connection right after PLAY is not hammered:
// only the first reconnection comes at once, each later one waits a retry
// interval (one second for one channel) after the attempt before it.
TEST(CameraFlapping, IsReconnectedNoFasterThanTheRetryPace) {
    DroppingCamera camera(0, "flap");
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = OpenAndWaitForVideo(host, 3, true, camera.Url());
    const auto away = std::chrono::steady_clock::now();
    camera.ToggleAway();
    ASSERT_TRUE(WaitFor([&] { return ReconnectedTimes(host, 3, 4); }, 30s));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - away).count();
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    std::cout << "four reconnections to a flapping camera took " << seconds << " s\n";
    EXPECT_GE(seconds, 2.5);
}

// A camera that takes the connection and never answers holds up no other
// channel's reconnection.
TEST(CameraDropBesideASilentCamera, ReconnectsAtOnce) {
    TempFolder folder;
    SilentCamera silent(folder.Path() / "connections.log");
    DroppingCamera camera;
    ASSERT_TRUE(silent.Running());
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg deadId = host.Call(NQ_MSG_ADD_CHANNEL);
    host.Call(NQ_MSG_SET_REPORT_ID, deadId, 0);
    const std::string deadUrl = silent.Url("/live");
    ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, deadId, reinterpret_cast<MsgArg>(deadUrl.c_str())), 1);
    ASSERT_TRUE(WaitFor([&] { return silent.OpenConnections() == 1; }, 10s));
    const MsgArg id = OpenAndWaitForVideo(host, 1, true, camera.Url());
    camera.DropConnections();
    ASSERT_TRUE(WaitFor([&] { return ReconnectedTimes(host, 1, 1); }, 20s));
    const std::size_t before = FramesOf(host, 1);
    ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 1) >= before + 10; }, 10s));
    // The silent camera still holds the other channel's request.
    EXPECT_EQ(silent.OpenConnections(), 1);
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    host.Call(NQ_MSG_CLOSE_CHANNEL, deadId);

    const double lost = LongestGapSeconds(host.Video(), 1);
    std::cout << "video lost beside a silent camera: " << lost << " s\n";
    EXPECT_LE(lost, 2.0);
}

// MPEG-4 part 2 does not flow through GStreamer's server: ffmpeg's RTP muxer
// sends it behind a small RTSP stub, whose 2 s session time-out also needs
// the client's keep-alive requests.
// One channel of the module and the RTSP stub as its camera.
struct StubRig {
    TempFolder folder;
    StubCamera camera{folder.Path() / "requests.log"};
    ModuleHost host;
    MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);

    MsgArg Open(const std::string& path) {
        const std::string url = camera.Url(path);
        return host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str()));
    }
};

TEST(StubCamera, Mpeg4VideoOverUdpAndKeepAlive) {
    StubRig rig;
    ASSERT_TRUE(rig.camera.Running());
    TempFolder& folder = rig.folder;
    StubCamera& camera = rig.camera;
    ModuleHost& host = rig.host;
    const MsgArg id = rig.id;
    ASSERT_EQ(rig.Open("/mpeg4"), 1);
    ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 30; }, 20s));
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);

    const auto video = host.Video();
    std::vector<std::uint8_t> stream;
    int keyFrames = 0;
    for (const auto& f : video) {
        EXPECT_EQ(f.record.codec, 2);
        if (f.record.framesSinceKey == 0) ++keyFrames;
        stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    }
    EXPECT_EQ(video.front().record.framesSinceKey, 0);
    EXPECT_GE(keyFrames, 2);
    EXPECT_LT(keyFrames, int(video.size()) / 2);
    WriteFile(folder.Path() / "video.m4v", stream);
    const std::string probe =
        Probe(folder.Path() / "video.m4v", {"-f", "m4v"}, "codec_name,width,nb_read_frames");
    EXPECT_NE(probe.find("codec_name=mpeg4"), std::string::npos) << probe;
    EXPECT_EQ(ProbeValue(probe, "width"), 320) << probe;
    EXPECT_GE(ProbeValue(probe, "nb_read_frames"), int(video.size()) - 1) << probe;

    // After PLAY, OPTIONS keeps the 2 s session alive about every second.
    const auto requests = camera.Requests();
    const auto play = std::find(requests.begin(), requests.end(), "PLAY");
    ASSERT_NE(play, requests.end());
    EXPECT_GE(std::count(play, requests.end(), "OPTIONS"), 2);
    EXPECT_EQ(requests.back(), "TEARDOWN");
}

// Many cameras give MPEG-4's configuration headers only in the SDP: every key
// frame the module delivers decodes on its own all the same, as the key
// frames of a camera that sends the headers itself do.
TEST(StubCamera, EveryMpeg4KeyFrameDecodesAlone) {
    for (const std::string path : {"/mpeg4sdp", "/mpeg4"}) {
        SCOPED_TRACE(path);
        StubRig rig;
        ASSERT_TRUE(rig.camera.Running());
        ASSERT_EQ(rig.Open(path), 1);
        ASSERT_TRUE(WaitFor([&] { return rig.host.Video().size() >= 25; }, 20s));
        rig.host.Call(NQ_MSG_CLOSE_CHANNEL, rig.id);
        int keyFrames = 0;
        for (const auto& f : rig.host.Video()) {
            if (f.record.framesSinceKey != 0) continue;
            const auto file = rig.folder.Path() / ("key" + std::to_string(keyFrames++) + ".m4v");
            WriteFile(file, f.bytes);
            const std::string probe = Probe(file, {"-f", "m4v"}, "width,height,nb_read_frames");
            EXPECT_EQ(ProbeValue(probe, "width"), 320) << probe;
            EXPECT_EQ(ProbeValue(probe, "height"), 240) << probe;
            EXPECT_EQ(ProbeValue(probe, "nb_read_frames"), 1) << probe;
        }
        EXPECT_GE(keyFrames, 2);
    }
}

// A camera whose stream is ready sends the first key frame right behind
// the reply to PLAY, often in the same segment: the request that waits for
// that reply reads it, and it must reach the hub all the same. Lost, the
// channel would show and store nothing until the camera's next key frame,
// seconds later.
TEST(StubCamera, AKeyFrameThatComesWithThePlayReplyIsDelivered) {
    StubRig rig;
    ASSERT_TRUE(rig.camera.Running());
    rig.host.Call(NQ_MSG_SET_TCP_MODE, rig.id, 1);
    ASSERT_EQ(rig.Open("/burst"), 1);
    ASSERT_TRUE(WaitFor([&] { return !rig.host.Video().empty(); }, 10s));
    rig.host.Call(NQ_MSG_CLOSE_CHANNEL, rig.id);

    // The stub's frame: an I-VOP start, then the bytes 7..249 eight times.
    std::vector<std::uint8_t> sent = {0x00, 0x00, 0x01, 0xB6, 0x10};
    for (int copy = 0; copy < 8; ++copy)
        for (int b = 7; b < 250; ++b) sent.push_back(std::uint8_t(b));
    const auto video = rig.host.Video();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].record.codec, 2);
    EXPECT_EQ(video[0].record.framesSinceKey, 0);
    EXPECT_EQ(video[0].bytes, sent);
}

// A camera that stalled sends the frames it held back all at once: each
// keeps the time the camera took it (100 ms apart), not the moment of the
// bunch's arrival 1.5 s after the first frame.
TEST(StubCamera, FramesThatComeLateInABunchKeepTheCameraTimes) {
    StubRig rig;
    ASSERT_TRUE(rig.camera.Running());
    rig.host.Call(NQ_MSG_SET_TCP_MODE, rig.id, 1);
    const auto opened = std::chrono::system_clock::now();
    ASSERT_EQ(rig.Open("/stall"), 1);
    ASSERT_TRUE(WaitFor([&] { return rig.host.Video().size() >= 11; }, 15s));
    rig.host.Call(NQ_MSG_CLOSE_CHANNEL, rig.id);

    const auto video = rig.host.Video();
    ASSERT_EQ(video.size(), 11u);
    const std::int64_t first = video[0].record.captureTimeMs;
    EXPECT_GE(
        first,
        std::chrono::duration_cast<std::chrono::milliseconds>(opened.time_since_epoch()).count());
    for (std::size_t k = 1; k < video.size(); ++k) {
        EXPECT_EQ(video[k].record.framesSinceKey, int(k));
        EXPECT_EQ(video[k].record.captureTimeMs - first, std::int64_t(k) * 100) << "frame " << k;
    }
}

}  // namespace
