// The remote view client against the recorder's real network server
// (HB_HostLink.so in a peer process) on loopback.
#include "remote_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clips.h"
#include "codec_binding.h"
#include "decoder_bank.h"
#include "hub/remote_records.h"
#include "platform/dynlib.h"
#include "test_support.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace {

using tether::LinkState;
using tether::RemoteClient;

RemoteServerRecord Server(int port, const char* user, const char* password, int network = 0) {
    RemoteServerRecord r{};
    std::strcpy(r.server, "127.0.0.1");
    r.port = port;
    std::strncpy(r.user, user, sizeof r.user - 1);
    std::strncpy(r.password, password, sizeof r.password - 1);
    r.networkType = network;
    return r;
}

struct Received {
    int channel;
    FrameHeader header;
    std::string data;
};

// What the binder receives: frames and debug lines.
struct Binder {
    std::mutex lock;
    std::vector<Received> frames;
    std::vector<std::string> lines;

    tether::ClientHooks Hooks() {
        tether::ClientHooks hooks;
        hooks.frame = [this](int channel, const VideoFrame& f) {
            std::lock_guard g(lock);
            frames.push_back(
                {channel, f.header,
                 std::string(reinterpret_cast<const char*>(f.data), f.header.dataLength)});
        };
        hooks.debug = [this](const std::string& line) {
            std::lock_guard g(lock);
            lines.push_back(line);
        };
        return hooks;
    }
    std::size_t FrameCount() {
        std::lock_guard g(lock);
        return frames.size();
    }
    std::vector<std::string> Lines() {
        std::lock_guard g(lock);
        return lines;
    }
};

// The recorder's server in a peer process: fixture frames, or with a picture
// size moving pictures that the codec library encodes.
class Peer {
public:
    explicit Peer(int port, const std::string& size = "") : m_port(port), m_size(size) { Begin(); }
    void Begin() {
        std::vector<std::string> argv{HOSTLINK_PEER, HOSTLINK_LIBRARY, std::to_string(m_port)};
        if (!m_size.empty()) argv.insert(argv.end(), {VIDFORGE_LIBRARY, m_size});
        m_child = std::make_unique<testsupport::ChildProcess>(argv);
        ASSERT_EQ(m_child->ReadLine(20000), "ready");
    }
    void Kill() { m_child->Kill(); }

private:
    int m_port;
    std::string m_size;
    std::unique_ptr<testsupport::ChildProcess> m_child;
};

// The client's decoders on the codec library, with the pictures of one
// channel kept beside the frames they came from.
class Decoding {
public:
    explicit Decoding(int channel) : m_channel(channel) {
        std::string error;
        m_library = platform::DynamicLibrary::Open(VIDFORGE_LIBRARY, &error);
        EXPECT_TRUE(m_library) << error;
        if (!m_library || !tether::test::BindVideoCodecs(*m_library, m_codecs)) return;
        std::array<std::int32_t, tether::kChannels> slots;
        slots.fill(-1);
        for (int c = 0; c < 4; ++c) slots[static_cast<std::size_t>(c)] = m_codecs.CreateCodec();
        m_bank = std::make_unique<tether::DecoderBank>(&m_codecs, slots);
    }
    tether::ClientHooks Hooks() {
        tether::ClientHooks hooks;
        hooks.frame = [this](int channel, const VideoFrame& f) {
            const VideoFrame* picture = m_bank ? m_bank->Decode(channel, f) : nullptr;
            if (channel != m_channel) return;
            std::lock_guard g(lock);
            stream.insert(stream.end(), f.data, f.data + f.header.dataLength);
            ++frames;
            if (picture != nullptr) {
                pictures.emplace_back(picture->data, picture->data + picture->header.dataLength);
                sizes.emplace_back(picture->header.width, picture->header.height);
            }
        };
        return hooks;
    }
    std::size_t Frames() {
        std::lock_guard g(lock);
        return frames;
    }
    // Every frame received gave a picture of the size, matching the ffmpeg
    // program's decoding of the frames as one stream.
    void ExpectPicturesMatch(const std::filesystem::path& folder, int width, int height) {
        std::lock_guard g(lock);
        const std::filesystem::path file = folder / "received.m4v";
        testsupport::WriteBytes(file, stream);
        const auto reference = tether::test::ReferencePictures(file, width, height);
        ASSERT_EQ(pictures.size(), frames);
        ASSERT_EQ(reference.size(), pictures.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(sizes[i], std::make_pair(width, height)) << i;
            ASSERT_EQ(pictures[i].size(), reference[i].size()) << i;
            EXPECT_GT(codec_test::Psnr(pictures[i], reference[i]), 40.0) << i;
        }
    }

