// A viewer session fed bytes as a socket would deliver them, against a
// recorder whose clock, accounts and frames the test sets.
#include "client_session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hostlink {
namespace {

// Feeds request packets straight into a viewer session and checks the replies it writes, with no
// socket and no real clock. Bytes go from Send through Feed into OnBytes; when the session stops
// at a login, Feed runs the check it hands out, reports the outcome and resumes with empty input.
// Replies then parses the output into records. Accounts, cameras, frames and time come from the
// fake hub, which a test may change between two requests, so pacing is tested by adding to a
// number instead of sleeping. Tests that ask for channels, cameras or frames log in first, because
// nothing is answered before that.
struct FakeHub : SessionHub {
    std::map<std::string, std::string> accounts{{"admin", "secret"}};
    int sources = 2;
    // Milliseconds. Time moves only when a test adds to it, so a limit can be met to the
    // millisecond.
    std::int64_t now = 100000;
    // The newest frame of each channel: sequence and position in its group.
    std::map<int, FrameCopy> frames;
    std::vector<std::string> debug;
    // The last index asked for, or -1 before the first, so a test can see which number reached the
    // hub.
    int cameraAsked = -1;

    // Compares at once but returns the result as a function, the form in which the session hands a
    // check out to be run. Only the bool is captured, so later changes to the strings or the
    // account map cannot alter it.
    LoginCheck CheckFor(const std::string& user, const std::string& password) override {
        auto it = accounts.find(user);
        const bool match = it != accounts.end() && it->second == password;
        return [match] { return match; };
    }
    int SourceCount() override { return sources; }
    CameraInfoRecord CameraInfo(int index) override {
        cameraAsked = index;
        CameraInfoRecord r{};
        // Four cameras have names although there are two sources. From index 4 up the record stays
        // zeroed, and its name reads as an empty string.
        if (index < 4) std::snprintf(r.Name, sizeof r.Name, "Cam%d", index);
        return r;
    }
    // Both flags are ignored: the caller gets whatever frame the test set last, key frame or not.
    // A channel without a frame returns false and leaves out untouched.
    bool GetFrame(int channel, bool, bool, FrameCopy& out) override {
        auto it = frames.find(channel);
        if (it == frames.end()) return false;
        out = it->second;
        return true;
    }
    void LogEvent(int, const std::string&) override {}
    void Debug(const std::string& line) override { debug.push_back(line); }
    void Notice(const std::string&) override {}
    std::int64_t NowMs() override { return now; }

    // Position 0 makes a key frame. The map holds one frame per channel, so a frame not polled
    // before the next call is lost to the viewer.
    void SetFrame(int channel, std::uint32_t sequence, int position, std::string data = "frame") {
        FrameCopy f;
        f.header.sequence = sequence;
        f.header.gopIndex = static_cast<std::uint8_t>(position);
        f.header.keyFrame = position == 0 ? 1 : 0;
        f.data.assign(data.begin(), data.end());
        frames[channel] = f;
    }
};

// Bytes as the server feeds them, each login checked as they come.
ClientSession::Next Feed(ClientSession& session, std::span<const std::uint8_t> bytes, Packet& out) {
    ClientSession::Next next = session.OnBytes(bytes, out);
    // A loop, since one segment can hold several logins and the session stops at each.
    while (next == ClientSession::Next::Login) {
        const bool match = session.TakeLoginCheck()();
        next = session.FinishLogin(
            match ? ClientSession::LoginOutcome::Accepted : ClientSession::LoginOutcome::Refused,
            out);
        // Empty input makes the session go on with the bytes it already holds behind the login;
        // without it they would stay unanswered. A Close is passed on as it is.
        if (next == ClientSession::Next::Continue) next = session.OnBytes({}, out);
    }
    return next;
}

std::vector<Reply> Replies(const Packet& out) {
    std::vector<Reply> replies;
    std::size_t at = 0;
    while (at < out.size()) {
        const ReplyParse parsed = ParseReply(std::span(out).subspan(at));
        EXPECT_EQ(parsed.status, Parse::Complete);
        // EXPECT_EQ does not leave the function, and an incomplete reply has no length to step
        // over, so the loop must end here.
        if (parsed.status != Parse::Complete) break;
        replies.push_back(parsed.reply);
        at += parsed.length;
    }
    return replies;
}

class Session : public ::testing::Test {
protected:
    ClientSession::Next Send(const Packet& bytes) {
        // Each Send starts with an empty output, so the replies parsed afterwards belong to these
        // bytes alone.
        m_out.clear();
        return Feed(m_session, bytes, m_out);
    }
    // For bytes that must leave the connection open. An empty result means they were taken without
    // an answer.
    std::vector<Reply> Ask(const Packet& bytes) {
        EXPECT_EQ(Send(bytes), ClientSession::Next::Continue);
        return Replies(m_out);
    }
    void LogIn() { ASSERT_EQ(Ask(LoginRequest("admin", "secret")).at(0).loginResult, 1); }
    // Has-frame of one frame request, with the sequence sent.
    int Poll(int channel, bool keyOnly = false) {
        const std::vector<Reply> r =
            Ask(FrameRequest(static_cast<std::uint16_t>(channel), keyOnly, false));
        EXPECT_EQ(r.size(), 1u);
        // A missing reply and has-frame 0 both become -1, a value no test uses as a sequence.
        if (r.empty() || !r[0].hasFrame) return -1;
        return static_cast<int>(r[0].header.sequence);
    }

