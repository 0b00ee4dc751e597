#pragma once
// The text side of RTSP 1.0 for the stream client: the request texts it
// sends, and what it reads out of replies (status, headers, the SDP of a
// DESCRIBE, Session and Transport of a SETUP, the challenge of a 401).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace streampull {

inline constexpr const char* kUserAgent = "Movara";

// One track of a DESCRIBE reply.
struct TrackInfo {
    bool present = false;      // the SDP has this media line
    std::string encodingName;  // "H264", "PCMU", "MPEG4-GENERIC", ...
    int payloadType = -1;
    int trackId = -1;  // from "trackID=" in the control, else -1
    int clockRateHz = 0;
    std::string control;                      // a URL or a path relative to the request URL
    std::vector<std::uint8_t> parameterSets;  // NAL units, each after 00 00 00 01
    // MPEG-4 part 2: the configuration headers of the fmtp's config=.
    std::vector<std::uint8_t> config;
    int audioBitRateKbps = 0;
};

struct DescribeInfo {
    std::string contentBase;
    std::string contentType;
    int contentLength = 0;
    TrackInfo video;
    TrackInfo audio;
};

// What a SETUP reply says about one track's transport.
struct TransportInfo {
    bool ready = false;   // the SETUP of this track succeeded
    int rtpChannel = -1;  // interleaved channels
    int rtcpChannel = -1;
    int serverRtpPort = 0;  // UDP ports of the server, 0 when not given
    int serverRtcpPort = 0;
};

struct AuthChallenge {
    enum class Scheme { kNone, kBasic, kDigest };
    Scheme scheme = Scheme::kNone;
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool qopAuth = false;  // the server offers qop="auth"
};

// Result codes of a reply: 0 done, 1 any other status, -1 failure, -2 unauthorised.
enum ReplyResult : int {
    kReplyOk = 0,
    kReplyOther = 1,
    kReplyFailed = -1,
    kReplyUnauthorised = -2
};

// The status number of the first line, or -1 when there is none.
int ReplyStatusCode(std::string_view reply);
// The status code and reason phrase of the first line ("461 Unsupported
// transport"), printable characters only and at most 80 of them; "" when
// the reply has no status.
std::string ReplyStatusText(std::string_view reply);
int ClassifyStatus(int statusCode);
// The value of a header (name without the colon, matched without regard to
// case at a line start), leading blanks removed, cut at the line end; empty
// when absent. The CSeq of a reply, -1 when absent.
std::string HeaderValue(std::string_view reply, std::string_view name);
int ReplyCseq(std::string_view reply);

void ParseDescribeReply(std::string_view reply, DescribeInfo* info);
// Parameter sets of the SDP's sprop-parameter-sets value (starting at '='),
// each NAL unit after a start code; empty when any item is malformed.
std::vector<std::uint8_t> DecodeParameterSets(std::string_view value);
// The bytes of an fmtp value's config= parameter (hexadecimal); empty when
// there is none or it is malformed.
std::vector<std::uint8_t> DecodeFmtpConfig(std::string_view fmtp);
// The static RTP/AVP payload type names; "" for a dynamic or unassigned type.
std::string StaticPayloadName(int payloadType);

// The longest session time-out taken from a server; a longer one counts as this.
inline constexpr int kMaxSessionTimeoutSeconds = 3600;
// Session id and timeout (seconds, 0 when not given, at most
// kMaxSessionTimeoutSeconds); false without a Session header.
bool ParseSession(std::string_view reply, std::string* sessionId, int* timeoutSeconds);
void ParseTransport(std::string_view reply, TransportInfo* transport);
// The strongest challenge of a 401 reply (Digest before Basic).
AuthChallenge ParseChallenge(std::string_view reply);

// RFC 2617 response; without qop when cnonce is empty.
std::string DigestResponse(std::string_view user, std::string_view password, std::string_view realm,
                           std::string_view nonce, std::string_view method, std::string_view uri,
                           std::string_view nc = {}, std::string_view cnonce = {});
// "Authorization: ...\r\n" answering the challenge for one request, or ""
// when there is no challenge. nonceCount counts the requests under one nonce.
std::string AuthorizationLine(const AuthChallenge& challenge, std::string_view user,
                              std::string_view password, std::string_view method,
                              std::string_view uri, int* nonceCount);

// Request texts. authLine is "" or a full "Authorization: ...\r\n" line.
std::string OptionsRequest(std::string_view url, int cseq, std::string_view authLine);
std::string DescribeRequest(std::string_view url, int cseq, std::string_view authLine);
std::string SetupRequest(std::string_view trackUrl, int cseq, std::string_view sessionId,
                         std::string_view transportLine, std::string_view authLine);
std::string PlayRequest(std::string_view url, int cseq, std::string_view sessionId,
                        std::string_view authLine);
std::string SessionRequest(std::string_view method, std::string_view url, int cseq,
                           std::string_view sessionId, std::string_view authLine);
std::string TransportLine(bool interleaved, bool audio, int clientPortBase);
std::string TrackUrl(std::string_view url, std::string_view control);
// The HTTP tunnel's two requests; authLine as above, for the web server.
std::string TunnelGetRequest(std::string_view path, std::string_view cookie,
                             std::string_view authLine);
std::string TunnelPostRequest(std::string_view path, std::string_view cookie,
                              std::string_view authLine);

}  // namespace streampull
