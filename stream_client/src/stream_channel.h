#pragma once
// One camera connection of the stream client: the RTSP handshake, the
// receiver thread that reads RTP (UDP or interleaved) and turns it into
// frames for the hub, the health watch and the reconnection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "depacketizer.h"
#include "http_pull.h"
#include "hub/outlet.h"
#include "hub/stream_records.h"
#include "jpeg_frame.h"
#include "media_clock.h"
#include "platform/clock.h"
#include "platform/thread_annotations.h"
#include "rtp.h"
#include "rtsp_connection.h"
#include "udp_transport.h"

namespace streampull {

// What every channel of the module shares.
struct ModuleContext {
    std::atomic<bool> moduleAbort{false};
    // Set by a channel's close (and the exit), cleared by INIT and a
    // channel's open: a probe is not opened while it is set.
    std::atomic<bool> streamAbort{false};
    platform::Mutex deliveryMutex;  // one delivery to the hub at a time, from any channel
    std::atomic<MsgFn> callback{nullptr};
    JpegHeaderBuilder jpegBuilder GUARDED_BY(deliveryMutex);
    const platform::Clock* clock = &platform::SystemClock();  // tests put in their own
    std::function<void(const std::string&)> showMessage;
    // The picture pull's credentials until the hub sets a login (a setting).
    std::string pullDefaultUser = "admin";
    std::string pullDefaultPassword = "lumbrake";

    MsgArg Send(std::int32_t message, MsgArg p1, MsgArg p2);

    // A channel whose camera went away asks for a health check at once,
    // instead of at the next tick.
    void RequestHealthCheck();
    platform::Mutex healthMutex;
    std::condition_variable healthWake;
    bool healthWanted GUARDED_BY(healthMutex) = false;
};

enum ChannelState : int { kStateIdle = 1, kStateConnecting = 2, kStateLost = 3, kStatePlaying = 4 };

class StreamChannel {
public:
    static constexpr int kDefaultRtspPort = 554;
    static constexpr std::int64_t kNoVideoLimitMs = 30000;
    static constexpr std::size_t kMaxUrlChars = 255;
    static constexpr const char* kEndedByCameraReason = "the camera ended the stream (RTCP BYE)";

    StreamChannel(ModuleContext* context, int number, bool probe);
    ~StreamChannel();
    StreamChannel(const StreamChannel&) = delete;
    StreamChannel& operator=(const StreamChannel&) = delete;

    // NQ_MSG_OPEN_CHANNEL: 1 when the connection is under way (or the picture
    // pull started), 0 when the channel is opening already or the URL is
    // not one it can use. The camera exchange runs on a thread of the
    // channel's own, so the caller never waits for a camera: its outcome
    // goes to the hub as the channel's status (NQ_MSG_HTTP_PULL_STATUS: 1
    // playing, else the failing step's result), and a channel that could
    // not be opened is retried by the reconnection of the health check.
    int Open(const std::string& url);
    // NQ_MSG_OPEN_PROBE on the probe channel, in the same way; a probe that
    // fails is not retried.
    int OpenProbe(const std::string& url, int reportId, int number);
    // NQ_MSG_CLOSE_CHANNEL: ends an open in progress at once, stops
    // receiving, sends TEARDOWN without waiting for its answer, closes.
    void Close();
    int Play();
    int Pause();
    int Teardown();
    int Handshake();

    void SetLogin(const std::string& user, const std::string& password);
    void SetReportId(int id) { m_reportId = id; }
    void SetTcpMode(bool on);
    void SetTunnel(bool on) { m_tunnel = on; }
    void SetTunnelPort(int port) { m_tunnelPort = port; }
    void SetAudio(bool on) { m_audioRequested = on; }

    // One health check (the manager's tick): loss detection, and the next
    // reconnection step, started on the channel's operation thread. The
    // first attempt follows a loss at once; after a failed one the next
    // waits retryIntervalMs.
    void HealthCheck(std::int64_t retryIntervalMs);
    // An open or a reconnection step runs on the channel's operation thread.
    bool Busy() const { return m_operationRunning; }

    int State() const { return m_state; }
    int Number() const { return m_number; }
    const RtspConnection& Connection() const { return m_connection; }
    // A URL split as the channel does it: host and port (0 when the URL names
    // none); false for a URL that is not rtsp:// or cannot be used.
    static bool SplitUrl(const std::string& url, std::string* host, int* port, std::string* path);

private:
    // The URL check of an open, on the caller's thread (with the message box).
    bool CheckRtspUrl(const std::string& url);
    // The camera exchange of an open, on the opener thread.
    void OpenWork(const std::string& url);
    // Ends the operation in progress at once (m_abort ends its waits) and
    // waits for its thread; m_abort stays set.
    void StopOperation();
    // Runs work (an open or a reconnection step) on the channel's operation
    // thread. With mayWait false nothing waits: false when an operation runs.
    bool RunOperation(std::function<void()> work, bool mayWait);
    // The connection status for the hub, sent when it changes.
    void ReportStatus(int status) REQUIRES(m_opMutex);
    bool ConnectChannel(const std::string& url) REQUIRES(m_opMutex);
    int RunHandshake() REQUIRES(m_opMutex);
    // A handshake that failed at a request: its reason noted, the result
    // -2 (unauthorised) or -1.
    int HandshakeFailed(int result) REQUIRES(m_opMutex);
    // Tells the hub of a track the camera refused while the others play.
    void TellTrackRefusal() REQUIRES(m_opMutex);
    int SetUpMedia() REQUIRES(m_opMutex);
    void StartReceivers() REQUIRES(m_opMutex);
    void StopReceivers() REQUIRES(m_opMutex);
    void CloseChannel() REQUIRES(m_opMutex);
    int ReconnectStep(std::int64_t retryIntervalMs) REQUIRES(m_opMutex);
    // One attempt of a reconnection: 1 when the channel plays again.
    int RetryConnection() REQUIRES(m_opMutex);
    void SendReconnectStatus(int status, int retryCount, bool reconnecting,
                             const std::string& reason = {});
    int ReportChannel() const;

