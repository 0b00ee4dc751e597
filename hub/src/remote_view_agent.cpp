/*
 * Feeds the video a remote view client receives into the hub's frame rings and answers the
 * client's calls to the hub. The client calls RouteBack, which gives a frame to PushFrame, a debug
 * line to the host's trace and other numbers to the common route-back. PushFrame joins header and
 * payload in one staging buffer shared by the channels, under its lock, and pushes the result to
 * the channel's ring. In the other direction the table turns hub messages into the client's own.
 */
#include "remote_view_agent.h"

#include <cstring>
#include <vector>

#include "agents.h"
#include "frame_ring_set.h"
#include "hub/channels.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/remote_records.h"
#include "platform/thread_annotations.h"
#include "routing.h"

namespace {

constexpr Translation kRemoteViewTable[] = {
    {OBJ_MSG_SET_REMOTE_SERVER, YW_MSG_SET_SERVER, true},
    {OBJ_MSG_START_ALL, YW_MSG_START, true},
    {OBJ_MSG_LOGIN_REMOTE_SERVER, YW_MSG_LOGIN, true},
    {OBJ_MSG_GET_REMOTE_CHANNEL_INFO, YW_MSG_GET_CAM_INFO, true},
    {OBJ_MSG_GET_REMOTE_CHANNEL_COUNT, YW_MSG_GET_CHANNELS, true},
    {OBJ_MSG_STOP_ALL, YW_MSG_STOP, true},
};

constexpr std::size_t kHeaderBytes = sizeof(MediaFrameHeader);
constexpr std::int32_t kJpeg = 4;

// A received frame becomes a compressed-video frame of the ring set, as a
// camera's frame does; the client calls from one thread, the lock keeps the
// staging buffer whole should that change.
platform::Mutex g_stagingLock;
std::vector<std::uint8_t> g_staging GUARDED_BY(g_stagingLock);

void PushFrame(MsgArg channel, const VideoFrame* frame) {
    if (frame == nullptr || frame->data == nullptr || channel < 0 || channel >= kChannelCount)
        return;
    const FrameHeader& h = frame->header;
    if (h.dataLength == 0) return;
    platform::MutexLock lock(g_stagingLock);
    // The buffer grows and is not shrunk here, so bytes of a longer earlier frame may lie behind
    // this one; the push therefore passes total, not the buffer's size.
    const std::size_t total = kHeaderBytes + h.dataLength;
    if (g_staging.size() < total) g_staging.resize(total);
    MediaFrameHeader header{kCompressedVideo, h.codec, -2,         -2,          -2, -2, -2, -2,
                            h.gopIndex,       0,       h.jpegType, {0, 0, 0, 0}};
    // Width and height stay at -2 for other codecs; only a JPEG frame carries the size from the
    // client's header into the ring.
    if (h.codec == kJpeg) {
        header.width = h.width;
        header.height = h.height;
    }
    std::memcpy(g_staging.data(), &header, kHeaderBytes);
    std::memcpy(g_staging.data() + kHeaderBytes, frame->data, h.dataLength);
    HubPushVideoFrame(static_cast<int>(channel),
                      reinterpret_cast<const MediaFrameHeader*>(g_staging.data()), total);
}

}  // namespace

RemoteViewAgent::RemoteViewAgent()
    : ModuleAgent(ModuleInfoOf(OID_REMOTEVIEW_AGENT), kRemoteViewTable) {}

void RemoteViewAgent::Init() {
    InitModule(YW_MSG_INIT);
}

MsgArg RemoteViewAgent::RouteBack(std::int32_t message, MsgArg p1, MsgArg p2) {
    switch (message) {
        case YW_MSG_FRAME_HEADER: {
            // The display decodes the frame from the ring: the client is
            // told to make no picture of its own.
            const foundation::BoundaryCall call{"Hub", message, "RemoteViewRouteBack", HubLog};
            return foundation::Guarded(call, kHubCallFailed, [&] {
                // A frame PushFrame drops (null, channel out of range, zero length) is answered as
                // taken too.
                PushFrame(p1, reinterpret_cast<const VideoFrame*>(p2));
                return MsgArg{kRemoteFrameTaken};
            });
        }
        case YW_MSG_DEBUG_TEXT:
            if (p1 != 0) TraceToHost(reinterpret_cast<const char*>(p1));
            return 0;
        default:
            return CommonRouteBack<YW_MSG_ROUTE>(message, p1, p2);
    }
}
