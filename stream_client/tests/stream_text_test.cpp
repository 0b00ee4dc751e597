// Request texts, reply and SDP parsing, authorisation answers and URL splits.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "depacketizer.h"
#include "hub/stream_records.h"
#include "rtsp_text.h"
#include "stream_channel.h"
#include "text_util.h"
#include "udp_transport.h"

namespace streampull {
namespace {

// The DESCRIBE reply of GStreamer's RTSP server for an H.264 + PCMU mount.
constexpr char kCameraDescribe[] =
    "RTSP/1.0 200 OK\r\n"
    "CSeq: 2\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Base: rtsp://127.0.0.1:8554/h264a/\r\n"
    "Content-Length: 400\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=Session streamed with GStreamer\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFdkBQfsBEAAAAwAQAAADAUDxYuSA,aMuMsg==;"
    "profile-level-id=42c015\r\n"
    "a=control:stream=0\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=control:stream=1\r\n";

// Each reply is read twice: as a code that is sorted into a result, and as the text for the trace.
// 401 has a result of its own, while the listed 400, 404, 405, 406 and 461 share the failure
// result.
TEST(ReplyStatus, ResultCodesByStatus) {
    // The text begins with the code and loses surplus spaces, so a reply with two spaces before
    // 500 and one after it gives just "500". An unprintable byte becomes a question mark, and a
    // reply without a readable code gives an empty text.
    const struct {
        const char* reply;
        int result;
        const char* text;  // as the trace tells it
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", kReplyOk, "200 OK"},
        {"RTSP/1.0 401 Unauthorized\r\n\r\n", kReplyUnauthorised, "401 Unauthorized"},
        {"RTSP/1.0 400 Bad Request\r\n\r\n", kReplyFailed, "400 Bad Request"},
        {"RTSP/1.0 404 Not Found\r\n\r\n", kReplyFailed, "404 Not Found"},
        {"RTSP/1.0 405 Method Not Allowed\r\n\r\n", kReplyFailed, "405 Method Not Allowed"},
        {"RTSP/1.0 406 Not Acceptable\r\n\r\n", kReplyFailed, "406 Not Acceptable"},
        {"RTSP/1.0 461 Unsupported Transport\r\n\r\n", kReplyFailed, "461 Unsupported Transport"},
        {"RTSP/1.0 454 Session Not Found\r\n\r\n", kReplyOther, "454 Session Not Found"},
        {"RTSP/1.0 302 Moved\r\n\r\n", kReplyOther, "302 Moved"},
        {"RTSP/1.0  500 \r\n\r\n", kReplyOther, "500"},
        // The server's words are printable only.
        {"RTSP/1.0 500 Bad\x1b[2Jthing\r\n\r\n", kReplyOther, "500 Bad?[2Jthing"},
        // Garbage is a failure, not a refused login.
        {"garbage\r\n\r\n", kReplyFailed, ""},
        {"RTSP/1.0 OK\r\n\r\n", kReplyFailed, ""},
        {"", kReplyFailed, ""},
    };
    // The reply is printed with a failed check, since the rows have no names.
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyStatus(ReplyStatusCode(c.reply)), c.result) << c.reply;
        EXPECT_EQ(ReplyStatusText(c.reply), c.text) << c.reply;
    }
    // The code counts towards the limit: "500 " and 200 letters make 204 characters, of which 80
    // are kept.
    EXPECT_EQ(ReplyStatusText("RTSP/1.0 500 " + std::string(200, 'x') + "\r\n\r\n").size(), 80u);
}

