#include "net_server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <optional>

#include "hub/event_records.h"
#include "web_file_server.h"

namespace hostlink {
namespace {

constexpr int kMaxClients = 32000;
constexpr qint64 kReadChunk = 40960;
// A session stopped for its unsent replies is read again below this.
constexpr qint64 kResumeBacklogBytes = kFrameBacklogBytes;
// Web files go out in pieces while the socket's queue stays below this.
constexpr qint64 kWebQueueBytes = 256 * 1024;
// How long a browser may keep a connection open after its answer.
constexpr int kWebLingerMs = 10000;
constexpr int kMaxConnectionCap = 256;
// How often the connections' times are looked at.
constexpr int kSweepMs = 200;
// How often the answers of login checks are looked for while checks are out.
constexpr int kAnswerPollMs = 5;
// Reaching the cap this long after the last time starts a new episode.
constexpr std::int64_t kCapEpisodeMs = 60000;
// How often a minute of failed logins is looked at to see if it is over.
constexpr int kLoginLinesPollMs = 1000;

std::string PeerText(const QTcpSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    if (address.isNull()) return {};
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString().toStdString() : address.toString().toStdString();
}

// The event log's detail of a login or logout.
std::string LoginText(const ClientSession& session) {
    return "ID:" + session.User() + " IP:" + (session.Peer().empty() ? "Unkown" : session.Peer());
}

// "from 12 addresses", "from at least 4096 addresses".
std::string FromAddresses(const LoginLines::Count& count) {
    return std::string("from ") + (count.moreAddresses ? "at least " : "") +
           std::to_string(count.addresses) + (count.addresses == 1 ? " address" : " addresses");
}

}  // namespace

struct NetServer::Connection {
    int id = 0;
    std::uint64_t serial = 0;  // tells a later connection with the same id apart
    QTcpSocket* socket = nullptr;
    std::unique_ptr<ClientSession> session;
    bool web = false;  // a browser's connection, for good
    bool webAnswered = false;
    bool webShut = false;  // the whole answer sent, the sending side shut
    std::vector<std::uint8_t> webRequest;
    int webFd = -1;
    std::string holdKey;  // the address as failed logins are held
    bool held = false;
    bool checking = false;  // a login's check is running
    bool loginNoted = false;
    bool full = false;             // stopped until its replies drain
    int countedFailures = 0;       // of the session's, counted towards the address's hold
    std::int64_t deadlineMs = 0;   // to log in or finish a web request by
    std::int64_t lastHeardMs = 0;  // the viewer's last bytes, the browser's last taken
    ~Connection() {
        if (webFd >= 0) ::close(webFd);
    }
};

int DefaultConnectionCap() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxConnectionCap;
    return static_cast<int>(
        std::clamp<rlim_t>(limit.rlim_cur / 2, 1, static_cast<rlim_t>(kMaxConnectionCap)));
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

NetServer::NetServer(SessionHub& hub, std::filesystem::path webRoot, ServerLimits limits)
    : m_hub(hub),
      m_webRoot(std::move(webRoot)),
      m_limits(limits),
      m_checks(std::make_unique<LoginWorkers>(limits.loginWorkers, limits.loginQueue,
                                              limits.knownLoginQueue)),
      m_holds(limits.heldAddresses),
      m_known(limits.knownAddresses),
      m_ids(kMaxClients, false) {
    if (m_limits.maxConnections <= 0) m_limits.maxConnections = DefaultConnectionCap();
    m_limits.maxConnections = std::min(m_limits.maxConnections, kMaxClients);
    connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, [this] { Sweep(); });
    m_answerTimer.setInterval(kAnswerPollMs);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] { TakeChecked(); });
    m_loginLinesTimer.setInterval(kLoginLinesPollMs);
    connect(&m_loginLinesTimer, &QTimer::timeout, this, [this] { TellLoginMinute(); });
}

NetServer::~NetServer() {
    m_checks.reset();  // no answer comes back after this
    Close();
    while (!m_connections.empty()) Drop(m_connections.rbegin()->first);
}

bool NetServer::Listen(int port) {
    Close();
    if (port < 1 || port > 65535) return false;
    if (!m_server.listen(QHostAddress::Any, static_cast<quint16>(port))) return false;
    m_port = port;
    return true;
}

void NetServer::Close() {
    if (m_server.isListening()) m_server.close();
}

std::vector<int> NetServer::ClientIds() const {
    std::vector<int> ids;
    for (const auto& [id, connection] : m_connections) ids.push_back(id);
    return ids;
}

