#pragma once
// Records of the remote view client and the hub's remote-view agent.
#include <cstddef>
#include <cstdint>

// A recorder to log in to, handed from the viewer through the hub to the
// remote view client.
struct RemoteServerRecord {
    char server[256];  // host name or dotted address
    std::int32_t port;
    char user[40];
    char password[40];
    std::int32_t networkType;  // 0 LAN (all frames), 1 WAN (key frames only)
    std::int32_t reserved;
};
static_assert(sizeof(RemoteServerRecord) == 348);
static_assert(offsetof(RemoteServerRecord, port) == 256 &&
              offsetof(RemoteServerRecord, user) == 260);
static_assert(offsetof(RemoteServerRecord, password) == 300 &&
              offsetof(RemoteServerRecord, networkType) == 340);

// The binder's answer to YW_MSG_FRAME_HEADER. A binder that answers 0 (as
// one that ignores the message does) has the client decode the frame and
// hand the picture over as YW_MSG_PICTURE; a binder that decodes the frame
// itself answers kRemoteFrameTaken and the client decodes nothing.
inline constexpr std::intptr_t kRemoteFrameTaken = 1;
