// Packets framed by their known lengths: whole, cut short, malformed,
// oversized, and a frame whose data holds the trailer bytes.
#include "net_server/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace hostlink {
namespace {

// Copies exactly the characters of the view, with no terminating null, so packets can be compared
// byte for byte.
Packet Bytes(std::string_view text) {
    return Packet(text.begin(), text.end());
}

// Joins the parts in order with nothing between them, for building both expected replies and
// streams of several packets.
Packet Concat(std::vector<Packet> parts) {
    Packet out;
    for (const Packet& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A login packet with the lengths written as given, whatever the texts are.
Packet RawLogin(std::uint16_t u, std::string_view user, std::uint16_t p,
                std::string_view password) {
    // LoginRequest cuts long texts, so a packet whose lengths disagree with its texts has to be
    // built by hand. Each length goes out low byte first, and neither is checked against its text.
    Packet out = Bytes("<NH");
    out.push_back(101);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.insert(out.end(), user.begin(), user.end());
    out.push_back(static_cast<std::uint8_t>(p));
    out.push_back(static_cast<std::uint8_t>(p >> 8));
    out.insert(out.end(), password.begin(), password.end());
    Packet end = Bytes("NT>");
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

TEST(Protocol, RequestsHaveTheirKnownLengthsAndFields) {
    // 39 characters is the longest user name or password accepted, so this case sits on the limit:
    // 12 + 39 + 39 = 90 bytes.
    const std::string name39(39, 'n');
    struct Case {
        Packet packet;
        std::size_t length;
        std::uint16_t code;
    };
    const Case cases[] = {
        {LoginRequest("admin", "secret"), 12 + 5 + 6, NET_CMD_LOGIN},
        {LoginRequest("", ""), 12, NET_CMD_LOGIN},
        {LoginRequest(name39, name39), 12 + 78, NET_CMD_LOGIN},
        {VersionRequest(), 8, NET_CMD_GET_VERSION},
        {ChannelsRequest(), 8, NET_CMD_GET_CHANNELS},
        {CamInfoRequest(3), 10, NET_CMD_GET_CAM_INFO},
        {FrameRequest(2, true, false), 12, NET_CMD_GET_FRAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The size must hold before parsing, since the parsed length is then compared with the
        // same number.
        ASSERT_EQ(c.packet.size(), c.length);
        RequestParse parsed = ParseRequest(c.packet);
        ASSERT_EQ(parsed.status, Parse::Complete);
        EXPECT_EQ(parsed.length, c.length);
        EXPECT_EQ(parsed.request.code, c.code);
    }
    // Texts longer than the protocol allows are cut, never sent whole.
    EXPECT_EQ(LoginRequest(std::string(60, 'x'), "p").size(), 12u + 39 + 1);

    // The space in the password shows that texts end by their length and not at a separator.
    const RequestParse login = ParseRequest(LoginRequest("admin", "se cret"));
    EXPECT_EQ(login.request.user, "admin");
    EXPECT_EQ(login.request.password, "se cret");
    const RequestParse frame = ParseRequest(FrameRequest(65535, false, true));
    EXPECT_EQ(frame.request.index, 65535);
    EXPECT_FALSE(frame.request.keyFramesOnly);
    EXPECT_TRUE(frame.request.fromKeyRing);
    // 258 is 0x0102, so its two bytes differ: reading them in the wrong order would give 513.
    EXPECT_EQ(ParseRequest(CamInfoRequest(258)).request.index, 258);
}

TEST(Protocol, EveryPrefixOfAPacketWaitsForMore) {
    const Packet packets[] = {LoginRequest("user", "pw"), FrameRequest(1, false, false),
                              CamInfoRequest(0)};
    for (const Packet& packet : packets) {
        // Starts at the empty prefix and stops one byte short of the whole packet, so a cut inside
        // a length field or the trailer is covered too.
        for (std::size_t n = 0; n < packet.size(); ++n) {
            SCOPED_TRACE(n);
            const std::span<const std::uint8_t> prefix(packet.data(), n);
            EXPECT_EQ(ParseRequest(prefix).status, Parse::NeedMore);
        }
    }
}

TEST(Protocol, MalformedAndHostileRequestsAreRefused) {
    Packet badTrailer = VersionRequest();
    // Index 7 is the last of the 8 bytes, so everything before the end of the trailer is still
    // correct.
    badTrailer[7] = '<';
    Packet unknownCode = Bytes("<NH");
    unknownCode.insert(unknownCode.end(), {106, 0, 'N', 'T', '>'});
    Packet replyCode = Bytes("<NH");
    replyCode.insert(replyCode.end(), {0x95, 0x75, 'N', 'T', '>'});  // 30101 sent to a server
    struct Case {
        const char* what;
        Packet packet;
    };
    // Each case must be refused outright. Answering NeedMore instead would leave a reader waiting
    // for bytes that may never come, as with the two-byte "<X" or the user length of 65535. In the
    // last case, a user length of 3 takes in "u" and both zero bytes of the password length, so
    // "NT" is read as that length: 0x544E, or 21582, far above 39.
    const Case cases[] = {
        {"start bytes", Bytes("GET / HTTP/1.1\r\n")},
        {"second start byte", Bytes("<X")},
        {"trailer", badTrailer},
        {"unknown code", unknownCode},
        {"a reply's code", replyCode},
        {"user length 40", RawLogin(40, std::string(40, 'u'), 0, "")},
        {"password length 40", RawLogin(1, "u", 40, std::string(40, 'p'))},
        {"user length 65535", RawLogin(65535, "u", 0, "")},
        // A user length that points the password length into the trailer.
        {"lengths past the packet", RawLogin(3, "u", 0, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseRequest(c.packet).status, Parse::Malformed);
    }
}

TEST(Protocol, OnlyTheFirstOfConcatenatedPacketsIsTaken) {
    const Packet two = Concat({CamInfoRequest(1), LoginRequest("a", "b")});
    const RequestParse first = ParseRequest(two);
    ASSERT_EQ(first.status, Parse::Complete);
    EXPECT_EQ(first.length, 10u);
    // The parsed length is what moves a reader on to the next packet: the login starts at byte 10.
    const RequestParse second = ParseRequest(std::span(two).subspan(first.length));
    ASSERT_EQ(second.status, Parse::Complete);
    EXPECT_EQ(second.request.user, "a");
}

TEST(Protocol, RepliesAreByteExact) {
    Packet login;
    // The result travels as a single signed byte, so -1 becomes 0xFF.
    AppendLoginReply(login, -1);
    EXPECT_EQ(login, Concat({Bytes("<NH"), {0x95, 0x75, 0xFF}, Bytes("NT>")}));

    Packet version;
    AppendVersionReply(version, "ZAVO 1.0");
    EXPECT_EQ(version, Concat({Bytes("<NH"), {0x96, 0x75, 8, 0}, Bytes("ZAVO 1.0NT>")}));

    Packet none;
    // The zero after the code is the has-frame flag. The channel follows low byte first, so 0x0102
    // is sent as 02 01, and no length or header comes after it.
    AppendNoFrameReply(none, 0x0102);
    EXPECT_EQ(none, Concat({Bytes("<NH"), {0x99, 0x75, 0, 0x02, 0x01}, Bytes("NT>")}));

    CameraInfoRecord camera{};
    std::strcpy(camera.Name, "Gate");
    camera.SizeCount = 2;
    Packet info;
    AppendCamInfoReply(info, camera);
    // The 284-byte record is wrapped in 10 bytes: start 3, code 2, record size 2 and trailer 3.
    // The size field at bytes 5 and 6 holds 28 and 1, as 28 + 256 = 284.
    ASSERT_EQ(info.size(), 294u);
    EXPECT_EQ(info[5], 284 & 0xFF);
    EXPECT_EQ(info[6], 284 >> 8);
    EXPECT_EQ(std::memcmp(info.data() + 7, &camera, sizeof camera), 0);
}

TEST(Protocol, AFrameWhoseDataHoldsTheTrailerIsFramedByItsLength) {
    const Packet data = Bytes("NT>NT><NHNT>");
    // dataLength is left at zero on purpose: AppendFrameReply has to fill it in, which the check
    // on the parsed header below confirms.
    FrameHeader header{};
    header.keyFrame = 1;
    header.width = 704;
    header.height = 576;
    header.codec = 2;
    header.sequence = 77;
    Packet reply;
    AppendFrameReply(reply, 3, header, data);
    // 64 bytes precede the data and the 3-byte trailer follows it, so 12 bytes of data make a
    // reply of 79.
    ASSERT_EQ(reply.size(), data.size() + 67);
    EXPECT_EQ(std::memcmp(reply.data() + 64, data.data(), data.size()), 0);

    // A second reply follows, so the parser must stop at the end of the first and not take all it
    // was given.
    Packet stream = reply;
    AppendNoFrameReply(stream, 1);
    const ReplyParse parsed = ParseReply(stream);
    ASSERT_EQ(parsed.status, Parse::Complete);
    EXPECT_EQ(parsed.length, reply.size());
    EXPECT_TRUE(parsed.reply.hasFrame);
    EXPECT_EQ(parsed.reply.channel, 3);
    EXPECT_EQ(parsed.reply.header.dataLength, data.size());
    EXPECT_EQ(parsed.reply.header.sequence, 77u);
    EXPECT_EQ(Packet(parsed.reply.data.begin(), parsed.reply.data.end()), data);
    // At n = 67 the prefix ends with the "NT>" that opens the data. A parser that searched for the
    // trailer would stop there, but the length says 12 more bytes are due.
    for (std::size_t n = 0; n < reply.size(); ++n)
        ASSERT_EQ(ParseReply(std::span(reply.data(), n)).status, Parse::NeedMore) << n;
}

TEST(Protocol, HostileRepliesAreRefused) {
    FrameHeader header{};
    Packet frame;
    AppendFrameReply(frame, 0, header, Bytes("abcd"));
    Packet tooLong = frame;
    // Bytes 8 to 11 hold the data length. It must be refused at once, or a client would go on
    // buffering towards 4 GiB.
    tooLong[8] = 0xFF, tooLong[9] = 0xFF, tooLong[10] = 0xFF, tooLong[11] = 0xFF;
    Packet disagreeing = frame;
    // The frame header starts at byte 12 and has its own data length at offset 4. The two lengths
    // must agree.
    disagreeing[12 + 4] = 5;  // the header's length says 5, the reply 4
    Packet badFlag = frame;
    badFlag[5] = 2;
    Packet camera;
    AppendCamInfoReply(camera, CameraInfoRecord{});
    // Clearing the low byte turns 284 into 256, since the high byte remains 1.
    camera[5] = 0;  // a record size other than 284
    Packet version;
    AppendVersionReply(version, "x");
    // The low byte of the text length changes from 1 to 255, while only one character follows.
    version[5] = 0xFF;
    struct Case {
        const char* what;
        Packet packet;
    };
    const Case cases[] = {{"frame length 4 GiB", tooLong}, {"header length differs", disagreeing},
                          {"has-frame 2", badFlag},        {"camera record size", camera},
                          {"version length 255", version}, {"a request's code", VersionRequest()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseReply(c.packet).status, Parse::Malformed);
    }
}

}  // namespace
}  // namespace hostlink