std::size_t NetServer::HeldBytes(int id) const {
    const auto it = m_connections.find(id);
    if (it == m_connections.end()) return 0;
    const Connection& c = *it->second;
    return static_cast<std::size_t>(c.socket->bytesToWrite() + c.socket->bytesAvailable()) +
           c.session->Pending().size() + c.webRequest.size();
}

int NetServer::TakeId() {
    const auto free = std::find(m_ids.begin(), m_ids.end(), false);
    if (free == m_ids.end()) return -1;
    *free = true;
    return static_cast<int>(free - m_ids.begin());
}

// At the cap a new connection takes the place of the oldest one that has
// not logged in, is not logging in and is not receiving a web file; when
// there is none, the new one is turned away. The first time of an episode
// is logged.
bool NetServer::MakeRoom() {
    if (static_cast<int>(m_connections.size()) < m_limits.maxConnections) return true;
    const std::int64_t now = m_hub.NowMs();
    if (!m_atCap || now - m_lastAtCapMs >= kCapEpisodeMs)
        m_hub.Notice("Network server: " + std::to_string(m_limits.maxConnections) +
                     " connections are open, the most it takes; connections that have not "
                     "logged in give way to new ones, and new ones are turned away while "
                     "there are none");
    m_atCap = true;
    m_lastAtCapMs = now;
    const Connection* oldest = nullptr;
    for (const auto& [id, c] : m_connections)
        if (!c->session->LoggedIn() && !c->checking && !c->webAnswered &&
            (oldest == nullptr || c->serial < oldest->serial))
            oldest = c.get();
    if (oldest == nullptr) return false;
    Drop(oldest->id);
    return true;
}

void NetServer::Accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const int id = MakeRoom() ? TakeId() : -1;
        if (id < 0) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->id = id;
        c->serial = ++m_serial;
        c->socket = socket;
        c->lastHeardMs = m_hub.NowMs();
        c->deadlineMs = c->lastHeardMs + m_limits.loginTimeoutMs;
        c->session = std::make_unique<ClientSession>(m_hub, PeerText(*socket));
        c->holdKey = HoldKey(socket->peerAddress());
        // What the socket holds of the viewer's bytes is bounded too.
        socket->setReadBufferSize(kReadChunk);
        Connection* raw = c.get();
        m_connections[id] = std::move(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] {
            if (raw->web)
                ReadWeb(*raw);
            else
                Read(*raw);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] {
            if (raw->full && raw->socket->bytesToWrite() <= kResumeBacklogBytes) Read(*raw);
            if (!raw->webAnswered) return;
            raw->lastHeardMs = m_hub.NowMs();
            FeedWeb(*raw);
        });
        connect(
            socket, &QTcpSocket::disconnected, this, [this, id] { Drop(id); },
            Qt::QueuedConnection);
        if (!m_sweep.isActive()) m_sweep.start();
        if (socket->bytesAvailable() > 0) Read(*raw);
    }
}

void NetServer::Sweep() {
    const std::int64_t now = m_hub.NowMs();
    std::vector<int> expired;
    for (const auto& [id, c] : m_connections) {
        if (c->webAnswered || c->session->LoggedIn()) {
            if (now - c->lastHeardMs > m_limits.idleTimeoutMs) expired.push_back(id);
        } else if (!c->held && now > c->deadlineMs) {
            expired.push_back(id);
        }
    }
    for (const int id : expired) Drop(id);
}

void NetServer::Read(Connection& c) {
    if (c.checking) return;  // the bytes wait for the login's answer
    const std::int64_t now = m_hub.NowMs();
    if (!c.session->LoggedIn() && m_holds.HeldUntil(c.holdKey) > now) {
        Hold(c);
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kReadChunk));
    Packet out;
    ClientSession::Next next = ClientSession::Next::Continue;
    c.full = false;
    // Requests still waiting in the session are handled first, then the
    // bytes that came; a session whose replies are over their bound reads
    // nothing more until they drain.
    do {
        // The session holds no more than one chunk of bytes not yet handled.
        const qint64 room =
            kReadChunk - static_cast<qint64>(std::min<std::size_t>(
                             c.session->Pending().size(), static_cast<std::size_t>(kReadChunk)));
        const qint64 n = room > 0 && c.socket->bytesAvailable() > 0
                             ? c.socket->read(reinterpret_cast<char*>(bytes.data()), room)
                             : 0;
        if (n < 0) break;
        if (n > 0) c.lastHeardMs = now;
        c.session->SetBacklog(static_cast<std::size_t>(c.socket->bytesToWrite()));
        next = c.session->OnBytes(std::span(bytes.data(), static_cast<std::size_t>(n)), out);
        while (next == ClientSession::Next::Login && !StartCheck(c)) {
            next = c.session->FinishLogin(ClientSession::LoginOutcome::Busy, out);
            LogLogin(c, ClientSession::LoginOutcome::Busy);
            if (next == ClientSession::Next::Continue) next = c.session->OnBytes({}, out);
        }
        Write(c, out);
        NoteLogins(c);
        // A held address's further logins wait for the hold.
        if (!c.session->LoggedIn() && m_holds.HeldUntil(c.holdKey) > now &&
            next == ClientSession::Next::Continue) {
            Hold(c);
            return;
        }
    } while (next == ClientSession::Next::Continue && c.socket->bytesAvailable() > 0);
    Follow(c, next);
}

