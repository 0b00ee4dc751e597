/*
 * Sends and receives single IPv4 datagrams on one owned descriptor, and works out where the search
 * probes go. A search such as Detect takes the target from the environment, opens a socket, sends
 * its probe and calls Receive with one fixed deadline until that reports a timeout. m_fd is the
 * socket's only state: at -1, SendTo and Receive fail at once. Addresses stay in network order
 * throughout, ports in host order until they enter a sockaddr_in.
 */
#include "udp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace discovery {

ProbeNetwork ProbeNetwork::FromEnvironment() {
    ProbeNetwork network;
    if (const char* target = std::getenv("MOVARA_DISCOVERY_TARGET")) {
        if (auto address = ParseAddress(target)) network.address = *address;
    }
    if (const char* offset = std::getenv("MOVARA_DISCOVERY_PORT_OFFSET")) {
        // end shows where parsing stopped, so an empty text and one like "12x" both leave the
        // offset at 0. A number too large for long comes back as LONG_MAX and fails the range
        // check.
        char* end = nullptr;
        const long value = std::strtol(offset, &end, 10);
        // Every shifted port must stay a port.
        if (end != offset && *end == '\0' && value >= 0 && value <= 50000)
            network.portOffset = static_cast<int>(value);
    }
    return network;
}

std::string AddressText(in_addr_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

std::optional<in_addr_t> ParseAddress(const std::string& text) {
    in_addr value{};
    if (inet_pton(AF_INET, text.c_str(), &value) != 1) return std::nullopt;
    return value.s_addr;
}

bool UdpSocket::Open(std::uint16_t port, bool sharePort) {
    Close();
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    // SO_REUSEADDR must be set before bind to count for it. A failure of any step closes the
    // descriptor, so IsOpen is false after a failed Open.
    if (setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        (sharePort && setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        Close();
        return false;
    }
    return true;
}

bool UdpSocket::SendTo(in_addr_t address, std::uint16_t port, const void* data,
                       std::size_t length) {
    if (m_fd < 0) return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    const ssize_t sent = sendto(m_fd, data, length, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&target), sizeof target);
    return sent == static_cast<ssize_t>(length);
}

ssize_t UdpSocket::Receive(void* buffer, std::size_t size, Clock::time_point deadline,
                           in_addr_t* source) {
    if (m_fd < 0) return -1;
    for (;;) {
        // With 0.3 ms left, rounding down would give 0 and end the wait early; ceil gives poll 1
        // ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - platform::SystemClock().Steady());
        if (left.count() <= 0) return kTimedOut;
        pollfd wait{m_fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) continue;  // the loop head decides whether time is up
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // poll can announce a datagram that the kernel then drops for a bad checksum; without
        // MSG_DONTWAIT the read could block past the deadline.
        const ssize_t got = recvfrom(m_fd, buffer, size, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // An ICMP error from an earlier send says nothing about this wait.
        if (got < 0 && errno == ECONNREFUSED) continue;
        // An empty datagram is a success of length 0, so callers must test for negative results.
        if (got >= 0 && source != nullptr) *source = from.sin_addr.s_addr;
        return got;
    }
}

void UdpSocket::Close() {
    if (m_fd >= 0) {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
    }
    m_fd = -1;
}

}  // namespace discovery
