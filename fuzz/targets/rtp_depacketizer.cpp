// RTP packets of one video or audio track turned into frames; RTP/JPEG
// frames are rebuilt into JFIF files as the channel delivers them.
// Input: one byte choosing the codec, then packets, each after its length
// (16 bits, little-endian).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../fuzz_files.h"
#include "depacketizer.h"
#include "hub/stream_records.h"
#include "jpeg_frame.h"
#include "rtp.h"

using namespace streampull;

namespace {
constexpr int kCodecs[] = {kCodecH264, kCodecJpeg,         kCodecMp4vEs, kCodecMpv,  kCodecPcmu,
                           kCodecMpa,  kCodecMpeg4Generic, kCodecL16,    kCodecG726, kCodecUnknown};
// Parameter sets as a camera's SDP gives them (SPS and PPS after start codes).
const std::vector<std::uint8_t> kParameterSets = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xd9,
                                                  0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int codec = kCodecs[data[0] % (sizeof kCodecs / sizeof kCodecs[0])];
    fuzzing::InputCursor input{data + 1, size - 1};

    TrackDepacketizer track;
    track.Configure(codec, codec == kCodecH264 ? kParameterSets : std::vector<std::uint8_t>{});
    JpegHeaderBuilder builder;
    // The channel's buffer for the rebuilt file: as large as a frame.
    static std::vector<std::uint8_t> jpegFile(TrackDepacketizer::kMaxFrameBytes);
    const FrameSink sink = [&](const DepacketizedFrame& frame) {
        if (codec != kCodecJpeg || frame.size < 8) return;
        if (builder.Rebuild(frame.data, frame.size, jpegFile.data(), jpegFile.size())) {
            JpegPictureInfo info;
            ReadJpegFrameInfo(jpegFile.data(), builder.TotalLength(), &info);
        }
    };
    while (input.size > 0) {
        const std::uint8_t* packet = nullptr;
        const std::size_t n = input.Take(input.TakeLength(), &packet);
        RtpPacket rtp;
        if (ParseRtpPacket(packet, n, &rtp)) track.Handle(rtp, sink);
    }
    return 0;
}
