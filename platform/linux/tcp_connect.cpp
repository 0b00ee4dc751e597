/*
 * Opens IPv4 TCP connections without blocking in connect, so that a wait can be cancelled or time
 * out. ConnectTcp resolves the host, starts the connection, then polls in short slices until the
 * socket reports an outcome. Failures come back as a result code, an error number and a readable
 * text. On success the caller receives the open socket, which is still in non-blocking mode.
 */
#include "platform/tcp_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"

namespace platform {

namespace {

// Must run before the cast to 16 bits, where 65536 would turn into 0.
bool ValidPort(int port) {
    return port > 0 && port <= 65535;
}

TcpConnection Failed(ConnectResult result, int error, std::string failure) {
    TcpConnection connection;
    connection.result = result;
    connection.error = error;
    connection.failure = std::move(failure);
    return connection;
}

}  // namespace

bool ResolveIpv4(const std::string& host, int port, sockaddr_in* address) {
    if (!ValidPort(port)) return false;
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<std::uint16_t>(port));
    // A dotted address is taken as it is; only other names go to the resolver.
    if (::inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The first address found is the only one used. The hints limit results to IPv4, which is what
    // makes the cast below valid.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

ConnectStart StartConnect(const sockaddr_in& address, const TcpOptions& options) {
    ConnectStart start;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        start.error = errno;
        return start;
    }
    // Set before connect, because the TCP window scale is agreed in the handshake. The option is a
    // wish: a refusal is ignored.
    if (options.receiveBufferBytes > 0) {
        const int size = options.receiveBufferBytes;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (options.noDelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // A connection may complete at once. EINPROGRESS is the usual answer and leaves the outcome to
    // ConnectError.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        start.connected = true;
    } else if (errno != EINPROGRESS) {
        // Saved before close, which may change errno.
        start.error = errno;
        ::close(fd);
        return start;
    }
    start.fd = fd;
    return start;
}

// Tells how a started connection ended; 0 means connected. Reading SO_ERROR also clears it, so ask
// once per outcome.
int ConnectError(int fd, short revents) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    // A hang-up without an error still means no connection.
    if (error == 0 && (revents & (POLLERR | POLLHUP)) != 0) return ENOTCONN;
    return error;
}

TcpConnection ConnectTcp(const std::string& host, int port, int timeoutMs,
                         const std::function<bool()>& cancelled, const TcpOptions& options) {
    const std::string where = host + ":" + std::to_string(port);
    if (!ValidPort(port))
        return Failed(ConnectResult::kNoPort, 0, "no port to connect to at " + where);
    sockaddr_in address{};
    if (!ResolveIpv4(host, port, &address))
        return Failed(ConnectResult::kUnknownHost, 0, "the host of " + where + " is not known");
    // Used both for a start that failed and for an error found while waiting.
    const auto noConnection = [&](int error) {
        return Failed(ConnectResult::kFailed, error,
                      "no connection to " + where + ": " + std::strerror(error));
    };
    const ConnectStart start = StartConnect(address, options);
    if (start.fd < 0) return noConnection(start.error);

    TcpConnection connection;
    connection.peer = address;
    // The time-out bounds a poll() loop, a wait: the real clock.
    const Clock& clock = SystemClock();
    // Starts after the name lookup, so timeoutMs measures the connecting alone.
    const auto deadline = clock.Steady() + std::chrono::milliseconds(timeoutMs);
    bool connected = start.connected;
    while (!connected) {
        // Cancellation is tested before the deadline and between slices, so it takes effect after
        // one slice at most. An empty function means it cannot be cancelled.
        if (cancelled && cancelled()) {
            connection = Failed(ConnectResult::kCancelled, ECANCELED,
                                "the connection to " + where + " was cancelled");
            break;
        }
        if (clock.Steady() > deadline) {
            // Assigning a whole new TcpConnection also drops the peer set above; only a success
            // reports it.
            connection = Failed(
                ConnectResult::kTimedOut, ETIMEDOUT,
                "no connection to " + where + " within " + std::to_string(timeoutMs) + " ms");
            break;
        }
        pollfd p{start.fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kConnectSliceMs);
        // A signal is no failure: the loop goes round and tests cancellation and deadline again.
        if (ready < 0 && errno != EINTR) {
            connection = noConnection(errno);
            break;
        }
        if (ready > 0) {
            // Being ready does not mean connected: a refused connection wakes poll too.
            const int error = ConnectError(start.fd, p.revents);
            if (error != 0) {
                connection = noConnection(error);
                break;
            }
            connected = true;
        }
    }
    // The one place that closes the socket for every way out of the loop without a connection.
    if (!connected) {
        ::close(start.fd);
        return connection;
    }
    connection.result = ConnectResult::kConnected;
    connection.fd = start.fd;
    return connection;
}

}  // namespace platform
