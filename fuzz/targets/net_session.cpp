// A remote viewer's connection to the network server, its socket aside: the
// bytes it sends arrive in reads of varying size and go through the session
// as the server hands them over. Logins are checked against one account
// (some are turned away as busy), the recorder has a few cameras whose
// frames move on with a clock, and the viewer's unread replies vary. Every
// reply the session writes must be one the viewer can frame; a browser's
// request goes to the web request reader as the server passes it on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "client_session.h"
#include "web_file_server.h"

using namespace hostlink;

namespace {

struct FuzzHub : SessionHub {
    int sources = 0;
    std::int64_t now = 100000;
    std::uint32_t sequence = 0;

    LoginCheck CheckFor(const std::string& user, const std::string& password) override {
        const bool match = user == "admin" && password == "secret";
        return [match] { return match; };
    }
    int SourceCount() override { return sources; }
    CameraInfoRecord CameraInfo(int index) override {
        CameraInfoRecord r{};
        if (index < sources) std::snprintf(r.Name, sizeof r.Name, "Cam%d", index);
        return r;
    }
    bool GetFrame(int channel, bool keyFramesOnly, bool, FrameCopy& out) override {
        // A new frame every other call; positions 0 to 11 in its group.
        ++sequence;
        if (sequence % 7 == 6) return false;
        out.header = FrameHeader{};
        out.header.sequence = sequence / 2;
        out.header.gopIndex = static_cast<std::uint8_t>(keyFramesOnly ? 0 : sequence % 12);
        out.header.keyFrame = out.header.gopIndex == 0 ? 1 : 0;
        out.data.assign(static_cast<std::size_t>(channel) + sequence % 5, 0xA5);
        out.header.dataLength = static_cast<std::uint32_t>(out.data.size());
        return true;
    }
    void LogEvent(int, const std::string&) override {}
    void Debug(const std::string&) override {}
    void Notice(const std::string&) override {}
    std::int64_t NowMs() override { return now += 10; }
};

// The replies written must frame one after another, to the last byte; until
// a login was accepted they are login answers only. Taken by the viewer.
void Drain(Packet& out, bool accepted) {
    std::size_t at = 0;
    while (at < out.size()) {
        const ReplyParse parsed = ParseReply(std::span(out).subspan(at));
        if (parsed.status != Parse::Complete) __builtin_trap();
        if (!accepted && parsed.reply.code != NET_REPLY_LOGIN) __builtin_trap();
        at += parsed.length;
    }
    out.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Byte 0: the size of the reads (1 to 256 bytes). Byte 1: the number of
    // cameras (low 3 bits) and which login checks find the checks busy (one
    // bit each, in turn). Byte 2: the replies unread, in steps of 8 KiB.
    const std::size_t readBytes = std::size_t(data[0]) + 1;
    FuzzHub hub;
    hub.sources = data[1] & 7;
    const unsigned busyPattern = data[1] >> 3;
    const std::size_t backlog = std::size_t(data[2]) * 8192;
    data += 3;
    size -= 3;

    ClientSession session(hub, "10.1.2.3");
    session.SetBacklog(backlog);
    Packet out;
    int logins = 0;
    bool accepted = false;  // a login was accepted
    for (std::size_t at = 0; at < size; at += readBytes) {
        const std::span<const std::uint8_t> bytes(data + at, std::min(size - at, readBytes));
        ClientSession::Next next = session.OnBytes(bytes, out);
        Drain(out, accepted);
        while (next == ClientSession::Next::Login || next == ClientSession::Next::Full) {
            if (next == ClientSession::Next::Full) {
                session.SetBacklog(0);  // the viewer took its replies
            } else {
                const LoginCheck check = session.TakeLoginCheck();
                if (!check) __builtin_trap();
                const bool busy = (busyPattern >> (logins++ % 5)) & 1;
                const auto outcome = busy      ? ClientSession::LoginOutcome::Busy
                                     : check() ? ClientSession::LoginOutcome::Accepted
                                               : ClientSession::LoginOutcome::Refused;
                accepted = accepted || outcome == ClientSession::LoginOutcome::Accepted;
                next = session.FinishLogin(outcome, out);
                Drain(out, accepted);
                if (next != ClientSession::Next::Continue) break;
            }
            next = session.OnBytes({}, out);
            Drain(out, accepted);
        }
        if (session.Failures() > kMaxLoginFailures) __builtin_trap();
        if (next == ClientSession::Next::Web) {
            const WebRequest request = ParseWebRequest(session.Pending());
            if (request.state == WebRequest::State::Ready)
                WebFilePath(request.path, request.pocketPc);
            break;
        }
        if (next == ClientSession::Next::Close) break;
        if (session.Pending().size() >= kReceiveLimit + readBytes) __builtin_trap();
    }
    return 0;
}
