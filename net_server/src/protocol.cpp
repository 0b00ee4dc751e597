/*
 * Builds and parses the packets viewers and the server exchange. A packet is three start bytes, a
 * 16-bit code, a body laid out by that code, and three end bytes, with numbers stored low byte
 * first. Both parsers first have Frame settle the whole length and check both ends, and only then
 * pick fields out by fixed offsets, so those reads need no bounds checks of their own. The
 * builders write the same offsets in order, which means a layout change has to be made in builder,
 * length function and parser together. No state is kept between calls.
 */
#include "net_server/protocol.h"

#include <algorithm>
#include <cstring>

namespace hostlink {
namespace {

constexpr std::uint8_t kStart[3] = {'<', 'N', 'H'};
constexpr std::uint8_t kEnd[3] = {'N', 'T', '>'};

// Reads without a bounds check, so the caller must have seen at least at + 2 bytes. The bytes 34
// 12 (hex) give 0x1234.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before its shift: a plain b[at + 3] << 24 would work on a signed int
    // and reach its sign bit for bytes from 0x80 up.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void PutU16(Packet& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Packet& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutBytes(Packet& out, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The source must not lie inside out itself, because the insert may move the buffer.
    out.insert(out.end(), p, p + size);
}

void Begin(Packet& out, std::uint16_t code) {
    PutBytes(out, kStart, sizeof kStart);
    PutU16(out, code);
}

void End(Packet& out) {
    PutBytes(out, kEnd, sizeof kEnd);
}

std::string_view Cut(std::string_view text) {
    return text.substr(0, kMaxLoginText);
}

// The packet length once enough of it has arrived to know it: 0 while more
// bytes are needed, SIZE_MAX for a packet that cannot be.
constexpr std::size_t kBad = SIZE_MAX;

// The totals count the 5 bytes of start and code and the 3 of the trailer: a request without a
// body is 8, one with a camera index 10, and a frame request adds two flag bytes for 12.
std::size_t RequestLength(std::span<const std::uint8_t> b, std::uint16_t code) {
    switch (code) {
        case NET_CMD_GET_VERSION:
        case NET_CMD_GET_CHANNELS:
            return 8;
        case NET_CMD_GET_CAM_INFO:
            return 10;
        case NET_CMD_GET_FRAME:
            return 12;
        case NET_CMD_LOGIN: {
            if (b.size() < 7) return 0;
            const std::size_t u = U16(b, 5);
            // The limit is tested before more bytes are asked for, so an oversized length is
            // refused at once instead of being waited for.
            if (u > kMaxLoginText) return kBad;
            if (b.size() < 9 + u) return 0;
            const std::size_t p = U16(b, 7 + u);
            if (p > kMaxLoginText) return kBad;
            // For a 5-byte user and a 4-byte password: 5 + 2 + 5 + 2 + 4 + 3 = 21.
            return 12 + u + p;
        }
        default:
            return kBad;
    }
}

std::size_t ReplyLength(std::span<const std::uint8_t> b, std::uint16_t code) {
    switch (code) {
        case NET_REPLY_LOGIN:
            return 9;
        case NET_REPLY_CHANNELS:
            return 10;
        case NET_REPLY_VERSION: {
            if (b.size() < 7) return 0;
            const std::size_t l = U16(b, 5);
            return l > kMaxVersionText ? kBad : l + 10;
        }
        case NET_REPLY_CAM_INFO: {
            if (b.size() < 7) return 0;
            // Only the exact record size passes, since ParseReply copies that many bytes straight
            // into the struct.
            return U16(b, 5) == sizeof(CameraInfoRecord) ? sizeof(CameraInfoRecord) + 10 : kBad;
        }
        case NET_REPLY_FRAME: {
            if (b.size() < 6) return 0;
            // The flag byte decides the layout: 0 means that only the channel follows, 1 that the
            // channel, a 32-bit data length at offset 8, the frame header and the data do.
            if (b[5] == 0) return kNoFrameReplyBytes;
            if (b[5] != 1) return kBad;
            if (b.size() < 12) return 0;
            const std::uint32_t l = U32(b, 8);
            // The overhead has to cover the 12 bytes before the header, the header and the
            // trailer, because ParseReply slices the data by this same length.
            return l > kMaxFrameBytes ? kBad : l + kFrameReplyOverhead;
        }
        default:
            return kBad;
    }
}

// Checks the start bytes and finds the length with `lengthOf`; the trailer
// is checked once the whole packet is there.
template <typename LengthFn>
Parse Frame(std::span<const std::uint8_t> b, LengthFn lengthOf, std::size_t& length) {
    // Only the start bytes that have arrived are compared, so a wrong first byte is refused
    // straight away, while empty input passes on to NeedMore.
    const std::size_t head = std::min(b.size(), sizeof kStart);
    if (!std::equal(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(head), kStart))
        return Parse::Malformed;
    if (b.size() < kHeaderBytes) return Parse::NeedMore;
    length = lengthOf(b, U16(b, 3));
    // This test must precede the size comparison: kBad is larger than a real buffer, so the packet
    // would otherwise be waited for without end.
    if (length == kBad) return Parse::Malformed;
    if (length == 0 || b.size() < length) return Parse::NeedMore;
    // The trailer is sought at the computed length, not at the end of the buffer; bytes beyond it
    // are left alone, and the caller can skip length bytes to reach them.
    if (!std::equal(kEnd, kEnd + 3, b.begin() + static_cast<std::ptrdiff_t>(length - 3)))
        return Parse::Malformed;
    return Parse::Complete;
}

}  // namespace

