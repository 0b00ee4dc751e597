/*
 * Reads RTP and RTCP bytes and builds the RTCP compounds the client sends. A parsed packet feeds
 * the receive counters, a sender report leaves its time stamp beside them, and the receiver report
 * is computed from both. Building that report also closes the interval its loss fraction covers,
 * so it changes state. Nothing here locks, so calls on one statistics object must not overlap.
 */
#include "rtp.h"

#include <sys/random.h>
#include <unistd.h>

#include <cmath>

namespace streampull {

namespace {

std::uint16_t Be16(const std::uint8_t* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}
void Put16(std::vector<std::uint8_t>* out, std::uint32_t v) {
    out->push_back(std::uint8_t(v >> 8));
    out->push_back(std::uint8_t(v));
}
void Put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

// Zero bytes end the item list and fill the last word. A name of 5 gives 3 words and one zero; a
// name of 6 gives 4 words and four zeros, because at least one must follow.
void AppendSdes(std::vector<std::uint8_t>* out, std::uint32_t ownSsrc, const std::string& cname) {
    const std::size_t nameSize = std::min<std::size_t>(cname.size(), 255);
    const std::size_t words = (nameSize + 10) / 4;  // SSRC, type, length, name, >= 1 zero byte
    out->push_back(0x81);
    out->push_back(202);
    Put16(out, std::uint32_t(words));
    Put32(out, ownSsrc);
    out->push_back(1);
    out->push_back(std::uint8_t(nameSize));
    out->insert(out->end(), cname.begin(), cname.begin() + long(nameSize));
    const std::size_t chunkBytes = 4 + 2 + nameSize;
    const std::size_t padded = (words)*4;
    out->insert(out->end(), padded - chunkBytes, 0);
}

}  // namespace

// Fills packet only once every length has been checked. The payload points into data and lives no
// longer than that buffer.
bool ParseRtpPacket(const std::uint8_t* data, std::size_t size, RtpPacket* packet) {
    if (size < 12 || (data[0] >> 6) != 2) return false;
    std::size_t header = 12 + 4 * std::size_t(data[0] & 0x0F);
    if (size < header) return false;
    if (data[0] & 0x10) {
        if (size < header + 4) return false;
        // The extension's length counts 32-bit words after its own 4-byte head: 2 words move the
        // payload by 12 bytes.
        header += 4 + 4 * std::size_t(Be16(data + header + 2));
        if (size < header) return false;
    }
    std::size_t end = size;
    if (data[0] & 0x20) {
        const std::size_t padding = data[size - 1];
        // The last byte counts itself, so 0 is malformed. Padding may use up the whole payload,
        // which leaves payloadSize 0.
        if (padding == 0 || padding > end - header) return false;
        end -= padding;
    }
    packet->marker = (data[1] & 0x80) != 0;
    packet->payloadType = data[1] & 0x7F;
    packet->sequence = Be16(data + 2);
    packet->timestamp = Be32(data + 4);
    packet->ssrc = Be32(data + 8);
    packet->payload = data + header;
    packet->payloadSize = end - header;
    return true;
}

void RtpSourceStats::NoteRtp(const RtpPacket& packet, std::int64_t arrivalMs, int clockRateHz) {
    if (!m_started || packet.ssrc != m_ssrc) {
        // A new source (or the source restarted with a new SSRC): start over.
        *this = RtpSourceStats{};
        m_started = true;
        m_ssrc = packet.ssrc;
        m_baseSequence = packet.sequence;
        m_maxSequence = packet.sequence;
    } else {
        // The difference is taken modulo 65536. From 65534 to 2 it is 4, a step forward through
        // zero, so m_cycles grows and the extended number becomes 65538. A late packet gives
        // 0x8000 or more and leaves the maximum alone.
        const std::uint16_t delta = std::uint16_t(packet.sequence - m_maxSequence);
        if (delta != 0 && delta < 0x8000) {
            if (packet.sequence < m_maxSequence) m_cycles += 0x10000;
            m_maxSequence = packet.sequence;
        }
    }
    ++m_received;
    if (clockRateHz > 0) {
        const std::int64_t arrival = arrivalMs * clockRateHz / 1000;
        const std::int64_t transit = arrival - std::int64_t(packet.timestamp);
        if (m_haveTransit) {
            const double d = std::fabs(double(transit - m_lastTransit));
            // A jump of ten seconds or more, as when the 32-bit timestamp wraps, is left out of
            // the average.
            if (d < double(clockRateHz) * 10) m_jitter += (d - m_jitter) / 16.0;
        }
        m_lastTransit = transit;
        m_haveTransit = true;
    }
}

bool FindSenderReport(const std::uint8_t* data, std::size_t size, SenderReport* report) {
    std::size_t at = 0;
    while (at + 4 <= size) {
        // The length field holds words minus one, so a packet is at least 4 bytes and the walk
        // always advances.
        const std::size_t length = (std::size_t(Be16(data + at + 2)) + 1) * 4;
        if ((data[at] >> 6) != 2 || at + length > size) return false;
        // 28 bytes are the header, the SSRC and the 20 bytes of sender information.
        if (data[at + 1] == 200 && length >= 28) {
            report->ssrc = Be32(data + at + 4);
            report->ntpSeconds = Be32(data + at + 8);
            report->ntpFraction = Be32(data + at + 12);
            report->rtpTimestamp = Be32(data + at + 16);
            return true;
        }
        at += length;
    }
    return false;
}

// Sources are appended to ssrcs. Those found before a malformed packet stay there, and the result
// is then still true.
bool FindByeSources(const std::uint8_t* data, std::size_t size, std::vector<std::uint32_t>* ssrcs) {
    constexpr std::uint8_t kBye = 203;
    bool found = false;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::size_t length = (std::size_t(Be16(data + at + 2)) + 1) * 4;
        if ((data[at] >> 6) != 2 || at + length > size) return found;
        if (data[at + 1] == kBye) {
            found = true;
            const std::size_t count = data[at] & 0x1F;
            // The packet's length bounds the count: with 2 sources claimed in 8 bytes, only the
            // first is read.
            for (std::size_t k = 0; k < count && 8 + 4 * k <= length; ++k)
                ssrcs->push_back(Be32(data + at + 4 + 4 * k));
        }
        at += length;
    }
    return found;
}

