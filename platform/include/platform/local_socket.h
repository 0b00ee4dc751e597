#pragma once
// A named local (Unix stream) socket in a folder of this user: one program
// listens on it, others send it one short command line. A second listener
// on the same name is refused while the first still listens, so the socket
// also makes its program the only one of its kind for this user.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Listens on path. A leftover socket file that nobody listens on any more
    // is replaced; a live listener makes this fail (false).
    bool Listen(const std::filesystem::path& path);
    // Descriptor to poll for readability (a connection waiting), or -1.
    int Descriptor() const { return m_fd; }
    // Takes one waiting connection and reads its command (up to 255 bytes,
    // to the first line break), answering "ok". Empty when none was waiting.
    std::string TakeCommand();
    void Close();

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

// Sends command to the listener on path and waits (at most timeoutMs) for
// its answer. False when nobody listens there.
bool SendLocalCommand(const std::filesystem::path& path, std::string_view command,
                      int timeoutMs = 2000);

// The sending end of a local datagram socket: each message reaches the
// receiver bound on the path whole or not at all. A message that the
// receiver has no room for waits at most waitMs and is then dropped; after
// such a drop the receiver counts as stalled and further messages are
// dropped at once until one goes through, so a receiver that hangs holds up
// the sender only once.
class LocalDatagramSender {
public:
    LocalDatagramSender() = default;
    ~LocalDatagramSender();
    LocalDatagramSender(const LocalDatagramSender&) = delete;
    LocalDatagramSender& operator=(const LocalDatagramSender&) = delete;

    // False when nobody receives on path.
    bool Connect(const std::filesystem::path& path);
    bool Send(const void* data, std::size_t length, int waitMs = 200);
    void Close();

private:
    int m_fd = -1;
    bool m_stalled = false;
};

}  // namespace platform
