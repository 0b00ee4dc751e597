// The module interface of the stream client (NQ_StreamPull): the binding,
// and the dispatcher that turns the hub's numbered requests into channel
// operations.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "channel_manager.h"
#include "foundation/export.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/stream_records.h"
#include "platform/paths.h"

namespace streampull {
namespace {

constexpr std::size_t kMaxUrlBytes = 4096;

ModuleContext g_context;
std::unique_ptr<ChannelManager> g_manager;

std::string TextArg(MsgArg p) {
    const char* text = reinterpret_cast<const char*>(p);
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, kMaxUrlBytes));
}

std::string Field(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::shared_ptr<StreamChannel> ChannelOf(MsgArg id) {
    return g_manager ? g_manager->Find(id) : nullptr;
}

// The picture pull's credentials for cameras that ask before the hub set a
// login: "HttpPullUser=" and "HttpPullPassword=" lines of the module's
// settings file beside the library; the shipped values stay when it is absent.
void LoadPullDefaults() {
    std::ifstream file(platform::LibraryFolder(reinterpret_cast<const void*>(&LoadPullDefaults)) /
                       "NQ_StreamPull.txt");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HttpPullUser=", 0) == 0) g_context.pullDefaultUser = line.substr(13, 99);
        if (line.rfind("HttpPullPassword=", 0) == 0)
            g_context.pullDefaultPassword = line.substr(17, 99);
    }
}

MsgArg Init(MsgArg, MsgArg) {
    g_context.moduleAbort = false;
    LoadPullDefaults();
    if (!g_manager) g_manager = std::make_unique<ChannelManager>(&g_context, true);
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    g_context.moduleAbort = true;
    g_manager.reset();
    return 0;
}

MsgArg OpenChannel(MsgArg id, MsgArg url) {
    auto channel = ChannelOf(id);
    if (!channel) return 0;
    g_context.moduleAbort = false;
    return channel->Open(TextArg(url));
}

MsgArg CloseChannel(MsgArg id, MsgArg) {
    if (auto channel = ChannelOf(id)) channel->Close();
    return 0;
}

MsgArg AddChannel(MsgArg, MsgArg) {
    return g_manager ? g_manager->Add() : 0;
}

MsgArg RemoveAllChannels(MsgArg, MsgArg) {
    if (g_manager) g_manager->RemoveAll();
    return 0;
}

MsgArg NoAction(MsgArg, MsgArg) {
    return 0;
}

MsgArg Play(MsgArg id, MsgArg) {
    auto channel = ChannelOf(id);
    return channel ? channel->Play() : 0;
}

MsgArg Pause(MsgArg id, MsgArg) {
    auto channel = ChannelOf(id);
    return channel ? channel->Pause() : 0;
}

MsgArg Teardown(MsgArg id, MsgArg) {
    auto channel = ChannelOf(id);
    return channel ? channel->Teardown() : 0;
}

MsgArg Handshake(MsgArg id, MsgArg) {
    auto channel = ChannelOf(id);
    return channel ? channel->Handshake() : 0;
}

MsgArg SetLogin(MsgArg record, MsgArg) {
    const auto* credentials = reinterpret_cast<const StreamCredentials*>(record);
    if (credentials == nullptr) return 0;
    if (auto channel = ChannelOf(credentials->channelId))
        channel->SetLogin(Field(credentials->user, sizeof credentials->user),
                          Field(credentials->password, sizeof credentials->password));
    return 0;
}

MsgArg SetReportId(MsgArg id, MsgArg reportId) {
    if (auto channel = ChannelOf(id)) channel->SetReportId(int(reportId));
    return 0;
}

MsgArg OpenProbe(MsgArg url, MsgArg reportId) {
    return g_manager ? g_manager->OpenProbe(TextArg(url), int(reportId)) : 0;
}

MsgArg CloseProbe(MsgArg, MsgArg) {
    if (g_manager) g_manager->Probe().Close();
    return 0;
}

