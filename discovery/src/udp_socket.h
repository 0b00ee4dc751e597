#pragma once
// The UDP sockets of the camera searches, over POSIX sockets and poll, and
// where their probes go.

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace discovery {

// Deadlines of the searches bound poll() waits, so they are kept on the real
// clock: steady_clock time points read from platform::SystemClock().
using Clock = std::chrono::steady_clock;

// Where the probes go: by default the limited broadcast address, on each
// maker's own port. The environment may move them all to one address and
// shift every port by one offset (MOVARA_DISCOVERY_TARGET,
// MOVARA_DISCOVERY_PORT_OFFSET), so that cameras answering on another
// address of this machine can be searched without touching its networks.
struct ProbeNetwork {
    in_addr_t address = htonl(INADDR_BROADCAST);
    int portOffset = 0;

    std::uint16_t Port(std::uint16_t standardPort) const {
        return static_cast<std::uint16_t>(standardPort + portOffset);
    }
    static ProbeNetwork FromEnvironment();
};

// The dotted text of an IPv4 address (network order).
std::string AddressText(in_addr_t address);
// The address of a dotted IPv4 text, or none when it is not one.
std::optional<in_addr_t> ParseAddress(const std::string& text);

class UdpSocket {
public:
    static constexpr ssize_t kTimedOut = -2;

    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A socket that may send to broadcast addresses, bound to port (0: any
    // port). With sharePort, other sockets may bind the same port.
    bool Open(std::uint16_t port, bool sharePort = false);
    bool IsOpen() const { return m_fd >= 0; }
    bool SendTo(in_addr_t address, std::uint16_t port, const void* data, std::size_t length);
    // Waits for one datagram until the deadline: its length (cut to size),
    // kTimedOut, or -1 on an error.
    ssize_t Receive(void* buffer, std::size_t size, Clock::time_point deadline,
                    in_addr_t* source = nullptr);
    void Close();

private:
    int m_fd = -1;
};

}  // namespace discovery
