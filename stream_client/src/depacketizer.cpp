#include "depacketizer.h"

#include <string>

#include "hub/stream_records.h"
#include "text_util.h"

namespace streampull {

namespace {
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalStapA = 24;
constexpr int kNalFuA = 28;
}  // namespace

int VideoCodecByName(const std::string& name) {
    if (EqualsNoCase(name, "H264")) return kCodecH264;
    if (EqualsNoCase(name, "MP4V-ES")) return kCodecMp4vEs;
    if (EqualsNoCase(name, "JPEG")) return kCodecJpeg;
    if (EqualsNoCase(name, "MPV")) return kCodecMpv;
    return kCodecUnknown;
}

int AudioCodecByName(const std::string& name) {
    if (EqualsNoCase(name, "MPA")) return kCodecMpa;
    if (ContainsNoCase(name, "G726")) return kCodecG726;
    if (ContainsNoCase(name, "PCMU")) return kCodecPcmu;
    if (ContainsNoCase(name, "PCMA")) return kCodecPcma;
    if (ContainsNoCase(name, "mpeg4-generic")) return kCodecMpeg4Generic;
    if (ContainsNoCase(name, "L16")) return kCodecL16;
    return kCodecUnknown;
}

void TrackDepacketizer::Configure(int codec, std::vector<std::uint8_t> parameterSets) {
    m_codec = codec;
    m_parameterSets = std::move(parameterSets);
    Reset();
}

void TrackDepacketizer::Reset() {
    DropFrame();
    m_lastSequence = -1;
    m_waitingForKey = true;
    m_framesSinceKey = 0;
    m_haveTimestamp = false;
}

void TrackDepacketizer::DropFrame() {
    m_frame.clear();
    m_frameBroken = false;
    m_hasIdr = false;
    m_hasSps = false;
    m_fragmentOpen = false;
    m_jpegOpen = false;
    m_jpegScanBytes = 0;
}

TrackDepacketizer::Order TrackDepacketizer::CheckSequence(std::uint16_t sequence) {
    if (m_lastSequence < 0) {
        m_lastSequence = sequence;
        return Order::kNext;
    }
    const std::uint16_t delta = std::uint16_t(sequence - std::uint16_t(m_lastSequence));
    if (delta == 0 || delta >= 0x8000) return Order::kStale;  // a duplicate or a late packet
    m_lastSequence = sequence;
    if (delta == 1) return Order::kNext;
    const std::uint32_t lost = delta - 1u;
    m_lostPackets = m_lostPackets > 4000000000u - lost ? 4000000000u : m_lostPackets + lost;
    return Order::kGap;
}

bool TrackDepacketizer::Append(const std::uint8_t* data, std::size_t size) {
    if (m_frameBroken) return false;
    if (m_frame.size() + size > kMaxFrameBytes) {
        // Larger than any frame we keep: the frame is dropped when it ends.
        m_frameBroken = true;
        m_frame.clear();
        return false;
    }
    m_frame.insert(m_frame.end(), data, data + size);
    return true;
}

bool TrackDepacketizer::AppendNal(const std::uint8_t* nal, std::size_t size) {
    if (size == 0) return false;
    const int type = nal[0] & 0x1F;
    if (type == kNalIdr) m_hasIdr = true;
    if (type == kNalSps) m_hasSps = true;
    return Append(kStartCode, 4) && Append(nal, size);
}

void TrackDepacketizer::Handle(const RtpPacket& packet, const FrameSink& sink) {
    if (m_codec >= kCodecMpa) {
        // Audio: every packet is delivered as it stands.
        if (CheckSequence(packet.sequence) == Order::kStale) return;
        if (packet.payloadSize == 0) return;
        sink({packet.payload, packet.payloadSize, 0});
        return;
    }
    if (m_codec != kCodecH264 && m_codec != kCodecMp4vEs && m_codec != kCodecJpeg) return;

    const Order order = CheckSequence(packet.sequence);
    if (order == Order::kStale) return;
    if (order == Order::kGap) {
        // The frame being built has a hole: drop it and wait for a key frame.
        DropFrame();
        m_waitingForKey = true;
    }
    if (m_haveTimestamp && packet.timestamp != m_timestamp && !m_frame.empty()) {
        // A new frame began without a marker on the last one.
        if (m_codec == kCodecJpeg)
            DropFrame();
        else
            FinishVideoFrame(sink);
    }
    m_timestamp = packet.timestamp;
    m_haveTimestamp = true;

    if (m_codec == kCodecH264)
        HandleH264(packet);
    else if (m_codec == kCodecJpeg)
        HandleJpeg(packet);
    else
        Append(packet.payload, packet.payloadSize);

    if (packet.marker) FinishVideoFrame(sink);
}

void TrackDepacketizer::HandleH264(const RtpPacket& packet) {
    const std::uint8_t* p = packet.payload;
    const std::size_t size = packet.payloadSize;
    if (size == 0) return;
    const int type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        AppendNal(p, size);
    } else if (type == kNalStapA) {
        std::size_t at = 1;
        while (at + 2 <= size) {
            const std::size_t unit = (std::size_t(p[at]) << 8) | p[at + 1];
            at += 2;
            if (unit == 0 || unit > size - at) {
                m_frameBroken = true;  // a unit runs past the packet
                break;
            }
            AppendNal(p + at, unit);
            at += unit;
        }
    } else if (type == kNalFuA) {
        if (size < 3) {
            m_frameBroken = true;
            return;
        }
        const bool start = (p[1] & 0x80) != 0;
        const bool end = (p[1] & 0x40) != 0;
        if (start) {
            const std::uint8_t header = std::uint8_t((p[0] & 0xE0) | (p[1] & 0x1F));
            if (!AppendNal(&header, 1)) return;
            m_fragmentOpen = true;
        } else if (!m_fragmentOpen) {
            // The start of this NAL unit was never seen: the frame is incomplete.
            m_frameBroken = true;
            return;
        }
        Append(p + 2, size - 2);
        if (end) m_fragmentOpen = false;
    }
}