MsgArg SetProbeLogin(MsgArg record, MsgArg) {
    const auto* credentials = reinterpret_cast<const StreamCredentials*>(record);
    if (credentials == nullptr || !g_manager) return 0;
    g_manager->Probe().SetLogin(Field(credentials->user, sizeof credentials->user),
                                Field(credentials->password, sizeof credentials->password));
    return 0;
}

MsgArg SetTcpMode(MsgArg id, MsgArg flag) {
    if (auto channel = ChannelOf(id)) channel->SetTcpMode(flag != 0);
    return 0;
}

MsgArg SetHttpTunnel(MsgArg id, MsgArg flag) {
    if (auto channel = ChannelOf(id)) channel->SetTunnel(flag != 0);
    return 0;
}

MsgArg SetTunnelPort(MsgArg id, MsgArg port) {
    if (auto channel = ChannelOf(id)) channel->SetTunnelPort(int(port));
    return 0;
}

MsgArg SetProbeTcpMode(MsgArg flag, MsgArg) {
    if (g_manager) g_manager->Probe().SetTcpMode(flag != 0);
    return 0;
}

MsgArg SetAudio(MsgArg id, MsgArg flag) {
    if (auto channel = ChannelOf(id)) channel->SetAudio(flag != 0);
    return 0;
}

using Handler = MsgArg (*)(MsgArg, MsgArg);
struct DispatchEntry {
    std::int32_t message;
    Handler handler;
};

constexpr DispatchEntry kDispatchTable[] = {
    {NQ_MSG_INIT, Init},
    {NQ_MSG_EXIT, Exit},
    {NQ_MSG_OPEN_CHANNEL, OpenChannel},
    {NQ_MSG_CLOSE_CHANNEL, CloseChannel},
    {NQ_MSG_ADD_CHANNEL, AddChannel},
    {NQ_MSG_REMOVE_ALL_CHANNELS, RemoveAllChannels},
    {NQ_MSG_VIDEO_FRAME, NoAction},
    {NQ_MSG_AUDIO_FRAME, NoAction},
    {NQ_MSG_SPARE, NoAction},
    {NQ_MSG_PLAY, Play},
    {NQ_MSG_PAUSE, Pause},
    {NQ_MSG_TEARDOWN, Teardown},
    {NQ_MSG_HANDSHAKE, Handshake},
    {NQ_MSG_SET_LOGIN, SetLogin},
    {NQ_MSG_SET_REPORT_ID, SetReportId},
    {NQ_MSG_OPEN_PROBE, OpenProbe},
    {NQ_MSG_CLOSE_PROBE, CloseProbe},
    {NQ_MSG_SET_PROBE_LOGIN, SetProbeLogin},
    {NQ_MSG_SET_TCP_MODE, SetTcpMode},
    {NQ_MSG_SET_HTTP_TUNNEL, SetHttpTunnel},
    {NQ_MSG_SET_TUNNEL_PORT, SetTunnelPort},
    {NQ_MSG_RECONNECT_STATUS, NoAction},
    {NQ_MSG_SET_PROBE_TCP_MODE, SetProbeTcpMode},
    {NQ_MSG_HTTP_PULL_STATUS, NoAction},
    {NQ_MSG_PROGRESS_STEP, NoAction},
    {NQ_MSG_SET_AUDIO, SetAudio},
};

MsgArg StreamDispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    try {
        for (const auto& entry : kDispatchTable)
            if (entry.message == message) return entry.handler(p1, p2);
    } catch (...) {
        // Nothing leaves the library: a failed request answers 0.
    }
    return 0;
}

std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ShowMessage(const std::string& text) {
    std::fprintf(stderr, "NQ_StreamPull: %s\n", text.c_str());
}

}  // namespace
}  // namespace streampull

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return first;
    using namespace streampull;
    g_context.nowMs = SteadyNowMs;
    g_context.showMessage = ShowMessage;
    g_context.callback = second != nullptr ? second->callback : nullptr;
    first->dispatcher = StreamDispatch;
    return first;
}