RequestParse ParseRequest(std::span<const std::uint8_t> b) {
    RequestParse out;
    out.status = Frame(b, RequestLength, out.length);
    if (out.status != Parse::Complete) return out;
    Request& r = out.request;
    r.code = U16(b, 3);
    switch (r.code) {
        case NET_CMD_LOGIN: {
            const std::size_t u = U16(b, 5);
            r.user.assign(reinterpret_cast<const char*>(b.data()) + 7, u);
            // The password's length sits right behind the user name, so its offset moves with u;
            // RequestLength has already bounded both.
            const std::size_t p = U16(b, 7 + u);
            r.password.assign(reinterpret_cast<const char*>(b.data()) + 9 + u, p);
            break;
        }
        case NET_CMD_GET_CAM_INFO:
            r.index = U16(b, 5);
            break;
        case NET_CMD_GET_FRAME:
            r.index = U16(b, 5);
            r.keyFramesOnly = b[7] != 0;
            r.fromKeyRing = b[8] != 0;
            break;
        default:
            break;
    }
    return out;
}

ReplyParse ParseReply(std::span<const std::uint8_t> b) {
    ReplyParse out;
    out.status = Frame(b, ReplyLength, out.length);
    if (out.status != Parse::Complete) return out;
    Reply& r = out.reply;
    r.code = U16(b, 3);
    switch (r.code) {
        case NET_REPLY_LOGIN:
            // The byte is read as signed, so 0xFF comes out as -1.
            r.loginResult = static_cast<std::int8_t>(b[5]);
            break;
        case NET_REPLY_VERSION:
            r.version.assign(reinterpret_cast<const char*>(b.data()) + 7, U16(b, 5));
            break;
        case NET_REPLY_CHANNELS:
            r.channels = U16(b, 5);
            break;
        case NET_REPLY_CAM_INFO:
            // Copied rather than cast, as the bytes in the buffer need not be aligned for the
            // struct. The record travels as it lies in memory, so both ends must agree on its
            // layout.
            std::memcpy(&r.camera, b.data() + 7, sizeof r.camera);
            break;
        case NET_REPLY_FRAME:
            r.hasFrame = b[5] == 1;
            r.channel = U16(b, 6);
            if (r.hasFrame) {
                std::memcpy(&r.header, b.data() + 12, sizeof r.header);
                // A view into the caller's bytes, not a copy: the data is usable only while that
                // buffer stays alive and unchanged.
                r.data = b.subspan(12 + sizeof(FrameHeader), U32(b, 8));
                // The header repeats the data length; a reply that disagrees with
                // itself is not trusted.
                if (r.header.dataLength != r.data.size()) out.status = Parse::Malformed;
            }
            break;
        default:
            break;
    }
    return out;
}