void RtpSourceStats::NoteRtcp(const std::uint8_t* data, std::size_t size, std::int64_t arrivalMs) {
    SenderReport report;
    if (!FindSenderReport(data, size, &report)) return;
    // The middle 32 bits of the NTP time, in units of 1/65536 second, which the receiver report
    // echoes.
    m_lastSrNtpMiddle = (report.ntpSeconds << 16) | (report.ntpFraction >> 16);
    m_lastSrArrivalMs = arrivalMs;
    m_haveSr = true;
}

// Duplicates count as received, so the result can be negative.
std::int64_t RtpSourceStats::CumulativeLost() const {
    if (!m_started) return 0;
    const std::int64_t expected = std::int64_t(ExtendedHighest()) - m_baseSequence + 1;
    return expected - m_received;
}

std::vector<std::uint8_t> RtpSourceStats::BuildReceiverReport(std::uint32_t ownSsrc,
                                                              const std::string& cname,
                                                              std::int64_t nowMs) {
    std::vector<std::uint8_t> out;
    out.push_back(0x81);
    out.push_back(201);
    Put16(&out, 7);
    Put32(&out, ownSsrc);
    const std::int64_t expected =
        m_started ? std::int64_t(ExtendedHighest()) - m_baseSequence + 1 : 0;
    // Both differences run from the previous report, or from zero after a new source.
    const std::int64_t expectedInterval = expected - m_expectedPrior;
    const std::int64_t receivedInterval = m_received - m_receivedPrior;
    m_expectedPrior = expected;
    m_receivedPrior = m_received;
    const std::int64_t lostInterval = expectedInterval - receivedInterval;
    const std::uint32_t fraction =
        (expectedInterval <= 0 || lostInterval <= 0)
            ? 0
            : std::uint32_t((lostInterval << 8) / expectedInterval) & 0xFF;
    std::int64_t lost = CumulativeLost();
    // The field is a signed 24-bit number; clamping first lets the mask below keep the sign, so -1
    // becomes 0xFFFFFF.
    lost = std::max<std::int64_t>(-0x800000, std::min<std::int64_t>(0x7FFFFF, lost));
    Put32(&out, m_ssrc);
    Put32(&out, (fraction << 24) | (std::uint32_t(lost) & 0xFFFFFF));
    Put32(&out, ExtendedHighest());
    Put32(&out, std::uint32_t(m_jitter));
    Put32(&out, m_haveSr ? m_lastSrNtpMiddle : 0);
    const std::int64_t delayMs = m_haveSr ? nowMs - m_lastSrArrivalMs : 0;
    // The delay is in 1/65536 second: 1500 ms becomes 98304.
    Put32(&out, m_haveSr ? std::uint32_t(delayMs * 65536 / 1000) : 0);
    AppendSdes(&out, ownSsrc, cname);
    return out;
}

std::vector<std::uint8_t> BuildBye(std::uint32_t ownSsrc, const std::string& cname) {
    std::vector<std::uint8_t> out;
    // A compound starts with a report, so an empty one of 8 bytes leads here.
    out.push_back(0x80);
    out.push_back(201);
    Put16(&out, 1);
    Put32(&out, ownSsrc);
    AppendSdes(&out, ownSsrc, cname);
    out.push_back(0x81);
    out.push_back(203);
    Put16(&out, 1);
    Put32(&out, ownSsrc);
    return out;
}

std::uint32_t RandomSsrc() {
    std::uint32_t value = 0;
    // If the kernel gives fewer than four bytes, the process id is used; the odd factor keeps
    // different ids apart.
    if (getrandom(&value, sizeof value, 0) != sizeof value)
        value = std::uint32_t(getpid()) * 2654435761u;
    return value;
}

std::string LocalCname() {
    // The last byte stays zero, so a name cut short is still terminated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace streampull
