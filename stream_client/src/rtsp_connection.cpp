/*
 * Carries RTSP requests, their replies and interleaved packets over one TCP connection, or over a
 * GET and POST pair when tunnelled through HTTP. Each waiting request runs under the request
 * mutex: it is sent, then its reply is awaited in a single slot that the stream parser fills. The
 * waiting thread reads the socket itself unless a reader is active, in which case it sleeps until
 * that reader delivers. DESCRIBE must come before SETUP, which needs its tracks, and SETUP before
 * PLAY, which needs its session.
 */
#include "rtsp_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/tcp_connect.h"
#include "text_util.h"

namespace streampull {

namespace {

constexpr int kSliceMs = 20;  // how often a wait looks at the abort flags
// Also the size of the stack buffer in ReadStream, where a read that fills it means more may be
// waiting.
constexpr int kReceiveBufferBytes = 65535;

// The deadlines below bound poll() and condition-variable waits: the real
// clock.
std::int64_t NowMs() {
    return platform::SystemClock().SteadyMs();
}

}  // namespace

// The flags are borrowed and must outlive the connection. Either may be null, which counts as not
// raised.
RtspConnection::RtspConnection(const std::atomic<bool>* moduleAbort,
                               const std::atomic<bool>* channelAbort)
    : m_moduleAbort(moduleAbort), m_channelAbort(channelAbort) {}

RtspConnection::~RtspConnection() {
    Reset();
}

bool RtspConnection::Aborted() const {
    return (m_moduleAbort != nullptr && m_moduleAbort->load()) ||
           (m_channelAbort != nullptr && m_channelAbort->load());
}

// The caller owns the returned descriptor. On failure peer is left untouched and the reason goes
// to m_lastFailure.
int RtspConnection::OpenSocket(const std::string& host, int port, int timeoutMs,
                               sockaddr_in* peer) {
    const platform::TcpConnection connection = platform::ConnectTcp(
        host, port, timeoutMs, [this] { return Aborted(); }, {kReceiveBufferBytes, true});
    if (!connection.Connected()) {
        m_lastFailure = connection.failure;
        return -1;
    }
    *peer = connection.peer;
    return connection.fd;
}

// The old sockets, session and half-parsed input go first, so nothing of an earlier connection
// answers for the new one.
bool RtspConnection::Connect(const std::string& host, int port, int timeoutMs) {
    Reset();
    m_fd = OpenSocket(host, port, timeoutMs, &m_peer);
    m_closedByPeer = false;
    return m_fd >= 0;
}

// The tunnel's GET and POST carry no login until the camera's web server
// asks for one, as the RTSP requests do. It closes the connection of a
// request it refuses, so the GET that answers its challenge goes on a new
// one, and the POST answers the same challenge.
int RtspConnection::OpenTunnel(const std::string& host, int port, const std::string& path,
                               int timeoutMs) {
    // GET and POST carry the same cookie, which lets the server pair the two connections.
    const std::string cookie = RandomHex(16);
    platform::MutexLock lock(m_requestMutex);
    TakeLogin();
    // SendText must write the GET as plain text to m_fd; with the flag set it would encode it for
    // the POST socket.
    m_tunnel = false;
    AuthChallenge challenge;  // the web server's, apart from the RTSP server's
    int nonceCount = 0;
    std::string reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string get = TunnelGetRequest(
            path, cookie,
            AuthorizationLine(challenge, m_user, m_password, "GET", path, &nonceCount));
        // Set ahead of the sending and the waiting, so that a failure of either leaves this text.
        m_lastFailure = "no answer to the tunnel's GET";
        {
            platform::MutexLock replyLock(m_replyMutex);
            m_replyCseq = -1;  // what the refused connection said answers nothing now
        }
        if (!SendText(get)) return kReplyFailed;
        // The GET reply carries no CSeq: take the first message that comes.
        if (!WaitReply(kNoCseq, timeoutMs, &reply)) return kReplyFailed;
        const int status = ReplyStatusCode(reply);
        m_lastFailure = "the tunnel's GET was answered " +
                        (status < 0 ? std::string("without a status") : ReplyStatusText(reply));
        // Only a first 401 with a user name at hand is worth a second GET. Any other answer leaves
        // the loop and is judged by its status below.
        if (status != 401 || attempt > 0 || m_user.empty()) break;
        challenge = ParseChallenge(reply);
        if (challenge.scheme == AuthChallenge::Scheme::kNone) break;
        close(m_fd);
        // Bytes left from the refused connection must not be joined to the first ones of the new
        // connection.
        m_parser.Reset();
        m_fd = OpenSocket(host, port, timeoutMs, &m_peer);
        m_closedByPeer = false;
        if (m_fd < 0) return kReplyFailed;
    }
    const int result = ClassifyStatus(ReplyStatusCode(reply));
    if (result != kReplyOk) return result;
    sockaddr_in postPeer{};
    // If a later step fails, both sockets stay open until Reset closes them.
    m_postFd = OpenSocket(host, port, timeoutMs, &postPeer);
    if (m_postFd < 0) return kReplyFailed;
    const std::string post = TunnelPostRequest(
        path, cookie, AuthorizationLine(challenge, m_user, m_password, "POST", path, &nonceCount));
    if (!SendRaw(m_postFd, reinterpret_cast<const std::uint8_t*>(post.data()), post.size())) {
        m_lastFailure = "the tunnel's POST could not be sent";
        return kReplyFailed;
    }
    // From here on SendText encodes requests for the POST socket, while replies and packets still
    // come in on m_fd.
    m_tunnel = true;
    return kReplyOk;
}