    std::mutex lock;
    std::size_t frames = 0;
    tether::test::Bytes stream;
    std::vector<tether::test::Bytes> pictures;
    std::vector<std::pair<int, int>> sizes;

private:
    int m_channel;
    std::unique_ptr<platform::DynamicLibrary> m_library;
    CodecTable m_codecs{};
    std::unique_ptr<tether::DecoderBank> m_bank;
};

TEST(RemoteClientWithServer, LoginAnswersByWhatTheServerSaid) {
    const int port = testsupport::FreePort();
    Peer peer(port);
    const int unused = testsupport::FreePort();
    Binder binder;
    RemoteClient client(binder.Hooks(), false);
    const struct {
        RemoteServerRecord record;
        int expected;
    } cases[] = {
        {Server(port, "admin", "wrong"), -2}, {Server(unused, "admin", "secret"), -1},
        {Server(port, "admin", "secret"), 1}, {Server(port, "nobody", ""), -2},
        {Server(port, "admin", "secret"), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.Login(c.record), c.expected) << c.record.user << " " << c.record.port;
        EXPECT_EQ(client.State() == LinkState::Up, c.expected == 1);
    }
}

TEST(RemoteClientWithServer, ChannelsAndCamerasAsTheServerDescribesThem) {
    const int port = testsupport::FreePort();
    Peer peer(port);
    Binder binder;
    RemoteClient client(binder.Hooks(), false);
    // Before a login nothing is asked and nothing answered.
    EXPECT_EQ(client.ChannelCount(), 0);
    EXPECT_EQ(client.CameraInfo(0), nullptr);
    ASSERT_EQ(client.Login(Server(port, "admin", "secret")), 1);
    EXPECT_EQ(client.ChannelCount(), 4);
    const char* names[] = {"Gate", "Yard", "Hall", "Dock"};
    for (int i : {2, 0, 3, 1}) {
        const CameraInfoRecord* info = client.CameraInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->Name, names[i]);
        EXPECT_EQ(info->Brightness, 40 + i);
    }
    EXPECT_EQ(client.CameraInfo(16), nullptr);
    EXPECT_EQ(client.CameraInfo(-1), nullptr);
}

// Frames of every channel arrive whole (their bytes hold the trailer);
// WAN asks for key frames only.
TEST(RemoteClientWithServer, FramesOfEveryChannelArriveWhole) {
    for (int network : {0, 1}) {
        SCOPED_TRACE(network == 0 ? "LAN" : "WAN");
        const int port = testsupport::FreePort();
        Peer peer(port);
        Binder binder;
        RemoteClient client(binder.Hooks(), false);
        ASSERT_EQ(client.Login(Server(port, "admin", "secret", network)), 1);
        ASSERT_EQ(client.ChannelCount(), 4);
        client.Start();
        ASSERT_TRUE(testsupport::WaitFor([&] { return binder.FrameCount() >= 40; },
                                         std::chrono::milliseconds(20000)));
        client.Stop();
        std::lock_guard g(binder.lock);
        bool seen[4]{};
        for (const Received& f : binder.frames) {
            ASSERT_GE(f.channel, 0);
            ASSERT_LT(f.channel, 4);
            seen[f.channel] = true;
            EXPECT_EQ(f.data.size(), f.header.dataLength);
            EXPECT_NE(f.data.find(" NT><NH"), std::string::npos) << f.data;
            if (network == 1) {
                EXPECT_EQ(f.header.keyFrame, 1) << f.data;
            }
        }
        for (bool s : seen) EXPECT_TRUE(s);
    }
}