Packet LoginRequest(std::string_view user, std::string_view password) {
    // Both texts are cut to the limit RequestLength enforces, so a longer one is sent shortened
    // instead of making the packet malformed.
    user = Cut(user);
    password = Cut(password);
    Packet out;
    Begin(out, NET_CMD_LOGIN);
    PutU16(out, static_cast<std::uint16_t>(user.size()));
    PutBytes(out, user.data(), user.size());
    PutU16(out, static_cast<std::uint16_t>(password.size()));
    PutBytes(out, password.data(), password.size());
    End(out);
    return out;
}

Packet VersionRequest() {
    Packet out;
    Begin(out, NET_CMD_GET_VERSION);
    End(out);
    return out;
}

Packet ChannelsRequest() {
    Packet out;
    Begin(out, NET_CMD_GET_CHANNELS);
    End(out);
    return out;
}

Packet CamInfoRequest(std::uint16_t camera) {
    Packet out;
    Begin(out, NET_CMD_GET_CAM_INFO);
    PutU16(out, camera);
    End(out);
    return out;
}

Packet FrameRequest(std::uint16_t channel, bool keyFramesOnly, bool fromKeyRing) {
    Packet out;
    Begin(out, NET_CMD_GET_FRAME);
    PutU16(out, channel);
    out.push_back(keyFramesOnly ? 1 : 0);
    out.push_back(fromKeyRing ? 1 : 0);
    End(out);
    return out;
}

// Like the other Append functions, adds to the end of out and keeps what is there, so several
// replies can share one packet buffer.
void AppendLoginReply(Packet& out, std::int8_t result) {
    Begin(out, NET_REPLY_LOGIN);
    out.push_back(static_cast<std::uint8_t>(result));
    End(out);
}

void AppendVersionReply(Packet& out, std::string_view text) {
    text = text.substr(0, kMaxVersionText);
    Begin(out, NET_REPLY_VERSION);
    PutU16(out, static_cast<std::uint16_t>(text.size()));
    PutBytes(out, text.data(), text.size());
    End(out);
}

void AppendChannelsReply(Packet& out, std::uint16_t channels) {
    Begin(out, NET_REPLY_CHANNELS);
    PutU16(out, channels);
    End(out);
}

void AppendCamInfoReply(Packet& out, const CameraInfoRecord& camera) {
    Begin(out, NET_REPLY_CAM_INFO);
    PutU16(out, sizeof camera);
    PutBytes(out, &camera, sizeof camera);
    End(out);
}

void AppendNoFrameReply(Packet& out, std::uint16_t channel) {
    Begin(out, NET_REPLY_FRAME);
    out.push_back(0);
    PutU16(out, channel);
    End(out);
}

void AppendFrameReply(Packet& out, std::uint16_t channel, const FrameHeader& header,
                      std::span<const std::uint8_t> data) {
    // A copy is changed so that the caller's header stays as it was. The data length goes out
    // twice, before the header and inside it, and ParseReply refuses a reply where the two differ.
    FrameHeader wire = header;
    wire.dataLength = static_cast<std::uint32_t>(data.size());
    Begin(out, NET_REPLY_FRAME);
    out.push_back(1);
    PutU16(out, channel);
    PutU32(out, wire.dataLength);
    PutBytes(out, &wire, sizeof wire);
    PutBytes(out, data.data(), data.size());
    End(out);
}

}  // namespace hostlink
