/*
 * Carries short commands over Unix stream sockets and messages over datagram sockets. A client
 * connects, sends one line and waits for a reply; the listener's TakeCommand accepts one client,
 * reads that line and answers it. The datagram sender keeps its connection open and remembers in
 * m_stalled whether the receiver has stopped reading, so that a full queue does not delay each
 * message.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path must leave room for a closing zero byte. Linux gives sun_path 108 bytes, so 107
    // characters is the longest path accepted.
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// A socket of the given type connected to path, or -1.
int Connect(const std::filesystem::path& path, int type = SOCK_STREAM) {
    sockaddr_un address{};
    if (!MakeAddress(path, address)) return -1;
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

LocalListener::~LocalListener() {
    Close();
}

bool LocalListener::Listen(const std::filesystem::path& path) {
    Close();
    sockaddr_un address{};
    if (!MakeAddress(path, address)) return false;
    // Non-blocking, so that accept4 in TakeCommand returns at once when no client is waiting.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    auto bindNow = [&] {
        return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    bool bound = bindNow();
    if (!bound && errno == EADDRINUSE) {
        // A live listener answers a connection; a leftover file does not.
        const int probe = Connect(path);
        if (probe >= 0) {
            close(probe);
            close(fd);
            return false;
        }
        // Nobody answered, so the file is taken as a leftover; bind fails as long as it exists.
        unlink(path.c_str());
        bound = bindNow();
    }
    if (!bound || listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

// Takes at most one waiting client per call. An empty result means no client, or one that sent no
// command text.
std::string LocalListener::TakeCommand() {
    if (m_fd < 0) return {};
    const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return {};
    std::string command;
    char buffer[256];
    pollfd waiting{client, POLLIN, 0};
    // The one-second limit applies to each wait for more bytes, not to the whole command, so a
    // slow client can hold the caller longer.
    while (command.size() < 255 && poll(&waiting, 1, 1000) > 0) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        command.append(buffer, static_cast<std::size_t>(got));
        if (command.find('\n') != std::string::npos) break;
    }
    const auto end = command.find('\n');
    // Text after the first newline is dropped: "a\nb" gives "a". One read can pass the limit,
    // hence the second cut.
    if (end != std::string::npos) command.resize(end);
    if (command.size() > 255) command.resize(255);
    // Without MSG_NOSIGNAL, a client that has already left would raise SIGPIPE here.
    [[maybe_unused]] ssize_t sent = send(client, "ok\n", 3, MSG_NOSIGNAL);
    close(client);
    return command;
}

void LocalListener::Close() {
    if (m_fd < 0) return;
    close(m_fd);
    m_fd = -1;
    // m_fd is set only after a successful Listen, so a failed one never removes another listener's
    // socket file.
    unlink(m_path.c_str());
}

// The result tells whether the whole line was sent, not whether an answer came; the answer's text
// is not examined.
bool SendLocalCommand(const std::filesystem::path& path, std::string_view command, int timeoutMs) {
    const int fd = Connect(path);
    if (fd < 0) return false;
    std::string line(command);
    line += '\n';
    const bool sent =
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    pollfd answer{fd, POLLIN, 0};
    char buffer[8];
    if (sent && poll(&answer, 1, timeoutMs) > 0) {
        [[maybe_unused]] ssize_t got = read(fd, buffer, sizeof buffer);
    }
    close(fd);
    return sent;
}

LocalDatagramSender::~LocalDatagramSender() {
    Close();
}

bool LocalDatagramSender::Connect(const std::filesystem::path& path) {
    Close();
    // Qualified because the member function hides the helper of the same name.
    m_fd = ::platform::Connect(path, SOCK_DGRAM | SOCK_NONBLOCK);
    return m_fd >= 0;
}

// Tries once, and if the queue is full waits up to waitMs and tries a second time. False means
// that the message was not delivered to the queue.
bool LocalDatagramSender::Send(const void* data, std::size_t length, int waitMs) {
    if (m_fd < 0) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t sent = send(m_fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(length)) {
            if (attempt == 0) m_stalled = false;
            return true;
        }
        if (sent >= 0 || errno != EAGAIN || attempt == 1 || m_stalled) return false;
        // The receiver's queue is full: give it a moment to catch up. One
        // that does not is taken as stalled, and later messages are dropped
        // at once until it takes one again without waiting.
        pollfd room{m_fd, POLLOUT, 0};
        if (poll(&room, 1, waitMs) <= 0) {
            m_stalled = true;
            return false;
        }
    }
    return false;
}

void LocalDatagramSender::Close() {
    if (m_fd < 0) return;
    close(m_fd);
    m_fd = -1;
}

}  // namespace platform
