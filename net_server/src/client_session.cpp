/*
 * Turns a viewer's received bytes into protocol replies and tells the connection what to do next.
 * OnBytes collects bytes in m_pending, frames one request at a time and passes it to Handle, which
 * appends any reply to the caller's buffer. A login stops that loop: the caller runs the check,
 * gives the outcome to FinishLogin, then calls OnBytes again for the requests still waiting. Frame
 * requests go to SendFrame, which keeps its pacing and order per channel in m_channels and answers
 * with a frame or a no-frame reply.
 */
#include "client_session.h"

#include <algorithm>
#include <cstring>

namespace hostlink {
namespace {

constexpr std::int64_t kFrameIntervalMs = 25;
constexpr int kGroupLimit = 10;
constexpr const char* kVersionText = "ZAVO 1.0";

bool StartsWithGet(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kGet[] = "GET";
    const std::size_t n = std::min<std::size_t>(bytes.size(), 3);
    return std::memcmp(bytes.data(), kGet, n) == 0;
}

}  // namespace

ClientSession::Next ClientSession::OnBytes(std::span<const std::uint8_t> bytes, Packet& out) {
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    std::size_t used = 0;
    int framed = 0;  // requests taken from these bytes
    Next next = Next::Continue;
    while (next == Next::Continue) {
        const std::span<const std::uint8_t> rest(m_pending.data() + used, m_pending.size() - used);
        if (rest.empty()) break;
        // Tested before each request, so one reply can still pass the bound. The unhandled
        // requests stay in m_pending, and a later call, even with no new bytes, resumes at them.
        if (m_backlog + out.size() > kReplyBacklogBytes) {
            next = Next::Full;
            break;
        }
        const RequestParse parsed = ParseRequest(rest);
        if (parsed.status == Parse::Complete) {
            ++framed;
            m_hub.Debug("ParseData:" + std::to_string(parsed.length) + " " +
                        std::to_string(framed) + "\n");
            next = Handle(parsed.request, out);
            // A login's bytes are used up too, so the call after FinishLogin starts at the packet
            // behind it.
            used += parsed.length;
        } else if (parsed.status == Parse::NeedMore) {
            if (rest.size() >= kReceiveLimit) next = Next::Close;
            break;
        } else {
            // A browser's request is not a packet; it can only come first.
            const bool first = used == 0 && !m_loggedIn && m_failures == 0;
            // Drops the handled requests now, so that m_pending starts at the bytes that failed to
            // parse; with used back at 0 the erase after the loop removes nothing.
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + static_cast<std::ptrdiff_t>(used));
            used = 0;
            next = first && StartsWithGet(m_pending) ? Next::Web : Next::Close;
        }
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    return next;
}

ClientSession::Next ClientSession::Handle(const Request& request, Packet& out) {
    // Also reached when already logged in: the new outcome then replaces the old one, so a refused
    // second login ends the access.
    if (request.code == NET_CMD_LOGIN) return Login(request);
    // Nothing but a login is answered before one succeeds.
    if (!m_loggedIn) return Next::Continue;
    switch (request.code) {
        case NET_CMD_GET_VERSION:
            AppendVersionReply(out, kVersionText);
            break;
        case NET_CMD_GET_CHANNELS: {
            const int count = std::clamp(m_hub.SourceCount(), 0, 65535);
            AppendChannelsReply(out, static_cast<std::uint16_t>(count));
            m_hub.Debug("GetChannels " + std::to_string(count) + "\n");
            break;
        }
        case NET_CMD_GET_CAM_INFO: {
            const CameraInfoRecord camera = m_hub.CameraInfo(request.index);
            AppendCamInfoReply(out, camera);
            m_hub.Debug(std::string("GetCamInfo ") +
                        std::string(camera.Name, strnlen(camera.Name, sizeof camera.Name)) + "\n");
            break;
        }
        case NET_CMD_GET_FRAME:
            SendFrame(request, out);
            break;
        default:
            break;
    }
    return Next::Continue;
}

ClientSession::Next ClientSession::Login(const Request& request) {
    m_user = request.user;
    // A text with a NUL byte cannot be an account's.
    const bool clean = request.user.find('\0') == std::string::npos &&
                       request.password.find('\0') == std::string::npos;
    if (!clean) {
        m_user = m_user.substr(0, m_user.find('\0'));
        m_check = [] { return false; };
    } else {
        m_check = m_hub.CheckFor(request.user, request.password);
    }
    return Next::Login;
}

ClientSession::Next ClientSession::FinishLogin(LoginOutcome outcome, Packet& out) {
    m_check = nullptr;
    const bool accepted = outcome == LoginOutcome::Accepted;
    // One failure answer: a viewer cannot tell an unknown name from a wrong
    // password.
    AppendLoginReply(out, accepted ? 1 : -1);
    m_loggedIn = accepted;
    // A success does not reset the count. The third refusal still appends its answer before Close
    // is returned.
    if (outcome == LoginOutcome::Refused) ++m_failures;
    return m_failures >= kMaxLoginFailures ? Next::Close : Next::Continue;
}

void ClientSession::SendFrame(const Request& request, Packet& out) {
    const int channel = request.index;
    const int sources = m_hub.SourceCount();
    if (channel >= kChannels || channel >= sources || m_backlog + out.size() > kFrameBacklogBytes) {
        AppendNoFrameReply(out, request.index);
        return;
    }
    ChannelState& state = m_channels[static_cast<std::size_t>(channel)];
    const std::int64_t now = m_hub.NowMs();
    const bool paced = !state.sentAny || now >= state.lastSentMs + kFrameIntervalMs;
    // Pacing comes first to spare a copy of the frame: after one sent at 1000 ms the next may go
    // at 1025. The sequence is compared before PassesGate because that changes the expected
    // position and would let a repeated key frame through.
    if (paced && m_hub.GetFrame(channel, request.keyFramesOnly, request.fromKeyRing, m_frame) &&
        m_frame.header.sequence != state.lastSequence &&
        PassesGate(state, m_frame.header, request.keyFramesOnly)) {
        state.sentAny = true;
        state.lastSentMs = now;
        state.lastSequence = m_frame.header.sequence;
        AppendFrameReply(out, request.index, m_frame.header, m_frame.data);
        return;
    }
    AppendNoFrameReply(out, request.index);
}

// Frames of a group go out in order: a key frame always, another frame only
// at the position expected next. A frame ahead of it means frames were
// missed, and the viewer then waits for the next key frame.
bool ClientSession::PassesGate(ChannelState& state, const FrameHeader& header, bool keyFramesOnly) {
    const int position = header.gopIndex;
    const bool key = header.keyFrame != 0 || position == 0;
    // After a key frame the expected position is 1. If 4 arrives instead, the expectation falls to
    // 0, which no frame but a key frame can meet; a frame behind the expected one is refused
    // without changing it.
    if (!key && position != state.expectedPosition) {
        if (position > state.expectedPosition) state.expectedPosition = 0;
        return false;
    }
    if (keyFramesOnly) {
        state.expectedPosition = 0;
    } else {
        state.expectedPosition = key ? 1 : position + 1;
        // After position 9 the group is over, so what follows must be a key frame.
        if (state.expectedPosition >= kGroupLimit) state.expectedPosition = 0;
    }
    return true;
}

}  // namespace hostlink
