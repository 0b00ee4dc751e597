#pragma once
// The client end of the remote-viewer protocol: one connection to a
// recorder's network server, owned by one network thread.
//
// The network thread polls a non-blocking socket and a wake-up descriptor;
// everything that touches the socket runs there. The binder's blocking
// requests (login, channel count, camera information) post their packet to
// that thread and wait for the reply or a time-out. A request thread paces
// the frame requests, one per reply, cycling through the channels.
//
// Reconnection is one state machine (down, connecting, logging in, up)
// driven by a 1000 ms tick: a tick while an attempt is under way does
// nothing, so one connection never sees two attempts.
//
// Every byte received is outside input: packets are framed and checked by
// the protocol codec, and a malformed stream closes the connection.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub/frame_records.h"
#include "hub/remote_records.h"
#include "hub/settings_record.h"
#include "platform/thread_annotations.h"

namespace hostlink {
struct Reply;
}

namespace tether {

inline constexpr int kChannels = 16;

struct ClientHooks {
    // A frame arrived (header and coded bytes, lent for the call).
    std::function<void(int channel, const VideoFrame& frame)> frame;
    // One debug line.
    std::function<void(const std::string& line)> debug;
};

enum class LinkState { Down, Connecting, LoggingIn, Up };

class RemoteClient {
public:
    // With `automaticTicks` the network thread ticks itself every 1000 ms;
    // without, only Tick() drives reconnection.
    RemoteClient(ClientHooks hooks, bool automaticTicks = true,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    ~RemoteClient();
    RemoteClient(const RemoteClient&) = delete;
    RemoteClient& operator=(const RemoteClient&) = delete;

    // Stores server, port, user and password (not the network type).
    void SetServer(const RemoteServerRecord& record);
    // Stores the whole record, enables reconnection, connects and logs in:
    // 1 accepted, -1 the connection failed, -2 refused or not answered.
    int Login(const RemoteServerRecord& record);
    // The channel count, or 0 when the server did not answer in time.
    int ChannelCount();
    // The camera's record as received, or null when it did not come in time.
    // The record stays as it is until the next call for that camera (a late
    // reply does not change it).
    const CameraInfoRecord* CameraInfo(int camera);

    // Starts and stops the frame requests.
    void Start();
    void Stop();

    // One reconnect tick, as the 1000 ms timer gives it; returns once the
    // network thread has taken it (an attempt it starts goes on).
    void Tick();

    LinkState State() const { return m_state.load(); }

private:
    enum class Waiting { None, Login, Channels, CamInfo };
    struct Command {
        enum Kind { Send, Attempt, TickNow } kind;
        std::vector<std::uint8_t> bytes;
    };

    void NetworkLoop();
    void Post(Command command);
    void StartAttempt();
    void FinishAttempt(int result);
    void CloseSocket();
    void OnTick();
    void OnWritable();
    void OnReadable();
    void SendLogin();
    void Drop();
    void HandleReply(const hostlink::Reply& reply);
    void RequestLoop();

    // Posts `packet` and waits until `done` (called with m_lock held) says
    // the reply came, or the time-out.
    bool Exchange(std::vector<std::uint8_t> packet, const std::function<bool()>& done)
        EXCLUDES(m_lock);

    ClientHooks m_hooks;
    const bool m_automaticTicks;
    const std::chrono::milliseconds m_timeout;

    platform::Mutex m_lock;  // record, replies, commands
    std::condition_variable m_changed;
    RemoteServerRecord m_record GUARDED_BY(m_lock){};
    std::deque<Command> m_commands GUARDED_BY(m_lock);
    bool m_quit GUARDED_BY(m_lock) = false;
    // Replies, each with its sequence number so that a waiter sees a new one.
    std::uint64_t m_channelsSeq GUARDED_BY(m_lock) = 0;
    std::uint64_t m_camSeq GUARDED_BY(m_lock) = 0;
    std::uint64_t m_attemptSeq GUARDED_BY(m_lock) = 0;
    std::uint64_t m_tickSeq GUARDED_BY(m_lock) = 0;
    int m_channels GUARDED_BY(m_lock) = 0;
    std::array<CameraInfoRecord, kChannels> m_cameras GUARDED_BY(m_lock){};
    int m_lastCamera GUARDED_BY(m_lock) = -1;
    int m_attemptResult GUARDED_BY(m_lock) = 0;
    // The records CameraInfo answered, copied out of m_cameras: only its
    // callers write them, so the network thread never changes a record
    // while a caller reads it.
    std::array<CameraInfoRecord, kChannels> m_answeredCameras{};

    // Network thread only.
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    std::vector<std::uint8_t> m_pending;  // bytes received, not yet a packet
    std::vector<std::uint8_t> m_out;      // bytes not yet sent
    std::chrono::steady_clock::time_point m_attemptDeadline{};
    int m_idleTicks = 0;
    bool m_automaticAttempt = false;

    std::atomic<LinkState> m_state{LinkState::Down};
    std::atomic<bool> m_reconnect{false};
    std::atomic<int> m_channelCount{0};
    std::atomic<bool> m_keyFramesOnly{false};
    std::array<std::atomic<std::uint8_t>, kChannels> m_mayRequest{};
    std::atomic<int> m_requestIndex{0};

    std::thread m_network;
    std::thread m_requests;
    std::atomic<bool> m_requesting{false};
};

}  // namespace tether