// MPEG-4 frames of the server's encoder decode in the client's bank to the
// pictures the ffmpeg program gets from the same frames.
TEST(RemoteClientWithServer, DecodedPicturesMatchTheFfmpegProgramsDecodingOfTheFrames) {
    testsupport::TempFolder folder;
    const int port = testsupport::FreePort();
    Peer peer(port, "176x144");
    Decoding decoding(2);
    RemoteClient client(decoding.Hooks(), false);
    ASSERT_EQ(client.Login(Server(port, "admin", "secret")), 1);
    ASSERT_EQ(client.ChannelCount(), 4);
    client.Start();
    ASSERT_TRUE(testsupport::WaitFor([&] { return decoding.Frames() >= 12; },
                                     std::chrono::milliseconds(30000)));
    client.Stop();
    decoding.ExpectPicturesMatch(folder.Path(), 176, 144);
}

// The server stops and comes back on the same port: the client's ticks
// bring it back and the frames flow again without the binder asking.
TEST(RemoteClientWithServer, TicksReconnectAfterTheServerReturns) {
    const int port = testsupport::FreePort();
    auto peer = std::make_unique<Peer>(port);
    Binder binder;
    RemoteClient client(binder.Hooks(), false);
    ASSERT_EQ(client.Login(Server(port, "admin", "secret")), 1);
    ASSERT_EQ(client.ChannelCount(), 4);
    client.Start();
    ASSERT_TRUE(testsupport::WaitFor([&] { return binder.FrameCount() >= 4; },
                                     std::chrono::milliseconds(20000)));

    peer->Kill();
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.State() == LinkState::Down; },
                                     std::chrono::milliseconds(10000)));
    // After a drop the next tick tries at once; the server is gone.
    const auto tickAndSettle = [&](std::size_t lines) {
        client.Tick();
        return testsupport::WaitFor(
            [&] { return binder.Lines().size() >= lines && client.State() == LinkState::Down; },
            std::chrono::milliseconds(10000));
    };
    ASSERT_TRUE(tickAndSettle(1));
    EXPECT_EQ(binder.Lines(), std::vector<std::string>{"Reconnect iRet -1\n"});
    // After a failed connection four ticks pass quietly, the fifth tries.
    for (int i = 0; i < 4; ++i) client.Tick();
    EXPECT_EQ(client.State(), LinkState::Down);
    EXPECT_EQ(binder.Lines().size(), 1u);
    ASSERT_TRUE(tickAndSettle(2));
    EXPECT_EQ(binder.Lines().back(), "Reconnect iRet -1\n");

    peer = std::make_unique<Peer>(port);
    for (int i = 0; i < 4; ++i) client.Tick();
    EXPECT_EQ(client.State(), LinkState::Down);
    EXPECT_EQ(binder.Lines().size(), 2u);
    client.Tick();
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.State() == LinkState::Up; },
                                     std::chrono::milliseconds(10000)));
    EXPECT_EQ(binder.Lines().back(), "Reconnect iRet 1\n");
    const std::size_t before = binder.FrameCount();
    EXPECT_TRUE(testsupport::WaitFor([&] { return binder.FrameCount() >= before + 8; },
                                     std::chrono::milliseconds(20000)));
}

}  // namespace

