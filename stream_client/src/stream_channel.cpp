#include "stream_channel.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "hub/messages.h"
#include "text_util.h"

namespace streampull {

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kRequestTimeoutMs = 10000;
constexpr int kPlayTimeoutMs = 20000;
constexpr int kShortRequestTimeoutMs = 3000;
constexpr int kConnectTries = 3;
constexpr int kClientPortLow = 3000;
constexpr int kClientPortHigh = 30000;
constexpr std::int64_t kReportIntervalMs = 5000;
constexpr std::int64_t kDefaultKeepAliveMs = 30000;
constexpr int kPollMs = 200;
constexpr int kMaxDatagramsPerWake = 64;

enum class TrackKind { kVideo, kAudio };
enum class PacketKind { kRtp, kRtcp };

// One UDP socket the receiver polls, and what arrives on it.
struct UdpSocketRole {
    int pollIndex = -1;  // its entry in the poll array
    TrackKind track = TrackKind::kVideo;
    PacketKind packets = PacketKind::kRtp;
};

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

MsgArg ModuleContext::Send(std::int32_t message, MsgArg p1, MsgArg p2) {
    const MsgFn fn = callback.load();
    if (fn == nullptr) return 0;
    return fn(message, p1, p2);
}

void ModuleContext::RequestHealthCheck() {
    {
        platform::MutexLock lock(healthMutex);
        healthWanted = true;
    }
    healthWake.notify_all();
}

StreamChannel::StreamChannel(ModuleContext* context, int number, bool probe)
    : m_context(context),
      m_probe(probe),
      m_number(number),
      m_connection(&context->moduleAbort, &m_abort),
      m_pull(&context->moduleAbort, [context] { return context->clock->SteadyMs(); }),
      m_ownSsrc(RandomSsrc()),
      m_cname(LocalCname()) {
    m_pull.SetDefaultLogin(context->pullDefaultUser, context->pullDefaultPassword);
    m_pull.SetProbe(probe);
    m_pull.SetSinks(
        [this](const std::uint8_t* data, std::size_t size) { DeliverPicture(data, size); },
        [this](int status) {
            platform::MutexLock lock(m_context->deliveryMutex);
            m_context->Send(NQ_MSG_HTTP_PULL_STATUS, m_reportId.load(), status);
        });
}

StreamChannel::~StreamChannel() {
    m_abort = true;
    StopOperation();
    platform::MutexLock lock(m_opMutex);
    m_pull.Stop();
    StopReceivers();
    m_connection.Reset();
    m_udp.Close();
}

bool StreamChannel::SplitUrl(const std::string& url, std::string* host, int* port,
                             std::string* path) {
    constexpr std::string_view kScheme = "rtsp://";
    if (url.size() > kMaxUrlChars || !IsHeaderSafe(url)) return false;
    if (url.compare(0, kScheme.size(), kScheme) != 0) return false;
    const std::string rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    *path = slash == std::string::npos ? std::string() : rest.substr(slash);
    *port = 0;
    return SplitHostPort(authority, host, port);
}

int StreamChannel::ReportChannel() const {
    const int id = m_reportId;
    return id == -1 ? m_number.load() : id;
}

// Settings never wait for a camera exchange in progress: they take effect
// at the next request or connect.
void StreamChannel::SetLogin(const std::string& user, const std::string& password) {
    m_connection.SetLogin(user, password);
    m_pull.SetLogin(user, password);
}

void StreamChannel::SetTcpMode(bool on) {
    m_connection.SetInterleaved(on);
}

void StreamChannel::StopOperation() {
    m_abort = true;
    platform::MutexLock lock(m_operationMutex);
    if (m_operation.joinable()) m_operation.join();
}

bool StreamChannel::RunOperation(std::function<void()> work, bool mayWait) {
    if (mayWait)
        m_operationMutex.lock();
    else if (!m_operationMutex.try_lock())
        return false;
    platform::MutexLock lock(m_operationMutex, std::adopt_lock);
    if (m_operationRunning) {
        if (!mayWait) return false;
        m_operation.join();
    }
    if (m_operation.joinable()) m_operation.join();  // one that has just ended
    m_operationRunning = true;
    m_operation = std::thread([this, work = std::move(work)] {
        work();
        m_operationRunning = false;
    });
    return true;
}

bool StreamChannel::CheckRtspUrl(const std::string& url) {
    std::string host;
    std::string path;
    int port = 0;
    if (SplitUrl(url, &host, &port, &path)) return true;
    if (m_context->showMessage) m_context->showMessage("It`s not rtsp url!!");
    return false;
}

void StreamChannel::ReportStatus(int status) {
    if (status == m_reportedStatus) return;
    m_reportedStatus = status;
    // The receivers may be delivering already: the host is called by one
    // thread at a time.
    platform::MutexLock lock(m_context->deliveryMutex);
    m_context->Send(NQ_MSG_HTTP_PULL_STATUS, m_reportId.load(), status);
}

int StreamChannel::Open(const std::string& url) {
    if (url.find("http://") != std::string::npos) {
        StopOperation();  // an RTSP open or a reconnection in progress gives way
        m_abort = false;
        platform::MutexLock lock(m_opMutex);
        StopReceivers();  // before the URL they use changes
        m_url = url;
        SetHttpPull(true);
        return 1;
    }
    if (m_opening.exchange(true)) return 0;
    if (!CheckRtspUrl(url)) {
        m_opening = false;
        return 0;
    }
    StopOperation();  // a reconnection in progress gives way to the open
    m_abort = false;
    RunOperation([this, url] { OpenWork(url); }, true);
    return 1;
}

int StreamChannel::OpenProbe(const std::string& url, int reportId, int number) {
    m_opening = true;  // no reconnection step starts meanwhile
    StopOperation();   // the probe's last opening gives way to this one
    m_opening = true;
    m_number = number;
    m_abort = false;  // set by the last close of the probe itself
    if (url.find("http://") != std::string::npos) {
        platform::MutexLock lock(m_opMutex);
        StopReceivers();
        m_url = url;
        SetHttpPull(true);
        m_opening = false;
        return 1;
    }
    if (m_context->moduleAbort || m_context->streamAbort || !CheckRtspUrl(url)) {
        m_opening = false;
        return 0;
    }
    m_reportId = reportId;
    RunOperation([this, url] { OpenWork(url); }, true);
    return 1;
}

void StreamChannel::OpenWork(const std::string& url) {
    int result = 0;
    platform::MutexLock lock(m_opMutex);
    m_reportedStatus = kNoStatus;
    m_failure.clear();
    for (int attempt = 0; attempt < kConnectTries && !m_abort; ++attempt) {
        if (ConnectChannel(url)) {
            const int handshake = RunHandshake();
            if (handshake < 0) {
                result = handshake;
                break;
            }
            SetUpMedia();
            StartReceivers();
            m_reconnectPhase = 0;  // a reconnection still pending is no longer needed
            m_retryCount = 0;
            TellTrackRefusal();
            result = 1;
            break;
        }
        if (m_state == kStateIdle) break;  // not an RTSP URL: trying again cannot help
        SleepMs(10);
    }
    if (!m_abort) {
        if (result != 1 && !m_probe) {
            // A camera that is down now is retried like one that dropped:
            // the next health check of this channel starts the reconnection.
            m_state = kStateLost;
            m_autoReconnect = true;
        }
        ReportStatus(result);
    }
    m_opening = false;
}

void StreamChannel::Close() {
    m_abort = true;
    m_autoReconnect = false;
    StopOperation();
    platform::MutexLock lock(m_opMutex);
    StopReceivers();
    CloseChannel();
    m_reconnectPhase = 0;
    m_retryCount = 0;
}

int StreamChannel::Play() {
    platform::MutexLock lock(m_opMutex);
    if (m_state == kStateIdle) return 0;
    return m_connection.Play(m_url, kPlayTimeoutMs);
}

int StreamChannel::Pause() {
    platform::MutexLock lock(m_opMutex);
    return m_connection.Pause(m_url, kShortRequestTimeoutMs);
}

int StreamChannel::Teardown() {
    platform::MutexLock lock(m_opMutex);
    return m_connection.Teardown(m_url, kShortRequestTimeoutMs);
}

int StreamChannel::Handshake() {
    platform::MutexLock lock(m_opMutex);
    if (!m_connected) return RunHandshake();
    // The receivers read the sockets that a new handshake replaces: they stop
    // first, the running session ends, and they start again on the new one.
    StopReceivers();
    m_connection.Teardown(m_url, kShortRequestTimeoutMs);
    m_connection.ForgetSession();
    const int result = RunHandshake();
    if (result >= 0) {
        SetUpMedia();
        StartReceivers();
    }
    return result;
}

bool StreamChannel::ConnectChannel(const std::string& url) {
    // A channel opened again without a close: its receivers and picture
    // pull stop before the connection they use is replaced.
    StopReceivers();
    if (m_pullOn) SetHttpPull(false);
    m_state = kStateConnecting;
    m_autoReconnect = true;
    std::string host;
    std::string path;
    int port = 0;
    if (!SplitUrl(url, &host, &port, &path)) {
        m_state = kStateIdle;
        m_connected = false;
        if (m_context->showMessage) m_context->showMessage("It`s not rtsp url!!");
        return false;
    }
    if (port != 0) m_rtspPort = port;
    m_url = url;
    m_host = host;
    int connectPort = m_rtspPort;
    if (m_tunnel) {
        connectPort = port != 0 ? port : 80;
        m_tunnelPort = connectPort;
    }
    m_connected = m_connection.Connect(host, connectPort, kConnectTimeoutMs);
    if (!m_connected) m_failure = m_connection.LastFailure();
    return m_connected;
}

// A handshake that fails says why in m_failure.
int StreamChannel::RunHandshake() {
    m_trackRefusal.clear();
    if (!m_connection.Interleaved() && !m_tunnel) {
        m_clientPortBase = m_udp.Open(kClientPortLow, kClientPortHigh);
        if (m_clientPortBase < 0) {
            m_failure = "no free UDP ports for RTP";
            return -1;
        }
        m_connection.SetClientPortBase(m_clientPortBase);
    }
    if (m_tunnel) {
        std::string host;
        std::string path;
        int port = 0;
        SplitUrl(m_url, &host, &port, &path);
        if (path.empty()) path = "/mjpeg";
        // Without the tunnel nothing can go on: the camera's answer to the
        // GET (a refused login among them) ends the handshake.
        const int get = m_connection.OpenTunnel(m_host, m_tunnelPort, path, kConnectTimeoutMs);
        if (get != kReplyOk) return HandshakeFailed(get);
    }
    m_connection.Options(m_url, kRequestTimeoutMs);
    // Without a description there is nothing to set up.
    const int describe = m_connection.Describe(m_url, kRequestTimeoutMs);
    if (describe != kReplyOk) return HandshakeFailed(describe);
    // The camera may refuse a track (its transport, say): the others play,
    // and the refusal is told. With every track refused nothing can play.
    const int video = m_connection.Setup(m_url, false, kRequestTimeoutMs);
    const std::string videoRefusal = video == kReplyOk ? "" : m_connection.LastFailure();
    int audio = kReplyOk;
    std::string audioRefusal;
    if (m_audioRequested) {
        audio = m_connection.Setup(m_url, true, kRequestTimeoutMs);
        if (audio != kReplyOk) audioRefusal = m_connection.LastFailure();
    }
    if (video != kReplyOk && (!m_audioRequested || audio != kReplyOk)) {
        m_failure = videoRefusal;
        return video == kReplyUnauthorised ? kReplyUnauthorised : kReplyFailed;
    }
    m_trackRefusal = video != kReplyOk ? "video " + videoRefusal
                                       : (audio != kReplyOk ? "audio " + audioRefusal : "");
    // Only a PLAY that was answered 200 starts the stream: a camera that is
    // still starting up answers 503, and that attempt failed.
    const int play = m_connection.Play(m_url, kPlayTimeoutMs);
    if (play != kReplyOk) return HandshakeFailed(play);
    return kReplyOk;
}

int StreamChannel::HandshakeFailed(int result) {
    m_failure = m_connection.LastFailure();
    return result == kReplyUnauthorised ? kReplyUnauthorised : kReplyFailed;
}

int StreamChannel::SetUpMedia() {
    if (!m_connected) return 1;
    const DescribeInfo& tracks = m_connection.Tracks();
    m_videoTrack = tracks.video;
    m_audioTrack = tracks.audio;
    m_videoTransport = m_connection.VideoTransport();
    m_audioTransport = m_connection.AudioTransport();
    m_interleaved = m_connection.Interleaved();
    const int audioCodec = AudioCodecByName(m_audioTrack.encodingName);
    m_audioActive = m_audioRequested && m_audioTrack.present && audioCodec != kCodecUnknown &&
                    m_audioTransport.ready;
    if (m_audioActive) m_audioDepacketizer.Configure(audioCodec, {});
    const int videoCodec = VideoCodecByName(m_videoTrack.encodingName);
    m_videoDepacketizer.Configure(
        videoCodec, videoCodec == kCodecMp4vEs ? m_videoTrack.config : m_videoTrack.parameterSets);
    return 1;
}

void StreamChannel::StartReceivers() {
    if (!m_connected || m_running) return;
    m_videoStats = RtpSourceStats{};
    m_audioStats = RtpSourceStats{};
    m_videoClock.Restart(m_videoTrack.clockRateHz);
    m_audioClock.Restart(m_audioTrack.clockRateHz);
    // The receiver that fills it under the delivery lock has not started.
    [this]() NO_THREAD_SAFETY_ANALYSIS {
        if (m_jpegFile.empty()) m_jpegFile.resize(TrackDepacketizer::kMaxFrameBytes);
    }();
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_connection.SetReaderActive(true);
    m_endedByCamera = false;
    m_running = true;
    m_state = kStatePlaying;
    m_lastVideoMs = m_context->clock->SteadyMs();
    m_receiver = std::thread([this, url = m_url] { ReceiverLoop(url); });
}

void StreamChannel::StopReceivers() {
    if (!m_receiver.joinable()) return;
    m_running = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_wakeFd, &one, sizeof one);
    m_receiver.join();
    close(m_wakeFd);
    m_wakeFd = -1;
    m_connection.SetReaderActive(false);
    SendReports(true);
    m_videoDepacketizer.Reset();
    m_audioDepacketizer.Reset();
}

