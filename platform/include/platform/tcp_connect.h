#pragma once
// Outgoing TCP connections to cameras and recorders (IPv4), made without
// ever blocking: the socket is non-blocking from the start and the wait for
// the peer's answer is bounded by a time-out and ends early when the caller
// cancels. A connection that cannot be made says why: refused, not
// answered in time, cancelled, an unknown host or no port.
//
// A caller with a poll loop of its own (that must go on serving other work
// while the connection is made) takes the two steps itself: StartConnect,
// then ConnectError once the socket polls writable or broken.

#include <netinet/in.h>

#include <functional>
#include <string>

namespace platform {

struct TcpOptions {
    int receiveBufferBytes = 0;  // SO_RCVBUF when above 0
    bool noDelay = false;        // TCP_NODELAY
};

// The first IPv4 address of host (dotted or a name to resolve) with the
// port. False for an unknown host or a port outside 1..65535.
bool ResolveIpv4(const std::string& host, int port, sockaddr_in* address);

struct ConnectStart {
    int fd = -1;             // the socket, the caller's to close; -1 when it failed at once
    bool connected = false;  // connected already (a loopback peer can answer at once)
    int error = 0;           // errno when fd is -1
};

// A non-blocking socket with the options, connecting to address.
ConnectStart StartConnect(const sockaddr_in& address, const TcpOptions& options = {});

// After poll gave revents for a started connection: 0 when it is
// connected, else the error that ended it.
int ConnectError(int fd, short revents);

enum class ConnectResult { kConnected, kNoPort, kUnknownHost, kFailed, kTimedOut, kCancelled };

struct TcpConnection {
    ConnectResult result = ConnectResult::kFailed;
    int fd = -1;          // the connected socket (non-blocking), the caller's to close
    sockaddr_in peer{};   // where it is connected to
    int error = 0;        // errno of a failed connection (ECONNREFUSED for a refusal)
    std::string failure;  // why, in words for the log, naming "host:port"; empty when connected

    bool Connected() const { return result == ConnectResult::kConnected; }
};

// Resolves host and connects to it, waiting at most timeoutMs for the
// answer. cancelled (may be empty) is asked before each wait of at most
// kConnectSliceMs, so a cancel ends the attempt within that time.
inline constexpr int kConnectSliceMs = 20;
TcpConnection ConnectTcp(const std::string& host, int port, int timeoutMs,
                         const std::function<bool()>& cancelled, const TcpOptions& options = {});

}  // namespace platform