// Login, challenge and CSeq counter outlast a reset, so the next connection can answer the known
// challenge in its first request. The descriptors are closed without a lock, so no other thread
// may be reading or sending at that time.
void RtspConnection::Reset() {
    if (m_fd >= 0) close(m_fd);
    if (m_postFd >= 0) close(m_postFd);
    m_fd = -1;
    m_postFd = -1;
    m_tunnel = false;
    m_parser.Reset();
    m_tracks.video = TrackInfo{};
    m_sessionId.clear();
    m_sessionTimeoutSeconds = 0;
    ForgetEarlyPackets();
    platform::MutexLock lock(m_replyMutex);
    m_reply.clear();
    m_replyCseq = -1;
}

// Only parks the new login under its own mutex, so it doesn't wait for a request in progress; that
// request goes on with the old one.
void RtspConnection::SetLogin(const std::string& user, const std::string& password) {
    platform::MutexLock lock(m_loginMutex);
    m_newUser = user;
    m_newPassword = password;
    m_loginChanged = true;
}

// Called with m_requestMutex held, since requests read m_user, m_password and m_challenge under
// it.
void RtspConnection::TakeLogin() {
    platform::MutexLock lock(m_loginMutex);
    if (!m_loginChanged) return;
    m_user.swap(m_newUser);
    m_password.swap(m_newPassword);
    // After the swap this string holds the old password. Its characters are overwritten first, as
    // clear() alone just sets the length to zero.
    m_newPassword.assign(m_newPassword.size(), '\0');
    m_newUser.clear();
    m_newPassword.clear();
    // The old challenge belonged to the old login; the next refused request brings a new one.
    m_challenge = AuthChallenge{};
    m_loginChanged = false;
}

// The mutex keeps messages of different threads from mixing on the wire. False can come after part
// of the data went out, so the stream can't simply be continued with another message.
bool RtspConnection::SendRaw(int fd, const std::uint8_t* data, std::size_t size) {
    if (fd < 0) return false;
    platform::MutexLock lock(m_sendMutex);
    std::size_t sent = 0;
    const std::int64_t deadline = NowMs() + 3000;
    while (sent < size) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        // The three seconds cover the whole message, not each piece, and the abort flags don't
        // shorten them.
        if (NowMs() > deadline) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, kSliceMs);
    }
    return true;
}

