// HB_HostLink: the recorder's network server. Remote viewers log in with an
// account and poll MPEG-4 frames of the channels; browsers get the web
// viewer's files on the same port.
//
// The module's messages, the sockets and every viewer request run on the
// thread that sent HB_MSG_INIT (the user-interface thread); the frame
// source's grab thread asks the display for pictures through the hub.
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/account_record.h"
#include "accounts/password_hash.h"
#include "client_session.h"
#include "foundation/containers.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "frame_source.h"
#include "hub/codec_table.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "net_server.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace hostlink {
namespace {

constexpr int kDefaultPort = 8080;

OutletCallbackRecord* g_hub = nullptr;

MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(HB_MSG_ROUTE, reinterpret_cast<MsgArg>(&record), 0);
}

template <typename T>
MsgArg Arg(T* pointer) {
    return reinterpret_cast<MsgArg>(pointer);
}

// A hash no password is checked against but to spend the time of one
// check for an unknown name; made at the first such check.
const char* UnusedHash() {
    static std::once_flag made;
    static char hash[kAccountHashBytes];
    std::call_once(
        made, [] { HashPassword("unused-password", hash, sizeof hash, InteractiveHashCost()); });
    return hash;
}

// The recorder as the sessions see it, reached through the hub.
class HubLink : public SessionHub {
public:
    // The hashes of the accounts of that name are taken from the account
    // list here; the costly comparison runs on a worker. As the account
    // module does: no account opens nothing, and an unknown name costs one
    // comparison all the same.
    LoginCheck CheckFor(const std::string& user, const std::string& password) override {
        auto* list =
            reinterpret_cast<IndexedList*>(Route(OID_ACCOUNT_AGENT, OBJ_MSG_GET_ACCOUNT_LIST));
        if (list == nullptr) {
            // Without a list to read, the account module answers itself.
            const bool match = Route(OID_ACCOUNT_AGENT, OBJ_MSG_CHECK_LOGIN, Arg(user.c_str()),
                                     Arg(password.c_str())) == 1;
            return [match] { return match; };
        }
        std::vector<std::string> hashes;
        bool anyAccount = false;
        for (std::uint32_t i = 0; auto* account = static_cast<AccountRecord*>(list->GetAt(i));
             ++i) {
            anyAccount = true;
            if (std::strncmp(account->Name, user.c_str(), sizeof account->Name) == 0)
                hashes.emplace_back(account->PasswordHash,
                                    strnlen(account->PasswordHash, sizeof account->PasswordHash));
        }
        if (!anyAccount) return [] { return false; };
        return [hashes = std::move(hashes), password] {
            if (hashes.empty()) {
                VerifyPassword(UnusedHash(), password.c_str());
                return false;
            }
            return std::any_of(hashes.begin(), hashes.end(), [&](const std::string& hash) {
                return VerifyPassword(hash.c_str(), password.c_str());
            });
        };
    }
    int SourceCount() override {
        const MsgArg count = Route(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT);
        return count < 0 || count > 65535 ? 0 : static_cast<int>(count);
    }
    CameraInfoRecord CameraInfo(int index) override {
        CameraInfoRecord out{};
        if (index < 0 || index >= kChannelCount) return out;
        const auto* camera = reinterpret_cast<const CameraInfoRecord*>(
            Route(OID_SETTING_AGENT, OBJ_MSG_GET_CAM_SETTINGS, index));
        if (camera != nullptr) out = *camera;
        // The name is the source's, or empty without a source.
        std::memset(out.Name, 0, sizeof out.Name);
        const auto* source = reinterpret_cast<const SourceRecord*>(
            Route(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE, index));
        if (source != nullptr)
            std::memcpy(out.Name, source->Name, strnlen(source->Name, sizeof out.Name - 1));
        return out;
    }
    bool GetFrame(int channel, bool keyFramesOnly, bool fromKeyRing, FrameCopy& out) override {
        return frames != nullptr && frames->GetFrame(channel, keyFramesOnly, fromKeyRing, out);
    }
    void LogEvent(int kind, const std::string& text) override {
        EventLogRecord record{0, {}};
        std::memcpy(record.Text, text.data(), std::min(text.size(), sizeof record.Text - 1));
        Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, kind, Arg(&record));
    }
    void Debug(const std::string& line) override {
        if (g_hub != nullptr && g_hub->callback != nullptr)
            g_hub->callback(HB_MSG_DEBUG_TEXT, Arg(line.c_str()), 0);
    }
    void Notice(const std::string& line) override {
        std::fprintf(stderr, "[HB_] %s\n", line.c_str());
        Route(OID_HOST_AGENT, HUB_MSG_TRACE_TEXT, Arg(line.c_str()));
    }
    std::int64_t NowMs() override { return platform::SystemClock().SteadyMs(); }

    FrameSource* frames = nullptr;
};