// One real reply is followed through headers, both media sections and the parameter sets, and then
// on to the URL a SETUP would use.
TEST(DescribeReply, ReadsTheCameraSdp) {
    DescribeInfo info;
    ParseDescribeReply(kCameraDescribe, &info);
    EXPECT_EQ(info.contentBase, "rtsp://127.0.0.1:8554/h264a/");
    // This is the number in the header; it is not measured from the body, which is shorter here.
    EXPECT_EQ(info.contentLength, 400);
    ASSERT_TRUE(info.video.present);
    EXPECT_EQ(info.video.encodingName, "H264");
    EXPECT_EQ(info.video.payloadType, 96);
    EXPECT_EQ(info.video.clockRateHz, 90000);
    EXPECT_EQ(info.video.control, "stream=0");  // cut before the CR
    // -1 stands for a control that has no trackID; the digit in "stream=0" is not taken for one.
    EXPECT_EQ(info.video.trackId, -1);
    ASSERT_TRUE(info.audio.present);
    EXPECT_EQ(info.audio.encodingName, "PCMU");
    // Zero is a real payload type (PCMU), so whether there is audio must be read from present and
    // not from the type.
    EXPECT_EQ(info.audio.payloadType, 0);
    EXPECT_EQ(info.audio.clockRateHz, 8000);
    EXPECT_EQ(info.audio.control, "stream=1");
    EXPECT_EQ(info.audio.audioBitRateKbps, 0);
    // Two NAL units, SPS then PPS, each after a start code.
    const auto& sets = info.video.parameterSets;
    // Keeps the iterator ranges below, five bytes from the front and eight from the back, inside
    // the vector.
    ASSERT_GT(sets.size(), 10u);
    // The low five bits of 0x67 are 7, the H.264 type of a sequence parameter set.
    EXPECT_EQ(std::vector<std::uint8_t>(sets.begin(), sets.begin() + 5),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67}));
    // "aMuMsg==" decodes to the four bytes 68 CB 8C B2; with the start code in front they make the
    // eight bytes compared at the end. The low five bits of 0x68 are 8, a picture parameter set.
    const std::vector<std::uint8_t> ppsTail = {0, 0, 0, 1, 0x68, 0xCB, 0x8C, 0xB2};
    EXPECT_EQ(std::vector<std::uint8_t>(sets.end() - 8, sets.end()), ppsTail);
    // A relative control is joined to the URL with one slash, although the URL passed here does
    // not end in one.
    EXPECT_EQ(TrackUrl("rtsp://127.0.0.1:8554/h264a", info.video.control),
              "rtsp://127.0.0.1:8554/h264a/stream=0");
}