// A reconnection step in progress has ended before this runs: Close joins
// the operation thread first, and the step calls it itself.
void StreamChannel::CloseChannel() {
    m_autoReconnect = false;
    if (m_pullOn) SetHttpPull(false);
    m_state = kStateIdle;
    if (m_connected) {
        // A camera that closed the connection hears no TEARDOWN.
        if (m_connection.IsConnected()) m_connection.Teardown(m_url, kShortRequestTimeoutMs);
        m_connection.Reset();
    }
    m_udp.Close();
    m_connected = false;
}

void StreamChannel::SendReconnectStatus(int status, int retryCount, bool reconnecting,
                                        const std::string& reason) {
    ReconnectStatus record{};
    record.channel = ReportChannel();
    record.status = status;
    record.retryCount = retryCount;
    record.reconnecting = reconnecting ? 1 : 0;
    platform::MutexLock lock(m_context->deliveryMutex);
    // p2: why the connection was lost, for the hub's trace (0 when there is no reason).
    m_context->Send(NQ_MSG_RECONNECT_STATUS, reinterpret_cast<MsgArg>(&record),
                    reason.empty() ? 0 : reinterpret_cast<MsgArg>(reason.c_str()));
}

void StreamChannel::HealthCheck(std::int64_t retryIntervalMs) {
    {
        // An open, close, handshake or reconnection step runs when it is taken.
        if (!m_opMutex.try_lock()) return;
        platform::MutexLock lock(m_opMutex, std::adopt_lock);
        const std::int64_t now = m_context->clock->SteadyMs();
        if (m_state == kStatePlaying && m_reconnectPhase == 0) {
            if (!m_connection.IsConnected() || now - m_lastVideoMs > kNoVideoLimitMs)
                m_state = kStateLost;
        }
        if (m_state == kStateLost && m_autoReconnect && m_reconnectPhase == 0) m_reconnectPhase = 1;
        if (m_reconnectPhase == 0 || !m_autoReconnect || !m_stepIdle) return;
        // After a failed attempt the next waits its turn.
        if (m_reconnectPhase == 2 && now < m_nextRetryMs) return;
        m_stepIdle = false;  // this step is taken
    }
    // The step's camera exchange runs on the channel's own thread, so that
    // one camera that does not answer never holds up the checks of the others.
    if (!RunOperation(
            [this, retryIntervalMs] {
                platform::MutexLock lock(m_opMutex);
                // An open or a close that came meanwhile takes over.
                if (m_autoReconnect && !m_abort && !m_opening) ReconnectStep(retryIntervalMs);
                m_stepIdle = true;
            },
            false))
        m_stepIdle = true;
}