void TrackDepacketizer::HandleJpeg(const RtpPacket& packet) {
    const std::uint8_t* p = packet.payload;
    const std::size_t size = packet.payloadSize;
    if (size < 8) return;
    const std::size_t offset = (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    const int type = p[4];
    const int q = p[5];
    std::size_t header = 8 + ((type >= 64 && type <= 127) ? 4 : 0);
    if (offset == 0) {
        // The first packet of a frame: kept whole, headers included.
        DropFrame();
        std::size_t firstHeader = header;
        if (q >= 128) {
            if (size < header + 4) return;
            firstHeader += 4 + ((std::size_t(p[header + 2]) << 8) | p[header + 3]);
        }
        if (firstHeader > size) return;
        m_jpegOpen = true;
        Append(p, size);
        m_jpegScanBytes = size - firstHeader;
        return;
    }
    if (!m_jpegOpen || offset != m_jpegScanBytes || header > size) {
        m_jpegOpen = false;
        m_frameBroken = true;
        return;
    }
    Append(p + header, size - header);
    m_jpegScanBytes += size - header;
}

void TrackDepacketizer::FinishVideoFrame(const FrameSink& sink) {
    const bool complete = !m_frame.empty() && !m_frameBroken &&
                          !(m_codec == kCodecH264 && m_fragmentOpen) &&
                          !(m_codec == kCodecJpeg && !m_jpegOpen);
    bool key = false;
    if (complete) {
        if (m_codec == kCodecH264) {
            key = m_hasIdr;
        } else if (m_codec == kCodecMp4vEs) {
            // A VOP start code with a P, B or S coding type is not a key frame;
            // an I-VOP, or a frame that begins with configuration headers, is.
            const bool predicted = m_frame.size() > 4 && m_frame[0] == 0 && m_frame[1] == 0 &&
                                   m_frame[2] == 1 && m_frame[3] == 0xB6 &&
                                   (m_frame[4] & 0xC0) != 0;
            key = !predicted;
        } else {
            key = true;
        }
    }
    if (!complete || (m_waitingForKey && !key)) {
        DropFrame();
        return;
    }
    m_waitingForKey = false;
    m_framesSinceKey = key ? 0 : m_framesSinceKey + 1;
    const std::uint8_t* data = m_frame.data();
    std::size_t size = m_frame.size();
    if (m_codec == kCodecH264 && key && !m_hasSps && !m_parameterSets.empty()) {
        // A key frame must decode on its own: the SDP's parameter sets go first.
        m_output.assign(m_parameterSets.begin(), m_parameterSets.end());
        m_output.insert(m_output.end(), m_frame.begin(), m_frame.end());
        data = m_output.data();
        size = m_output.size();
    }
    sink({data, size, m_framesSinceKey});
    DropFrame();
}

}  // namespace streampull
