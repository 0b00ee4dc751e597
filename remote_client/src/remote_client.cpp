/*
 * Runs the client's connection on one network thread, which other threads reach by queueing
 * commands and writing a byte to a pipe. A login command leads through StartAttempt, SendLogin and
 * HandleReply to FinishAttempt, which publishes the result. Blocking callers note a sequence
 * number under m_lock, post their command and sleep on m_changed until the number moves. Frame
 * replies go to the frame hook and then raise a per-channel flag, which the request thread
 * consumes to ask for the next channel. Socket and buffers belong to the network thread, while the
 * link state and the request flags are atomics shared by the threads.
 */
#include "remote_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net_server/protocol.h"
#include "platform/clock.h"
#include "platform/tcp_connect.h"

namespace tether {
namespace {

// The deadlines here bound poll() and condition-variable waits, so they are
// read off the real clock (platform::SystemClock()).
constexpr auto kTickPeriod = std::chrono::milliseconds(1000);
// Ticks let pass after a failed connect: with m_idleTicks at 0, four ticks only count and the
// fifth starts an attempt.
constexpr int kTicksBeforeAttempt = 4;
// Read limit for one OnReadable call, so that a fast sender cannot keep the loop from its commands
// and deadlines. It is tested after each chunk, so a call may exceed it by less than one chunk.
constexpr std::size_t kReceiveChunk = 480000;

// The record's fields may fill their arrays without a terminator, so the length is bounded by the
// field size.
std::string Text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

RemoteClient::RemoteClient(ClientHooks hooks, bool automaticTicks,
                           std::chrono::milliseconds timeout)
    : m_hooks(std::move(hooks)), m_automaticTicks(automaticTicks), m_timeout(timeout) {
    std::strcpy(m_record.server, "127.0.0.1");
    m_record.port = 8080;
    for (auto& flag : m_mayRequest) flag = 1;
    // Non-blocking at both ends: the drain loop stops when the pipe is empty, and Post never
    // stalls on a full one. If the pipe cannot be made, poll ignores the negative descriptor and
    // commands wait for its next return, about a second at most.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    m_network = std::thread([this] { NetworkLoop(); });
}

RemoteClient::~RemoteClient() {
    // The request thread is joined first, because it posts commands. m_quit must be set before the
    // wake-up, or the loop could go back to sleep without seeing it.
    Stop();
    {
        platform::MutexLock lock(m_lock);
        m_quit = true;
    }
    Post({Command::TickNow, {}});  // wakes the loop, which sees m_quit
    m_network.join();
    CloseSocket();
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

void RemoteClient::SetServer(const RemoteServerRecord& record) {
    platform::MutexLock lock(m_lock);
    std::memcpy(m_record.server, record.server, sizeof m_record.server);
    m_record.server[sizeof m_record.server - 1] = 0;
    m_record.port = record.port;
    std::memcpy(m_record.user, record.user, sizeof m_record.user);
    std::memcpy(m_record.password, record.password, sizeof m_record.password);
}

int RemoteClient::Login(const RemoteServerRecord& record) {
    platform::MutexLock lock(m_lock);
    m_record = record;
    m_record.server[sizeof m_record.server - 1] = 0;
    m_keyFramesOnly = record.networkType == 1;
    m_reconnect = true;
    // Read before the command is posted, so a result that arrives before the wait begins still
    // counts as new.
    const std::uint64_t seq = m_attemptSeq;
    lock.Unlock();
    Post({Command::Attempt, {}});
    lock.Lock();
    // The network thread bounds both the connect and the login wait.
    while (m_attemptSeq == seq && !m_quit) lock.Wait(m_changed);
    return m_attemptSeq != seq ? m_attemptResult : -1;
}

// Fails at once unless the link is up. The last call of done() decides the result, so a reply that
// lands right at the deadline is still accepted.
bool RemoteClient::Exchange(std::vector<std::uint8_t> packet, const std::function<bool()>& done) {
    if (m_state != LinkState::Up) return false;
    Post({Command::Send, std::move(packet)});
    platform::MutexLock lock(m_lock);
    const auto deadline = platform::SystemClock().Steady() + m_timeout;
    // A connection that drops meanwhile answers nothing.
    while (!done() && m_state == LinkState::Up) {
        if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) break;
    }
    return done();
}

int RemoteClient::ChannelCount() {
    std::uint64_t seq;
    {
        platform::MutexLock lock(m_lock);
        // The sequence number is compared and not the count, since a new reply may well carry the
        // same count as the last.
        seq = m_channelsSeq;
    }
    if (!Exchange(hostlink::ChannelsRequest(),
                  [&]() REQUIRES(m_lock) { return m_channelsSeq != seq; }))
        return 0;
    platform::MutexLock lock(m_lock);
    return m_channels;
}

const CameraInfoRecord* RemoteClient::CameraInfo(int camera) {
    if (camera < 0 || camera >= kChannels) return nullptr;
    std::uint64_t seq;
    {
        platform::MutexLock lock(m_lock);
        seq = m_camSeq;
        // HandleReply files the answer under this index, so it has to be set before the request
        // goes out.
        m_lastCamera = camera;
    }
    const bool answered = Exchange(hostlink::CamInfoRequest(static_cast<std::uint16_t>(camera)),
                                   [&]() REQUIRES(m_lock) { return m_camSeq != seq; });
    if (!answered) return nullptr;
    const auto index = static_cast<std::size_t>(camera);
    platform::MutexLock lock(m_lock);
    m_answeredCameras[index] = m_cameras[index];
    return &m_answeredCameras[index];
}

void RemoteClient::Start() {
    // The exchange makes a second Start a no-op. Stop uses the same flag, so the thread is joined
    // once for each start.
    if (m_requesting.exchange(true)) return;
    m_requests = std::thread([this] { RequestLoop(); });
}

void RemoteClient::Stop() {
    if (!m_requesting.exchange(false)) return;
    m_requests.join();
}

void RemoteClient::Tick() {
    platform::MutexLock lock(m_lock);
    const std::uint64_t seq = m_tickSeq;
    lock.Unlock();
    Post({Command::TickNow, {}});
    lock.Lock();
    while (m_tickSeq == seq && !m_quit) lock.Wait(m_changed);
}

void RemoteClient::Post(Command command) {
    {
        platform::MutexLock lock(m_lock);
        m_commands.push_back(std::move(command));
    }
    // The command is already queued when the byte is written, so the woken loop finds it. A write
    // refused by a full pipe loses nothing, because the unread bytes wake poll anyway.
    const char byte = 1;
    if (m_wake[1] >= 0) [[maybe_unused]]
        auto n = write(m_wake[1], &byte, 1);
}

// Each pass takes the channel at the request index when its reply came,
// moves on by one and asks for that channel; channels beyond the count are
// passed over. A reply for channel c so brings a request for the next.
void RemoteClient::RequestLoop() {
    while (m_requesting) {
        int index = m_requestIndex;
        for (int step = 0; step < kChannels; ++step) {
            // Taking the flag stops the walk at a channel whose reply is still due. With 4
            // channels, a reply for channel 3 clears flag 3, passes over 4 to 15 by setting and
            // taking their flags, and requests channel 0, all in one pass.
            if (m_mayRequest[static_cast<std::size_t>(index)].exchange(0) == 0) break;
            index = (index + 1) % kChannels;
            m_requestIndex = index;
            if (index < m_channelCount)
                Post({Command::Send, hostlink::FrameRequest(static_cast<std::uint16_t>(index),
                                                            m_keyFramesOnly, false)});
            else
                m_mayRequest[static_cast<std::size_t>(index)] = 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ------------------------------------------------------------ network thread

void RemoteClient::NetworkLoop() {
    auto nextTick = platform::SystemClock().Steady() + kTickPeriod;
    for (;;) {
        std::deque<Command> commands;
        {
            platform::MutexLock lock(m_lock);
            if (m_quit) break;
            // Swapped out so the commands run without m_lock, which FinishAttempt and CloseSocket
            // take themselves.
            commands.swap(m_commands);
        }
        for (Command& c : commands) {
            switch (c.kind) {
                case Command::Send:
                    // Without a connected socket the packet is dropped. Its waiter in Exchange is
                    // released by the link state or its deadline.
                    if (m_socket >= 0 && m_state != LinkState::Connecting)
                        m_out.insert(m_out.end(), c.bytes.begin(), c.bytes.end());
                    break;
                case Command::Attempt:
                    if (m_state == LinkState::Connecting || m_state == LinkState::LoggingIn)
                        FinishAttempt(-1);
                    CloseSocket();
                    m_automaticAttempt = false;
                    StartAttempt();
                    break;
                case Command::TickNow:
                    OnTick();
                    {
                        platform::MutexLock lock(m_lock);
                        // Counted after OnTick, so when Tick() returns an attempt due on that tick
                        // has already been started.
                        ++m_tickSeq;
                    }
                    m_changed.notify_all();
                    break;
            }
        }
        if (!m_out.empty() && m_socket >= 0 && m_state != LinkState::Connecting) OnWritable();

        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_socket, 0, 0}};
        nfds_t count = 1;
        if (m_socket >= 0) {
            fds[1].events = POLLIN;
            // POLLOUT reports the end of a connect. Otherwise it is asked for only with bytes left
            // to send, since an idle socket is nearly always writable and poll would return at
            // once.
            if (m_state == LinkState::Connecting || !m_out.empty()) fds[1].events |= POLLOUT;
            count = 2;
        }
        auto wakeAt = platform::SystemClock().Steady() + std::chrono::milliseconds(1000);
        if (m_automaticTicks) wakeAt = std::min(wakeAt, nextTick);
        if (m_state == LinkState::Connecting || m_state == LinkState::LoggingIn)
            wakeAt = std::min(wakeAt, m_attemptDeadline);
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                wakeAt - platform::SystemClock().Steady())
                                .count();
        // The cast to milliseconds rounds down, so 0.4 ms left would become 0 and the loop would
        // spin until the deadline. Adding 1 makes it wait 1 ms, and an overdue deadline is clamped
        // to 0 first.
        const int ready = poll(fds, count, static_cast<int>(std::max<long long>(waitMs, 0) + 1));
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            char drain[64];
            while (read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && count == 2 && fds[1].revents != 0) {
            if (m_state == LinkState::Connecting) {
                if (platform::ConnectError(m_socket, fds[1].revents) != 0)
                    FinishAttempt(-1);
                else
                    SendLogin();
            } else {
                // Hang-ups and errors also go through the read path, so replies already received
                // are handled if recv still delivers them. OnReadable may close the socket, hence
                // the second test of m_socket below.
                if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) OnReadable();
                if (m_socket >= 0 && (fds[1].revents & POLLOUT) != 0) OnWritable();
            }
        }
        const auto now = platform::SystemClock().Steady();
        if (m_state == LinkState::Connecting && now >= m_attemptDeadline) FinishAttempt(-1);
        if (m_state == LinkState::LoggingIn && now >= m_attemptDeadline) FinishAttempt(-2);
        if (m_automaticTicks && now >= nextTick) {
            // Counted from now and not from the missed time, so a loop held up for 5 seconds gives
            // one tick and not a burst.
            nextTick = now + kTickPeriod;
            OnTick();
        }
    }
}

void RemoteClient::OnTick() {
    if (!m_reconnect || m_state != LinkState::Down) return;
    if (m_idleTicks < kTicksBeforeAttempt) {
        ++m_idleTicks;
        return;
    }
    m_automaticAttempt = true;
    StartAttempt();
}

void RemoteClient::StartAttempt() {
    RemoteServerRecord record;
    {
        platform::MutexLock lock(m_lock);
        record = m_record;
    }
    // Leftovers of the previous connection must not be parsed or sent as part of the new one.
    m_pending.clear();
    m_out.clear();
    sockaddr_in address{};
    if (!platform::ResolveIpv4(Text(record.server, sizeof record.server), record.port, &address)) {
        m_state = LinkState::Connecting;
        FinishAttempt(-1);
        return;
    }
    const platform::ConnectStart start = platform::StartConnect(address, {65535, false});
    m_socket = start.fd;
    m_state = LinkState::Connecting;
    m_attemptDeadline = platform::SystemClock().Steady() + m_timeout;
    if (m_socket < 0)
        FinishAttempt(-1);
    else if (start.connected)
        SendLogin();
}

void RemoteClient::SendLogin() {
    std::string user, password;
    {
        platform::MutexLock lock(m_lock);
        user = Text(m_record.user, sizeof m_record.user);
        password = Text(m_record.password, sizeof m_record.password);
    }
    m_state = LinkState::LoggingIn;
    // The login gets a full time-out of its own, so with 10 seconds an attempt can last about 20
    // in all.
    m_attemptDeadline = platform::SystemClock().Steady() + m_timeout;
    const auto packet = hostlink::LoginRequest(user, password);
    m_out.insert(m_out.end(), packet.begin(), packet.end());
    OnWritable();
}

// Ends an attempt with 1, -1 or -2. The link state is settled before the sequence number moves, so
// a caller woken by it already finds the link up or closed.
void RemoteClient::FinishAttempt(int result) {
    if (result == 1) {
        m_state = LinkState::Up;
        // Replies owed by the previous connection will not come, so flags left at 0 would stall
        // the requests.
        for (auto& flag : m_mayRequest) flag = 1;
        // A link that was up and then drops is retried on the first tick. Only -1 restarts the
        // count, so a failed login after that is tried again on the next tick too.
        m_idleTicks = kTicksBeforeAttempt;
    } else {
        CloseSocket();
        if (result == -1) m_idleTicks = 0;
    }
    if (m_automaticAttempt && m_hooks.debug) {
        char line[48];
        std::snprintf(line, sizeof line, "Reconnect iRet %d\n", result);
        m_hooks.debug(line);
    }
    {
        platform::MutexLock lock(m_lock);
        m_attemptResult = result;
        ++m_attemptSeq;
    }
    m_changed.notify_all();
}

void RemoteClient::CloseSocket() {
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
    m_pending.clear();
    m_out.clear();
    m_state = LinkState::Down;
    { platform::MutexLock lock(m_lock); }  // a waiter is either before its check or asleep
    m_changed.notify_all();
}

// The peer closed or broke the stream: an attempt under way has failed its
// login, an established link is down until the next tick.
void RemoteClient::Drop() {
    if (m_state == LinkState::LoggingIn)
        FinishAttempt(-2);
    else
        CloseSocket();
}

void RemoteClient::OnWritable() {
    while (!m_out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, handled by Drop, where a
        // SIGPIPE would end the process. A partial send removes just the bytes taken, and on
        // EAGAIN the rest waits for POLLOUT.
        const ssize_t n = send(m_socket, m_out.data(), m_out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_out.erase(m_out.begin(), m_out.begin() + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        Drop();
        return;
    }
}

void RemoteClient::OnReadable() {
    std::uint8_t chunk[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = recv(m_socket, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            Drop();
            return;
        }
        if (n < 0) break;
        m_pending.insert(m_pending.end(), chunk, chunk + n);
        total += static_cast<std::size_t>(n);
        if (total >= kReceiveChunk) break;
    }
    std::size_t used = 0;
    // m_pending may hold several replies or part of one; an incomplete tail stays for the next
    // read. HandleReply can close the socket, on a refused login for example, which also empties
    // m_pending, so the socket is tested before each parse and before the erase.
    while (m_socket >= 0 && used < m_pending.size()) {
        const auto parse =
            hostlink::ParseReply(std::span<const std::uint8_t>(m_pending).subspan(used));
        if (parse.status == hostlink::Parse::NeedMore) break;
        if (parse.status == hostlink::Parse::Malformed) {
            Drop();
            return;
        }
        used += parse.length;
        HandleReply(parse.reply);
    }
    if (m_socket >= 0)
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
}

void RemoteClient::HandleReply(const hostlink::Reply& reply) {
    switch (reply.code) {
        case hostlink::NET_REPLY_LOGIN:
            // A login reply in any other state is ignored, so it cannot finish an attempt twice.
            if (m_state == LinkState::LoggingIn) FinishAttempt(reply.loginResult == 1 ? 1 : -2);
            break;
        case hostlink::NET_REPLY_CHANNELS: {
            platform::MutexLock lock(m_lock);
            m_channels = reply.channels;
            // A second, atomic copy of the count, which the request thread and the frame case read
            // without m_lock.
            m_channelCount = reply.channels;
            ++m_channelsSeq;
            break;
        }
        case hostlink::NET_REPLY_CAM_INFO: {
            platform::MutexLock lock(m_lock);
            if (m_lastCamera >= 0) m_cameras[static_cast<std::size_t>(m_lastCamera)] = reply.camera;
            ++m_camSeq;
            break;
        }
        case hostlink::NET_REPLY_FRAME: {
            const int channel = reply.channel;
            if (channel >= kChannels || channel >= m_channelCount) break;
            if (reply.hasFrame && !reply.data.empty() && m_hooks.frame) {
                const VideoFrame frame{reply.header, reply.data.data()};
                // Runs on the network thread without m_lock, before the flag below is raised, so
                // this reply brings its next request only after the hook returns. The hook must
                // not call Login or Tick, which would wait for this very thread.
                m_hooks.frame(channel, frame);
            }
            m_requestIndex = channel;
            // Raised even when the reply held no frame, otherwise an idle channel would break the
            // cycle.
            m_mayRequest[static_cast<std::size_t>(channel)] = 1;
            break;
        }
        default:
            break;
    }
    m_changed.notify_all();
}

}  // namespace tether