    // url: the channel's URL when the receiver started (it does not change
    // while the receiver runs).
    void ReceiverLoop(const std::string& url);
    void HandleRtp(bool audio, const std::uint8_t* data, std::size_t size);
    // Reads what one UDP socket of the receiver holds.
    void DrainUdpSocket(int fd, bool audio, bool rtcp, std::vector<std::uint8_t>* datagram);
    void HandleRtcp(bool audio, const std::uint8_t* data, std::size_t size);
    // Whether an RTCP BYE for these sources ends the camera's session.
    bool ByeEndsSession(const std::vector<std::uint32_t>& leaving) const;
    void SendReports(bool bye);
    void DeliverVideo(const DepacketizedFrame& frame, std::int64_t captureTimeMs);
    void DeliverAudio(const DepacketizedFrame& frame, std::int64_t captureTimeMs);
    void SetHttpPull(bool on) REQUIRES(m_opMutex);
    void DeliverPicture(const std::uint8_t* data, std::size_t size);

    ModuleContext* m_context;
    const bool m_probe;
    std::atomic<int> m_number;
    std::atomic<int> m_reportId{-1};
    std::atomic<bool> m_abort{false};
    platform::Mutex m_opMutex;  // open, close, handshake and reconnection steps
    // The thread of the camera exchanges of opens and reconnection steps.
    platform::Mutex m_operationMutex;
    std::thread m_operation GUARDED_BY(m_operationMutex);
    std::atomic<bool> m_operationRunning{false};

    RtspConnection m_connection;
    UdpTransport m_udp;
    std::string m_url GUARDED_BY(m_opMutex);
    std::string m_host GUARDED_BY(m_opMutex);
    std::atomic<int> m_rtspPort{kDefaultRtspPort};
    int m_clientPortBase GUARDED_BY(m_opMutex) = -1;
    bool m_connected GUARDED_BY(m_opMutex) = false;
    std::atomic<int> m_state{kStateIdle};
    std::atomic<int> m_reconnectPhase{0};
    int m_retryCount GUARDED_BY(m_opMutex) = 0;
    // No attempt before m_nextRetryMs; when the last began.
    std::int64_t m_nextRetryMs GUARDED_BY(m_opMutex) = 0;
    std::int64_t m_lastAttemptMs GUARDED_BY(m_opMutex) = std::numeric_limits<std::int64_t>::min() /
                                                         2;
    std::atomic<bool> m_autoReconnect{false};
    std::atomic<bool> m_stepIdle{true};
    std::atomic<bool> m_opening{false};
    std::atomic<std::int64_t> m_lastVideoMs{0};
    std::atomic<bool> m_audioRequested{false};
    bool m_audioActive = false;
    std::atomic<bool> m_tunnel{false};
    std::atomic<int> m_tunnelPort{80};
    HttpPull m_pull;
    bool m_pullOn GUARDED_BY(m_opMutex) = false;
    // Why the channel last failed (for the trace), and the status the hub
    // last heard.
    std::string m_failure GUARDED_BY(m_opMutex);
    // A track the camera refused at the last handshake while another plays.
    std::string m_trackRefusal GUARDED_BY(m_opMutex);
    // The camera ended the session it was sending (an RTCP BYE).
    std::atomic<bool> m_endedByCamera{false};
    static constexpr int kNoStatus = -1000;
    int m_reportedStatus GUARDED_BY(m_opMutex) = kNoStatus;

    // Receiving (owned by the receiver thread while it runs).
    TrackDepacketizer m_videoDepacketizer;
    TrackDepacketizer m_audioDepacketizer;
    RtpSourceStats m_videoStats;
    RtpSourceStats m_audioStats;
    // Capture times from the tracks' RTP timestamps.
    MediaClock m_videoClock;
    MediaClock m_audioClock;
    TrackInfo m_videoTrack;
    TrackInfo m_audioTrack;
    TransportInfo m_videoTransport;
    TransportInfo m_audioTransport;
    bool m_interleaved = false;
    std::uint32_t m_ownSsrc;
    std::string m_cname;
    std::thread m_receiver;
    std::atomic<bool> m_running{false};
    int m_wakeFd = -1;
    // the rebuilt JFIF file
    std::vector<std::uint8_t> m_jpegFile GUARDED_BY(m_context->deliveryMutex);
};

}  // namespace streampull