bool RtspConnection::SendText(const std::string& text) {
    if (m_tunnel) {
        const std::string encoded = Base64Encode(text);
        return SendRaw(m_postFd, reinterpret_cast<const std::uint8_t*>(encoded.data()),
                       encoded.size());
    }
    return SendRaw(m_fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The size must fit the frame's 16-bit length field: 300 bytes on channel 1 go out behind '$', 1,
// 1, 44. Header and data are sent as one text, so no request can come between them.
bool RtspConnection::SendInterleaved(int channel, const std::uint8_t* data, std::size_t size) {
    if (size > 65535 || channel < 0 || channel > 255) return false;
    std::string frame;
    frame.reserve(size + 4);
    frame += '$';
    frame += char(channel);
    frame += char(size >> 8);
    frame += char(size & 0xFF);
    frame.append(reinterpret_cast<const char*>(data), size);
    return SendText(frame);
}

// Runs inside the parser's Feed, on whichever thread reads. There is one slot, so a newer message
// replaces one that nobody took.
void RtspConnection::OnMessage(std::string_view message) {
    platform::MutexLock lock(m_replyMutex);
    m_reply.assign(message);
    m_replyCseq = ReplyCseq(message);
    // An HTTP reply, or a reply without CSeq; a request of the server's
    // without one answers nothing.
    if (m_replyCseq < 0) m_replyCseq = ReplyStatusCode(message) >= 0 ? kNoCseq : -1;
    // Wakes a WaitReply that sleeps while another thread reads.
    m_replyArrived.notify_all();
}

// True means the connection still stands, even if nothing was read; false means it is closed or
// was never open.
bool RtspConnection::ReadStream(const InterleaveParser::FrameFn& onFrame) {
    if (m_fd < 0) return false;
    std::uint8_t buffer[kReceiveBufferBytes];
    // Sixteen reads, about 1 MB, bound one call, so a fast stream can't keep the caller from its
    // other work.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            m_closedByPeer = true;
            return false;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            m_closedByPeer = true;
            return false;
        }
        m_parser.Feed(buffer, std::size_t(n), onFrame,
                      [this](std::string_view message) { OnMessage(message); });
        // A short read has most likely emptied the socket, which saves a further call just to
        // learn that.
        if (std::size_t(n) < sizeof buffer) return true;
    }
    return true;
}

void RtspConnection::KeepEarlyPacket(int channel, const std::uint8_t* packet, std::size_t size) {
    platform::MutexLock lock(m_earlyMutex);
    // Once the limit is reached the newcomer is dropped and the older packets stay.
    if (m_earlyBytes + size > kMaxEarlyBytes) return;
    m_early.emplace_back(channel, std::vector<std::uint8_t>(packet, packet + size));
    m_earlyBytes += size;
}

void RtspConnection::ForgetEarlyPackets() {
    platform::MutexLock lock(m_earlyMutex);
    m_early.clear();
    m_earlyBytes = 0;
}

void RtspConnection::TakeEarlyPackets(const InterleaveParser::FrameFn& onFrame) {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> early;
    {
        platform::MutexLock lock(m_earlyMutex);
        // The packets are moved out under the lock and handed on after it is released, in order of
        // arrival, so a slow onFrame doesn't hold up KeepEarlyPacket.
        early.swap(m_early);
        m_earlyBytes = 0;
    }
    for (const auto& [channel, packet] : early) onFrame(channel, packet.data(), packet.size());
}

