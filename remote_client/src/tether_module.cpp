// YW_Tether: the remote view client as a module. The hub's remote-view
// agent binds it, hands it the recorder to log in to, and receives each
// channel's frames through the callback: every frame as received, then its
// decoded picture unless the binder answered the frame with
// kRemoteFrameTaken. The hub's agent does: its display decodes the frames
// from the rings, so a picture made here would be a second decode of every
// frame that nobody looks at.
#include <array>
#include <cstdio>
#include <memory>

#include "decoder_bank.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/remote_records.h"
#include "remote_client.h"

namespace tether {
namespace {

OutletCallbackRecord* g_binder = nullptr;
std::unique_ptr<RemoteClient> g_client;
std::unique_ptr<DecoderBank> g_decoders;  // used on the client's network thread

MsgArg Tell(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_binder == nullptr || g_binder->callback == nullptr) return 0;
    return g_binder->callback(message, p1, p2);
}

MsgArg Route(std::int32_t category, std::int32_t message) {
    RouteRecord record{category, message, 0, 0};
    return Tell(YW_MSG_ROUTE, reinterpret_cast<MsgArg>(&record), 0);
}

// A codec slot per channel from the codec agent, which hands out a limited
// number: a channel without one gets its frames but no pictures.
std::unique_ptr<DecoderBank> MakeDecoders() {
    const auto* codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    std::array<std::int32_t, kChannels> slots;
    slots.fill(-1);
    if (codecs != nullptr)
        for (std::int32_t& slot : slots)
            slot = static_cast<std::int32_t>(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
    return std::make_unique<DecoderBank>(codecs, slots);
}

const RemoteServerRecord* Record(MsgArg p1) {
    return reinterpret_cast<const RemoteServerRecord*>(p1);
}

MsgArg Init(MsgArg, MsgArg) {
    if (g_client) return 0;
    g_decoders = MakeDecoders();
    ClientHooks hooks;
    hooks.frame = [](int channel, const VideoFrame& frame) {
        if (Tell(YW_MSG_FRAME_HEADER, channel, reinterpret_cast<MsgArg>(&frame)) ==
            kRemoteFrameTaken)
            return;
        if (const VideoFrame* picture = g_decoders->Decode(channel, frame))
            Tell(YW_MSG_PICTURE, channel, reinterpret_cast<MsgArg>(picture));
    };
    hooks.debug = [](const std::string& line) {
        Tell(YW_MSG_DEBUG_TEXT, reinterpret_cast<MsgArg>(line.c_str()), 0);
    };
    g_client = std::make_unique<RemoteClient>(std::move(hooks));
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    g_client.reset();  // its network thread is the decoders' only user
    g_decoders.reset();
    return 0;
}

MsgArg SetServer(MsgArg p1, MsgArg) {
    if (p1 != 0) g_client->SetServer(*Record(p1));
    return 0;
}

MsgArg Start(MsgArg, MsgArg) {
    g_client->Start();
    return 0;
}

MsgArg Stop(MsgArg, MsgArg) {
    g_client->Stop();
    return 0;
}

MsgArg Login(MsgArg p1, MsgArg) {
    return p1 != 0 ? g_client->Login(*Record(p1)) : -1;
}

MsgArg CamInfo(MsgArg camera, MsgArg) {
    if (camera < 0 || camera >= kChannels) return 0;
    return reinterpret_cast<MsgArg>(g_client->CameraInfo(static_cast<int>(camera)));
}

MsgArg Channels(MsgArg, MsgArg) {
    return g_client->ChannelCount();
}

MsgArg Nothing(MsgArg, MsgArg) {
    return 0;
}

bool IsUp() {
    return g_client != nullptr;
}

void Log(const char* line) {
    std::fprintf(stderr, "[YW_] %s\n", line);
}

const foundation::MessageHandler kHandlers[] = {
    {YW_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {YW_MSG_EXIT, "Exit", Exit},
    {YW_MSG_SET_SERVER, "SetServer", SetServer},
    {YW_MSG_START, "Start", Start},
    {YW_MSG_SPARE, "Spare", Nothing},
    {YW_MSG_LOGIN, "Login", Login, -1},
    {YW_MSG_GET_CAM_INFO, "GetCamInfo", CamInfo},
    {YW_MSG_GET_CHANNELS, "GetChannels", Channels},
    {YW_MSG_STOP, "Stop", Stop},
};

const foundation::MessageTable kTable{"YW_Tether", kHandlers, YW_MSG_INIT, IsUp, Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace tether

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = tether::Dispatch;
    tether::g_binder = second;
    return first;
}
