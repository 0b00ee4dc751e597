#pragma once
// The client side of RTSP 1.0 for one channel: a TCP connection (or the
// GET/POST pair of an HTTP tunnel), requests with CSeq, reply waits with a
// time-out that end early when the channel or the module is aborted, the
// answer to a server's Basic or Digest challenge, and the reading of the
// connection's byte stream into replies and interleaved packets.
//
// Before PLAY the requesting thread reads the socket itself. While the
// channel's receiver thread runs (reader mode) that thread reads the socket
// and hands replies over to the waiting request. Interleaved packets that
// the requesting thread reads (those that come with or right after the
// reply to PLAY, the first picture among them) are kept for the receiver.

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "interleave.h"
#include "platform/thread_annotations.h"
#include "rtsp_text.h"

namespace streampull {

class RtspConnection {
public:
    RtspConnection(const std::atomic<bool>* moduleAbort, const std::atomic<bool>* channelAbort);
    ~RtspConnection();
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    // Opens the TCP connection to host:port and waits for it (time-out in ms).
    bool Connect(const std::string& host, int port, int timeoutMs);
    // Opens an HTTP tunnel to host:port: GET (replies and data come back on
    // it) and POST (requests go out on it, base64-encoded). Result as a request.
    int OpenTunnel(const std::string& host, int port, const std::string& path, int timeoutMs);
    bool IsConnected() const { return m_fd >= 0 && !m_closedByPeer.load(); }
    // Closes the sockets and forgets the session and the SDP's video track.
    void Reset();
    // Forgets the session id after a TEARDOWN, so that the next SETUP starts a new one.
    void ForgetSession() { m_sessionId.clear(); }

    // Takes effect at the next request; never waits for one in progress.
    void SetLogin(const std::string& user, const std::string& password);
    void SetInterleaved(bool on) { m_interleaved = on; }
    bool Interleaved() const { return m_interleaved || m_tunnel; }
    void SetClientPortBase(int port) { m_clientPortBase = port; }

    // Requests; each returns a ReplyResult.
    int Options(const std::string& url, int timeoutMs);
    int Describe(const std::string& url, int timeoutMs);
    int Setup(const std::string& url, bool audio, int timeoutMs);
    int Play(const std::string& url, int timeoutMs);
    int Pause(const std::string& url, int timeoutMs);
    int Teardown(const std::string& url, int timeoutMs);
    // An OPTIONS that keeps the session alive; its reply is not awaited.
    void SendKeepAlive(const std::string& url);
    // Sends an interleaved frame (an RTCP report) on the connection.
    bool SendInterleaved(int channel, const std::uint8_t* data, std::size_t size);

    // Reader mode: the receiver thread polls ReadFd() and calls ReadStream.
    void SetReaderActive(bool on) { m_readerActive = on; }
    int ReadFd() const { return m_fd; }
    // Reads what the socket holds; interleaved frames go to onFrame, replies
    // to the waiting request. False when the peer closed or the read failed.
    bool ReadStream(const InterleaveParser::FrameFn& onFrame);
    // Hands the interleaved packets that came while a request waited to
    // onFrame, oldest first, and forgets them. The receiver calls it before
    // it reads the socket.
    void TakeEarlyPackets(const InterleaveParser::FrameFn& onFrame);
    static constexpr std::size_t kMaxEarlyBytes = 8 * 1024 * 1024;

    const DescribeInfo& Tracks() const { return m_tracks; }
    const TransportInfo& VideoTransport() const { return m_videoTransport; }
    const TransportInfo& AudioTransport() const { return m_audioTransport; }
    int SessionTimeoutSeconds() const { return m_sessionTimeoutSeconds; }
    int LastCseq() const { return m_cseq.load(); }
    // Why the last connect or request failed, in words for the trace.
    const std::string& LastFailure() const { return m_lastFailure; }
    // The IPv4 address of the server, valid once connected.
    const sockaddr_in& PeerAddress() const { return m_peer; }

private:
    // Sends one request built by make(cseq, authLine) and waits for its reply;
    // answers a 401 once with the server's challenge. Returns the status code
    // (-1 when no reply came) and the reply text.
    template <typename MakeFn>
    int Exchange(const char* method, const std::string& uri, int timeoutMs, MakeFn make,
                 std::string* reply);
    // A request that names only the session (PAUSE, TEARDOWN).
    int SessionOnly(const char* method, const std::string& url, int timeoutMs);
    // Puts a login set since the last request in use.
    void TakeLogin() REQUIRES(m_requestMutex);
    bool SendText(const std::string& text);
    bool SendRaw(int fd, const std::uint8_t* data, std::size_t size);
    // The CSeq noted for a reply that has none (an HTTP reply among them).
    static constexpr int kNoCseq = -2;
    // Waits for the reply to the request with this CSeq (kNoCseq: the first
    // message that comes).
    bool WaitReply(int cseq, int timeoutMs, std::string* reply);
    void KeepEarlyPacket(int channel, const std::uint8_t* packet, std::size_t size);
    void ForgetEarlyPackets();
    bool Aborted() const;
    void OnMessage(std::string_view message);
    // A connected socket to host:port and its address, or -1 with the
    // reason in m_lastFailure.
    int OpenSocket(const std::string& host, int port, int timeoutMs, sockaddr_in* peer);

    const std::atomic<bool>* m_moduleAbort;
    const std::atomic<bool>* m_channelAbort;
    int m_fd = -1;      // the RTSP socket, or the tunnel's GET socket
    int m_postFd = -1;  // the tunnel's POST socket
    bool m_tunnel = false;
    std::atomic<bool> m_closedByPeer{false};
    sockaddr_in m_peer{};
    std::atomic<bool> m_interleaved{false};
    int m_clientPortBase = 1201;
    std::atomic<int> m_cseq{0};
    platform::Mutex m_requestMutex;  // one request at a time
    // The login in use and the server's challenge.
    std::string m_user GUARDED_BY(m_requestMutex);
    std::string m_password GUARDED_BY(m_requestMutex);
    AuthChallenge m_challenge GUARDED_BY(m_requestMutex);
    int m_nonceCount GUARDED_BY(m_requestMutex) = 0;
    // A login set since the last request.
    platform::Mutex m_loginMutex;
    bool m_loginChanged GUARDED_BY(m_loginMutex) = false;
    std::string m_newUser GUARDED_BY(m_loginMutex);
    std::string m_newPassword GUARDED_BY(m_loginMutex);

    InterleaveParser m_parser;
    platform::Mutex m_sendMutex;  // whole texts and frames on the socket
    platform::Mutex m_replyMutex;
    std::condition_variable m_replyArrived;
    std::string m_reply GUARDED_BY(m_replyMutex);
    int m_replyCseq GUARDED_BY(m_replyMutex) = -1;
    std::atomic<bool> m_readerActive{false};
    // Interleaved packets read while a request waited: channel and bytes,
    // at most kMaxEarlyBytes in all (later ones are dropped, as a full
    // socket buffer would drop them).
    platform::Mutex m_earlyMutex;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> m_early GUARDED_BY(m_earlyMutex);
    std::size_t m_earlyBytes GUARDED_BY(m_earlyMutex) = 0;

    DescribeInfo m_tracks;
    TransportInfo m_videoTransport;
    TransportInfo m_audioTransport;
    std::string m_sessionId;
    int m_sessionTimeoutSeconds = 0;
    std::string m_lastFailure;
};

}  // namespace streampull
