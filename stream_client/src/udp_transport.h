#pragma once
// RTP over UDP for one channel: the client port pairs of the video and the
// audio track (RTP on the even port, RTCP on the odd one above it), bound
// for the whole session, with packets accepted only from the server.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace streampull {

struct UdpPair {
    int rtpFd = -1;
    int rtcpFd = -1;
};

class UdpTransport {
public:
    ~UdpTransport() { Close(); }
    // Binds two port pairs (base, base+1 for video; base+2, base+3 for audio)
    // on a base that is a multiple of 4 within [lowPort, highPort). Returns
    // the base, or -1 when no free base was found in a bounded number of tries.
    int Open(int lowPort, int highPort);
    void Close();
    const UdpPair& Pair(bool audio) const { return audio ? m_audio : m_video; }

    // Accepts a datagram only from the server's address and, when the
    // server named it, its port.
    static bool FromServer(const sockaddr_in& source, const sockaddr_in& server, int serverPort);
    static bool SendTo(int fd, const sockaddr_in& server, int port, const std::uint8_t* data,
                       std::size_t size);

private:
    UdpPair m_video;
    UdpPair m_audio;
};

}  // namespace streampull