// Phase 1 reports the loss and closes the channel; the first attempt
// follows at once, so a camera that dropped the connection and takes the
// next one is back within a moment. Every attempt that fails counts one
// retry more, however it failed, and the next waits retryIntervalMs; so
// does one after a loss that came sooner than that after the last attempt
// (a camera that drops every connection right after PLAY).
int StreamChannel::ReconnectStep(std::int64_t retryIntervalMs) {
    m_stepIdle = false;
    if (m_reconnectPhase == 1) {
        std::string reason = m_failure;
        if (m_endedByCamera)
            reason = kEndedByCameraReason;
        else if (reason.empty())
            reason = m_connection.IsConnected() ? "no video for 30 s"
                                                : "the camera closed the connection";
        m_failure.clear();
        SendReconnectStatus(-1, 0, true, reason);
        StopReceivers();
        CloseChannel();
        m_reconnectPhase = 2;
        m_autoReconnect = true;
        m_retryCount = 1;
        if (m_context->clock->SteadyMs() - m_lastAttemptMs < retryIntervalMs) {
            m_nextRetryMs = m_lastAttemptMs + retryIntervalMs;
            m_stepIdle = true;
            return -1;
        }
    }
    int result = -1;
    if (!m_abort && !m_context->moduleAbort) {
        result = RetryConnection();
        if (result != 1 && !m_abort) {
            ++m_retryCount;
            m_state = kStateLost;
            m_nextRetryMs = m_context->clock->SteadyMs() + retryIntervalMs;
        }
    }
    m_stepIdle = true;
    return result;
}

