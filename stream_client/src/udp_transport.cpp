/*
 * Binds four neighbouring UDP ports as one set and filters and sends datagrams. The members take
 * the descriptors only once all four are bound, and -1 marks a closed one, so closing twice does
 * no harm. The source check and the sending use no members: the caller passes the descriptor and
 * addresses.
 */
#include "udp_transport.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace streampull {

namespace {

int BindUdp(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Asks for 1 MiB so that bursts can queue; the socket is still used if the kernel grants less.
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(std::uint16_t(port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

int UdpTransport::Open(int lowPort, int highPort) {
    Close();
    // Leaves room for the whole set below highPort: with 5000 and 5100 the span is 96, the largest
    // d is 95, and the base is 5092, using ports up to 5095.
    const int span = highPort - lowPort - 4;
    if (span <= 0) return -1;
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::uint32_t random = 0;
        if (getrandom(&random, sizeof random, 0) != sizeof random)
            random = std::uint32_t(attempt) * 7919u;
        const int d = int(random % std::uint32_t(span));
        const int base = lowPort + d - d % 4;
        int fds[4];
        int bound = 0;
        for (; bound < 4; ++bound) {
            fds[bound] = BindUdp(base + bound);
            if (fds[bound] < 0) break;
        }
        if (bound == 4) {
            m_video = {fds[0], fds[1]};
            m_audio = {fds[2], fds[3]};
            return base;
        }
        // One taken port spoils the set, so those already bound are released before the next draw.
        for (int i = 0; i < bound; ++i) close(fds[i]);
    }
    return -1;
}

void UdpTransport::Close() {
    CloseFd(&m_video.rtpFd);
    CloseFd(&m_video.rtcpFd);
    CloseFd(&m_audio.rtpFd);
    CloseFd(&m_audio.rtcpFd);
}

bool UdpTransport::FromServer(const sockaddr_in& source, const sockaddr_in& server,
                              int serverPort) {
    if (source.sin_family != AF_INET || source.sin_addr.s_addr != server.sin_addr.s_addr)
        return false;
    return serverPort <= 0 || ntohs(source.sin_port) == serverPort;
}

bool UdpTransport::SendTo(int fd, const sockaddr_in& server, int port, const std::uint8_t* data,
                          std::size_t size) {
    if (fd < 0 || port <= 0 || port > 65535) return false;
    sockaddr_in target = server;
    target.sin_port = htons(std::uint16_t(port));
    // The socket does not block, so a full send buffer gives false rather than a wait.
    return sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                  sizeof target) == ssize_t(size);
}

}  // namespace streampull