// What the connection does after its session has handled what it could.
void NetServer::Follow(Connection& c, ClientSession::Next next) {
    if (next == ClientSession::Next::Full) {
        c.full = true;  // taken up again as the replies drain
    } else if (next == ClientSession::Next::Close) {
        c.socket->disconnectFromHost();
    } else if (next == ClientSession::Next::Web) {
        StartWeb(c);
    }
}

void NetServer::Write(Connection& c, Packet& out) {
    if (out.empty()) return;
    c.socket->write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(out.size()));
    out.clear();
}

// A held connection's bytes wait in its socket until the address's hold ends.
void NetServer::Hold(Connection& c) {
    if (c.held) return;
    c.held = true;
    const std::int64_t wait = m_holds.HeldUntil(c.holdKey) - m_hub.NowMs();
    const int id = c.id;
    const std::uint64_t serial = c.serial;
    QTimer::singleShot(static_cast<int>(std::max<std::int64_t>(wait, 0)), this, [this, id, serial] {
        Connection* held = Find(id, serial);
        if (held == nullptr) return;
        held->held = false;
        // The time to log in starts again after the hold.
        held->deadlineMs = m_hub.NowMs() + m_limits.loginTimeoutMs;
        Read(*held);
    });
}

NetServer::Connection* NetServer::Find(int id, std::uint64_t serial) {
    const auto it = m_connections.find(id);
    return it != m_connections.end() && it->second->serial == serial ? it->second.get() : nullptr;
}

// Hands the session's login check to the workers; false when too many wait.
// An address that logged in lately has a queue of its own. The answer comes
// back on this thread, to the connection if it is still open.
bool NetServer::StartCheck(Connection& c) {
    LoginCheck check = c.session->TakeLoginCheck();
    const int id = c.id;
    const std::uint64_t serial = c.serial;
    const bool known = m_known.Known(c.holdKey, m_hub.NowMs());
    const bool queued = m_checks->Submit(
        [this, id, serial, check = std::move(check)] {
            const bool match = check();
            platform::MutexLock lock(m_answerLock);
            m_answers.push_back({id, serial, match});
        },
        known);
    c.checking = queued;
    if (queued) {
        ++m_checksOut;
        if (!m_answerTimer.isActive()) m_answerTimer.start();
    }
    return queued;
}

void NetServer::TakeChecked() {
    std::vector<CheckAnswer> answers;
    {
        platform::MutexLock lock(m_answerLock);
        answers.swap(m_answers);
    }
    m_checksOut -= static_cast<int>(answers.size());
    if (m_checksOut <= 0) {
        m_checksOut = 0;
        m_answerTimer.stop();
    }
    for (const CheckAnswer& a : answers) Checked(a.id, a.serial, a.match);
}

void NetServer::Checked(int id, std::uint64_t serial, bool match) {
    Connection* c = Find(id, serial);
    if (c == nullptr) return;
    c->checking = false;
    Packet out;
    const ClientSession::LoginOutcome outcome =
        match ? ClientSession::LoginOutcome::Accepted : ClientSession::LoginOutcome::Refused;
    const ClientSession::Next next = c->session->FinishLogin(outcome, out);
    LogLogin(*c, outcome);
    Write(*c, out);
    NoteLogins(*c);
    if (next == ClientSession::Next::Continue)
        Read(*c);
    else
        Follow(*c, next);
}

// A login from the connection's address: a success forgets its failures and
// makes the address known, each failure counts towards its hold.
void NetServer::NoteLogins(Connection& c) {
    if (c.session->LoggedIn() && !c.loginNoted) {
        c.loginNoted = true;
        m_holds.Forget(c.holdKey);
        m_known.LoggedIn(c.holdKey, m_hub.NowMs());
    }
    for (; c.countedFailures < c.session->Failures(); ++c.countedFailures)
        m_holds.Failed(c.holdKey, m_hub.NowMs());
}