// Shows how each rtpmap is tied to its own media section, and which parts of it end up in the
// name, the clock rate and the bit rate.
TEST(DescribeReply, TrackMatchingCases) {
    // Payload type 96 is used by both sections of one row, so the number alone cannot pick the
    // rtpmap. "G726-16" is split into the name G726 and 16 kbit/s, and a channel count after the
    // clock rate does not change the rate. Types 26 and 0 get their name and clock without an
    // rtpmap.
    const struct {
        const char* sdp;
        const char* videoName;
        int videoType;
        int videoClock;
        const char* audioName;
        int audioClock;
        int audioKbps;
        int audioCodec;
    } cases[] = {
        // A static payload type without rtpmap.
        {"m=video 0 RTP/AVP 26\r\n", "JPEG", 26, 90000, "", 0, 0, 0},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=audio 0 RTP/AVP 97\r\n"
         "a=rtpmap:97 G726-16/8000\r\n",
         "H264", 96, 90000, "G726", 8000, 16, kCodecG726},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=audio 0 RTP/AVP 96\r\n"
         "a=rtpmap:96 mpeg4-generic/16000/2\r\n",
         "H264", 96, 90000, "mpeg4-generic", 16000, 16, kCodecMpeg4Generic},
        // Upper-case names as GStreamer writes them.
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=audio 0 RTP/AVP 97\r\n"
         "a=rtpmap:97 MPEG4-GENERIC/16000/1\r\n",
         "H264", 96, 90000, "MPEG4-GENERIC", 16000, 16, kCodecMpeg4Generic},
        // Clock rates no RTP clock has are unknown (0), so no arithmetic on them overflows.
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/1000000000\r\nm=audio 0 RTP/AVP 97\r\n"
         "a=rtpmap:97 PCMU/-8000\r\n",
         "H264", 96, 0, "PCMU", 0, 0, kCodecPcmu},
        // Audio described before video.
        {"m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\nm=video 0 RTP/AVP 97\r\n"
         "a=rtpmap:97 MP4V-ES/90000\r\n",
         "MP4V-ES", 97, 90000, "PCMA", 8000, 0, kCodecPcma},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 JPEG/90000\r\nm=audio 0 RTP/AVP 0\r\n", "JPEG", 96,
         90000, "PCMU", 8000, 0, kCodecPcmu},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\nm=audio 0 RTP/AVP 98\r\n"
         "a=rtpmap:98 L16/8000/1\r\n",
         "h264", 96, 90000, "L16", 8000, 0, kCodecL16},
    };
    for (const auto& c : cases) {
        DescribeInfo info;
        // The shared start holds a status line and an empty header block, so the rows contain only
        // media lines.
        ParseDescribeReply(std::string("RTSP/1.0 200 OK\r\n\r\nv=0\r\n") + c.sdp, &info);
        EXPECT_EQ(info.video.encodingName, c.videoName) << c.sdp;
        EXPECT_EQ(info.video.payloadType, c.videoType) << c.sdp;
        EXPECT_EQ(info.video.clockRateHz, c.videoClock) << c.sdp;
        // The name is kept as the camera wrote it, such as "h264", so the lookup has to accept
        // either case.
        EXPECT_NE(VideoCodecByName(info.video.encodingName), kCodecUnknown) << c.sdp;
        // A codec of 0 marks the row that describes no audio; its audio columns are fillers and
        // are not compared.
        if (c.audioCodec != 0) {
            EXPECT_EQ(info.audio.encodingName, c.audioName) << c.sdp;
            EXPECT_EQ(info.audio.clockRateHz, c.audioClock) << c.sdp;
            EXPECT_EQ(info.audio.audioBitRateKbps, c.audioKbps) << c.sdp;
            EXPECT_EQ(AudioCodecByName(info.audio.encodingName), c.audioCodec) << c.sdp;
        }
    }
}

// Covers the two forms a control can take, an absolute URL and a name relative to the stream; the
// track number is read from both.
TEST(DescribeReply, ControlsAndTrackIds) {
    DescribeInfo info;
    ParseDescribeReply(
        "RTSP/1.0 200 OK\r\n\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=control:rtsp://192.168.1.20/live/trackID=2\r\nm=audio 0 RTP/AVP 0\r\n"
        "a=control:trackID=1\r\n",
        &info);
    EXPECT_EQ(info.video.trackId, 2);
    // An absolute control is the track's URL as it stands; joining it to the base would repeat the
    // host and path.
    EXPECT_EQ(TrackUrl("rtsp://192.168.1.20/live", info.video.control),
              "rtsp://192.168.1.20/live/trackID=2");
    // This section has no rtpmap, and its control is still read.
    EXPECT_EQ(info.audio.trackId, 1);
    EXPECT_EQ(TrackUrl("rtsp://192.168.1.20/live", info.audio.control),
              "rtsp://192.168.1.20/live/trackID=1");
}

// Repeated, overlong and cut-off lines in one description: parsing has to return with every kept
// value inside its limit.
TEST(DescribeReply, HostileSdpEndsCleanly) {
    std::string sdp = "RTSP/1.0 200 OK\r\n\r\nm=video 0 RTP/AVP 96\r\n";
    // The same two lines come 500 times, each time with a 300-letter encoding name, so repeats of
    // a field must not pile up.
    for (int i = 0; i < 500; ++i)
        sdp += "a=control:x\r\na=rtpmap:96 " + std::string(300, 'A') + "\r\n";
    // The text ends in the middle of a media line, with no line end to stop a search.
    sdp += "a=fmtp:96 sprop-parameter-sets=" + std::string(20000, 'Z') + "\r\nm=audio";
    DescribeInfo info;
    ParseDescribeReply(sdp, &info);
    // Only the upper bound is checked, so the test does not fix what is kept of such a name.
    EXPECT_LE(info.video.encodingName.size(), 39u);
    EXPECT_TRUE(info.video.parameterSets.empty());  // longer than we keep
}

