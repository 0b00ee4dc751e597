// The server's sockets with a recorder whose clock the test moves: client
// ids, the wait imposed on an address after failed logins, and a viewer
// that stops reading.
#include "net_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace hostlink {
namespace {

struct ClockHub : SessionHub {
    std::int64_t now = 1000000;
    std::size_t frameBytes = 0;  // above 0: every frame asked for is a new key frame this long
    int framesGiven = 0;
    int requestsFramed = 0;
    int CheckLogin(const std::string&, const std::string& password) override {
        return password == "secret" ? 1 : 0;
    }
    int SourceCount() override { return 1; }
    CameraInfoRecord CameraInfo(int) override { return {}; }
    bool GetFrame(int, bool, bool, FrameCopy& out) override {
        if (frameBytes == 0) return false;
        out.header = FrameHeader{};
        out.header.keyFrame = 1;
        out.header.sequence = static_cast<std::uint32_t>(++framesGiven);
        out.data.assign(frameBytes, 0x5A);
        return true;
    }
    void LogEvent(int, const std::string&) override {}
    void Debug(const std::string& line) override {
        if (line.starts_with("ParseData:")) ++requestsFramed;
    }
    std::int64_t NowMs() override { return now; }
};

bool Pump(const std::function<bool()>& done, int limitMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = testsupport::FreePort();
        ASSERT_TRUE(m_server.Listen(m_port));
    }
    std::unique_ptr<QTcpSocket> Connect() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        EXPECT_TRUE(Pump([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        return socket;
    }
    void Send(QTcpSocket& socket, const Packet& p) {
        socket.write(reinterpret_cast<const char*>(p.data()), static_cast<qint64>(p.size()));
    }
    std::vector<int> Ids(std::size_t count) {
        EXPECT_TRUE(Pump([&] { return m_server.ClientIds().size() == count; }));
        return m_server.ClientIds();
    }

    ClockHub m_hub;
    testsupport::TempFolder m_folder;
    NetServer m_server{m_hub, m_folder.Path()};
    int m_port = 0;
};

TEST_F(Server, AClosedViewersIdGoesToTheNextConnection) {
    auto a = Connect();
    auto b = Connect();
    auto c = Connect();
    EXPECT_EQ(Ids(3), (std::vector<int>{0, 1, 2}));
    b->disconnectFromHost();
    EXPECT_EQ(Ids(2), (std::vector<int>{0, 2}));
    auto d = Connect();
    EXPECT_EQ(Ids(3), (std::vector<int>{0, 1, 2}));
}

TEST_F(Server, AnAddressWithThreeFailedLoginsWaitsBeforeItsNextAttempt) {
    auto viewer = Connect();
    Send(*viewer, LoginRequest("admin", "secret"));
    ASSERT_TRUE(Pump([&] { return viewer->bytesAvailable() >= 9; }));
    viewer->readAll();
    auto first = Connect();
    for (int i = 0; i < 3; ++i) Send(*first, LoginRequest("admin", "wrong"));
    ASSERT_TRUE(Pump([&] { return first->state() == QAbstractSocket::UnconnectedState; }));

    // The next attempt from that address, even with the right password,
    // is held while the recorder's clock stands still.
    auto second = Connect();
    Send(*second, LoginRequest("admin", "secret"));
    // A viewer logged in from the same address is not held.
    Send(*viewer, ChannelsRequest());
    EXPECT_TRUE(Pump([&] { return viewer->bytesAvailable() >= 10; }));
    Pump([] { return false; }, 1500);
    EXPECT_EQ(second->bytesAvailable(), 0);
    m_hub.now += 60000;
    ASSERT_TRUE(Pump([&] { return second->bytesAvailable() >= 9; }));
    const QByteArray reply = second->readAll();
    const ReplyParse parsed =
        ParseReply(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
    ASSERT_EQ(parsed.status, Parse::Complete);
    EXPECT_EQ(parsed.reply.loginResult, 1);
}

// A viewer that stops reading gets frames until the replies it has not read
// pile up at the server; then its requests are answered without a frame,
// and frames come again once it has read what waited.
TEST_F(Server, AViewerThatStopsReadingGetsNoFramesUntilItHasCaughtUp) {
    m_hub.frameBytes = 256 * 1024;
    auto viewer = Connect();
    viewer->setReadBufferSize(4096);  // the viewer takes no more than this
    Send(*viewer, LoginRequest("admin", "secret"));
    ASSERT_TRUE(Pump([&] { return viewer->bytesAvailable() >= 9; }));
    viewer->read(9);

    // One request per frame interval: handled (framed) with or without a frame.
    const auto ask = [&] {
        const int framed = m_hub.requestsFramed;
        const int given = m_hub.framesGiven;
        m_hub.now += 30;
        Send(*viewer, FrameRequest(0, false, false));
        EXPECT_TRUE(Pump([&] { return m_hub.requestsFramed > framed; }));
        return m_hub.framesGiven > given;
    };
    int framesBeforeHeldBack = 0;
    while (framesBeforeHeldBack < 400 && ask()) ++framesBeforeHeldBack;
    ASSERT_LT(framesBeforeHeldBack, 400) << "the unread replies never held frames back";
    EXPECT_GT(framesBeforeHeldBack, 0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ask());

    // The viewer reads everything: every frame it was given arrives whole,
    // then the has-frame-0 answers.
    viewer->setReadBufferSize(0);
    std::vector<std::uint8_t> received;
    std::vector<std::pair<bool, std::size_t>> replies;  // has-frame, bytes of the frame
    ASSERT_TRUE(Pump([&] {
        const QByteArray bytes = viewer->readAll();
        received.insert(received.end(), bytes.begin(), bytes.end());
        for (;;) {
            const ReplyParse parsed = ParseReply(received);
            if (parsed.status != Parse::Complete) break;
            replies.emplace_back(parsed.reply.hasFrame, parsed.reply.data.size());
            received.erase(received.begin(),
                           received.begin() + static_cast<std::ptrdiff_t>(parsed.length));
        }
        return replies.size() == static_cast<std::size_t>(framesBeforeHeldBack) + 4;
    }));
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const bool frame = i < static_cast<std::size_t>(framesBeforeHeldBack);
        EXPECT_EQ(replies[i], std::make_pair(frame, frame ? m_hub.frameBytes : 0)) << i;
    }
    EXPECT_TRUE(ask());
}

}  // namespace
}  // namespace hostlink

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
