// The server's sockets with a recorder whose clock the test moves: client
// ids, the wait imposed on an address after failed logins, a viewer that
// stops reading, connections whose time is up, a flood of connections
// under a low limit of open files and a flood of wrong logins.
#include "net_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "hub/event_records.h"
#include "test_support/child_process.h"
#include "test_support/qt_pool.h"
#include "test_support/temp_folder.h"

namespace hostlink {
namespace {

// Password checks that wait while the test holds them, and the passwords
// of the checks begun, in order.
struct CheckGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = true;
    std::vector<std::string> begun;

    void Set(bool isOpen) {
        {
            std::lock_guard<std::mutex> hold(lock);
            open = isOpen;
        }
        changed.notify_all();
    }
    std::vector<std::string> Begun() {
        std::lock_guard<std::mutex> hold(lock);
        return begun;
    }
};

struct ClockHub : SessionHub {
    std::int64_t now = 1000000;
    std::size_t frameBytes = 0;  // above 0: every frame asked for is a new key frame this long
    int framesGiven = 0;
    int requestsFramed = 0;
    int checkMs = 0;  // what a password check costs
    std::shared_ptr<CheckGate> gate = std::make_shared<CheckGate>();
    LoginCheck CheckFor(const std::string&, const std::string& password) override {
        return [password, cost = checkMs, gate = gate] {
            {
                std::unique_lock<std::mutex> hold(gate->lock);
                gate->begun.push_back(password);
                gate->changed.wait(hold, [&] { return gate->open; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(cost));
            return password == "secret";
        };
    }
    int SourceCount() override { return 1; }
    CameraInfoRecord CameraInfo(int index) override {
        CameraInfoRecord camera{};
        camera.Brightness = index;
        return camera;
    }
    bool GetFrame(int, bool, bool, FrameCopy& out) override {
        if (frameBytes == 0) return false;
        out.header = FrameHeader{};
        out.header.keyFrame = 1;
        out.header.sequence = static_cast<std::uint32_t>(++framesGiven);
        out.data.assign(frameBytes, 0x5A);
        return true;
    }
    void LogEvent(int kind, const std::string& text) override {
        if (kind == EVT_REMOTE_LOGIN_FAILED) ++failedLogins;
        events.push_back({now, kind, text});
    }
    int failedLogins = 0;
    struct Event {
        std::int64_t atMs;
        int kind;
        std::string text;
    };
    std::vector<Event> events;  // the event log's lines
    void Debug(const std::string& line) override {
        if (line.starts_with("ParseData:")) ++requestsFramed;
    }
    void Notice(const std::string& line) override { notices.push_back(line); }
    std::int64_t NowMs() override { return now; }

    std::vector<std::string> notices;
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

bool Connected(const QTcpSocket& socket) {
    return socket.state() == QAbstractSocket::ConnectedState;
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

// A viewer that sends request upon request and reads nothing: the server
// stops reading it while the replies wait, so what it holds for the viewer
// stays bounded, and every reply arrives, in order, once the viewer reads.
TEST_F(Server, AViewerThatNeverReadsCannotGrowTheServer) {
    constexpr std::size_t kRequests = 100000;  // about 29 MB of replies
    constexpr std::size_t kBound = 2 << 20;
    auto viewer = Connect();
    Send(*viewer, LoginRequest("admin", "secret"));
    ASSERT_TRUE(Pump([&] { return viewer->bytesAvailable() >= 9; }));
    viewer->readAll();
    viewer->setReadBufferSize(4096);
    const int id = m_server.ClientIds().at(0);
    Packet requests;
    for (std::size_t i = 0; i < kRequests; ++i) {
        const Packet one = CamInfoRequest(static_cast<std::uint16_t>(i % 4));
        requests.insert(requests.end(), one.begin(), one.end());
    }
    Send(*viewer, requests);
    std::size_t most = 0;
    const auto held = [&] {
        most = std::max(most, m_server.HeldBytes(id));
        return most;
    };
    ASSERT_TRUE(Pump([&] { return held() >= kFrameBacklogBytes; }));
    Pump([&] { return held() > kBound; }, 300);
    EXPECT_LE(most, kBound);

    viewer->setReadBufferSize(0);
    std::vector<std::uint8_t> received;
    std::size_t replies = 0;
    bool inOrder = true;
    ASSERT_TRUE(Pump(
        [&] {
            held();
            const QByteArray bytes = viewer->readAll();
            received.insert(received.end(), bytes.begin(), bytes.end());
            std::size_t at = 0;
            for (;;) {
                const ReplyParse parsed = ParseReply(std::span(received).subspan(at));
                if (parsed.status != Parse::Complete) break;
                inOrder = inOrder && parsed.reply.code == NET_REPLY_CAM_INFO &&
                          parsed.reply.camera.Brightness == static_cast<int>(replies % 4);
                ++replies;
                at += parsed.length;
            }
            received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(at));
            return replies == kRequests;
        },
        60000))
        << replies << " replies";
    EXPECT_TRUE(inOrder);
    EXPECT_LE(most, kBound);
}

// Wrong logins from a hundred addresses, every check taking a while, while
// a logged-in viewer asks for its channels: the checks run beside the
// thread that serves the viewers, so the viewer is answered at once.
TEST_F(Server, AViewerIsAnsweredWhilePasswordsAreGuessed) {
    auto viewer = Connect();
    Send(*viewer, LoginRequest("admin", "secret"));
    ASSERT_TRUE(Pump([&] { return viewer->bytesAvailable() >= 9; }));
    viewer->readAll();

    m_hub.checkMs = 200;
    std::vector<std::unique_ptr<QTcpSocket>> guessers;
    for (int i = 0; i < 100; ++i) {
        auto guesser = std::make_unique<QTcpSocket>();
        guesser->setProxy(QNetworkProxy::NoProxy);  // no system proxy look-up per socket
        ASSERT_TRUE(guesser->bind(QHostAddress(QString("127.0.0.%1").arg(i + 2)), 0));
        guesser->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        guessers.push_back(std::move(guesser));
    }
    ASSERT_TRUE(Pump([&] {
        return std::all_of(guessers.begin(), guessers.end(),
                           [](const auto& guesser) { return Connected(*guesser); });
    }));
    for (const auto& guesser : guessers)
        for (int i = 0; i < 3; ++i) Send(*guesser, LoginRequest("admin", "guess"));
    ASSERT_TRUE(Pump([&] { return m_hub.failedLogins >= 4; }, 60000));

    const auto asked = std::chrono::steady_clock::now();
    Send(*viewer, ChannelsRequest());
    ASSERT_TRUE(Pump([&] { return viewer->bytesAvailable() >= 10; }, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
}

// The table of failed logins per address, when full, gives up the address
// whose record changed longest ago, and only that one.
TEST(LoginHolds, AFullTableGivesUpItsOldestAddressOnly) {
    constexpr std::int64_t kNow = 1000000;
    LoginHolds holds(3);
    const auto fail = [&](const std::string& key, int times) {
        for (int i = 0; i < times; ++i) holds.Failed(key, kNow);
    };
    fail("a", LoginHolds::kHoldAfterFailures);
    fail("b", LoginHolds::kHoldAfterFailures);
    EXPECT_EQ(holds.HeldUntil("a"), kNow + 1000);
    EXPECT_EQ(holds.HeldUntil("b"), kNow + 1000);
    fail("c", LoginHolds::kHoldAfterFailures - 1);
    EXPECT_EQ(holds.HeldUntil("c"), 0);
    fail("d", 1);
    EXPECT_EQ(holds.Size(), 3u);
    EXPECT_EQ(holds.HeldUntil("a"), 0);
    EXPECT_EQ(holds.HeldUntil("b"), kNow + 1000);

    // A failure makes a record young again: c gives way before b.
    fail("b", 1);
    fail("e", 1);
    EXPECT_EQ(holds.HeldUntil("b"), kNow + 2000);
    fail("c", 1);  // a fresh record: one failure, no hold
    EXPECT_EQ(holds.HeldUntil("c"), 0);
    EXPECT_EQ(holds.HeldUntil("b"), kNow + 2000);
    holds.Forget("b");
    EXPECT_EQ(holds.HeldUntil("b"), 0);
}

// A global IPv6 holder commonly has a whole /64: its addresses share one
// hold. The hosts of a LAN share its link-local or unique-local network:
// each of them is held on its own.
TEST(LoginHolds, AddressesAreHeldPerIPv4AddressPerLocalIPv6AddressAndPerGlobalNetwork) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"127.0.0.5", "::ffff:127.0.0.5", true},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.4", false},
        {"127.0.0.5", "127.0.0.6", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"fe80::1", "fe80::2", false},
        {"fe80::1", "fe80::1", true},
        {"fe80::1%1", "fe80::1%2", false},  // the same address on two links
        {"febf::1", "febf::2", false},      // the end of fe80::/10
        {"fec0::1", "fec0::2", true},       // outside it
        {"fd12:3456:789a:1::1", "fd12:3456:789a:1::2", false},
        {"fc00::1", "fc00::2", false},
        {"fe00::1", "fe00::2", true},  // outside fc00::/7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(HoldKey(QHostAddress(c.a)) == HoldKey(QHostAddress(c.b)), c.same);
    }
}

// The addresses that logged in lately: a login makes an address young
// again, the oldest gives way when the table is full, and an address is
// forgotten once its last login is older than the time remembered.
TEST(KnownAddresses, TheOldestLoginGivesWayAndOldLoginsAreForgotten) {
    constexpr std::int64_t kNow = 1000000;
    KnownAddresses known(2);
    known.LoggedIn("a", kNow);
    known.LoggedIn("b", kNow + 1);
    known.LoggedIn("a", kNow + 2);
    known.LoggedIn("c", kNow + 3);
    EXPECT_EQ(known.Size(), 2u);
    EXPECT_TRUE(known.Known("a", kNow + 3));
    EXPECT_FALSE(known.Known("b", kNow + 3));
    EXPECT_TRUE(known.Known("c", kNow + 3));
    EXPECT_TRUE(known.Known("a", kNow + 2 + KnownAddresses::kRememberMs - 1));
    EXPECT_FALSE(known.Known("a", kNow + 2 + KnownAddresses::kRememberMs));
}

// The guard's parts with a clock of the test's own: fifty wrong logins a
// second from a thousand addresses (each held as the server holds it after
// failures), and every half second a login from an address that logged in
// yesterday and one from an address never seen. The workers check one
// login at a time, at each of a few costs of a check. The known address's
// logins are answered, nearly all within 2 s; the new addresses compete
// with the flood and are refused whenever its queue is full.
TEST(LoginFlood, AddressesThatLoggedInLatelyAreCheckedFirst) {
    constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
    constexpr std::int64_t kStart = 10 * kDayMs;
    constexpr std::int64_t kLengthMs = 60000;
    constexpr int kWorkers = 2;
    const ServerLimits limits;
    for (const std::int64_t checkMs : {60, 150, 400}) {
        SCOPED_TRACE("a check costs " + std::to_string(checkMs) + " ms");
        CheckQueue queue(limits.loginQueue, limits.knownLoginQueue);
        KnownAddresses known(limits.knownAddresses);
        LoginHolds holds(limits.heldAddresses);
        const std::string viewer = HoldKey(QHostAddress("192.168.1.10"));
        known.LoggedIn(viewer, kStart - kDayMs);

        struct Attempt {
            std::string key;
            bool good = false;
            bool known = false;
            std::int64_t atMs = 0;
        };
        struct Worker {
            std::int64_t busyUntilMs = 0;
            Attempt attempt;
            bool busy = false;
        };
        std::vector<Worker> workers(kWorkers);
        std::multimap<std::int64_t, Attempt> heldAttempts;  // taken up when the hold ends
        int knownAsked = 0, knownInTime = 0, knownRefused = 0;
        int newAsked = 0, newAnswered = 0, newRefused = 0, floodRefused = 0;
        Attempt taken;
        const auto offer = [&](const Attempt& a, std::int64_t now) {
            if (!a.good && holds.HeldUntil(a.key) > now) {
                heldAttempts.emplace(holds.HeldUntil(a.key), a);
                return;
            }
            if (queue.Push([&taken, a] { taken = a; }, known.Known(a.key, now))) return;
            (a.good ? (a.known ? knownRefused : newRefused) : floodRefused)++;
        };
        int flood = 0;
        for (std::int64_t now = kStart; now < kStart + kLengthMs + 5000; ++now) {
            for (Worker& w : workers) {
                if (!w.busy || w.busyUntilMs != now) continue;
                w.busy = false;
                if (!w.attempt.good) {
                    holds.Failed(w.attempt.key, now);
                    continue;
                }
                holds.Forget(w.attempt.key);
                known.LoggedIn(w.attempt.key, now);
                if (!w.attempt.known)
                    ++newAnswered;
                else if (now - w.attempt.atMs <= 2000)
                    ++knownInTime;
            }
            const std::int64_t t = now - kStart;
            if (t < kLengthMs) {
                if (t % 20 == 0) {
                    const int i = flood++ % 1000;
                    offer({"10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), false,
                           false, now},
                          now);
                }
                if (t % 500 == 250) {
                    ++knownAsked;
                    offer({viewer, true, true, now}, now);
                }
                if (t % 500 == 0) {
                    ++newAsked;
                    offer({"172.16.0." + std::to_string(newAsked), true, false, now}, now);
                }
            }
            while (!heldAttempts.empty() && heldAttempts.begin()->first <= now) {
                const Attempt a = heldAttempts.begin()->second;
                heldAttempts.erase(heldAttempts.begin());
                offer(a, now);
            }
            for (Worker& w : workers) {
                CheckQueue::Job job;
                if (w.busy || !queue.Pop(job)) continue;
                job();
                w = {now + checkMs, taken, true};
            }
        }
        EXPECT_EQ(knownAsked, 120);
        EXPECT_GE(knownInTime * 10, knownAsked * 9) << knownRefused << " refused";
        EXPECT_EQ(knownRefused, 0);
        // The flood was more than the checks could take: its logins and
        // those of new addresses were refused.
        EXPECT_GT(floodRefused, 0);
        EXPECT_GT(newRefused, 0);
        EXPECT_EQ(newAnswered + newRefused, newAsked);
    }
}

// Opens the gate of the checks when the test ends, however it ends: the
// workers must end.
struct OpenAtEnd {
    std::shared_ptr<CheckGate> gate;
    ~OpenAtEnd() { gate->Set(true); }
};

// A socket connected to the port from the given local address.
std::unique_ptr<QTcpSocket> ConnectFrom(const std::string& address, int port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(socket->bind(QHostAddress(QString::fromStdString(address)), 0));
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    EXPECT_TRUE(Pump([&] { return Connected(*socket); }));
    return socket;
}

void SendPacket(QTcpSocket& socket, const Packet& p) {
    socket.write(reinterpret_cast<const char*>(p.data()), static_cast<qint64>(p.size()));
}

// The login result on a socket, or 0 while it has none.
int LoginResult(QTcpSocket& socket) {
    if (socket.bytesAvailable() < 9) return 0;
    const QByteArray reply = socket.read(9);
    const ReplyParse parsed =
        ParseReply(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
    return parsed.status == Parse::Complete ? parsed.reply.loginResult : 0;
}

// A server with one login worker and one place in each of its queues, so
// that a test holding the checks fills them with a few logins.
class LoginFloodServer : public ::testing::Test {
protected:
    static ServerLimits OneWorker() {
        ServerLimits limits;
        limits.loginWorkers = 1;
        limits.loginQueue = 1;
        limits.knownLoginQueue = 1;
        return limits;
    }
    void SetUp() override { ASSERT_TRUE(server.Listen(port)); }

    ClockHub hub;
    testsupport::TempFolder folder;
    NetServer server{hub, folder.Path(), OneWorker()};
    const int port = testsupport::FreePort();
    const OpenAtEnd opened{hub.gate};
};

// One worker, one place in each queue, the checks held by the test: a
// flood of wrong logins fills the queue, and the logins it finds full are
// answered as refused at once. A login from the address that logged in
// before is queued all the same and checked before the flood's login that
// waited; one from a new address is refused. The refusals go to the trace
// as one line once their minute is over.
TEST_F(LoginFloodServer, AKnownAddressIsCheckedFirstAndRefusalsAreCountedPerMinute) {
    const auto from = [&](const char* address) { return ConnectFrom(address, port); };
    const auto send = SendPacket;
    const auto refusedLines = [&] {
        return std::count_if(hub.notices.begin(), hub.notices.end(), [](const std::string& line) {
            return line.find("refused unchecked") != std::string::npos;
        });
    };

    auto earlier = from("127.0.0.1");
    send(*earlier, LoginRequest("admin", "secret"));
    int result = 0;
    ASSERT_TRUE(Pump([&] { return (result = LoginResult(*earlier)) != 0; }));
    ASSERT_EQ(result, 1);

    hub.gate->Set(false);
    std::vector<std::unique_ptr<QTcpSocket>> guessers;
    for (int i = 0; i < 10; ++i)
        guessers.push_back(from(("127.0.0." + std::to_string(i + 2)).c_str()));
    send(*guessers[0], LoginRequest("admin", "guess"));
    ASSERT_TRUE(Pump([&] { return hub.gate->Begun().size() == 2; }));
    for (std::size_t i = 1; i < guessers.size(); ++i)
        send(*guessers[i], LoginRequest("admin", "guess"));
    std::vector<int> results(guessers.size(), 0);
    const auto answered = [&] {
        for (std::size_t i = 0; i < guessers.size(); ++i)
            if (results[i] == 0) results[i] = LoginResult(*guessers[i]);
        return static_cast<std::size_t>(std::count(results.begin(), results.end(), -1));
    };
    ASSERT_TRUE(Pump([&] { return answered() == guessers.size() - 2; }));

    auto viewer = from("127.0.0.1");
    const int framed = hub.requestsFramed;
    send(*viewer, LoginRequest("admin", "secret"));
    ASSERT_TRUE(Pump([&] { return hub.requestsFramed == framed + 1; }));
    auto stranger = from("127.0.0.50");
    send(*stranger, LoginRequest("admin", "secret"));
    ASSERT_TRUE(Pump([&] { return (result = LoginResult(*stranger)) != 0; }));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(LoginResult(*viewer), 0);

    hub.gate->Set(true);
    ASSERT_TRUE(Pump([&] { return (result = LoginResult(*viewer)) != 0; }));
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(Pump([&] { return answered() == guessers.size(); }));
    EXPECT_EQ(hub.gate->Begun(), (std::vector<std::string>{"secret", "guess", "secret", "guess"}));

    // Eight of the flood and the new address were refused unchecked.
    hub.now += 59999;
    Pump([] { return false; }, 1500);
    EXPECT_EQ(refusedLines(), 0);
    hub.now += 1;
    ASSERT_TRUE(Pump([&] { return refusedLines() == 1; }, 5000));
    EXPECT_NE(hub.notices.back().find(" 9 logins"), std::string::npos) << hub.notices.back();
    // A minute without refusals says nothing.
    hub.now += 60000;
    Pump([] { return false; }, 1500);
    EXPECT_EQ(refusedLines(), 1);
}

// A flood of wrong logins from many addresses over three minutes of the
// recorder's clock, some of them checked, some refused unchecked while the
// checks are held busy, and the viewer logging in again in the middle of
// it: the event log gets no more than a bound of failed logins' lines a
// minute and one line each for the rest, whose counts add up, at the end of
// every minute that had them; each of the viewer's logins has its line.
TEST_F(LoginFloodServer, TheEventLogTellsAFloodInAFewLinesAMinute) {
    constexpr int kBound = LoginLines::kFailedLinesPerMinute;
    const std::int64_t start = hub.now;
    const auto address = [](int i) { return "127.0.0." + std::to_string(i); };
    const auto answered = [](QTcpSocket& socket, int expected) {
        int result = 0;
        EXPECT_TRUE(Pump([&] { return (result = LoginResult(socket)) != 0; }));
        EXPECT_EQ(result, expected);
    };
    const auto viewerLogsIn = [&] {
        auto viewer = ConnectFrom(address(1), port);
        SendPacket(*viewer, LoginRequest("admin", "secret"));
        return viewer;
    };
    // Wrong logins from new addresses, each answered before the next: all checked.
    const auto checkedWave = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            auto guesser = ConnectFrom(address(i), port);
            SendPacket(*guesser, LoginRequest("admin", "guess"));
            answered(*guesser, -1);
        }
    };
    const auto failedLines = [&](bool ownLines) {
        return std::count_if(hub.events.begin(), hub.events.end(), [&](const auto& e) {
            return e.kind == EVT_REMOTE_LOGIN_FAILED && e.text.starts_with("ID:") == ownLines;
        });
    };

    // The checks held, wrong logins from new addresses: the first runs, the
    // second waits, the next `refused` are refused unchecked. Gives back the
    // running and the waiting one.
    const auto holdChecks = [&](int first, int refused) {
        hub.gate->Set(false);
        const std::size_t begun = hub.gate->Begun().size();
        std::vector<std::unique_ptr<QTcpSocket>> queued;
        queued.push_back(ConnectFrom(address(first), port));
        SendPacket(*queued[0], LoginRequest("admin", "guess"));
        EXPECT_TRUE(Pump([&] { return hub.gate->Begun().size() == begun + 1; }));
        const int framed = hub.requestsFramed;
        queued.push_back(ConnectFrom(address(first + 1), port));
        SendPacket(*queued[1], LoginRequest("admin", "guess"));
        EXPECT_TRUE(Pump([&] { return hub.requestsFramed == framed + 1; }));
        for (int i = first + 2; i < first + 2 + refused; ++i) {
            auto guesser = ConnectFrom(address(i), port);
            SendPacket(*guesser, LoginRequest("admin", "guess"));
            answered(*guesser, -1);
        }
        return queued;
    };
    const auto summaries = [&] {
        std::vector<std::string> told;
        for (const auto& e : hub.events)
            if (e.kind == EVT_REMOTE_LOGIN_FAILED && !e.text.starts_with("ID:"))
                told.push_back(e.text);
        return told;
    };

    auto viewer = viewerLogsIn();
    answered(*viewer, 1);
    checkedWave(10, kBound + 20);
    EXPECT_EQ(failedLines(true), kBound);

    const auto queued = holdChecks(100, 20);
    auto again = viewerLogsIn();  // checked first, in the known addresses' queue
    hub.gate->Set(true);
    answered(*again, 1);
    for (const auto& socket : queued) answered(*socket, -1);
    EXPECT_EQ(failedLines(true), kBound);
    EXPECT_EQ(failedLines(false), 0);

    // The minute is over: one line for the failed checks beyond the bound,
    // one for the logins refused unchecked (also in the trace).
    hub.now = start + LoginLines::kMinuteMs;
    ASSERT_TRUE(Pump([&] { return failedLines(false) == 2; }, 5000));
    std::vector<std::string> told = summaries();
    EXPECT_EQ(told, (std::vector<std::string>{
                        "20 logins were refused unchecked in the last minute, from 20 addresses",
                        "22 more failed logins from 22 addresses in the last minute, not listed "
                        "one by one"}));
    // Each fits an event record, and the log's writer keeps it as it is: no
    // line end, no field separator.
    for (const std::string& text : told) {
        EXPECT_LT(text.size(), sizeof(EventLogRecord::Text));
        EXPECT_EQ(text.find_first_of(";\r\n"), std::string::npos) << text;
    }
    ASSERT_FALSE(hub.notices.empty());
    EXPECT_TRUE(hub.notices.back().starts_with(
        "Network server: 20 logins were refused unchecked in the last minute, from 20 addresses"))
        << hub.notices.back();

    // The next minute has its own bound, and says no more when it stays
    // below it (its end is seen as the next one begins).
    checkedWave(130, 10);
    hub.now += LoginLines::kMinuteMs;
    checkedWave(140, 1);
    EXPECT_EQ(failedLines(true), kBound + 11);
    EXPECT_EQ(failedLines(false), 2);

    // Logins refused unchecked in that minute too: told in the event log
    // once more, when the minute is over.
    const auto queuedLater = holdChecks(150, 5);
    hub.gate->Set(true);
    for (const auto& socket : queuedLater) answered(*socket, -1);
    EXPECT_EQ(failedLines(false), 2);
    hub.now += LoginLines::kMinuteMs;
    ASSERT_TRUE(Pump([&] { return failedLines(false) == 3; }, 5000));
    told = summaries();
    EXPECT_EQ(told.back(), "5 logins were refused unchecked in the last minute, from 5 addresses");

    // At most the bound and two more lines of failed logins in any minute
    // of the clock; each of the viewer's logins told.
    std::map<std::int64_t, int> perMinute;
    for (const auto& e : hub.events)
        if (e.kind == EVT_REMOTE_LOGIN_FAILED)
            ++perMinute[(e.atMs - start) / LoginLines::kMinuteMs];
    for (const auto& [minute, lines] : perMinute) EXPECT_LE(lines, kBound + 2) << minute;
    EXPECT_EQ(std::count_if(hub.events.begin(), hub.events.end(),
                            [](const auto& e) {
                                return e.kind == EVT_REMOTE_LOGIN &&
                                       e.text == "ID:admin IP:127.0.0.1";
                            }),
              2);
}

// Failed logins beyond the bound and logins refused unchecked are counted
// with their addresses, up to a limit of addresses told apart; a minute
// begins with the first login it counts and is told once it is over.
TEST(LoginLines, CountsAMinuteOfFailedLoginsAndTheirAddresses) {
    constexpr std::int64_t kStart = 5000000;
    LoginLines lines;
    EXPECT_FALSE(lines.TakeMinute(kStart + LoginLines::kMinuteMs));
    for (int i = 0; i < LoginLines::kFailedLinesPerMinute; ++i)
        EXPECT_TRUE(lines.Failed("10.0.0.1", kStart + i));
    EXPECT_FALSE(lines.Failed("10.0.0.1", kStart + 100));
    EXPECT_FALSE(lines.Failed("10.0.0.2", kStart + 100));
    EXPECT_FALSE(lines.Failed("10.0.0.2", kStart + 100));
    const int flood = static_cast<int>(LoginLines::kAddressesCounted) + 10;
    for (int i = 0; i < flood; ++i)
        lines.RefusedUnchecked("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                               kStart + 200);
    lines.RefusedUnchecked("10.1.0.0", kStart + 200);  // an address already counted
    EXPECT_FALSE(lines.TakeMinute(kStart + LoginLines::kMinuteMs - 1));
    const auto minute = lines.TakeMinute(kStart + LoginLines::kMinuteMs);
    ASSERT_TRUE(minute);
    EXPECT_EQ(minute->failed.logins, 3);
    EXPECT_EQ(minute->failed.addresses, 2u);
    EXPECT_FALSE(minute->failed.moreAddresses);
    EXPECT_EQ(minute->unchecked.logins, flood + 1);
    EXPECT_EQ(minute->unchecked.addresses, LoginLines::kAddressesCounted);
    EXPECT_TRUE(minute->unchecked.moreAddresses);
    EXPECT_FALSE(lines.Running());

    // A minute that stayed within the bound has nothing to tell.
    const std::int64_t later = kStart + 10 * LoginLines::kMinuteMs;
    EXPECT_TRUE(lines.Failed("10.0.0.1", later));
    EXPECT_TRUE(lines.Running());
    EXPECT_FALSE(lines.TakeMinute(later + LoginLines::kMinuteMs));
    EXPECT_FALSE(lines.Running());
}

// Connections that do not log in, a browser that never finishes its
// request and a viewer that falls silent are closed when their time is up;
// a viewer that keeps asking stays.
TEST_F(Server, ConnectionsWhoseTimeIsUpAreClosed) {
    const ServerLimits limits;
    auto silent = Connect();
    auto browser = Connect();
    const std::string_view halfRequest = "GET / HTTP/1.1\r\nHost: x\r\n";
    browser->write(halfRequest.data(), static_cast<qint64>(halfRequest.size()));
    auto quiet = Connect();
    auto watching = Connect();
    for (QTcpSocket* viewer : {quiet.get(), watching.get()}) {
        Send(*viewer, LoginRequest("admin", "secret"));
        ASSERT_TRUE(Pump([&] { return viewer->bytesAvailable() >= 9; }));
        viewer->readAll();
    }
    const auto asks = [&](QTcpSocket& viewer) {
        Send(viewer, ChannelsRequest());
        const bool answered = Pump([&] { return viewer.bytesAvailable() >= 10; });
        viewer.readAll();
        return answered;
    };

    m_hub.now += limits.loginTimeoutMs - 1;
    Pump([] { return false; }, 600);
    for (QTcpSocket* s : {silent.get(), browser.get(), quiet.get(), watching.get()})
        EXPECT_TRUE(Connected(*s));
    m_hub.now += 2;
    EXPECT_TRUE(Pump([&] { return !Connected(*silent) && !Connected(*browser); }));
    EXPECT_TRUE(asks(*watching));

    // The quiet viewer has sent nothing since its login; the watching one
    // asked a moment ago.
    m_hub.now += limits.idleTimeoutMs - limits.loginTimeoutMs;
    EXPECT_TRUE(Pump([&] { return !Connected(*quiet); }));
    EXPECT_TRUE(Connected(*watching));
    EXPECT_TRUE(asks(*watching));
}

// The soft limit of open files lowered for a test's length.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &m_old); }

private:
    rlimit m_old{};
};

// A socket closed by its peer: end of stream or reset.
bool ClosedByPeer(int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The login result a viewer gets on a new connection, or 0 without one.
int LogIn(QTcpSocket& viewer, int port) {
    viewer.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    const Packet login = LoginRequest("admin", "secret");
    viewer.write(reinterpret_cast<const char*>(login.data()), static_cast<qint64>(login.size()));
    if (!Pump([&] { return viewer.bytesAvailable() >= 9; })) return 0;
    const QByteArray reply = viewer.read(9);
    const ReplyParse parsed =
        ParseReply(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
    return parsed.status == Parse::Complete ? parsed.reply.loginResult : 0;
}

// More idle connections than the server may have descriptors: it keeps to
// its cap, the oldest idle connections giving way to new ones, so that
// descriptors stay free for the recorder; reaching the cap is logged once; a
// viewer logged in before stays, and one that comes during the flood gets in.
TEST(Flood, IdleConnectionsLeaveDescriptorsFreeAndViewersIn) {
    constexpr int kFlood = 150;
    constexpr rlim_t kFiles = 128;
    // The flood's own sockets lie above the limit, out of the server's way.
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        flood.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 1000));
        ::close(fd);
        ASSERT_GE(flood.back(), 1000);
    }
    const FileLimit limit(kFiles);
    ClockHub hub;
    testsupport::TempFolder folder;
    NetServer server(hub, folder.Path());
    const int cap = server.ConnectionCap();
    EXPECT_EQ(cap, static_cast<int>(kFiles / 2));
    const int port = testsupport::FreePort();
    ASSERT_TRUE(server.Listen(port));
    QTcpSocket watching;
    ASSERT_EQ(LogIn(watching, port), 1);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int connected = 0;  // the first of the flood's sockets
    const auto closed = [&] {
        return static_cast<int>(
            std::count_if(flood.begin(), flood.begin() + connected, ClosedByPeer));
    };
    // In batches that fit the listening queue: each is taken (or closed)
    // before the next comes.
    constexpr int kBatch = 25;
    for (int first = 0; first < kFlood; first += kBatch) {
        const int end = std::min(kFlood, first + kBatch);
        for (int i = first; i < end; ++i)
            ::connect(flood[static_cast<std::size_t>(i)],
                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
        connected = end;
        ASSERT_TRUE(Pump([&] {
            return static_cast<int>(server.ClientIds().size()) - 1 + closed() == end;
        })) << server.ClientIds().size()
            << " open, " << closed() << " closed of " << end;
    }
    EXPECT_EQ(static_cast<int>(server.ClientIds().size()), cap);
    EXPECT_EQ(closed(), kFlood - (cap - 1));
    EXPECT_EQ(hub.notices.size(), 1u);

    // Descriptors are left for cameras and the store.
    std::vector<int> files;
    for (int i = 0; i < 32; ++i) files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(std::count(files.begin(), files.end(), -1), 0);
    for (const int fd : files)
        if (fd >= 0) ::close(fd);

    QTcpSocket viewer;
    EXPECT_EQ(LogIn(viewer, port), 1);
    EXPECT_EQ(closed(), kFlood - (cap - 2));
    const Packet channels = ChannelsRequest();
    watching.write(reinterpret_cast<const char*>(channels.data()),
                   static_cast<qint64>(channels.size()));
    EXPECT_TRUE(Pump([&] { return watching.bytesAvailable() >= 10; }));
    EXPECT_EQ(static_cast<int>(server.ClientIds().size()), cap);
    EXPECT_EQ(hub.notices.size(), 1u);
    for (const int fd : flood) ::close(fd);
}

}  // namespace
}  // namespace hostlink

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
