#include "platform/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

using platform::ConnectResult;
using platform::TcpConnection;

namespace {

// A TCP socket bound to a port of its own on 127.0.0.1, listening with the
// given backlog or not listening at all (then the kernel refuses every
// connection to the port).
class LoopbackPort {
public:
    explicit LoopbackPort(int backlog) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        if (backlog >= 0 && ::listen(m_fd, backlog) != 0) return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int Port() const { return m_port; }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A listener that answers nothing: its backlog of one is taken by a
// connection nobody accepts, so the kernel drops every further request and
// a connection to it waits until it is given up.
class SilentListener {
public:
    SilentListener() : m_port(0) {
        const TcpConnection filler =
            platform::ConnectTcp("127.0.0.1", m_port.Port(), 5000, nullptr);
        m_filler = filler.fd;
    }
    ~SilentListener() {
        if (m_filler >= 0) ::close(m_filler);
    }
    bool Ready() const { return m_port.Port() > 0 && m_filler >= 0; }
    int Port() const { return m_port.Port(); }

private:
    LoopbackPort m_port;
    int m_filler = -1;
};

}  // namespace

// Each way a connection ends: made, refused, unanswered until the time-out,
// cancelled at once or while it waits, and the addresses that are never
// tried; each with its error and the words that name the peer.
TEST(ConnectTcp, SaysHowEachAttemptEnded) {
    LoopbackPort listening(4);
    LoopbackPort closed(-1);  // bound, not listening: refused
    SilentListener silent;
    ASSERT_GT(listening.Port(), 0);
    ASSERT_GT(closed.Port(), 0);
    ASSERT_TRUE(silent.Ready());

    int asked = 0;
    struct Case {
        const char* name;
        std::string host;
        int port;
        int timeoutMs;
        std::function<bool()> cancelled;
        ConnectResult result;
        int error;
        const char* failure;
    };
    const std::string silentAt = "127.0.0.1:" + std::to_string(silent.Port());
    const Case cases[] = {
        {"connected", "127.0.0.1", listening.Port(), 2000, nullptr, ConnectResult::kConnected, 0,
         ""},
        {"connected by name", "localhost", listening.Port(), 2000, [] { return false; },
         ConnectResult::kConnected, 0, ""},
        {"refused", "127.0.0.1", closed.Port(), 2000, nullptr, ConnectResult::kFailed, ECONNREFUSED,
         "no connection to 127.0.0.1:"},
        {"time-out", "127.0.0.1", silent.Port(), 100, nullptr, ConnectResult::kTimedOut, ETIMEDOUT,
         "within 100 ms"},
        {"cancelled at once", "127.0.0.1", silent.Port(), 60000, [] { return true; },
         ConnectResult::kCancelled, ECANCELED, "was cancelled"},
        {"cancelled while waiting", "127.0.0.1", silent.Port(), 60000,
         [&asked] { return ++asked > 3; }, ConnectResult::kCancelled, ECANCELED, "was cancelled"},
        {"port 0", "127.0.0.1", 0, 2000, nullptr, ConnectResult::kNoPort, 0,
         "no port to connect to at 127.0.0.1:0"},
        {"port above 65535", "127.0.0.1", 65536, 2000, nullptr, ConnectResult::kNoPort, 0,
         "no port"},
        {"unknown host", "", listening.Port(), 2000, nullptr, ConnectResult::kUnknownHost, 0,
         "is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TcpConnection connection =
            platform::ConnectTcp(c.host, c.port, c.timeoutMs, c.cancelled, {65535, true});
        EXPECT_EQ(connection.result, c.result);
        EXPECT_EQ(connection.error, c.error);
        EXPECT_NE(connection.failure.find(c.failure), std::string::npos) << connection.failure;
        if (c.result != ConnectResult::kConnected) {
            EXPECT_EQ(connection.fd, -1);
            continue;
        }
        ASSERT_GE(connection.fd, 0);
        EXPECT_TRUE(connection.failure.empty());
        EXPECT_EQ(ntohs(connection.peer.sin_port), c.port);
        EXPECT_EQ(connection.peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        // Non-blocking, and really connected: the listener takes it and its
        // bytes arrive.
        EXPECT_NE(::fcntl(connection.fd, F_GETFL) & O_NONBLOCK, 0);
        const int accepted = ::accept4(listening.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        ASSERT_EQ(::send(connection.fd, "x", 1, MSG_NOSIGNAL), 1);
        char got = 0;
        EXPECT_EQ(::recv(accepted, &got, 1, 0), 1);
        EXPECT_EQ(got, 'x');
        ::close(accepted);
        ::close(connection.fd);
    }
    EXPECT_EQ(asked, 4);  // asked before each wait until it said yes
}

// The two steps for a caller's own poll loop end as the whole does.
TEST(ConnectTcp, StepsForAPollLoopOfTheCallersOwn) {
    LoopbackPort listening(4);
    LoopbackPort closed(-1);
    ASSERT_GT(listening.Port(), 0);
    ASSERT_GT(closed.Port(), 0);
    const struct {
        int port;
        int error;
    } cases[] = {{listening.Port(), 0}, {closed.Port(), ECONNREFUSED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        sockaddr_in address{};
        ASSERT_TRUE(platform::ResolveIpv4("127.0.0.1", c.port, &address));
        const platform::ConnectStart start = platform::StartConnect(address);
        ASSERT_GE(start.fd, 0);
        int error = 0;
        if (!start.connected) {
            pollfd p{start.fd, POLLOUT, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
            error = platform::ConnectError(start.fd, p.revents);
        }
        EXPECT_EQ(error, c.error);
        ::close(start.fd);
    }
    sockaddr_in address{};
    EXPECT_FALSE(platform::ResolveIpv4("127.0.0.1", 0, &address));
    EXPECT_FALSE(platform::ResolveIpv4("127.0.0.1", 70000, &address));
}
