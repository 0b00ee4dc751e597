// The byte stream of an RTSP connection over TCP, fed in reads of varying
// size: RTSP messages go to the reply reader, interleaved frames to the RTP
// reader (even channels) and the RTCP reader (odd channels).

#include "interleave.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtp.h"
#include "rtsp_text.h"

using namespace streampull;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte sets the size of the reads (1 to 256 bytes).
    const std::size_t readBytes = std::size_t(data[0]) + 1;
    ++data;
    --size;

    InterleaveParser parser;
    RtpSourceStats stats;
    std::int64_t nowMs = 0;
    const InterleaveParser::FrameFn onFrame = [&](int channel, const std::uint8_t* packet,
                                                  std::size_t packetSize) {
        nowMs += 5;
        if (channel % 2 == 1) {
            stats.NoteRtcp(packet, packetSize, nowMs);
            return;
        }
        RtpPacket rtp;
        if (ParseRtpPacket(packet, packetSize, &rtp)) stats.NoteRtp(rtp, nowMs, 90000);
    };
    const InterleaveParser::MessageFn onMessage = [](std::string_view message) {
        ReplyStatusCode(message);
        ReplyCseq(message);
    };
    while (size > 0) {
        const std::size_t n = size < readBytes ? size : readBytes;
        parser.Feed(data, n, onFrame, onMessage);
        data += n;
        size -= n;
    }
    if (stats.HasSource()) {
        stats.CumulativeLost();
        stats.BuildReceiverReport(0x12345678u, "fuzz", nowMs);
    }
    return 0;
}
