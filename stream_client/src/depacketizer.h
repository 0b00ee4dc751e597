#pragma once
// Turns the RTP packets of one track into frames: H.264 access units in
// Annex B form, MPEG-4 part 2 frames, RTP/JPEG frames (headers of the first
// packet followed by the scan data of all packets; the JFIF header is built
// at delivery), and audio payloads one packet at a time. It also counts the
// frames since the last key frame and waits for a key frame after a loss.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "rtp.h"

namespace streampull {

struct DepacketizedFrame {
    const std::uint8_t* data;
    std::size_t size;
    int framesSinceKey;  // 0: a key frame
};

using FrameSink = std::function<void(const DepacketizedFrame&)>;

// The frame codec of a track by its encoding name (compared without regard
// to case), as MediaCodecId.
int VideoCodecByName(const std::string& name);
int AudioCodecByName(const std::string& name);

class TrackDepacketizer {
public:
    static constexpr std::size_t kMaxFrameBytes = 3145728;

    // codec: MediaCodecId of the track; parameterSets: the SDP's H.264
    // parameter sets, each after a start code.
    void Configure(int codec, std::vector<std::uint8_t> parameterSets);
    // Forgets every packet: the next frame delivered is a key frame.
    void Reset();
    void Handle(const RtpPacket& packet, const FrameSink& sink);

    int Codec() const { return m_codec; }
    std::uint32_t LostPackets() const { return m_lostPackets; }
    bool WaitingForKey() const { return m_waitingForKey; }

private:
    enum class Order { kNext, kGap, kStale };
    Order CheckSequence(std::uint16_t sequence);
    void DropFrame();
    bool Append(const std::uint8_t* data, std::size_t size);
    bool AppendNal(const std::uint8_t* nal, std::size_t size);
    void HandleH264(const RtpPacket& packet);
    void HandleJpeg(const RtpPacket& packet);
    void FinishVideoFrame(const FrameSink& sink);

    int m_codec = 0;
    std::vector<std::uint8_t> m_parameterSets;
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_output;
    bool m_frameBroken = false;  // a part of the frame is missing or it overflowed
    bool m_haveTimestamp = false;
    std::uint32_t m_timestamp = 0;
    int m_lastSequence = -1;
    bool m_waitingForKey = true;
    int m_framesSinceKey = 0;
    std::uint32_t m_lostPackets = 0;
    // H.264 access unit being built.
    bool m_hasIdr = false;
    bool m_hasSps = false;
    bool m_fragmentOpen = false;  // an FU-A NAL unit has started and not ended
    // JPEG frame being built.
    bool m_jpegOpen = false;
    std::size_t m_jpegScanBytes = 0;
};

}  // namespace streampull
