#pragma once
// One remote viewer's connection, without its socket: the bytes received go
// in, the replies come out, and the session says what the connection does
// next. Requests are framed one after another from the bytes received; the
// frames a viewer gets obey the per-channel pacing, the last sequence sent
// and the group-of-pictures order.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "hub/frame_records.h"
#include "hub/settings_record.h"
#include "net_server/protocol.h"

namespace hostlink {

inline constexpr int kChannels = 4;
inline constexpr std::size_t kReceiveLimit = 40960;  // bytes held for an incomplete request
inline constexpr int kMaxLoginFailures = 3;          // on one connection, then it closes
// Replies a viewer has not taken yet: above the first bound its frame
// requests are answered without a frame, above the second its requests wait
// (and nothing more is read from it) until the replies drain.
inline constexpr std::size_t kFrameBacklogBytes = 1 << 20;
inline constexpr std::size_t kReplyBacklogBytes = 3 << 19;

// A frame handed to a session: a copy the session owns.
struct FrameCopy {
    FrameHeader header{};
    std::vector<std::uint8_t> data;
};

// The check of one login's name and password: true when they match an
// account. Made on the sessions' thread, it runs on a worker thread and
// touches nothing the recorder shares.
using LoginCheck = std::function<bool()>;

// What a session needs from the recorder.
class SessionHub {
public:
    virtual ~SessionHub() = default;
    virtual LoginCheck CheckFor(const std::string& user, const std::string& password) = 0;
    virtual int SourceCount() = 0;
    // The camera's record with its source's name; zeroed outside the cameras.
    virtual CameraInfoRecord CameraInfo(int index) = 0;
    virtual bool GetFrame(int channel, bool keyFramesOnly, bool fromKeyRing, FrameCopy& out) = 0;
    virtual void LogEvent(int kind, const std::string& text) = 0;
    virtual void Debug(const std::string& line) = 0;
    // A line for the operator's trace.
    virtual void Notice(const std::string& line) = 0;
    virtual std::int64_t NowMs() = 0;  // a monotonic clock
};

class ClientSession {
public:
    enum class Next {
        Continue,  // keep reading
        Close,     // close the connection after the replies are written
        Web,       // a browser's request: hand the bytes to the web server
        Full,      // the replies are over their bound: call again once they drained
        Login,     // run TakeLoginCheck's check, then FinishLogin, then call again
    };
    enum class LoginOutcome {
        Accepted,
        Refused,
        Busy,  // not checked, as too many checks wait: refused, not counted as a failure
    };

    ClientSession(SessionHub& hub, std::string peer) : m_hub(hub), m_peer(std::move(peer)) {}

    // Takes received bytes, appends the replies to `out`.
    Next OnBytes(std::span<const std::uint8_t> bytes, Packet& out);

    // The bytes of replies queued for the viewer and not yet taken by it.
    void SetBacklog(std::size_t bytes) { m_backlog = bytes; }

    // The check of the login that OnBytes stopped at (Next::Login).
    LoginCheck TakeLoginCheck() { return std::move(m_check); }
    // Answers that login; Close after too many failures. The event log's
    // line of it is the server's to write (see LoginLines).
    Next FinishLogin(LoginOutcome outcome, Packet& out);

    bool LoggedIn() const { return m_loggedIn; }
    const std::string& User() const { return m_user; }
    const std::string& Peer() const { return m_peer; }
    int Failures() const { return m_failures; }
    // The bytes received but not yet handled (the web request after Web).
    const std::vector<std::uint8_t>& Pending() const { return m_pending; }

private:
    struct ChannelState {
        std::uint32_t lastSequence = 4000000000u;
        std::int64_t lastSentMs = 0;
        bool sentAny = false;
        int expectedPosition = 0;
    };

    Next Handle(const Request& request, Packet& out);
    Next Login(const Request& request);
    void SendFrame(const Request& request, Packet& out);
    bool PassesGate(ChannelState& state, const FrameHeader& header, bool keyFramesOnly);

    SessionHub& m_hub;
    std::string m_peer;
    std::vector<std::uint8_t> m_pending;
    std::array<ChannelState, kChannels> m_channels{};
    FrameCopy m_frame;
    LoginCheck m_check;
    std::string m_user;
    bool m_loggedIn = false;
    std::size_t m_backlog = 0;
    int m_failures = 0;
};

}  // namespace hostlink