// The decoder is given the text from the '=' after the parameter's name. It splits the value at
// commas, decodes each item from Base64 and puts the start code 00 00 00 01 before it: "Z0I="
// becomes 67 42 and "aM4=" becomes 68 CE.
TEST(ParameterSets, DecodesItemsAndRejectsBadOnes) {
    EXPECT_EQ(DecodeParameterSets("=Z0I=,aM4="),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}));
    // Blanks around the '=' are skipped, and the semicolon ends the value before the next
    // parameter.
    EXPECT_EQ(DecodeParameterSets(" = Z0I=;profile"),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x42}));
    // The only '=' here is the item's own padding; none stands in front of the item.
    EXPECT_TRUE(DecodeParameterSets("Z0I=").empty());         // no '='
    // The first item is good, yet nothing is returned: one bad item voids the whole list, so half
    // a set is never handed on.
    EXPECT_TRUE(DecodeParameterSets("=Z0I=,a$4=").empty());   // a stray character
    // Five characters are one full group of four and a single one over, whose six bits cannot fill
    // a byte.
    EXPECT_TRUE(DecodeParameterSets("=Z0I=,aM4=a").empty());  // 4n+1 characters
    EXPECT_TRUE(DecodeParameterSets("=Z=0I").empty());        // '=' inside
}

// The hexadecimal config of the video's fmtp line becomes raw bytes, and it must come from that
// track's line alone.
TEST(DescribeReply, Mpeg4ConfigurationOfTheVideoTrack) {
    // FFmpeg's RTP muxer for MPEG-4 part 2 with the headers out of band (its
    // config: visual object sequence, visual object, video object layer and
    // the encoder's user data), with an audio track whose fmtp has a config too.
    constexpr char kConfigHex[] =
        "000001B001000001B58913000001000000012000C48D8800CD0A041E1443000001B24C61766335392E"
        "33372E313030";
    // A blank follows the semicolon before "config", so parameter names have to be found after
    // spaces too.
    const std::string reply =
        std::string(
            "RTSP/1.0 200 OK\r\n\r\nv=0\r\nm=video 0 RTP/AVP 96\r\nb=AS:200\r\n"
            "a=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1; config=") +
        kConfigHex +
        "\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
        "a=fmtp:97 streamtype=5; config=1408\r\n";
    DescribeInfo info;
    ParseDescribeReply(reply, &info);
    // sizeof also counts the closing zero, hence the minus one; two digits make one byte.
    ASSERT_EQ(info.video.config.size(), (sizeof kConfigHex - 1) / 2);
    EXPECT_EQ(std::vector<std::uint8_t>(info.video.config.begin(), info.video.config.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 1, 0xB0}));
    // The last byte comes from the last two digits, "30". With the size above it shows that the
    // value was neither cut nor run on into the audio's config.
    EXPECT_EQ(info.video.config.back(), 0x30);
    // The audio's fmtp does carry config=1408, but the field is not filled for audio.
    EXPECT_TRUE(info.audio.config.empty());

    // The video's own payload type; names without regard to case; malformed
    // values give nothing.
    const struct {
        // In the second row the line for type 97 comes first with a longer config, and the result
        // must still be the four bytes given for 96. In the third, "myconfig" ends in the right
        // word but is another parameter.
        const char* fmtp;
        std::vector<std::uint8_t> config;
    } cases[] = {
        {"a=fmtp:96 CONFIG=000001b0f5;profile-level-id=245", {0, 0, 1, 0xB0, 0xF5}},
        {"a=fmtp:97 config=000001B0F5\r\na=fmtp:96 config=000001B0", {0, 0, 1, 0xB0}},
        {"a=fmtp:96 profile-level-id=1;myconfig=00", {}},
        {"a=fmtp:96 config=000001B", {}},   // an odd number of digits
        {"a=fmtp:96 config=0000G1B0", {}},  // not hexadecimal
        {"a=fmtp:96 config=", {}},
        {"a=fmtp:96", {}},
    };
    for (const auto& c : cases) {
        DescribeInfo described;
        ParseDescribeReply(std::string("RTSP/1.0 200 OK\r\n\r\nm=video 0 RTP/AVP 96\r\n"
                                       "a=rtpmap:96 MP4V-ES/90000\r\n") +
                               c.fmtp + "\r\n",
                           &described);
        EXPECT_EQ(described.video.config, c.config) << c.fmtp;
    }
    // 20000 letters A are valid hexadecimal and even in number, so it is the length alone that
    // gets this value refused.
    DescribeInfo hostile;
    ParseDescribeReply("RTSP/1.0 200 OK\r\n\r\nm=video 0 RTP/AVP 96\r\na=fmtp:96 config=" +
                           std::string(20000, 'A') + "\r\n",
                       &hostile);
    EXPECT_TRUE(hostile.video.config.empty());  // longer than we keep
}