// Returns true with the reply copied out; false on abort, timeout or a closed connection.
bool RtspConnection::WaitReply(int cseq, int timeoutMs, std::string* reply) {
    const std::int64_t deadline = NowMs() + timeoutMs;
    const auto keepFrame = [this](int channel, const std::uint8_t* packet, std::size_t size) {
        KeepEarlyPacket(channel, packet, size);
    };
    // Requests go one at a time, so a reply without a CSeq (some servers
    // leave it out of their error answers) answers the one that waits.
    const auto answers = [cseq](int replyCseq) {
        return replyCseq == cseq || (cseq >= 0 && replyCseq == kNoCseq);
    };
    while (!Aborted() && NowMs() <= deadline) {
        {
            platform::MutexLock lock(m_replyMutex);
            if (answers(m_replyCseq)) {
                *reply = m_reply;
                // Empties the slot, so the same reply can't answer a second request.
                m_replyCseq = -1;
                return true;
            }
            if (m_readerActive) {
                // The wait releases the mutex so that OnMessage can store the reply. Short slices
                // let the loop look at the abort flags and the deadline.
                lock.WaitFor(m_replyArrived, std::chrono::milliseconds(kSliceMs));
                continue;
            }
        }
        // The reply mutex is released by now, which it must be: ReadStream leads to OnMessage, and
        // that locks it again.
        if (m_fd < 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        const int n = poll(&p, 1, kSliceMs);
        if (n > 0 && !ReadStream(keepFrame)) {
            // The peer closed: a reply that came with the close still counts.
            platform::MutexLock lock(m_replyMutex);
            if (answers(m_replyCseq)) {
                *reply = m_reply;
                m_replyCseq = -1;
                return true;
            }
            return false;
        }
    }
    return false;
}

// Gives the reply's status code, or -1 when nothing was sent or answered. The make function builds
// the text from a CSeq and an authorization line, because a second attempt after a 401 needs both
// anew. The mutex is held across both attempts, so no other request comes between them.
template <typename MakeFn>
int RtspConnection::Exchange(const char* method, const std::string& uri, int timeoutMs, MakeFn make,
                             std::string* reply) {
    // Leaves m_lastFailure alone, so the reason of a failed connect remains readable.
    if (m_fd < 0) return -1;
    platform::MutexLock lock(m_requestMutex);
    TakeLogin();
    ForgetEarlyPackets();  // only what comes while this request waits is kept
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt has its own number, so a late reply to the first isn't taken for the
        // second's.
        const int cseq = ++m_cseq;
        const std::string authLine =
            AuthorizationLine(m_challenge, m_user, m_password, method, uri, &m_nonceCount);
        {
            // A reply that came while nothing waited (to a keep-alive, or
            // one without a CSeq) answers no request sent from now on.
            platform::MutexLock replyLock(m_replyMutex);
            m_replyCseq = -1;
        }
        if (!SendText(make(cseq, authLine))) {
            m_lastFailure = std::string(method) + " could not be sent";
            return -1;
        }
        if (!WaitReply(cseq, timeoutMs, reply)) {
            m_lastFailure = std::string("no answer to ") + method;
            return -1;
        }
        const int status = ReplyStatusCode(*reply);
        m_lastFailure = std::string(method) + " was answered " +
                        (status < 0 ? std::string("without a status") : ReplyStatusText(*reply));
        if (status == 401 && attempt == 0 && !m_user.empty()) {
            // Answer the challenge of this request, whichever it is.
            const AuthChallenge challenge = ParseChallenge(*reply);
            if (challenge.scheme != AuthChallenge::Scheme::kNone) {
                // Kept for later requests, which then answer it at once. The nonce count starts
                // over because it counts uses of one nonce.
                m_challenge = challenge;
                m_nonceCount = 0;
                continue;
            }
        }
        return status;
    }
    return 401;
}

int RtspConnection::Options(const std::string& url, int timeoutMs) {
    std::string reply;
    const int status = Exchange(
        "OPTIONS", url, timeoutMs,
        [&](int cseq, const std::string& auth) { return OptionsRequest(url, cseq, auth); }, &reply);
    return ClassifyStatus(status);
}

int RtspConnection::Describe(const std::string& url, int timeoutMs) {
    std::string reply;
    const int status = Exchange(
        "DESCRIBE", url, timeoutMs,
        [&](int cseq, const std::string& auth) { return DescribeRequest(url, cseq, auth); },
        &reply);
    const int result = ClassifyStatus(status);
    if (result != kReplyOk) return result;
    // Parsed into a local copy, so a refused or unusable description leaves m_tracks as it was.
    // Audio and the video control start from the values already known.
    DescribeInfo tracks;
    tracks.video.payloadType = -1;
    tracks.audio = m_tracks.audio;
    tracks.video.control = m_tracks.video.control;
    ParseDescribeReply(reply, &tracks);
    // These strings come from the camera and end up in later request lines, so one that fails the
    // check rejects the whole description.
    if (!IsHeaderSafe(tracks.contentBase) || !IsHeaderSafe(tracks.video.control) ||
        !IsHeaderSafe(tracks.audio.control))
        return kReplyFailed;
    m_tracks = tracks;
    return kReplyOk;
}