// Each retry tells why the attempt before it failed.
int StreamChannel::RetryConnection() {
    m_lastAttemptMs = m_context->clock->SteadyMs();
    m_state = kStateConnecting;
    SendReconnectStatus(1, m_retryCount, true, std::exchange(m_failure, {}));
    bool connected = ConnectChannel(m_url);
    if (!connected && !m_abort) connected = ConnectChannel(m_url);
    if (!connected) return -1;
    const int handshake = RunHandshake();
    if (handshake < 0) {
        if (handshake == kReplyUnauthorised) ReportStatus(handshake);
        return handshake;
    }
    SetUpMedia();
    StartReceivers();
    m_reconnectPhase = 0;
    SendReconnectStatus(0, 0, false, std::exchange(m_trackRefusal, {}));
    m_retryCount = 0;
    ReportStatus(1);
    return 1;
}

void StreamChannel::TellTrackRefusal() {
    if (!m_trackRefusal.empty())
        SendReconnectStatus(0, 0, false, std::exchange(m_trackRefusal, {}));
}

void StreamChannel::ReceiverLoop(const std::string& url) {
    const bool audio = m_audioActive;
    pollfd fds[6];
    int count = 0;
    fds[count++] = {m_wakeFd, POLLIN, 0};
    const int tcpIndex = count;
    fds[count++] = {m_connection.ReadFd(), POLLIN, 0};
    // Without interleaving each track has its own RTP and RTCP socket.
    UdpSocketRole udpSockets[4];
    int udpCount = 0;
    if (!m_interleaved) {
        for (const TrackKind track : {TrackKind::kVideo, TrackKind::kAudio}) {
            if (track == TrackKind::kAudio && !audio) continue;
            const UdpPair& pair = m_udp.Pair(track == TrackKind::kAudio);
            udpSockets[udpCount++] = {count, track, PacketKind::kRtp};
            fds[count++] = {pair.rtpFd, POLLIN, 0};
            udpSockets[udpCount++] = {count, track, PacketKind::kRtcp};
            fds[count++] = {pair.rtcpFd, POLLIN, 0};
        }
    }
    const auto onFrame = [&](int channel, const std::uint8_t* data, std::size_t size) {
        if (channel == m_videoTransport.rtpChannel)
            HandleRtp(false, data, size);
        else if (channel == m_videoTransport.rtcpChannel)
            HandleRtcp(false, data, size);
        else if (audio && channel == m_audioTransport.rtpChannel)
            HandleRtp(true, data, size);
        else if (audio && channel == m_audioTransport.rtcpChannel)
            HandleRtcp(true, data, size);
    };
    // Keep-alive at half the session's time-out (the time-out is bounded when read).
    const std::int64_t timeoutSeconds = m_connection.SessionTimeoutSeconds();
    const std::int64_t keepAliveMs = timeoutSeconds > 0
                                         ? std::max<std::int64_t>(1000, timeoutSeconds * 500)
                                         : kDefaultKeepAliveMs;
    std::int64_t lastReport = m_context->clock->SteadyMs();
    std::int64_t lastKeepAlive = lastReport;
    std::vector<std::uint8_t> datagram(65536);

    // What came with the reply to PLAY (a key frame, often) before this thread ran.
    m_connection.TakeEarlyPackets(onFrame);
    while (m_running) {
        const int n = poll(fds, nfds_t(count), kPollMs);
        if (n < 0 && errno != EINTR) break;
        pollfd& tcp = fds[tcpIndex];
        if (n > 0 && tcp.revents != 0 &&
            ((tcp.revents & POLLNVAL) || !m_connection.ReadStream(onFrame))) {
            // The server closed the connection: the health check
            // reconnects, at once rather than at its next tick.
            tcp.fd = -1;
            m_state = kStateLost;
            m_context->RequestHealthCheck();
        }
        for (int s = 0; n > 0 && s < udpCount; ++s) {
            const UdpSocketRole& role = udpSockets[s];
            pollfd& entry = fds[role.pollIndex];
            if (entry.revents & (POLLERR | POLLNVAL))
                entry.fd = -1;  // a socket that can no longer be read
            else if (entry.revents != 0)
                DrainUdpSocket(entry.fd, role.track == TrackKind::kAudio,
                               role.packets == PacketKind::kRtcp, &datagram);
        }
        const std::int64_t now = m_context->clock->SteadyMs();
        if (now - lastReport >= kReportIntervalMs) {
            SendReports(false);
            lastReport = now;
        }
        if (now - lastKeepAlive >= keepAliveMs && tcp.fd >= 0) {
            m_connection.SendKeepAlive(url);
            lastKeepAlive = now;
        }
    }
}