// Reads what a SETUP reply grants: the session's id and time-out, then the ports or channels for
// RTP and RTCP.
TEST(SetupReply, SessionAndTransport) {
    std::string id;
    int timeout = 0;
    ASSERT_TRUE(ParseSession("RTSP/1.0 200 OK\r\nSession: 7A3F;timeout=60\r\n\r\n", &id, &timeout));
    EXPECT_EQ(id, "7A3F");
    EXPECT_EQ(timeout, 60);
    ASSERT_TRUE(
        ParseSession("RTSP/1.0 200 OK\r\nSession: HNSQWXC-WvMv76ph\r\n\r\n", &id, &timeout));
    EXPECT_EQ(id, "HNSQWXC-WvMv76ph");
    // The variable still held 60 from the reply before, so this also shows that a session without
    // a time-out resets it to 0.
    EXPECT_EQ(timeout, 0);
    // Without a Session header the result is false, which tells it apart from a session that
    // merely names no time-out.
    EXPECT_FALSE(ParseSession("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", &id, &timeout));
    // A server's time-out is bounded where it is read.
    const struct {
        const char* value;
        int seconds;
    } timeouts[] = {{"x;timeout=5000000", kMaxSessionTimeoutSeconds},
                    {"x;timeout=999999999", kMaxSessionTimeoutSeconds},
                    {"x;timeout=-30", 0},
                    {"x;timeout=3600", 3600}};
    // 3600 passes unchanged, so the limit is no lower than that. A negative value ends as 0, the
    // same as no time-out at all.
    for (const auto& t : timeouts) {
        ASSERT_TRUE(ParseSession(std::string("RTSP/1.0 200 OK\r\nSession: ") + t.value + "\r\n\r\n",
                                 &id, &timeout));
        EXPECT_EQ(timeout, t.seconds) << t.value;
    }

    TransportInfo udp;
    ParseTransport(
        "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;client_port=40000-40001;"
        "server_port=56172-56173;ssrc=1234\r\n\r\n",
        &udp);
    // client_port stands earlier in the same line; the server's pair must not be mixed up with it.
    EXPECT_EQ(udp.serverRtpPort, 56172);
    EXPECT_EQ(udp.serverRtcpPort, 56173);
    TransportInfo tcp;
    ParseTransport("RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n",
                   &tcp);
    // The channel numbers are the server's choice in its reply: the first is for RTP, the second
    // for RTCP.
    EXPECT_EQ(tcp.rtpChannel, 2);
    EXPECT_EQ(tcp.rtcpChannel, 3);
}