int RtspConnection::Setup(const std::string& url, bool audio, int timeoutMs) {
    const TrackInfo& track = audio ? m_tracks.audio : m_tracks.video;
    TransportInfo& transport = audio ? m_audioTransport : m_videoTransport;
    // Cleared first: ready stays false unless this SETUP succeeds.
    transport = TransportInfo{};
    m_lastFailure = std::string("the camera's description has no usable ") +
                    (audio ? "audio" : "video") + " track";
    if (!track.present) return kReplyFailed;
    // Without a track id or a control of its own, audio can't be addressed apart from the whole
    // presentation.
    if (audio && track.trackId == -1 && (track.control.empty() || track.control == "*"))
        return kReplyFailed;
    const std::string trackUrl = TrackUrl(url, track.control);
    const std::string transportLine = TransportLine(Interleaved(), audio, m_clientPortBase);
    std::string reply;
    const int status = Exchange(
        "SETUP", trackUrl, timeoutMs,
        [&](int cseq, const std::string& auth) {
            // The session id is empty for the first track; for the next one it joins the track to
            // the session already made.
            return SetupRequest(trackUrl, cseq, m_sessionId, transportLine, auth);
        },
        &reply);
    const int result = ClassifyStatus(status);
    if (result != kReplyOk) return result;
    std::string sessionId;
    int timeoutSeconds = 0;
    // Read into locals, so an unusable answer doesn't overwrite the session that an earlier track
    // set up.
    if (!ParseSession(reply, &sessionId, &timeoutSeconds) || !IsHeaderSafe(sessionId)) {
        m_lastFailure = "SETUP was answered without a usable session";
        return kReplyFailed;
    }
    m_sessionId = sessionId;
    m_sessionTimeoutSeconds = timeoutSeconds;
    transport.ready = true;
    if (Interleaved()) {
        // The channels we asked for, unless the server names others.
        transport.rtpChannel = audio ? 2 : 0;
        transport.rtcpChannel = audio ? 3 : 1;
    }
    ParseTransport(reply, &transport);
    return kReplyOk;
}

int RtspConnection::Play(const std::string& url, int timeoutMs) {
    // The same string goes into the request and its authorization line, which must agree on the
    // URI.
    const std::string target = m_tracks.contentBase.empty() ? url : m_tracks.contentBase;
    std::string reply;
    const int status = Exchange(
        "PLAY", target, timeoutMs,
        [&](int cseq, const std::string& auth) {
            return PlayRequest(target, cseq, m_sessionId, auth);
        },
        &reply);
    return ClassifyStatus(status);
}

int RtspConnection::Pause(const std::string& url, int timeoutMs) {
    return SessionOnly("PAUSE", url, timeoutMs);
}

int RtspConnection::Teardown(const std::string& url, int timeoutMs) {
    return SessionOnly("TEARDOWN", url, timeoutMs);
}

// The session id is still held after a successful TEARDOWN; Reset clears it.
int RtspConnection::SessionOnly(const char* method, const std::string& url, int timeoutMs) {
    std::string reply;
    const int status = Exchange(
        method, url, timeoutMs,
        [&](int cseq, const std::string& auth) {
            return SessionRequest(method, url, cseq, m_sessionId, auth);
        },
        &reply);
    return ClassifyStatus(status);
}

void RtspConnection::SendKeepAlive(const std::string& url) {
    // A request in progress keeps the session alive by itself.
    if (!m_requestMutex.try_lock()) return;
    // Takes over the mutex that try_lock has already locked and releases it on return.
    platform::MutexLock lock(m_requestMutex, std::adopt_lock);
    TakeLogin();
    const int cseq = ++m_cseq;
    const std::string authLine =
        AuthorizationLine(m_challenge, m_user, m_password, "OPTIONS", url, &m_nonceCount);
    // Nothing waits for the answer, so a 401 isn't handled here; the next request that is refused
    // brings its own challenge.
    SendText(OptionsRequest(url, cseq, authLine));
}

}  // namespace streampull
