#include "agents.h"

#include <string>

#include "audio_agent.h"
#include "card_device_agent.h"
#include "device_agent.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "platform/paths.h"
#include "platform/power_control.h"
#include "platform/user_settings.h"
#include "remote_view_agent.h"
#include "routing.h"
#include "schedule_agent.h"
#include "setting_agent.h"
#include "store_agents.h"
#include "stream_agent.h"
#include "video_effect_agent.h"

namespace {

constexpr const char* kMissing = "Can`nt load %s";

// -------------------------------------------------------- module facts
// category, prefix, kind must match the mode, recorder mode only, text when
// missing, exit message, route-back.

// clang-format off
constexpr ModuleInfo kOutput     {OID_OUTPUT_AGENT,      "XO_", false, false, "[XO_]Can`nt load %s", XO_MSG_EXIT, NoRouteBack};
constexpr ModuleInfo kEMap       {OID_EMAP_AGENT,        "QJ_", false, true,  "[QJ_]Can`nt load %s", QJ_MSG_EXIT, PlainRouteBack<QJ_MSG_ROUTE>};
constexpr ModuleInfo kAlarm      {OID_ALARM_AGENT,       "WN_", false, true,  "[WN_]Can`nt load %s", WN_MSG_EXIT, CommonRouteBack<WN_MSG_ROUTE_REQUEST>};
constexpr ModuleInfo kNet        {OID_NET_AGENT,         "HB_", false, true,  "[HB_]Can`nt load %s", HB_MSG_EXIT, CommonRouteBack<HB_MSG_ROUTE>};
constexpr ModuleInfo kAccount    {OID_ACCOUNT_AGENT,     "UG_", false, true,  "[UG_]Can`nt load %s", UG_MSG_EXIT, CommonRouteBack<UG_MSG_CALL_HUB>};
constexpr ModuleInfo kBackup     {OID_BACKUP_AGENT,      "KP_", false, true,  "[KP_]Can`nt load %s", KP_MSG_EXIT, CommonRouteBack<KP_MSG_ROUTE_REQUEST>};
constexpr ModuleInfo kEventViewer{OID_EVENTVIEWER_AGENT, "LG_", false, true,  "[LG_]Can`nt load %s", LG_MSG_EXIT, PlainRouteBack<LG_MSG_CALL_HUB>};
constexpr ModuleInfo kSTable     {OID_STRINGTABLE_AGENT, "LZ_", false, false, kMissing,              LZ_MSG_EXIT, NoRouteBack};
// clang-format on

// An agent whose only initialisation is its module's NN001.
class InitAgent : public ModuleAgent {
public:
    InitAgent(const ModuleInfo& info, std::int32_t initMessage,
              std::span<const Translation> table = {})
        : ModuleAgent(info, table), m_initMessage(initMessage) {}
    void Init() override { CallModule(m_initMessage); }

private:
    std::int32_t m_initMessage;
};

// ------------------------------------------------------------- accounts

constexpr Translation kAccountTable[] = {
    {OBJ_MSG_CLEAR_ALL, UG_MSG_CLEAR_ACCOUNTS, false},
    {OBJ_MSG_ADD_ITEM, UG_MSG_ADD_ACCOUNT, false},
    {OBJ_MSG_DELETE_ITEM, UG_MSG_DELETE_ACCOUNT, false},
    {OBJ_MSG_EDIT_ITEM, UG_MSG_ACCOUNT_EDITED, false},
    {OBJ_MSG_GET_ITEM_COUNT, UG_MSG_GET_ACCOUNT_COUNT, true},
    {OBJ_MSG_GET_ITEM, UG_MSG_GET_ACCOUNT, true},
    {OBJ_MSG_LOGIN_DIALOG, UG_MSG_LOGIN, true},
    {OBJ_MSG_GET_CURRENT_USER, UG_MSG_GET_USER_NAME, true},
    {OBJ_MSG_GET_ACCOUNT_LIST, UG_MSG_GET_ACCOUNT_LIST, true},
    {OBJ_MSG_CHECK_LOGIN, UG_MSG_CHECK_LOGIN, true},
};

class AccountAgent : public InitAgent {
public:
    AccountAgent() : InitAgent(kAccount, UG_MSG_INIT, kAccountTable) {}
    // The account file is saved before the module exits.
    void Exit() override {
        CallModule(UG_MSG_SAVE);
        InitAgent::Exit();
    }
};

// --------------------------------------------------------------- alarms

constexpr Translation kAlarmTable[] = {
    {OBJ_MSG_OPEN_MODULE, WN_MSG_SHOW_VIEW, false},
    {OBJ_MSG_CLEAR_ALL, WN_MSG_CLEAR_RULES, false},
    {OBJ_MSG_ADD_ITEM, WN_MSG_NEW_RULE, false},
    {OBJ_MSG_DELETE_ITEM, WN_MSG_DELETE_RULE, false},
    {OBJ_MSG_EDIT_ITEM, WN_MSG_EDIT_RULE, false},
    {OBJ_MSG_GET_ITEM_COUNT, WN_MSG_GET_RULE_COUNT, true},
    {OBJ_MSG_GET_ITEM, WN_MSG_GET_RULE, true},
    {OBJ_MSG_TEST_FTP, WN_MSG_TEST_FTP, false},
    {OBJ_MSG_TEST_EMAIL, WN_MSG_TEST_EMAIL, false},
    {OBJ_MSG_APPEND_ALARM_RULE, WN_MSG_ADD_RULE, false},
};

class AlarmAgent : public InitAgent {
public:
    AlarmAgent() : InitAgent(kAlarm, WN_MSG_INIT, kAlarmTable) {}

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        // An alarm event reaches the module only when it says so (p2).
        if (code == OBJ_MSG_ALARM_EVENT && p2 != 0) CallModule(WN_MSG_EVENT, p1, p2);
        return 0;
    }
};