struct HostLink {
    HubLink hub;
    // The picture of each channel the grab thread encodes, held until it
    // asks for the channel's next one.
    std::array<std::shared_ptr<const VideoFrame>, kChannels> pictures;
    std::unique_ptr<FrameSource> frames;
    std::unique_ptr<NetServer> server;
};

std::unique_ptr<HostLink> g_link;

int SettingsPort() {
    const auto* port =
        reinterpret_cast<const std::int32_t*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_PORT_SETTING));
    return port != nullptr ? *port : kDefaultPort;
}

MsgArg Init(MsgArg, MsgArg) {
    if (g_link) return 0;
    // Viewers' connections are capped at a share of the descriptors.
    RaiseDescriptorLimit();
    InitPasswordHashing();
    auto link = std::make_unique<HostLink>();
    // Codec codecSlots of the module's own, made by the codec agent.
    const auto* codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    std::array<std::int32_t, kChannels> codecSlots{-1, -1, -1, -1};
    if (codecs != nullptr)
        for (std::int32_t& slot : codecSlots)
            slot = static_cast<std::int32_t>(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
    link->frames = std::make_unique<FrameSource>(
        codecs, codecSlots, [&pictures = link->pictures](int channel) {
            auto& held = pictures.at(static_cast<std::size_t>(channel));
            return reinterpret_cast<const VideoFrame*>(Route(OID_DISPLAY_AGENT,
                                                             OBJ_MSG_GET_FRAME_BUFFER, channel,
                                                             reinterpret_cast<MsgArg>(&held)));
        });
    link->hub.frames = link->frames.get();
    const std::filesystem::path folder =
        platform::LibraryFolder(reinterpret_cast<const void*>(&Init));
    link->server = std::make_unique<NetServer>(link->hub, folder / "WebViewer");
    g_link = std::move(link);
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    if (!g_link) return 0;
    g_link->server.reset();
    g_link->frames.reset();
    g_link.reset();
    return 0;
}

// 1 when the server listens, 0 when the port could not be had. The frame
// source runs either way, as viewers already connected may still ask.
MsgArg Start(MsgArg, MsgArg) {
    const bool listening = g_link->server->Listen(SettingsPort());
    g_link->frames->Start();
    return listening ? 1 : 0;
}

MsgArg Stop(MsgArg, MsgArg) {
    g_link->server->Close();
    g_link->frames->Stop();
    return 0;
}

// A new port is taken up at once while listening; a stopped server listens
// on it at its next start, from the settings.
MsgArg SetPort(MsgArg port, MsgArg) {
    if (port < 1 || port > 65535 || port == g_link->server->Port()) return 0;
    if (!g_link->server->Listening()) return 0;
    const int old = g_link->server->Port();
    if (!g_link->server->Listen(static_cast<int>(port))) g_link->server->Listen(old);
    return 0;
}

MsgArg Nothing(MsgArg, MsgArg) {
    return 0;
}

bool IsUp() {
    return g_link != nullptr;
}

void Log(const char* line) {
    std::fprintf(stderr, "[HB_] %s\n", line);
}

const foundation::MessageHandler kHandlers[] = {
    {HB_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {HB_MSG_EXIT, "Exit", Exit},
    {HB_MSG_START, "Start", Start},
    {HB_MSG_STOP, "Stop", Stop},
    {HB_MSG_SPARE1, "Spare1", Nothing},
    {HB_MSG_SPARE2, "Spare2", Nothing},
    {HB_MSG_SET_PORT, "SetPort", SetPort},
};

const foundation::MessageTable kTable{"HB_HostLink", kHandlers, HB_MSG_INIT, IsUp, Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace hostlink

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = hostlink::Dispatch;
    hostlink::g_hub = second;
    return first;
}
