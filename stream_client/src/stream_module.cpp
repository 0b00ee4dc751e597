// The module interface of the stream client (NQ_StreamPull): the binding,
// and the dispatcher that turns the hub's numbered requests into channel
// operations.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "channel_manager.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/stream_records.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace streampull {
namespace {

// Bounds how far TextArg scans a caller's string: a text with no terminator in its first 4096
// bytes is cut there instead of being read on.
constexpr std::size_t kMaxUrlBytes = 4096;

// Declared before g_manager, so at unload the manager and its channels are destroyed first, while
// the context they point to still exists. It also outlives each INIT/EXIT cycle, which keeps the
// callback bound by MsgOutlet.
ModuleContext g_context;
// Null before INIT and after EXIT, so each handler has to test it, directly or through ChannelOf.
std::unique_ptr<ChannelManager> g_manager;

// The argument carries a pointer. Null becomes an empty string, and the result is a copy that no
// longer depends on the caller's buffer.
std::string TextArg(MsgArg p) {
    const char* text = reinterpret_cast<const char*>(p);
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, kMaxUrlBytes));
}

// A record field that is filled completely has no terminator, so the field's size ends the read: 4
// characters in a 4-byte field give all 4.
std::string Field(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// The returned shared_ptr keeps the channel alive until the handler is done, even if the manager
// drops its own reference meanwhile.
std::shared_ptr<StreamChannel> ChannelOf(MsgArg id) {
    return g_manager ? g_manager->Find(id) : nullptr;
}

// The picture pull's credentials for cameras that ask before the hub set a
// login: "HttpPullUser=" and "HttpPullPassword=" lines of the module's
// settings file beside the library; the shipped values stay when it is absent.
void LoadPullDefaults() {
    // The function's own address identifies the library this code was loaded from, as opposed to
    // the host program. If the file can't be opened, the first getline fails and the loop never
    // runs.
    std::ifstream file(platform::LibraryFolder(reinterpret_cast<const void*>(&LoadPullDefaults)) /
                       "NQ_StreamPull.txt");
    std::string line;
    while (std::getline(file, line)) {
        // getline removes only the line feed; with CRLF line ends the carriage return would
        // otherwise become part of the user name or password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // rfind with position 0 is a prefix test. The key is 13 characters long, so
        // "HttpPullUser=bob" yields "bob"; a value is cut at 99 characters, spaces are kept, and
        // the last matching line wins.
        if (line.rfind("HttpPullUser=", 0) == 0) g_context.pullDefaultUser = line.substr(13, 99);
        if (line.rfind("HttpPullPassword=", 0) == 0)
            g_context.pullDefaultPassword = line.substr(17, 99);
    }
}

MsgArg Init(MsgArg, MsgArg) {
    // EXIT leaves both flags set, so they must be cleared before a new manager and its channels
    // can see them.
    g_context.moduleAbort = false;
    g_context.streamAbort = false;
    LoadPullDefaults();
    // A repeated INIT rereads the settings but keeps the existing manager with its channels.
    if (!g_manager) g_manager = std::make_unique<ChannelManager>(&g_context, true);
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    // The flags go up before the manager is destroyed, so work still running can notice the abort
    // while reset() is under way.
    g_context.moduleAbort = true;
    g_context.streamAbort = true;
    g_manager.reset();
    return 0;
}

MsgArg OpenChannel(MsgArg id, MsgArg url) {
    auto channel = ChannelOf(id);
    if (!channel) return 0;
    // Cleared only once the channel is found: the flag is shared by the module, and an open for an
    // unknown id must not lift it.
    g_context.streamAbort = false;
    return channel->Open(TextArg(url));
}

MsgArg CloseChannel(MsgArg id, MsgArg) {
    // Set even when the id names no channel. From here on probes stay blocked until the next INIT
    // or channel open.
    g_context.streamAbort = true;
    if (auto channel = ChannelOf(id)) channel->Close();
    return 0;
}

MsgArg AddChannel(MsgArg, MsgArg) {
    return g_manager ? g_manager->Add() : 0;
}

MsgArg RemoveAllChannels(MsgArg, MsgArg) {
    // The manager itself stays, so channels can be added again without another INIT.
    if (g_manager) g_manager->RemoveAll();
    return 0;
}

// Answers listed messages that ask nothing of this module, among them NQ_MSG_HTTP_PULL_STATUS,
// which the channels themselves send to the hub.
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

// Unlike the other channel requests, the id travels inside the record, and the first argument is
// the record's address.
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

// The probe has no id, so the URL comes first and the report id second. streamAbort is not cleared
// here, unlike in OpenChannel.
MsgArg OpenProbe(MsgArg url, MsgArg reportId) {
    return g_manager ? g_manager->OpenProbe(TextArg(url), int(reportId)) : 0;
}

MsgArg CloseProbe(MsgArg, MsgArg) {
    // Leaves streamAbort alone, so closing a probe does not block the next one.
    if (g_manager) g_manager->Probe().Close();
    return 0;
}

// Takes the same record as SetLogin but ignores its channelId, since the login goes to the
// manager's probe channel.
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
    // Only stores the choice in an atomic; the call itself does not touch a running connection.
    if (auto channel = ChannelOf(id)) channel->SetTunnel(flag != 0);
    return 0;
}