// A login that succeeded always has its line. Failed ones are counted by
// the minute: a flood of them, checked or refused unchecked, would fill the
// disk line by line.
void NetServer::LogLogin(const Connection& c, ClientSession::LoginOutcome outcome) {
    if (outcome == ClientSession::LoginOutcome::Accepted) {
        m_hub.LogEvent(EVT_REMOTE_LOGIN, LoginText(*c.session));
        return;
    }
    TellLoginMinute();  // a minute that is over is told before the next begins
    const std::int64_t now = m_hub.NowMs();
    const std::string& address = c.session->Peer();
    if (outcome == ClientSession::LoginOutcome::Busy)
        m_loginLines.RefusedUnchecked(address, now);
    else if (m_loginLines.Failed(address, now))
        m_hub.LogEvent(EVT_REMOTE_LOGIN_FAILED, LoginText(*c.session));
    if (!m_loginLinesTimer.isActive()) m_loginLinesTimer.start();
}

void NetServer::TellLoginMinute() {
    const std::optional<LoginLines::Minute> minute = m_loginLines.TakeMinute(m_hub.NowMs());
    if (!m_loginLines.Running()) m_loginLinesTimer.stop();
    if (!minute) return;
    if (minute->unchecked.logins > 0) {
        // The event log and the trace tell it in the same words; the log's
        // line stays within an event record's text at any count.
        const std::string told = std::to_string(minute->unchecked.logins) +
                                 " logins were refused unchecked in the last minute, " +
                                 FromAddresses(minute->unchecked);
        m_hub.LogEvent(EVT_REMOTE_LOGIN_FAILED, told);
        m_hub.Notice("Network server: " + told +
                     ", as the password checks were busy; addresses that logged in lately are "
                     "checked first");
    }
    if (minute->failed.logins > 0)
        m_hub.LogEvent(EVT_REMOTE_LOGIN_FAILED, std::to_string(minute->failed.logins) +
                                                    " more failed logins " +
                                                    FromAddresses(minute->failed) +
                                                    " in the last minute, not listed one by one");
}

void NetServer::StartWeb(Connection& c) {
    c.web = true;
    c.webRequest = c.session->Pending();
    ReadWeb(c);
}

void NetServer::ReadWeb(Connection& c) {
    if (c.webAnswered) {
        c.socket->readAll();  // one request per connection: later bytes are ignored
        return;
    }
    const QByteArray more = c.socket->read(static_cast<qint64>(kMaxWebRequestBytes));
    c.webRequest.insert(c.webRequest.end(), more.begin(), more.end());
    const WebRequest request = ParseWebRequest(c.webRequest);
    if (request.state == WebRequest::State::NeedMore) return;
    if (request.state == WebRequest::State::Bad) {
        c.socket->disconnectFromHost();
        return;
    }
    c.webAnswered = true;
    WebAnswer answer = AnswerWebRequest(m_webRoot, request);
    m_hub.Debug("download - " + request.path + "\n");
    c.socket->write(answer.header.data(), static_cast<qint64>(answer.header.size()));
    c.webFd = answer.fd;
    FeedWeb(c);
}

// Once the whole answer has left the queue the sending side is shut and the
// connection ends when the browser closes its side. Closing at once would
// let bytes the browser still sends reset the connection before it has
// read the answer; a browser that keeps it open is cut off after a while.
void NetServer::FinishWeb(Connection& c) {
    if (c.webShut || c.socket->bytesToWrite() > 0) return;
    c.webShut = true;
    c.socket->flush();
    ::shutdown(static_cast<int>(c.socket->socketDescriptor()), SHUT_WR);
    const int id = c.id;
    const std::uint64_t serial = c.serial;
    QTimer::singleShot(kWebLingerMs, this, [this, id, serial] {
        auto it = m_connections.find(id);
        if (it != m_connections.end() && it->second->serial == serial) Drop(id);
    });
}

void NetServer::FeedWeb(Connection& c) {
    char piece[65536];
    while (c.webFd >= 0 && c.socket->bytesToWrite() < kWebQueueBytes) {
        const ssize_t n = ::read(c.webFd, piece, sizeof piece);
        if (n <= 0) {
            ::close(c.webFd);
            c.webFd = -1;
            break;
        }
        c.socket->write(piece, n);
    }
    if (c.webFd < 0) FinishWeb(c);
}

void NetServer::Drop(int id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    Connection& c = *it->second;
    if (c.session->LoggedIn()) m_hub.LogEvent(EVT_REMOTE_LOGOUT, LoginText(*c.session));
    c.socket->disconnect(this);
    c.socket->abort();
    c.socket->deleteLater();
    m_ids[static_cast<std::size_t>(id)] = false;
    m_connections.erase(it);
    if (m_connections.empty()) m_sweep.stop();
}

}  // namespace hostlink
