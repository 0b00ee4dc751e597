#include "depacketizer.h"

#include <string>

#include "hub/stream_records.h"
#include "text_util.h"

namespace streampull {

namespace {
constexpr int kNalStapA = 24;
constexpr int kNalFuA = 28;

bool IsSlice(int nalType) {
    return nalType >= 1 && nalType <= kNalIdr;
}

// An MPEG-4 part 2 payload that begins a picture begins at a start code
// (configuration headers, a group of VOPs or the VOP itself).
bool BeginsAtStartCode(const RtpPacket& packet) {
    const std::uint8_t* p = packet.payload;
    return packet.payloadSize >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}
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

void TrackDepacketizer::Configure(int codec, const std::vector<std::uint8_t>& headers) {
    m_codec = codec;
    m_h264Sets.Clear();
    m_mpeg4Config.Clear();
    if (codec == kCodecH264) m_h264Sets.NoteAll(headers.data(), headers.size());
    if (codec == kCodecMp4vEs) m_mpeg4Config.Set(headers.data(), headers.size());
    Reset();
}

void TrackDepacketizer::Reset() {
    DropFrame();
    m_lastSequence = -1;
    m_holding = false;
    m_waitingForKey = true;
    m_framesSinceKey = 0;
}

void TrackDepacketizer::DropFrame() {
    m_frame.clear();
    m_frameOpen = false;
    m_frameBroken = false;
    m_hasIdr = false;
    m_hasSlice = false;
    m_nals.clear();
    m_fragmentOpen = false;
    m_fragmentStart = 0;
    m_jpegOpen = false;
    m_jpegScanBytes = 0;
}

TrackDepacketizer::Order TrackDepacketizer::CheckSequence(const RtpPacket& packet) {
    const std::uint16_t sequence = packet.sequence;
    if (m_lastSequence < 0) {
        m_lastSequence = sequence;
        m_holding = false;
        return Order::kGap;  // nothing is known of what came before
    }
    const std::uint16_t delta = std::uint16_t(sequence - std::uint16_t(m_lastSequence));
    if (delta == 0) return Order::kStale;  // a duplicate
    if (delta < kMaxDropout) {
        m_lastSequence = sequence;
        m_holding = false;  // a packet held from elsewhere was a stray one
        if (delta == 1) return Order::kNext;
        const std::uint32_t lost = delta - 1u;
        m_lostPackets = m_lostPackets > 4000000000u - lost ? 4000000000u : m_lostPackets + lost;
        return Order::kGap;
    }
    if (delta > 65536 - kMaxMisorder) return Order::kStale;  // late: its place has passed
    // Far from the current range: the sender restarted its numbering, or a
    // stray packet came in. The next packet in line after this one decides.
    if (m_holding && sequence == std::uint16_t(m_held.sequence + 1)) {
        m_lastSequence = sequence;
        m_holding = false;
        return Order::kResync;
    }
    HoldFirstOfRange(packet);
    return Order::kStale;
}

void TrackDepacketizer::HoldFirstOfRange(const RtpPacket& packet) {
    m_holding = true;
    m_held = packet;
    m_heldPayload.assign(packet.payload, packet.payload + packet.payloadSize);
    m_held.payload = nullptr;
}

void TrackDepacketizer::Handle(const RtpPacket& packet, const FrameSink& sink) {
    switch (CheckSequence(packet)) {
        case Order::kStale:
            return;
        case Order::kNext:
            HandleInOrder(packet, false, sink);
            return;
        case Order::kGap:
            HandleInOrder(packet, true, sink);
            return;
        case Order::kResync: {
            // The held packet opened the new range: it goes first. What was
            // missing between the ranges is not known, so it counts as a hole
            // but not as lost packets.
            RtpPacket held = m_held;
            held.payload = m_heldPayload.data();
            HandleInOrder(held, true, sink);
            HandleInOrder(packet, false, sink);
            return;
        }
    }
}

void TrackDepacketizer::HandleInOrder(const RtpPacket& packet, bool discontinuity,
                                      const FrameSink& sink) {
    if (m_codec >= kCodecMpa) {
        // Audio: every packet is delivered as it stands.
        if (packet.payloadSize > 0) sink({packet.payload, packet.payloadSize, 0, packet.timestamp});
        return;
    }
    if (m_codec == kCodecH264 || m_codec == kCodecMp4vEs || m_codec == kCodecJpeg)
        HandleVideo(packet, discontinuity, sink);
}

void TrackDepacketizer::HandleVideo(const RtpPacket& packet, bool discontinuity,
                                    const FrameSink& sink) {
    if (discontinuity && m_frameOpen) {
        // The missing packets may have belonged to the picture being built: a
        // fragmented NAL unit in progress is cut, and a JPEG or MPEG-4 picture
        // has a hole.
        CutOpenFragment();
        if (m_codec != kCodecH264) m_frameBroken = true;
    }
    if (m_frameOpen && packet.timestamp != m_timestamp) {
        // A new picture began without a marker on the last one.
        if (m_codec == kCodecJpeg)
            DropFrame();
        else
            FinishVideoFrame(sink);
    }
    if (!m_frameOpen) {
        m_frameOpen = true;
        m_timestamp = packet.timestamp;
        // After a hole, an MPEG-4 picture is whole only from its start code
        // on. (A JPEG picture shows it by its offsets, an H.264 unit by its
        // fragment bits.)
        if (discontinuity && m_codec == kCodecMp4vEs && !BeginsAtStartCode(packet))
            m_frameBroken = true;
    }

    if (m_codec == kCodecH264)
        HandleH264(packet);
    else if (m_codec == kCodecJpeg)
        HandleJpeg(packet);
    else
        Append(packet.payload, packet.payloadSize);

    if (packet.marker) FinishVideoFrame(sink);
}

bool TrackDepacketizer::Append(const std::uint8_t* data, std::size_t size) {
    if (m_frameBroken) return false;
    if (m_frame.size() + size > kMaxFrameBytes) {
        // Larger than any frame we keep: the frame is dropped when it ends.
        m_frameBroken = true;
        m_fragmentOpen = false;
        m_frame.clear();
        return false;
    }
    m_frame.insert(m_frame.end(), data, data + size);
    return true;
}

bool TrackDepacketizer::AppendNal(const std::uint8_t* nal, std::size_t size) {
    if (size == 0) return false;
    const std::size_t start = m_frame.size();
    if (!Append(kStartCode, 4) || !Append(nal, size)) return false;
    NoteNal(start);
    return true;
}

void TrackDepacketizer::NoteNal(std::size_t start) {
    // The unit at 'start' has just ended: it runs to the end of the frame.
    m_nals.push_back({start, start + 4, m_frame.size()});
    const int type = m_frame[start + 4] & 0x1F;
    if (type == kNalIdr) m_hasIdr = true;
    if (IsSlice(type)) m_hasSlice = true;
    // A whole parameter set is kept at once, whatever becomes of its access
    // unit: some cameras send them as a unit of their own, which has no
    // picture to deliver. Those in the stream replace the ones known under
    // their ids, so that a key frame whose own were lost gets the current ones.
    if (type == kNalSps || type == kNalPps)
        m_h264Sets.Note(m_frame.data() + start + 4, m_frame.size() - start - 4);
}

void TrackDepacketizer::CutOpenFragment() {
    if (!m_fragmentOpen) return;
    m_fragmentOpen = false;
    if (m_fragmentStart <= m_frame.size()) m_frame.resize(m_fragmentStart);
}

void TrackDepacketizer::HandleH264(const RtpPacket& packet) {
    const std::uint8_t* p = packet.payload;
    const std::size_t size = packet.payloadSize;
    if (size == 0) return;
    const int type = p[0] & 0x1F;
    if (type != kNalFuA) CutOpenFragment();  // a fragmented unit that never ended
    if (type >= 1 && type <= 23) {
        AppendNal(p, size);
    } else if (type == kNalStapA) {
        // All of its units, or none when one of them runs past the packet.
        std::size_t at = 1;
        while (at + 2 <= size) {
            const std::size_t unit = (std::size_t(p[at]) << 8) | p[at + 1];
            if (unit == 0 || unit > size - at - 2) return;
            at += 2 + unit;
        }
        for (at = 1; at + 2 <= size;) {
            const std::size_t unit = (std::size_t(p[at]) << 8) | p[at + 1];
            AppendNal(p + at + 2, unit);
            at += 2 + unit;
        }
    } else if (type == kNalFuA) {
        if (size < 3) {
            CutOpenFragment();
            return;
        }
        const bool start = (p[1] & 0x80) != 0;
        const bool end = (p[1] & 0x40) != 0;
        const std::uint8_t header = std::uint8_t((p[0] & 0xE0) | (p[1] & 0x1F));
        if (start) {
            CutOpenFragment();
            m_fragmentStart = m_frame.size();
            if (!Append(kStartCode, 4) || !Append(&header, 1)) return;
            m_fragmentOpen = true;
        } else if (!m_fragmentOpen || (m_frame[m_fragmentStart + 4] & 0x1F) != (header & 0x1F)) {
            // The start of this NAL unit was never seen: the unit is left out.
            CutOpenFragment();
            return;
        }
        if (!Append(p + 2, size - 2) || !end) return;
        m_fragmentOpen = false;
        NoteNal(m_fragmentStart);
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
        m_frame.clear();
        m_frameBroken = false;
        m_jpegOpen = false;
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

bool TrackDepacketizer::IsVideoKeyFrame() const {
    if (m_codec == kCodecH264) return m_hasIdr;
    if (m_codec == kCodecMp4vEs) {
        // A VOP start code with a P, B or S coding type is not a key frame;
        // an I-VOP, or a frame that begins with configuration headers, is.
        const bool predicted = m_frame.size() > 4 && m_frame[0] == 0 && m_frame[1] == 0 &&
                               m_frame[2] == 1 && m_frame[3] == 0xB6 && (m_frame[4] & 0xC0) != 0;
        return !predicted;
    }
    return true;
}

bool TrackDepacketizer::CompleteH264(bool key) {
    return key && m_h264Sets.Complete(m_frame.data(), m_nals, &m_output);
}

bool TrackDepacketizer::CompleteMpeg4() {
    const std::size_t headers = Mpeg4Configuration::HeaderBytes(m_frame.data(), m_frame.size());
    if (headers > 0) {
        // The stream's own configuration is the newest.
        m_mpeg4Config.Set(m_frame.data(), headers);
        return false;
    }
    const std::vector<std::uint8_t>& config = m_mpeg4Config.Bytes();
    if (config.empty()) return false;
    m_output.assign(config.begin(), config.end());
    m_output.insert(m_output.end(), m_frame.begin(), m_frame.end());
    return true;
}

void TrackDepacketizer::FinishVideoFrame(const FrameSink& sink) {
    CutOpenFragment();
    // An H.264 picture is delivered with the NAL units that arrived whole,
    // as long as one of them is a slice; the decoder conceals the rest.
    const bool whole = !m_frame.empty() && !m_frameBroken &&
                       !(m_codec == kCodecH264 && !m_hasSlice) &&
                       !(m_codec == kCodecJpeg && !m_jpegOpen);
    const bool key = whole && IsVideoKeyFrame();
    // A stream starts on a key frame; after that a picture that did not
    // arrive is no reason to drop the ones that did.
    if (!whole || (m_waitingForKey && !key)) {
        DropFrame();
        return;
    }
    m_waitingForKey = false;
    m_framesSinceKey = key ? 0 : m_framesSinceKey + 1;
    const bool completed = (m_codec == kCodecH264 && CompleteH264(key)) ||
                           (m_codec == kCodecMp4vEs && key && CompleteMpeg4());
    const std::uint8_t* data = completed ? m_output.data() : m_frame.data();
    const std::size_t size = completed ? m_output.size() : m_frame.size();
    sink({data, size, m_framesSinceKey, m_timestamp});
    DropFrame();
}

}  // namespace streampull