    FakeHub m_hub;
    // Declared after the hub it works with: members are destroyed in reverse order, so the hub
    // outlives the session.
    ClientSession m_session{m_hub, "10.1.2.3"};
    Packet m_out;
};

TEST_F(Session, NothingButALoginIsAnsweredBeforeOneSucceeds) {
    const Packet before[] = {VersionRequest(), ChannelsRequest(), CamInfoRequest(0),
                             FrameRequest(0, false, false)};
    for (const Packet& p : before) EXPECT_TRUE(Ask(p).empty());
    // A wrong password and an unknown user get the same -1. These are two failures; a third would
    // close the connection before LogIn below.
    EXPECT_EQ(Ask(LoginRequest("admin", "wrong")).at(0).loginResult, -1);
    EXPECT_EQ(Ask(LoginRequest("nobody", "secret")).at(0).loginResult, -1);
    EXPECT_TRUE(Ask(ChannelsRequest()).empty());
    LogIn();
    EXPECT_EQ(Ask(VersionRequest()).at(0).version, "ZAVO 1.0");
    EXPECT_EQ(Ask(ChannelsRequest()).at(0).channels, 2);
}

TEST_F(Session, TheThirdFailedLoginClosesTheConnection) {
    EXPECT_EQ(Send(LoginRequest("admin", "a")), ClientSession::Next::Continue);
    EXPECT_EQ(Send(LoginRequest("admin", "b")), ClientSession::Next::Continue);
    EXPECT_EQ(Send(LoginRequest("admin", "c")), ClientSession::Next::Close);
    EXPECT_EQ(Replies(m_out).at(0).loginResult, -1);  // the answer still goes out
}

TEST_F(Session, ATextWithANulByteIsNeverAnAccount) {
    Packet login = LoginRequest("admin", "secret");
    // The user's text starts at byte 7, so 7 + 4 is the "n" of "admin". The length before it still
    // says five characters.
    login[7 + 4] = 0;  // "admi\0"
    // This account would match if the text were cut at its NUL like a C string, so the refusal
    // shows that all five bytes are compared.
    m_hub.accounts["admi"] = "secret";
    EXPECT_EQ(Ask(login).at(0).loginResult, -1);
}

TEST_F(Session, RequestsAreTakenOneAfterAnotherHoweverTheBytesArrive) {
    LogIn();
    // Eleven requests in one segment, each answered in order.
    Packet eleven;
    for (int i = 0; i < 11; ++i) {
        const Packet p = CamInfoRequest(static_cast<std::uint16_t>(i % 4));
        eleven.insert(eleven.end(), p.begin(), p.end());
    }
    // Drops what was traced during the login, so the count below covers this segment alone.
    m_hub.debug.clear();
    const std::vector<Reply> replies = Ask(eleven);
    ASSERT_EQ(replies.size(), 11u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(std::string(replies[static_cast<std::size_t>(i)].camera.Name),
                  "Cam" + std::to_string(i % 4));
    // Each request framed is traced with its length and its place in the read.
    std::vector<std::string> framed;
    for (const std::string& line : m_hub.debug)
        if (line.starts_with("ParseData:")) framed.push_back(line);
    ASSERT_EQ(framed.size(), 11u);
    EXPECT_EQ(framed.front(), "ParseData:10 1\n");
    EXPECT_EQ(framed.back(), "ParseData:10 11\n");
    // One request a byte at a time: nothing until its last byte.
    const Packet one = ChannelsRequest();
    // Stops one short of the end: every byte but the last must give Continue and no reply, with
    // the session keeping the partial request between calls.
    for (std::size_t i = 0; i + 1 < one.size(); ++i) EXPECT_TRUE(Ask(Packet{one[i]}).empty());
    EXPECT_EQ(Ask(Packet{one.back()}).size(), 1u);
    // A request split across a second one's start.
    Packet two = VersionRequest();
    const Packet info = CamInfoRequest(3);
    // A whole version request and the first 4 bytes of a 10-byte camera request: one reply now,
    // the second once the other 6 bytes arrive.
    two.insert(two.end(), info.begin(), info.begin() + 4);
    EXPECT_EQ(Ask(two).size(), 1u);
    const std::vector<Reply> rest = Ask(Packet(info.begin() + 4, info.end()));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(m_hub.cameraAsked, 3);
}

TEST_F(Session, HostileInputClosesTheConnection) {
    Packet unknown = VersionRequest();
    // Byte 3 holds the request code.
    unknown[3] = 99;
    Packet hugeUser = LoginRequest("a", "b");
    // Bytes 5 and 6 hold the user's length; with both at 0xFF it is 65535 in either byte order.
    hugeUser[5] = 0xFF, hugeUser[6] = 0xFF;
    const Packet noTrailer(kReceiveLimit, 'x');
    // The longest login with something else where its trailer belongs.
    Packet open = LoginRequest(std::string(39, 'u'), std::string(39, 'p'));
    // Cuts the three trailer bytes, then pads to the receive limit, so the session cannot simply
    // wait for more.
    open.resize(open.size() - 3);
    open.resize(kReceiveLimit, 'a');
    struct Case {
        const char* what;
        Packet bytes;
    };
    const Case cases[] = {{"unknown code", unknown},
                          {"user length 65535", hugeUser},
                          {"garbage", noTrailer},
                          {"login without its trailer", open}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A session of its own for each case, so bytes or a close left by one cannot decide the
        // next.
        FakeHub hub;
        ClientSession session(hub, "p");
        Packet out;
        // OnBytes rather than Feed: a login wrongly taken as complete would return Login and fail
        // here.
        EXPECT_EQ(session.OnBytes(c.bytes, out), ClientSession::Next::Close);
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(Session, CameraAndChannelIndicesOutsideTheRecorderGetEmptyAnswers) {
    LogIn();
    // Channel 2 does have a frame in the hub, so its empty answer can only come from the source
    // count of 2.
    m_hub.SetFrame(2, 5, 0);
    m_hub.SetFrame(0, 5, 0);
    const std::uint16_t channels[] = {2, 4, 65535};  // 2: beyond the source count
    for (std::uint16_t channel : channels) {
        SCOPED_TRACE(channel);
        const std::vector<Reply> r = Ask(FrameRequest(channel, false, false));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_FALSE(r[0].hasFrame);
        EXPECT_EQ(r[0].channel, channel);
    }
    EXPECT_EQ(Poll(0), 5);
    const std::vector<Reply> info = Ask(CamInfoRequest(65535));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(m_hub.cameraAsked, 65535);  // the hub side answers a zeroed record
    EXPECT_STREQ(info[0].camera.Name, "");
}

TEST_F(Session, FramesArePacedPerChannelAndNeverRepeated) {
    LogIn();
    m_hub.SetFrame(0, 1, 0);
    m_hub.SetFrame(1, 1, 0);
    EXPECT_EQ(Poll(0), 1);
    EXPECT_EQ(Poll(1), 1);  // another channel has its own pacing
    m_hub.SetFrame(0, 2, 1);
    // The clock stands at 100024, 24 ms after the first frame. One more makes exactly 25, which is
    // enough.
    m_hub.now += 24;
    EXPECT_EQ(Poll(0), -1);  // within 25 ms of the last frame
    m_hub.now += 1;
    EXPECT_EQ(Poll(0), 2);
    // 100 ms rules pacing out, so the refusal comes from the unchanged sequence 2.
    m_hub.now += 100;
    EXPECT_EQ(Poll(0), -1);  // the same frame again
    // A backlogged viewer gets nothing until its queue drains.
    m_hub.SetFrame(0, 3, 2);
    // The limit is inclusive: one byte over holds frames back, exactly the limit does not. The
    // refused poll costs nothing, as position 2 still follows position 1 afterwards.
    m_session.SetBacklog(kFrameBacklogBytes + 1);
    EXPECT_EQ(Poll(0), -1);
    m_session.SetBacklog(kFrameBacklogBytes);
    EXPECT_EQ(Poll(0), 3);
}

TEST_F(Session, AViewerThatMissedFramesWaitsForTheNextKeyFrame) {
    LogIn();
    struct Step {
        std::uint32_t sequence;
        int position;
        int expected;  // sequence received, or -1 for has-frame 0
    };
    const Step steps[] = {
        {10, 0, 10},                            // key frame
        {11, 1, 11}, {12, 2, 12}, {14, 4, -1},  // position 3 was missed: wait for a key frame
        {15, 5, -1}, {16, 1, -1},               // an earlier position is no help either
        {20, 0, 20}, {21, 1, 21},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sequence);
        m_hub.SetFrame(0, s.sequence, s.position);
        // 40 ms is past the 25 ms pacing, so a -1 can only come from the frame's position.
        m_hub.now += 40;
        EXPECT_EQ(Poll(0), s.expected);
    }
    // A whole group, then the count starts again at the group limit.
    for (int position = 2; position < 10; ++position) {
        m_hub.SetFrame(0, static_cast<std::uint32_t>(20 + position), position);
        m_hub.now += 40;
        EXPECT_EQ(Poll(0), 20 + position);
    }
    // Position 9 ended the group that began with sequence 20. Sequence 31 at position 1 means that
    // key frame 30 was missed, so the viewer must wait again.
    m_hub.SetFrame(0, 31, 1);
    m_hub.now += 40;
    EXPECT_EQ(Poll(0), -1);
}

TEST_F(Session, KeyFramesOnlyTakeEveryNewKeyFrame) {
    LogIn();
    // The gaps do not matter here: a key frame needs none of the frames before it.
    const std::uint32_t keys[] = {3, 9, 15};
    for (std::uint32_t sequence : keys) {
        m_hub.SetFrame(0, sequence, 0);
        m_hub.now += 40;
        EXPECT_EQ(Poll(0, true), static_cast<int>(sequence));
        m_hub.now += 40;
        EXPECT_EQ(Poll(0, true), -1);
    }
}

TEST_F(Session, ABrowsersRequestIsHandedOnOnlyAsTheFirstBytes) {
    const std::string get = "GET / HTTP/1.1\r\n";
    EXPECT_EQ(Send(Packet(get.begin(), get.end())), ClientSession::Next::Web);
    // Nothing is consumed: the whole line is still pending, so whoever takes the connection over
    // can read the request from its start.
    EXPECT_EQ(std::string(m_session.Pending().begin(), m_session.Pending().end()), get);

    FakeHub hub;
    ClientSession viewer(hub, "p");
    Packet out;
    ASSERT_EQ(Feed(viewer, LoginRequest("admin", "secret"), out), ClientSession::Next::Continue);
    EXPECT_EQ(Feed(viewer, Packet(get.begin(), get.end()), out), ClientSession::Next::Close);
}

// A login's check runs elsewhere: the requests behind it wait for its
// answer. A login refused unchecked, as too many checks wait, is answered
// as refused but is no failure of the viewer's.
TEST_F(Session, RequestsBehindALoginWaitForItsAnswer) {
    Packet bytes;
    // One login more than the failure limit. All but the last are answered Busy, which would close
    // the connection if those counted as failures.
    for (int i = 0; i <= kMaxLoginFailures; ++i) {
        const Packet login = LoginRequest("admin", "secret");
        bytes.insert(bytes.end(), login.begin(), login.end());
    }
    const Packet channels = ChannelsRequest();
    bytes.insert(bytes.end(), channels.begin(), channels.end());
    // Not through Feed, which would run each check on the spot and never report Busy.
    ClientSession::Next next = m_session.OnBytes(bytes, m_out);
    for (int i = 0; i < kMaxLoginFailures; ++i) {
        ASSERT_EQ(next, ClientSession::Next::Login);
        ASSERT_EQ(m_session.FinishLogin(ClientSession::LoginOutcome::Busy, m_out),
                  ClientSession::Next::Continue);
        next = m_session.OnBytes({}, m_out);
    }
    ASSERT_EQ(next, ClientSession::Next::Login);
    // Only the Busy answers are out; the channels request behind the last login has not been
    // touched.
    EXPECT_EQ(Replies(m_out).size(), static_cast<std::size_t>(kMaxLoginFailures));
    ASSERT_TRUE(m_session.TakeLoginCheck()());
    EXPECT_EQ(m_session.FinishLogin(ClientSession::LoginOutcome::Accepted, m_out),
              ClientSession::Next::Continue);
    EXPECT_EQ(m_session.OnBytes({}, m_out), ClientSession::Next::Continue);
    const std::vector<Reply> replies = Replies(m_out);
    // The Busy answers, then the accepted login and the channel count.
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kMaxLoginFailures) + 2);
    for (int i = 0; i < kMaxLoginFailures; ++i) EXPECT_EQ(replies[i].loginResult, -1);
    EXPECT_EQ(replies[kMaxLoginFailures].loginResult, 1);
    EXPECT_EQ(replies.back().channels, 2);
    EXPECT_EQ(m_session.Failures(), 0);
}

}  // namespace
}  // namespace hostlink