// --------------------------------------------------------------- backup

class BackupAgent : public InitAgent {
public:
    BackupAgent() : InitAgent(kBackup, KP_MSG_INIT) {}

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        if (code == OBJ_MSG_START_ALL) {
            // The automatic backup goes to the folder the record settings name.
            const auto* record = reinterpret_cast<const RecordSettings*>(
                Route(OID_SETTING_AGENT, OBJ_MSG_GET_RECORD_SETTINGS));
            if (record != nullptr) {
                CallModule(KP_MSG_SET_DESTINATION, reinterpret_cast<MsgArg>(record->AutoBackupPath),
                           0);
                CallModule(KP_MSG_RUN_AUTO_BACKUP, 1, 0);
            }
        } else if (code == OBJ_MSG_RUN_MANUAL_BACKUP) {
            CallModule(KP_MSG_MANUAL_BACKUP, p1, p2);
        }
        return 0;
    }
};

// ------------------------------------------------------ network server

class NetAgent : public InitAgent {
public:
    NetAgent() : InitAgent(kNet, HB_MSG_INIT) {}

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg) override {
        if (code == OBJ_MSG_START_ALL) {
            // Started only once the server listens, so that a refused start
            // is tried again and a stop sends nothing.
            if (m_started) return 1;
            const MsgArg listening = CallModule(HB_MSG_START);
            m_started = listening != 0;
            return listening;
        } else if (code == OBJ_MSG_STOP_ALL && m_started) {
            m_started = false;
            CallModule(HB_MSG_STOP);
        } else if (code == OBJ_MSG_SET_SERVER_PORT) {
            CallModule(HB_MSG_SET_PORT, p1, 0);
        }
        return 0;
    }

private:
    bool m_started = false;
};

// --------------------------------------------------------- output files

constexpr Translation kOutputTable[] = {
    {OBJ_MSG_SAVE_SNAPSHOT, XO_MSG_SNAPSHOT_WINDOW, false},
    {OBJ_MSG_CAPTURE_WINDOW, XO_MSG_CAPTURE_WINDOW, true},
    {OBJ_MSG_SET_PICTURE_FOLDER, XO_MSG_SET_SNAPSHOT_FOLDER, false},
    {OBJ_MSG_SAVE_FRAME_JPEG, XO_MSG_SAVE_YUY2_JPEG, true},
};

class OutputAgent : public ModuleAgent {
public:
    OutputAgent() : ModuleAgent(kOutput, kOutputTable) {}
    // The output module starts at load; it has no initialisation step.
    void OnBound() override { CallModule(XO_MSG_INIT); }
};

// ------------------------------------------------------ event log viewer

constexpr Translation kEventViewerTable[] = {
    {OBJ_MSG_SHOW_EVENT_VIEWER, LG_MSG_SHOW, false},
};

// ---------------------------------------------------------- string tables

