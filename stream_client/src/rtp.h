#pragma once
// RTP and RTCP pieces shared by the UDP and the interleaved transports:
// the RTP header reader, per-source receive statistics, and the receiver
// report, source description and BYE that the client sends back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streampull {

struct RtpPacket {
    std::uint8_t payloadType = 0;
    bool marker = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadSize = 0;
};

// Reads an RTP packet (version 2; CSRCs, header extension and padding
// removed). False for anything shorter than its own header says.
bool ParseRtpPacket(const std::uint8_t* data, std::size_t size, RtpPacket* packet);

// A sender report: the source's NTP wall time of one of its RTP timestamps.
struct SenderReport {
    std::uint32_t ssrc = 0;
    std::uint32_t ntpSeconds = 0;   // since 1900
    std::uint32_t ntpFraction = 0;  // of a second, in 1/2^32
    std::uint32_t rtpTimestamp = 0;
};

// The first sender report of an RTCP compound; false when it holds none or
// is malformed before one.
bool FindSenderReport(const std::uint8_t* data, std::size_t size, SenderReport* report);

// The sources that an RTCP compound says goodbye for (its BYE packets), in
// order; false when it holds no BYE or is malformed before one.
bool FindByeSources(const std::uint8_t* data, std::size_t size, std::vector<std::uint32_t>* ssrcs);

// Receive statistics of the one source of a track, for receiver reports.
class RtpSourceStats {
public:
    // Notes an RTP packet that arrived at arrivalMs (a monotonic clock).
    void NoteRtp(const RtpPacket& packet, std::int64_t arrivalMs, int clockRateHz);
    // Notes an RTCP compound; a sender report in it updates LSR.
    void NoteRtcp(const std::uint8_t* data, std::size_t size, std::int64_t arrivalMs);
    bool HasSource() const { return m_received > 0; }
    // The source's SSRC, once HasSource().
    std::uint32_t Ssrc() const { return m_ssrc; }
    std::uint32_t ExtendedHighest() const { return m_cycles + m_maxSequence; }
    std::int64_t CumulativeLost() const;

    // RR (one report block) + SDES CNAME, as an RTCP compound.
    std::vector<std::uint8_t> BuildReceiverReport(std::uint32_t ownSsrc, const std::string& cname,
                                                  std::int64_t nowMs);

private:
    bool m_started = false;
    std::uint32_t m_ssrc = 0;
    std::uint16_t m_baseSequence = 0;
    std::uint16_t m_maxSequence = 0;
    std::uint32_t m_cycles = 0;
    std::int64_t m_received = 0;
    std::int64_t m_expectedPrior = 0;
    std::int64_t m_receivedPrior = 0;
    double m_jitter = 0;
    std::int64_t m_lastTransit = 0;
    bool m_haveTransit = false;
    std::uint32_t m_lastSrNtpMiddle = 0;
    std::int64_t m_lastSrArrivalMs = 0;
    bool m_haveSr = false;
};

// An RTCP BYE for our own SSRC, after an RR with no report blocks and the SDES.
std::vector<std::uint8_t> BuildBye(std::uint32_t ownSsrc, const std::string& cname);

// Our own SSRC: random bytes from the kernel.
std::uint32_t RandomSsrc();
// The local host name for the CNAME (at most 255 characters).
std::string LocalCname();

}  // namespace streampull