namespace {

// A fake recorder in Python for framing and hostile replies.
class FakeRecorder {
public:
    explicit FakeRecorder(const std::string& scenario, const std::vector<std::string>& more = {})
        : port(testsupport::FreePort()), child(Arguments(port, scenario, more)) {
        EXPECT_EQ(child.ReadLine(20000), "ready");
    }
    // Logs in, reads the four channels and starts the frame requests.
    bool Requesting(RemoteClient& client) {
        if (client.Login(Server(port, "u", "p")) != 1 || client.ChannelCount() != 4) return false;
        client.Start();
        return true;
    }
    int port;
    testsupport::ChildProcess child;

private:
    static std::vector<std::string> Arguments(int port, const std::string& scenario,
                                              const std::vector<std::string>& more) {
        std::vector<std::string> argv{"/usr/bin/python3", FAKE_RECORDER, std::to_string(port),
                                      scenario};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
};

// With four channels the first requests go to 1, 2, 3 and 0; then each
// reply for channel c brings a request for (c + 1) mod 4.
TEST(RemoteClientFraming, RequestsCycleThroughTheChannels) {
    FakeRecorder recorder("order");
    Binder binder;
    RemoteClient client(binder.Hooks(), false);
    ASSERT_TRUE(recorder.Requesting(client));
    std::vector<std::string> requests;
    for (int i = 0; i < 16; ++i) requests.push_back(recorder.child.ReadLine(10000));
    client.Stop();
    const std::vector<std::string> expected = {"req 1", "req 2", "req 3", "req 0",  // at start
                                               "req 2", "req 3", "req 0", "req 1",
                                               "req 3", "req 0", "req 1", "req 2",  // replies
                                               "req 0", "req 1", "req 2", "req 3"};
    EXPECT_EQ(requests, expected);
}

// Frames split byte by byte, several in one send, the trailer inside the
// data and a 300000-byte frame arrive whole; channel 65535 is dropped; a
// frame announcing 0xFFFFFFF0 bytes closes the connection.
TEST(RemoteClientFraming, HostileRepliesAreFramedOrRefused) {
    FakeRecorder recorder("hostile");
    Binder binder;
    RemoteClient client(binder.Hooks(), false);
    ASSERT_TRUE(recorder.Requesting(client));
    EXPECT_EQ(recorder.child.ReadLine(20000), "closed");
    client.Stop();
    // The recorder has closed; the client's network thread sees it on its own time.
    EXPECT_TRUE(testsupport::WaitFor([&] { return client.State() == LinkState::Down; },
                                     std::chrono::milliseconds(10000)));
    std::lock_guard g(binder.lock);
    ASSERT_EQ(binder.frames.size(), 4u);
    const std::pair<int, std::string> expected[] = {{1, std::string("NT><NH\x99\x75NT>split")},
                                                    {2, std::string(300000, 'B')},
                                                    {3, "first"},
                                                    {0, "NT>second"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(binder.frames[i].channel, expected[i].first);
        EXPECT_EQ(binder.frames[i].data, expected[i].second) << i;
    }
}

TEST(RemoteClientFraming, AShortCameraReplyIsNoRecord) {
    FakeRecorder recorder("shortcam");
    Binder binder;
    RemoteClient client(binder.Hooks(), false);
    ASSERT_EQ(client.Login(Server(recorder.port, "u", "p")), 1);
    EXPECT_EQ(client.CameraInfo(0), nullptr);
    EXPECT_EQ(recorder.child.ReadLine(20000), "closed");
    EXPECT_EQ(client.State(), LinkState::Down);
}

// The record CameraInfo answered is the caller's until its next call: a
// camera reply that comes later (that of a request that timed out) does not
// change it under the caller.
TEST(RemoteClientFraming, ALateCameraReplyLeavesTheAnsweredRecordAlone) {
    FakeRecorder recorder("latecam");
    Binder binder;
    RemoteClient client(binder.Hooks(), false);
    ASSERT_EQ(client.Login(Server(recorder.port, "u", "p")), 1);
    const CameraInfoRecord* info = client.CameraInfo(0);
    ASSERT_NE(info, nullptr);
    const CameraInfoRecord zeros{};
    ASSERT_EQ(std::memcmp(info, &zeros, sizeof zeros), 0);
    // The late reply comes before the channel count, so the network thread
    // has taken it by the time the count is answered.
    EXPECT_EQ(client.ChannelCount(), 4);
    EXPECT_EQ(std::memcmp(info, &zeros, sizeof zeros), 0);
}

// An HD camera's stream: every frame arrives and decodes to a picture of
// its own size, which the fixed picture buffer of old could not hold.
TEST(RemoteClientFraming, AnHdStreamDecodesWhole) {
    testsupport::TempFolder folder;
    const tether::test::Clip clip = tether::test::MakeClip(folder.Path(), 1280, 720, 10);
    ASSERT_EQ(clip.frames.size(), 10u);
    FakeRecorder recorder("clip", {clip.stream.string(), "1280x720"});
    Decoding decoding(0);
    RemoteClient client(decoding.Hooks(), false);
    ASSERT_EQ(client.Login(Server(recorder.port, "u", "p")), 1);
    ASSERT_EQ(client.ChannelCount(), 1);
    client.Start();
    EXPECT_EQ(recorder.child.ReadLine(30000), "sent 10");
    ASSERT_TRUE(testsupport::WaitFor([&] { return decoding.Frames() >= 10; },
                                     std::chrono::milliseconds(10000)));
    client.Stop();
    decoding.ExpectPicturesMatch(folder.Path(), 1280, 720);
}

}  // namespace
