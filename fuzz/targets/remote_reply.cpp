// The replies of a recorder's network server as the remote view client reads
// them: received in reads of varying size, framed one after another from the
// bytes held, the stream dropped at the first malformed reply. A reply taken
// whole is written again by the protocol's own encoder and must come out as
// the bytes it was read from; its frame data lies inside those bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "net_server/protocol.h"

using namespace hostlink;

namespace {

Packet Encode(const Reply& r) {
    Packet out;
    switch (r.code) {
        case NET_REPLY_LOGIN:
            AppendLoginReply(out, r.loginResult);
            break;
        case NET_REPLY_VERSION:
            AppendVersionReply(out, r.version);
            break;
        case NET_REPLY_CHANNELS:
            AppendChannelsReply(out, r.channels);
            break;
        case NET_REPLY_CAM_INFO:
            AppendCamInfoReply(out, r.camera);
            break;
        case NET_REPLY_FRAME:
            if (r.hasFrame)
                AppendFrameReply(out, r.channel, r.header, r.data);
            else
                AppendNoFrameReply(out, r.channel);
            break;
        default:
            __builtin_trap();  // a code the reader does not know is never Complete
    }
    return out;
}

// Frames the replies held; false once the stream is malformed.
bool TakeReplies(std::vector<std::uint8_t>& pending) {
    std::size_t used = 0;
    while (used < pending.size()) {
        const std::span<const std::uint8_t> rest = std::span(pending).subspan(used);
        const ReplyParse parsed = ParseReply(rest);
        if (parsed.status == Parse::NeedMore) break;
        if (parsed.status == Parse::Malformed) return false;
        if (parsed.length == 0 || parsed.length > rest.size()) __builtin_trap();
        const Reply& reply = parsed.reply;
        if (!reply.data.empty() &&
            (reply.data.data() < rest.data() ||
             reply.data.data() + reply.data.size() > rest.data() + parsed.length))
            __builtin_trap();
        const Packet again = Encode(reply);
        if (again.size() != parsed.length ||
            std::memcmp(again.data(), rest.data(), again.size()) != 0)
            __builtin_trap();
        used += parsed.length;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte sets the size of the reads (1 to 256 bytes).
    const std::size_t readBytes = std::size_t(data[0]) + 1;
    ++data;
    --size;
    std::vector<std::uint8_t> pending;
    for (std::size_t at = 0; at < size; at += readBytes) {
        pending.insert(pending.end(), data + at, data + std::min(size, at + readBytes));
        if (!TakeReplies(pending)) break;
    }
    return 0;
}