MsgArg SetTunnelPort(MsgArg id, MsgArg port) {
    if (auto channel = ChannelOf(id)) channel->SetTunnelPort(int(port));
    return 0;
}

// The flag is the first argument here, whereas SetTcpMode has the channel id there and the flag
// second.
MsgArg SetProbeTcpMode(MsgArg flag, MsgArg) {
    if (g_manager) g_manager->Probe().SetTcpMode(flag != 0);
    return 0;
}

MsgArg SetAudio(MsgArg id, MsgArg flag) {
    if (auto channel = ChannelOf(id)) channel->SetAudio(flag != 0);
    return 0;
}

// clang-format off
constexpr foundation::MessageHandler kHandlers[] = {
    {NQ_MSG_INIT,                 "Init",              Init, foundation::kInitFailed},
    {NQ_MSG_EXIT,                 "Exit",              Exit},
    {NQ_MSG_OPEN_CHANNEL,         "OpenChannel",       OpenChannel},
    {NQ_MSG_CLOSE_CHANNEL,        "CloseChannel",      CloseChannel},
    {NQ_MSG_ADD_CHANNEL,          "AddChannel",        AddChannel},
    {NQ_MSG_REMOVE_ALL_CHANNELS,  "RemoveAllChannels", RemoveAllChannels},
    {NQ_MSG_VIDEO_FRAME,          "VideoFrame",        NoAction},
    {NQ_MSG_AUDIO_FRAME,          "AudioFrame",        NoAction},
    {NQ_MSG_SPARE,                "Spare",             NoAction},
    {NQ_MSG_PLAY,                 "Play",              Play},
    {NQ_MSG_PAUSE,                "Pause",             Pause},
    {NQ_MSG_TEARDOWN,             "Teardown",          Teardown},
    {NQ_MSG_HANDSHAKE,            "Handshake",         Handshake},
    {NQ_MSG_SET_LOGIN,            "SetLogin",          SetLogin},
    {NQ_MSG_SET_REPORT_ID,        "SetReportId",       SetReportId},
    {NQ_MSG_OPEN_PROBE,           "OpenProbe",         OpenProbe},
    {NQ_MSG_CLOSE_PROBE,          "CloseProbe",        CloseProbe},
    {NQ_MSG_SET_PROBE_LOGIN,      "SetProbeLogin",     SetProbeLogin},
    {NQ_MSG_SET_TCP_MODE,         "SetTcpMode",        SetTcpMode},
    {NQ_MSG_SET_HTTP_TUNNEL,      "SetHttpTunnel",     SetHttpTunnel},
    {NQ_MSG_SET_TUNNEL_PORT,      "SetTunnelPort",     SetTunnelPort},
    {NQ_MSG_RECONNECT_STATUS,     "ReconnectStatus",   NoAction},
    {NQ_MSG_SET_PROBE_TCP_MODE,   "SetProbeTcpMode",   SetProbeTcpMode},
    {NQ_MSG_HTTP_PULL_STATUS,     "HttpPullStatus",    NoAction},
    {NQ_MSG_PROGRESS_STEP,        "ProgressStep",      NoAction},
    {NQ_MSG_SET_AUDIO,            "SetAudio",          SetAudio},
};
// clang-format on

// Every message is served at any time: before INIT and after EXIT the
// channel operations find no channel manager and answer 0.
constexpr foundation::MessageTable kTable{"NQ_StreamPull", kHandlers, NQ_MSG_INIT};

MsgArg StreamDispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

void ShowMessage(const std::string& text) {
    platform::ShowMessageBox("", text);
}

}  // namespace
}  // namespace streampull

// Binds hub and module: the hub's callback is taken from the second record and the dispatcher is
// written into the first. A null first record changes nothing. No channel manager is created here;
// that waits for INIT.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return first;
    using namespace streampull;
    g_context.showMessage = ShowMessage;
    // A null second record clears the callback. It is stored, like showMessage, before the
    // dispatcher is handed out, so the first request already finds both in place.
    g_context.callback = second != nullptr ? second->callback : nullptr;
    first->dispatcher = StreamDispatch;
    return first;
}
