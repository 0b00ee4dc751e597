#pragma once
// The remote-viewer protocol: one TCP connection carries packets
//
//   "<NH"  u16 code  payload  "NT>"
//
// with no length field; each code has a known length or says it in its
// payload, and a receiver frames a packet by that length and then checks the
// trailer (frame data may itself contain "NT>"). Integers are little endian.
// Both the server and the remote view client build and parse packets here;
// every length read from a packet is bounded before it is used.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub/frame_records.h"
#include "hub/settings_record.h"

namespace hostlink {

enum : std::uint16_t {
    NET_CMD_LOGIN = 101,
    NET_CMD_GET_VERSION = 102,
    NET_CMD_GET_CHANNELS = 103,
    NET_CMD_GET_CAM_INFO = 104,
    NET_CMD_GET_FRAME = 105,
    NET_REPLY_LOGIN = 30101,
    NET_REPLY_VERSION = 30102,
    NET_REPLY_CHANNELS = 30103,
    NET_REPLY_CAM_INFO = 30104,
    NET_REPLY_FRAME = 30105,
};

inline constexpr std::size_t kHeaderBytes = 5;    // start bytes and code
inline constexpr std::size_t kTrailerBytes = 3;   // "NT>"
inline constexpr std::size_t kMaxLoginText = 39;  // user name or password
inline constexpr std::size_t kMaxVersionText = 64;
// The largest frame a reply may carry: far above any coded picture of the
// recorder, and a bound for what a client allocates on a peer's word.
inline constexpr std::uint32_t kMaxFrameBytes = 16u * 1024 * 1024;
// The longest request: a login with two texts of 39 bytes.
inline constexpr std::size_t kMaxRequestBytes = 12 + 2 * kMaxLoginText;
inline constexpr std::size_t kFrameReplyOverhead = 67;  // reply bytes around the data
inline constexpr std::size_t kNoFrameReplyBytes = 11;

enum class Parse {
    Complete,   // one packet of `length` bytes starts the input
    NeedMore,   // a prefix of a valid packet: wait for more bytes
    Malformed,  // not a packet of this protocol: the stream cannot be resynchronised
};

struct Request {
    std::uint16_t code = 0;
    std::string user;            // NET_CMD_LOGIN
    std::string password;        // NET_CMD_LOGIN
    std::uint16_t index = 0;     // camera of NET_CMD_GET_CAM_INFO, channel of NET_CMD_GET_FRAME
    bool keyFramesOnly = false;  // NET_CMD_GET_FRAME
    bool fromKeyRing = false;    // NET_CMD_GET_FRAME
};

struct RequestParse {
    Parse status = Parse::NeedMore;
    std::size_t length = 0;  // packet bytes when Complete
    Request request;
};

// Frames the first request of `bytes`.
RequestParse ParseRequest(std::span<const std::uint8_t> bytes);

struct Reply {
    std::uint16_t code = 0;
    std::int8_t loginResult = 0;         // NET_REPLY_LOGIN
    std::string version;                 // NET_REPLY_VERSION
    std::uint16_t channels = 0;          // NET_REPLY_CHANNELS
    CameraInfoRecord camera{};           // NET_REPLY_CAM_INFO
    bool hasFrame = false;               // NET_REPLY_FRAME
    std::uint16_t channel = 0;           // NET_REPLY_FRAME
    FrameHeader header{};                // NET_REPLY_FRAME with a frame
    std::span<const std::uint8_t> data;  // the frame's bytes, inside the parsed input
};

struct ReplyParse {
    Parse status = Parse::NeedMore;
    std::size_t length = 0;
    Reply reply;
};

// Frames the first reply of `bytes`.
ReplyParse ParseReply(std::span<const std::uint8_t> bytes);

using Packet = std::vector<std::uint8_t>;

// Requests. Texts longer than 39 bytes are cut to 39.
Packet LoginRequest(std::string_view user, std::string_view password);
Packet VersionRequest();
Packet ChannelsRequest();
Packet CamInfoRequest(std::uint16_t camera);
Packet FrameRequest(std::uint16_t channel, bool keyFramesOnly, bool fromKeyRing);

// Replies, appended to `out`.
void AppendLoginReply(Packet& out, std::int8_t result);
void AppendVersionReply(Packet& out, std::string_view text);
void AppendChannelsReply(Packet& out, std::uint16_t channels);
void AppendCamInfoReply(Packet& out, const CameraInfoRecord& camera);
void AppendNoFrameReply(Packet& out, std::uint16_t channel);
// The header's data length is written as data.size().
void AppendFrameReply(Packet& out, std::uint16_t channel, const FrameHeader& header,
                      std::span<const std::uint8_t> data);

}  // namespace hostlink