void StreamChannel::DrainUdpSocket(int fd, bool audio, bool rtcp,
                                   std::vector<std::uint8_t>* datagram) {
    const TransportInfo& transport = audio ? m_audioTransport : m_videoTransport;
    const int serverPort = rtcp ? transport.serverRtcpPort : transport.serverRtpPort;
    for (int reads = 0; reads < kMaxDatagramsPerWake; ++reads) {
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        const ssize_t got = recvfrom(fd, datagram->data(), datagram->size(), 0,
                                     reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (got <= 0) return;
        // Only the camera's own ports are heard.
        if (!UdpTransport::FromServer(source, m_connection.PeerAddress(), serverPort)) continue;
        if (rtcp)
            HandleRtcp(audio, datagram->data(), std::size_t(got));
        else
            HandleRtp(audio, datagram->data(), std::size_t(got));
    }
}

void StreamChannel::HandleRtp(bool audio, const std::uint8_t* data, std::size_t size) {
    RtpPacket packet;
    if (!ParseRtpPacket(data, size, &packet)) return;
    // Only the track's own payload type, once the SDP named it.
    const int expectedType = audio ? m_audioTrack.payloadType : m_videoTrack.payloadType;
    if (expectedType >= 0 && packet.payloadType != expectedType) return;
    const std::int64_t arrivalMs = m_context->clock->NowMs();
    if (audio) {
        m_audioStats.NoteRtp(packet, m_context->clock->SteadyMs(), m_audioTrack.clockRateHz);
        m_audioDepacketizer.Handle(packet, [&](const DepacketizedFrame& f) {
            DeliverAudio(f, m_audioClock.Stamp(packet.ssrc, f.rtpTimestamp, arrivalMs));
        });
        return;
    }
    m_videoStats.NoteRtp(packet, m_context->clock->SteadyMs(), m_videoTrack.clockRateHz);
    m_videoDepacketizer.Handle(packet, [&](const DepacketizedFrame& f) {
        DeliverVideo(f, m_videoClock.Stamp(packet.ssrc, f.rtpTimestamp, arrivalMs));
    });
}

void StreamChannel::HandleRtcp(bool audio, const std::uint8_t* data, std::size_t size) {
    (audio ? m_audioStats : m_videoStats).NoteRtcp(data, size, m_context->clock->SteadyMs());
    SenderReport report;
    if (FindSenderReport(data, size, &report))
        (audio ? m_audioClock : m_videoClock)
            .NoteSenderReport(report.ssrc, NtpToUnixMs(report.ntpSeconds, report.ntpFraction),
                              report.rtpTimestamp, m_context->clock->NowMs());
    std::vector<std::uint32_t> leaving;
    if (FindByeSources(data, size, &leaving) && ByeEndsSession(leaving)) {
        // A camera that restarts its stream says goodbye and sends no more
        // on this session, while it goes on answering: reconnect now rather
        // than after the no-video limit.
        if (m_endedByCamera.exchange(true)) return;
        m_state = kStateLost;
        m_context->RequestHealthCheck();
    }
}

bool StreamChannel::ByeEndsSession(const std::vector<std::uint32_t>& leaving) const {
    // While the session has one sender, any goodbye is its goodbye: some
    // cameras name another SSRC (0) in it than in their RTP.
    const int senders = int(m_videoStats.HasSource()) + int(m_audioStats.HasSource());
    if (senders <= 1) return true;
    for (const std::uint32_t ssrc : leaving)
        if (ssrc == m_videoStats.Ssrc()) return true;
    return false;  // the sound alone ends: the video goes on
}

void StreamChannel::SendReports(bool bye) {
    const std::int64_t now = m_context->clock->SteadyMs();
    for (int k = 0; k < 2; ++k) {
        const bool audio = k == 1;
        RtpSourceStats& stats = audio ? m_audioStats : m_videoStats;
        const TransportInfo& transport = audio ? m_audioTransport : m_videoTransport;
        if (!stats.HasSource()) continue;
        const std::vector<std::uint8_t> report =
            bye ? BuildBye(m_ownSsrc, m_cname) : stats.BuildReceiverReport(m_ownSsrc, m_cname, now);
        if (m_interleaved) {
            if (!bye && transport.rtcpChannel >= 0)
                m_connection.SendInterleaved(transport.rtcpChannel, report.data(), report.size());
        } else {
            UdpTransport::SendTo(m_udp.Pair(audio).rtcpFd, m_connection.PeerAddress(),
                                 transport.serverRtcpPort, report.data(), report.size());
        }
    }
}

void StreamChannel::DeliverVideo(const DepacketizedFrame& frame, std::int64_t captureTimeMs) {
    FrameRecord record{};
    record.channel = ReportChannel();
    record.captureTimeMs = captureTimeMs;
    record.codec = m_videoDepacketizer.Codec();
    record.framesSinceKey = frame.framesSinceKey;
    record.width = -1;
    record.height = -1;
    record.data = frame.data;
    record.length = std::int32_t(frame.size);
    platform::MutexLock lock(m_context->deliveryMutex);
    if (record.codec == kCodecJpeg) {
        JpegHeaderBuilder& builder = m_context->jpegBuilder;
        if (frame.size < 8 ||
            !builder.Rebuild(frame.data, frame.size, m_jpegFile.data(), m_jpegFile.size()))
            return;  // raw RTP/JPEG bytes are no picture: not delivered
        record.width = frame.data[6] * 8;
        record.height = frame.data[7] * 8;
        record.data = m_jpegFile.data();
        record.length = std::int32_t(builder.TotalLength());
        record.jpegType = builder.IsFourTwoZero() ? 1 : 2;
    }
    m_context->Send(NQ_MSG_VIDEO_FRAME, reinterpret_cast<MsgArg>(&record), 0);
    m_lastVideoMs = m_context->clock->SteadyMs();
}

void StreamChannel::SetHttpPull(bool on) {
    m_pullOn = on;
    if (on) {
        StopReceivers();
        if (!m_pull.Start(m_url)) m_pullOn = false;
    } else {
        m_pull.Stop();
    }
}

void StreamChannel::DeliverPicture(const std::uint8_t* data, std::size_t size) {
    FrameRecord record{};
    record.channel = ReportChannel();
    record.codec = kCodecJpeg;
    record.width = -1;
    record.height = -1;
    record.probe = m_probe ? 1 : 0;
    if (size > 0) {
        // Whatever comes before the picture's SOI is not part of it.
        std::size_t start = 0;
        while (start + 1 < size && !(data[start] == 0xFF && data[start + 1] == 0xD8)) ++start;
        JpegPictureInfo info;
        if (!ReadJpegFrameInfo(data + start, size - start, &info)) return;
        record.width = info.width;
        record.height = info.height;
        record.jpegType = info.fourTwoZero ? 1 : 2;
        record.data = data + start;
        record.length = std::int32_t(size - start);
    }
    platform::MutexLock lock(m_context->deliveryMutex);
    m_context->Send(NQ_MSG_VIDEO_FRAME, reinterpret_cast<MsgArg>(&record), 0);
}

void StreamChannel::DeliverAudio(const DepacketizedFrame& frame, std::int64_t captureTimeMs) {
    if (m_probe) return;
    FrameRecord record{};
    record.channel = ReportChannel();
    record.captureTimeMs = captureTimeMs;
    record.codec = m_audioDepacketizer.Codec();
    record.length = std::int32_t(frame.size);
    record.width = -1;
    record.height = -1;
    record.audioBitRateKbps = m_audioTrack.audioBitRateKbps;
    record.audioSampleRateHz = m_audioTrack.clockRateHz;
    record.data = frame.data;
    platform::MutexLock lock(m_context->deliveryMutex);
    m_context->Send(NQ_MSG_AUDIO_FRAME, reinterpret_cast<MsgArg>(&record), 0);
}

}  // namespace streampull
