// The requests a remote viewer sends the network server, framed one after
// another from a byte stream as the server frames them. A request taken
// whole is written again by the protocol's own encoder: it must come out as
// the bytes it was read from (the frame request's two flags as 0 or 1).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net_server/protocol.h"

using namespace hostlink;

namespace {

Packet Encode(const Request& r) {
    switch (r.code) {
        case NET_CMD_LOGIN:
            return LoginRequest(r.user, r.password);
        case NET_CMD_GET_VERSION:
            return VersionRequest();
        case NET_CMD_GET_CHANNELS:
            return ChannelsRequest();
        case NET_CMD_GET_CAM_INFO:
            return CamInfoRequest(r.index);
        case NET_CMD_GET_FRAME:
            return FrameRequest(r.index, r.keyFramesOnly, r.fromKeyRing);
        default:
            __builtin_trap();  // a code the reader does not know is never Complete
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        const RequestParse parsed = ParseRequest(rest);
        if (parsed.status != Parse::Complete) break;
        if (parsed.length == 0 || parsed.length > rest.size() || parsed.length > kMaxRequestBytes)
            __builtin_trap();
        const Packet again = Encode(parsed.request);
        if (again.size() != parsed.length) __builtin_trap();
        for (std::size_t i = 0; i < again.size(); ++i) {
            const bool flag = parsed.request.code == NET_CMD_GET_FRAME && (i == 7 || i == 8);
            if (flag ? again[i] != (rest[i] != 0) : again[i] != rest[i]) __builtin_trap();
        }
        rest = rest.subspan(parsed.length);
    }
    return 0;
}
