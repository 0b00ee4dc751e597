#pragma once
// Turns the RTP packets of one track into frames: H.264 access units in
// Annex B form, MPEG-4 part 2 frames, RTP/JPEG frames (headers of the first
// packet followed by the scan data of all packets; the JFIF header is built
// at delivery), and audio payloads one packet at a time. It also counts the
// frames since the last key frame delivered.
//
// A lost packet costs only what it carried: an H.264 picture keeps the NAL
// units that arrived whole (a fragmented unit missing a piece is left out),
// a JPEG or MPEG-4 picture with a hole is dropped alone, and the pictures
// after it are delivered. Only the start of a stream waits for a key frame.
// A sender whose sequence numbers jump (a restart) is followed after two
// consecutive packets in the new range; a single stray packet is ignored.
//
// Every key frame is delivered so that it decodes on its own: an H.264 IDR
// picture gets the parameter sets it refers to and lacks (its own packets for
// them lost, the camera gives them only in the SDP, or it sends them as an
// access unit of their own, which is never delivered), an MPEG-4 key frame
// without configuration headers gets the SDP's or the stream's latest.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "codec_headers.h"
#include "rtp.h"

namespace streampull {

struct DepacketizedFrame {
    const std::uint8_t* data;
    std::size_t size;
    int framesSinceKey;          // 0: a key frame
    std::uint32_t rtpTimestamp;  // of the picture's packets, or of the audio packet
};

using FrameSink = std::function<void(const DepacketizedFrame&)>;

// The frame codec of a track by its encoding name (compared without regard
// to case), as MediaCodecId.
int VideoCodecByName(const std::string& name);
int AudioCodecByName(const std::string& name);

class TrackDepacketizer {
public:
    static constexpr std::size_t kMaxFrameBytes = 3145728;
    // A sequence number this far ahead of the last one, or more than
    // kMaxMisorder behind it, is a jump: the sender restarted or a stray
    // packet came in.
    static constexpr std::uint16_t kMaxDropout = 3000;
    static constexpr std::uint16_t kMaxMisorder = 100;

    // codec: MediaCodecId of the track; headers: what the SDP gives for it,
    // H.264 parameter sets each after a start code, or the MPEG-4
    // configuration headers. A key frame is delivered with what it needs to
    // decode on its own: the parameter sets or configuration it lacks are
    // put in front, the newest ones the stream has shown.
    void Configure(int codec, const std::vector<std::uint8_t>& headers);
    // Forgets every packet: the next frame delivered is a key frame.
    void Reset();
    void Handle(const RtpPacket& packet, const FrameSink& sink);

    int Codec() const { return m_codec; }
    // Packets missing from the sequence (not counting the jump of a sender's restart).
    std::uint32_t LostPackets() const { return m_lostPackets; }
    bool WaitingForKey() const { return m_waitingForKey; }

private:
    // kResync: the packet confirms a new range that the held packet opened.
    enum class Order { kNext, kGap, kResync, kStale };
    Order CheckSequence(const RtpPacket& packet);
    void HoldFirstOfRange(const RtpPacket& packet);
    void HandleInOrder(const RtpPacket& packet, bool discontinuity, const FrameSink& sink);
    void HandleVideo(const RtpPacket& packet, bool discontinuity, const FrameSink& sink);
    void DropFrame();
    bool Append(const std::uint8_t* data, std::size_t size);
    bool AppendNal(const std::uint8_t* nal, std::size_t size);
    void NoteNal(std::size_t start);
    void CutOpenFragment();
    void HandleH264(const RtpPacket& packet);
    void HandleJpeg(const RtpPacket& packet);
    bool IsVideoKeyFrame() const;
    // Put what the frame lacks to decode on its own in m_output: true when
    // the frame to deliver is there.
    bool CompleteH264(bool key);
    bool CompleteMpeg4();
    void FinishVideoFrame(const FrameSink& sink);

    int m_codec = 0;
    H264ParameterSets m_h264Sets;
    Mpeg4Configuration m_mpeg4Config;
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_output;
    bool m_frameOpen = false;    // packets of the picture at m_timestamp came in
    bool m_frameBroken = false;  // the frame cannot be delivered (a hole, or it overflowed)
    std::uint32_t m_timestamp = 0;
    int m_lastSequence = -1;
    bool m_waitingForKey = true;
    int m_framesSinceKey = 0;
    std::uint32_t m_lostPackets = 0;
    // The first packet of a possible new sequence range, held until the next
    // one shows whether the sender moved there.
    bool m_holding = false;
    RtpPacket m_held;
    std::vector<std::uint8_t> m_heldPayload;
    // H.264 access unit being built.
    bool m_hasIdr = false;
    bool m_hasSlice = false;
    std::vector<NalSpan> m_nals;      // its whole NAL units, in order
    bool m_fragmentOpen = false;      // an FU-A NAL unit has started and not ended
    std::size_t m_fragmentStart = 0;  // where its start code is in m_frame
    // JPEG frame being built.
    bool m_jpegOpen = false;
    std::size_t m_jpegScanBytes = 0;
};

}  // namespace streampull
