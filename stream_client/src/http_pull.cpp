/*
 * Runs a request and reply loop on a worker thread: Start launches it, and Worker connects, sends
 * a GET and passes what arrives to Receive, which hands pictures and reply codes to the sinks.
 * Receive switches between collecting a header and consuming a body, so reads need not line up
 * with replies. m_replyFinished paces the loop: it is cleared once a request has gone out and set
 * again at the end of a body or by CloseSocket, and no request is sent while it is false. Logins
 * have a mutex; connection and parser state has no lock and belongs to the worker while it runs.
 */
#include "http_pull.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/tcp_connect.h"
#include "text_util.h"

namespace streampull {

namespace {

constexpr int kConnectTimeoutMs = 10000;
// Serves as the wait for reply bytes and as the sleep without a connection, so an idle worker
// tests its stop flags about every 20 ms.
constexpr int kCycleMs = 20;
// Tested only while the blank line is still missing: a header that grows past this closes the
// connection.
constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr std::int64_t kRefusedBackOffMs = 1000;
constexpr int kProbeFailedAttempts = 5;
constexpr int kProbeConnectedAttempts = 10;

}  // namespace

HttpPull::HttpPull(const std::atomic<bool>* moduleAbort, std::function<std::int64_t()> nowMs)
    : m_moduleAbort(moduleAbort), m_nowMs(std::move(nowMs)) {}

HttpPull::~HttpPull() {
    Stop();
}

bool HttpPull::SplitUrl(const std::string& url, std::string* host, int* port, std::string* path) {
    const std::size_t at = url.find("http://");
    if (at == std::string::npos || url.size() > 255 || !IsHeaderSafe(url)) return false;
    const std::string rest = url.substr(at + 7);
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    *path = slash == std::string::npos ? std::string() : rest.substr(slash);
    *port = 80;
    return SplitHostPort(authority, host, port);
}

// authLine must be empty or end with its own CRLF, because the CRLF added after it is the blank
// line that ends the header.
std::string HttpPull::GetRequest(const std::string& path, const std::string& host,
                                 const std::string& authLine) {
    // Built to the length it needs: an answer to a long challenge is sent whole.
    std::string text;
    text.reserve(320 + path.size() + host.size() + authLine.size());
    text += "GET " + path + " HTTP/1.1\r\n";
    text +=
        "Accept: image/gif, image/jpeg, image/pjpeg, image/pjpeg, "
        "application/x-shockwave-flash, */*\r\n";
    text += "Accept-Language: zh-tw\r\nUser-Agent: Oxe\r\nAccept-Encoding: gzip, deflate\r\n";
    text += "Host: " + host + "\r\nConnection: Keep-Alive\r\n" + authLine + "\r\n";
    return text;
}

// The worker calls the sinks without a lock, so they have to be set before Start.
void HttpPull::SetSinks(PictureFn onPicture, StatusFn onStatus) {
    m_onPicture = std::move(onPicture);
    m_onStatus = std::move(onStatus);
}

void HttpPull::SetLogin(const std::string& user, const std::string& password) {
    platform::MutexLock lock(m_loginMutex);
    m_user = user;
    m_password = password;
}

void HttpPull::SetDefaultLogin(const std::string& user, const std::string& password) {
    platform::MutexLock lock(m_loginMutex);
    m_defaultUser = user;
    m_defaultPassword = password;
}

bool HttpPull::Start(const std::string& url) {
    // The worker reads the host, path and challenge without a lock, so it must have ended before
    // they change. A refused URL therefore still ends the pull that was running.
    Stop();
    if (!SplitUrl(url, &m_host, &m_port, &m_path)) return false;
    if (m_path.empty()) m_path.assign(1, '/');
    m_probeAttempts = 0;
    m_challenge = AuthChallenge{};
    // Set before the thread exists, or Worker could see false and return at once.
    m_running = true;
    m_worker = std::thread([this] { Worker(); });
    return true;
}

void HttpPull::Stop() {
    m_running = false;
    if (m_worker.joinable()) {
        // A sink runs on the worker and may call Stop; a thread cannot join itself, so it is
        // detached and leaves its loop through m_running.
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
    CloseSocket();
}

void HttpPull::CloseSocket() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    // No more of the reply can arrive. Left false, this would keep Worker from sending another
    // request.
    m_replyFinished = true;
    m_inBody = false;
    m_header.clear();
    m_picture.clear();
    m_bodyBytes = 0;
}

bool HttpPull::Connect() {
    CloseSocket();
    const platform::TcpConnection connection =
        platform::ConnectTcp(m_host, m_port, kConnectTimeoutMs,
                             [this] { return !m_running || (m_moduleAbort && *m_moduleAbort); });
    m_fd = connection.fd;
    return connection.Connected();
}

void HttpPull::SendRequest() {
    std::string authLine;
    {
        platform::MutexLock lock(m_loginMutex);
        // The login is chosen as a pair: a user set with an empty password is sent that way, never
        // mixed with the default password.
        const bool own = !m_user.empty() || !m_password.empty();
        int nonceCount = 0;
        authLine =
            AuthorizationLine(m_challenge, own ? m_user : m_defaultUser,
                              own ? m_password : m_defaultPassword, "GET", m_path, &nonceCount);
    }
    const std::string request = GetRequest(m_path, m_host, authLine);
    // A kept-alive connection may have died since the last reply, so a failed or partial first
    // send gets one new connection and a second try. If that fails too, CloseSocket leaves the
    // state ready for Worker's next turn.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd >= 0 &&
            send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            m_replyFinished = false;
            return;
        }
        if (attempt == 0 && !Connect()) break;
    }
    CloseSocket();
}

