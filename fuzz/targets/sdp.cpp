// The reply to a DESCRIBE: its headers and the session description after
// them (media lines, rtpmap, fmtp with parameter sets, control URLs).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtsp_text.h"

using namespace streampull;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    DescribeInfo info;
    ParseDescribeReply(reply, &info);
    for (const TrackInfo* track : {&info.video, &info.audio}) {
        if (!track->present) continue;
        StaticPayloadName(track->payloadType);
        TrackUrl("rtsp://camera:554/stream", track->control);
    }
    return 0;
}