// Goes from the server's challenge to the finished header line, with the digest itself checked
// against fixed answers in between.
TEST(Authorisation, ChallengesAndDigestAnswers) {
    // Basic is offered first and Digest second, and Digest is chosen: the order of the headers
    // does not decide.
    const AuthChallenge digest = ParseChallenge(
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
        "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"0a1b2c3d4e5f\", "
        "opaque=\"5ccc\"\r\n\r\n");
    EXPECT_EQ(digest.scheme, AuthChallenge::Scheme::kDigest);
    EXPECT_EQ(digest.realm, "GStreamer RTSP Server");
    EXPECT_EQ(digest.nonce, "0a1b2c3d4e5f");
    EXPECT_EQ(digest.opaque, "5ccc");
    // The challenge names no qop, so the answer to it takes the form without a request counter and
    // client nonce.
    EXPECT_FALSE(digest.qopAuth);
    const AuthChallenge basic = ParseChallenge(
        "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n");
    EXPECT_EQ(basic.scheme, AuthChallenge::Scheme::kBasic);
    EXPECT_EQ(ParseChallenge("RTSP/1.0 401 Unauthorized\r\n\r\n").scheme,
              AuthChallenge::Scheme::kNone);

    // Known answers: without qop, and RFC 2617's own example with qop=auth.
    EXPECT_EQ(DigestResponse("admin", "s3cret", "GStreamer RTSP Server", "0a1b2c3d4e5f", "DESCRIBE",
                             "rtsp://127.0.0.1:8554/h264a"),
              "3ca2a6760605b24ef8c69319ab7d7320");
    EXPECT_EQ(DigestResponse("Mufasa", "Circle Of Life", "testrealm@host.com",
                             "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html",
                             "00000001", "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");

    // The count does not show in the lines below: the digest challenge has no qop, and the other
    // two have no digest.
    int count = 0;
    // The response field is the hash checked above for the same login, method and URL. The opaque
    // value goes back to the server unchanged.
    EXPECT_EQ(AuthorizationLine(digest, "admin", "s3cret", "DESCRIBE",
                                "rtsp://127.0.0.1:8554/h264a", &count),
              "Authorization: Digest username=\"admin\", realm=\"GStreamer RTSP Server\", "
              "nonce=\"0a1b2c3d4e5f\", uri=\"rtsp://127.0.0.1:8554/h264a\", "
              "response=\"3ca2a6760605b24ef8c69319ab7d7320\", opaque=\"5ccc\"\r\n");
    // An empty name and password still give a line: the colon between them is encoded, and ":" is
    // "Og==".
    EXPECT_EQ(AuthorizationLine(basic, "", "", "OPTIONS", "rtsp://x/", &count),
              "Authorization: Basic Og==\r\n");
    // With no challenge the text is empty and can be passed to the request builders as it is,
    // adding nothing.
    EXPECT_EQ(AuthorizationLine(AuthChallenge{}, "admin", "s3cret", "OPTIONS", "rtsp://x/", &count),
              "");
}

// Compares whole requests byte for byte, so a changed header order, blank or line end fails here
// even where a server would accept it.
TEST(RequestText, ExactForms) {
    EXPECT_EQ(OptionsRequest("rtsp://10.0.0.5/live", 1, ""),
              "OPTIONS rtsp://10.0.0.5/live RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Movara\r\n\r\n");
    EXPECT_EQ(DescribeRequest("rtsp://10.0.0.5/live", 2, ""),
              "DESCRIBE rtsp://10.0.0.5/live RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n"
              "User-Agent: Movara\r\n\r\n");
    // The login line brings its own line end and is put in unchanged; passing one without it would
    // merge it with User-Agent.
    EXPECT_EQ(DescribeRequest("rtsp://10.0.0.5/live", 3, "Authorization: Basic Og==\r\n"),
              "DESCRIBE rtsp://10.0.0.5/live RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n"
              "Authorization: Basic Og==\r\nUser-Agent: Movara\r\n\r\n");
    // An empty session leaves the Session line out, as in a first SETUP, where the server has not
    // given an id yet.
    EXPECT_EQ(SetupRequest("rtsp://10.0.0.5/live/trackID=1", 4, "",
                           TransportLine(false, false, 3000), ""),
              "SETUP rtsp://10.0.0.5/live/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
              "Transport: RTP/AVP;unicast;client_port=3000-3001\r\n\r\n");
    // The first flag picks TCP, the second the second track. Over TCP the port argument has no
    // effect: the line names channels 2-3.
    EXPECT_EQ(SetupRequest("rtsp://10.0.0.5/live/trackID=2", 5, "7A3F",
                           TransportLine(true, true, 3000), ""),
              "SETUP rtsp://10.0.0.5/live/trackID=2 RTSP/1.0\r\nCSeq: 5\r\nSession: 7A3F\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
    // The second track's pair lies two above the base, 3002-3003, so one base port covers four
    // ports in a row.
    EXPECT_EQ(TransportLine(false, true, 3000),
              "Transport: RTP/AVP;unicast;client_port=3002-3003\r\n");
    EXPECT_EQ(TransportLine(true, false, 3000),
              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    // The URL keeps its trailing slash, and the range asks for play from the start with an open
    // end.
    EXPECT_EQ(PlayRequest("rtsp://10.0.0.5/live/", 6, "7A3F", ""),
              "PLAY rtsp://10.0.0.5/live/ RTSP/1.0\r\nCSeq: 6\r\nSession: 7A3F\r\n"
              "Range: npt=0.000-\r\n\r\n");
    EXPECT_EQ(SessionRequest("TEARDOWN", "rtsp://10.0.0.5/live", 7, "7A3F", ""),
              "TEARDOWN rtsp://10.0.0.5/live RTSP/1.0\r\nCSeq: 7\r\nSession: 7A3F\r\n\r\n");
    // The tunnel's pair: the login line, when there is one, right after the request line.
    const char* cookie = "00112233445566778899aabbccddeeff";
    // The same cookie goes into both requests, because it is what lets the server join the two
    // connections into one tunnel.
    EXPECT_EQ(TunnelGetRequest("/live", cookie, ""),
              "GET /live HTTP/1.0\r\nUser-Agent: Oxe\r\nx-sessioncookie: "
              "00112233445566778899aabbccddeeff\r\nAccept: application/x-rtsp-tunnelled\r\n"
              "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(TunnelPostRequest("/live", cookie, "Authorization: Basic YWRtaW46czNjcmV0\r\n"),
              "POST /live HTTP/1.0\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n"
              "User-Agent: Oxe\r\nx-sessioncookie: 00112233445566778899aabbccddeeff\r\n"
              "Content-Type: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\n"
              "Cache-Control: no-cache\r\nContent-Length: 32767\r\n"
              "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n");
}

// Two input bytes fill three characters, so "ab" ends in one padding sign; the single byte of ":"
// ends in two.
TEST(Base64, EncodesAndDecodes) {
    EXPECT_EQ(Base64Encode(":"), "Og==");
    EXPECT_EQ(Base64Encode("admin:s3cret"), "YWRtaW46czNjcmV0");
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(Base64Decode("YWI=", &out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{'a', 'b'}));
    ASSERT_TRUE(Base64Decode("YWI", &out));  // padding left out
    // The vector held two bytes already, so a size of 2 shows that decoding replaces the contents
    // instead of appending.
    EXPECT_EQ(out.size(), 2u);
    // The output is not looked at after a failure.
    EXPECT_FALSE(Base64Decode("Y*I=", &out));
}

// The URL's parts are split without any name lookup, and a URL that does not fit the accepted form
// is refused as a whole.
TEST(ChannelUrl, SplitsHostAndPort) {
    // Port 0 means that the URL names none, and an empty path that nothing follows the host. A
    // colon after the first slash belongs to the path, and a login before the @ is left out of the
    // host. Among the refused ones, 99999 is above 65535, and a line break would start a new
    // header line in a request built from the URL.
    const struct {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"rtsp://10.0.0.5:8554/live", true, "10.0.0.5", 8554, "/live"},
        {"rtsp://10.0.0.5/live", true, "10.0.0.5", 0, "/live"},
        {"rtsp://10.0.0.5", true, "10.0.0.5", 0, ""},
        {"rtsp://cam.local:554/a:b", true, "cam.local", 554, "/a:b"},
        {"rtsp://user:pw@10.0.0.9:554/x", true, "10.0.0.9", 554, "/x"},
        {"http://10.0.0.5/live", false, "", 0, ""},
        {"rtsp://10.0.0.5:99999/live", false, "", 0, ""},
        {"rtsp://10.0.0.5:/live", false, "", 0, ""},
        {"rtsp://10.0.0.5/live\r\nX-Injected: 1", false, "", 0, ""},
        {"rtsp://[::1]/live", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        std::string host;
        std::string path;
        // Starts at a value that is no valid answer, so the 0 of a URL without a port must have
        // been written by the call.
        int port = -1;
        ASSERT_EQ(StreamChannel::SplitUrl(c.url, &host, &port, &path), c.ok) << c.url;
        // For a refused URL only the return value is checked, not what the outputs hold.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
    // Well formed but 309 characters long: the length is what gets it refused.
    EXPECT_FALSE(
        StreamChannel::SplitUrl("rtsp://h/" + std::string(300, 'a'), nullptr, nullptr, nullptr));
}

TEST(UdpFilter, AcceptsOnlyTheServersAddressAndPort) {
    // Ports and addresses are stored in network byte order, as received datagrams carry them,
    // hence htons and inet_pton.
    auto address = [](const char* ip, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(std::uint16_t(port));
        return a;
    };
    const sockaddr_in server = address("10.0.0.5", 554);
    // The port compared is the third argument, as a SETUP reply would name it, and not the 554 in
    // the server's address.
    EXPECT_TRUE(UdpTransport::FromServer(address("10.0.0.5", 56172), server, 56172));
    EXPECT_FALSE(UdpTransport::FromServer(address("10.0.0.5", 56174), server, 56172));
    EXPECT_FALSE(UdpTransport::FromServer(address("10.0.0.6", 56172), server, 56172));
    // A server that names no port: its address alone decides.
    EXPECT_TRUE(UdpTransport::FromServer(address("10.0.0.5", 40000), server, 0));
    // Port 0 drops the port check only; another host is still turned away.
    EXPECT_FALSE(UdpTransport::FromServer(address("10.0.0.7", 40000), server, 0));
}

// Open looks through a range for four free ports in a row and returns the first of them, or -1.
TEST(UdpPorts, BindsTwoEvenOddPairsOnAMultipleOfFour) {
    // Both objects live to the end of the test, so the first one's ports are still taken while the
    // second one searches.
    UdpTransport first;
    UdpTransport second;
    const int a = first.Open(3000, 30000);
    const int b = second.Open(3000, 30000);
    // Stops at a failed search: -1 would make the checks below meaningless.
    ASSERT_GE(a, 3000);
    ASSERT_GE(b, 3000);
    EXPECT_EQ(a % 4, 0);
    EXPECT_NE(a, b);  // the ports stay bound: no second channel gets them
    // The true argument asks for the second pair, whose RTCP socket must be open as well.
    EXPECT_GE(first.Pair(true).rtcpFd, 0);
    // The one block of four in this range starts at 3000, and -1 says that it could not be had.
    EXPECT_EQ(UdpTransport{}.Open(3000, 3003), -1);
}

}  // namespace
}  // namespace streampull