void HttpPull::FinishPicture() {
    // An empty picture is not delivered, since the sink takes an empty one as the probe's
    // no-picture record.
    if (m_inBody && !m_picture.empty() && !m_pictureTooLarge && m_onPicture)
        m_onPicture(m_picture.data(), m_picture.size());
    m_picture.clear();
}

void HttpPull::Receive(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (!m_inBody) {
            const std::size_t before = m_header.size();
            m_header.append(reinterpret_cast<const char*>(data), size);
            const std::size_t end = m_header.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (m_header.size() > kMaxHeaderBytes) CloseSocket();
                return;
            }
            // Only the part of this read that completed the header is consumed. With 10 bytes held
            // before and the blank line found at 50, used is 50 + 4 - 10 = 44, and the rest of the
            // read is body.
            const std::size_t used = end + 4 - before;
            data += used;
            size -= used;
            m_header.resize(end + 4);
            m_status = ReplyStatusCode(m_header);
            const std::string lengthText = HeaderValue(m_header, "Content-Length");
            // strtol saturates where atol would overflow.
            m_contentLength =
                lengthText.empty() ? -1 : std::strtol(lengthText.c_str(), nullptr, 10);
            if (m_contentLength < -1) m_contentLength = -1;
            m_inBody = true;
            m_bodyBytes = 0;
            m_picture.clear();
            m_pictureTooLarge = false;
            if (m_status == 200) {
                if (m_onStatus) m_onStatus(1);
            } else if (m_status == 401) {
                if (m_onStatus) m_onStatus(-2);
                // Kept for the next SendRequest, which answers it; the back-off spaces out
                // repeated refusals.
                m_challenge = ParseChallenge(m_header);
                m_nextRequestMs = m_nowMs() + kRefusedBackOffMs;
            }
            m_header.clear();
        }
        std::size_t take = size;
        // Bytes past the length belong to the next reply. With a length of 5000 and 4000 counted,
        // a read of 1500 gives 1000 here and leaves 500 to be parsed as a header.
        if (m_contentLength >= 0)
            take = std::min<std::size_t>(size, std::size_t(m_contentLength) - m_bodyBytes);
        if (m_status == 200 && !m_pictureTooLarge) {
            if (m_picture.size() + take > kMaxPictureBytes) {
                m_pictureTooLarge = true;  // dropped: we keep no picture this large
                m_picture.clear();
            } else {
                m_picture.insert(m_picture.end(), data, data + take);
            }
        }
        // Dropped and non-200 bodies are counted as well, because this count finds the end of the
        // body and shows Worker that data still flows.
        m_bodyBytes += take;
        data += take;
        size -= take;
        if (m_probe && m_status == 200 && m_picture.size() > 1000) {
            // The probe needs only the picture's header: one delivery, then stop.
            if (m_onPicture) m_onPicture(m_picture.data(), m_picture.size());
            m_picture.clear();
            m_running = false;
            return;
        }
        // Reached in the same turn as the header, so a reply with Content-Length 0 ends here
        // without waiting for another byte.
        if (m_contentLength >= 0 && m_bodyBytes >= std::size_t(m_contentLength)) {
            if (m_status == 200) FinishPicture();
            m_inBody = false;
            m_picture.clear();
            m_replyFinished = true;
        }
    }
}

void HttpPull::ReadReplies() {
    if (m_fd < 0) return;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, kCycleMs) <= 0) return;
    std::uint8_t buffer[65535];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    if (n > 0) {
        Receive(buffer, std::size_t(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // The camera closed the connection: a picture without a length ends here.
    FinishPicture();
    CloseSocket();
}

void HttpPull::Worker() {
    while (m_running && !(m_moduleAbort && *m_moduleAbort)) {
        const std::int64_t now = m_nowMs();
        // No new picture bytes for too long: the connection is opened again.
        if (m_bodyBytes != m_lastSeenPictureBytes || m_fd < 0) {
            m_lastSeenPictureBytes = m_bodyBytes;
            m_noProgressSinceMs = now;
        } else if (now - m_noProgressSinceMs >= kNoProgressLimitMs) {
            m_noProgressSinceMs = now;
            CloseSocket();
        }
        if (m_replyFinished && now >= m_nextRequestMs) {
            if (m_fd < 0) {
                const bool connected = Connect();
                if (m_probe) {
                    ++m_probeAttempts;
                    // One counter covers both outcomes: a connect that fails on the fifth attempt
                    // or later, or succeeds on the tenth or later, reports an empty picture.
                    if ((!connected && m_probeAttempts >= kProbeFailedAttempts) ||
                        (connected && m_probeAttempts >= kProbeConnectedAttempts)) {
                        if (m_onPicture) m_onPicture(nullptr, 0);
                    }
                }
            }
            if (m_fd >= 0) SendRequest();
        }
        if (m_fd >= 0)
            ReadReplies();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMs));
    }
    CloseSocket();
}

}  // namespace streampull
