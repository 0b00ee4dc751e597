#pragma once
// The remote-view agent binds the remote view client of a viewer: it hands
// the client the recorder to log in to and the start and stop of the frame
// requests, and puts each frame the client receives into the video ring of
// its channel, where the display decodes it and the recording path finds it
// as the stream agent's camera frames are found. The display's decode is the
// only one: the agent answers each frame as taken, so the client makes no
// picture of its own (snapshots, the network server's pictures and motion
// detection all read the display's).
//
// The hub makes the agent only when a remote view client library stands in
// its folder; a recorder's hub has none.
#include <cstdint>

#include "module_agent.h"

class RemoteViewAgent : public ModuleAgent {
public:
    RemoteViewAgent();
    void Init() override;

    // The module's route-back: requests in the common form, received frames
    // into the rings (answered kRemoteFrameTaken), debug lines to the host's
    // trace.
    static MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg p2);
};