constexpr Translation kSTableTable[] = {
    {OBJ_MSG_GET_TEXT, LZ_MSG_GET_TEXT, true},
    {OBJ_MSG_SET_LANGUAGE, LZ_MSG_SET_LANGUAGE, false},
};

class STableAgent : public ModuleAgent {
public:
    STableAgent() : ModuleAgent(kSTable, kSTableTable) {}
    // The tables are created, then every language of the "Language" folder loaded.
    void Init() override {
        if (!IsBound()) return;
        CallModule(LZ_MSG_INIT);
        const std::string folder = (platform::ExecutableFolder() / "Language").string();
        CallModule(LZ_MSG_LOAD_FOLDER, reinterpret_cast<MsgArg>(folder.c_str()), 0);
    }
};

// ------------------------------------------------------------ map module

// The map module comes from outside the recorder and is not shipped with it:
// the hub runs the same without it.
class EMapAgent : public InitAgent {
public:
    EMapAgent() : InitAgent(kEMap, QJ_MSG_INIT) {}
    Presence LibraryPresence() const override { return Presence::Optional; }
    // The map module polls on every tick it is given.
    bool WantsWindowTick() override { return IsBound(); }

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        switch (code) {
            case OBJ_MSG_TIMER_TICK:
                CallModule(QJ_MSG_TIMER_TICK);
                break;
            case OBJ_MSG_SET_RUN_STATE:
                m_forward = p1 != 0;
                break;
            case OBJ_MSG_OPEN_EMAP:
                CallModule(QJ_MSG_OPEN, p1, p2);
                m_forward = true;
                break;
            case OBJ_MSG_EMAP_ALARM:
                CallModule(QJ_MSG_ALARM, p1, p2);
                break;
            case OBJ_MSG_LOG_EVENT_TEXT:
                if (m_forward && p1 == EVT_ALARM) CallModule(QJ_MSG_ALARM_TEXT, p2, 0);
                break;
        }
        return 0;
    }

private:
    bool m_forward = false;
};

}  // namespace

std::unique_ptr<ModuleAgent> CreateModuleAgent(std::int32_t category,
                                               const std::filesystem::path& folder) {
    switch (category) {
        case OID_STREAM_AGENT:
            return std::make_unique<StreamAgent>(folder);
        case OID_VIDEOEFFECT_AGENT:
            return std::make_unique<VideoEffectAgent>();
        case OID_DEVICE_AGENT:
            return std::make_unique<DeviceAgent>();
        case OID_SETTING_AGENT:
            return std::make_unique<SettingAgent>(folder, platform::UserSettings::DefaultFile());
        case OID_STORE_AGENT:
            return std::make_unique<InitAgent>(StoreAgentInfo(), SV_MSG_INIT, StoreAgentTable());
        case OID_PLAYBACK_AGENT:
            return std::make_unique<InitAgent>(PlaybackAgentInfo(), RW_MSG_INIT,
                                               PlaybackAgentTable());
        case OID_AUDIO_AGENT:
            return std::make_unique<AudioAgent>(AudioAgentParts{});
        case OID_OUTPUT_AGENT:
            return std::make_unique<OutputAgent>();
        case OID_EMAP_AGENT:
            return std::make_unique<EMapAgent>();
        case OID_SCHEDULE_AGENT:
            return std::make_unique<ScheduleAgent>(
                platform::CreateLoginManagerPower(),
                platform::OneShotStart(platform::OneShotStart::DefaultUnitFolder(),
                                       platform::UserSettings::DefaultFile()));
        case OID_ALARM_AGENT:
            return std::make_unique<AlarmAgent>();
        case OID_NET_AGENT:
            return std::make_unique<NetAgent>();
        case OID_ACCOUNT_AGENT:
            return std::make_unique<AccountAgent>();
        case OID_BACKUP_AGENT:
            return std::make_unique<BackupAgent>();
        case OID_EVENTVIEWER_AGENT:
            return std::make_unique<InitAgent>(kEventViewer, LG_MSG_INIT, kEventViewerTable);
        case OID_STRINGTABLE_AGENT:
            return std::make_unique<STableAgent>();
        case OID_CARDDEVICE_AGENT:
            return std::make_unique<CardDeviceAgent>();
        case OID_REMOTEVIEW_AGENT:
            return std::make_unique<RemoteViewAgent>();
        default:
            return nullptr;
    }
}
