/*
 * Supplies the hub's table of module libraries and the agents that drive them. Callers read the
 * rows through ModuleTable or FindModuleRow, and a row's make function builds an agent from the
 * HubParts it is given. The agent's constructor looks its own row up again through ModuleInfoOf to
 * get the exit message and callback, so an agent and its row must share one category. Once made,
 * an agent turns hub message codes into its module's codes, either by a translation table or in
 * OnHubMessage. The row's ranks set the order of loading, initialisation and shutdown,
 * independently of each other.
 */
#include "agents.h"

#include <string>

#include "audio_agent.h"
#include "card_device_agent.h"
#include "device_agent.h"
#include "display_agent.h"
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

// An agent whose only initialisation is its module's NN001.
class InitAgent : public ModuleAgent {
public:
    // The table is passed on as a span, which owns nothing. The tables defined in this file are
    // constexpr at namespace scope, so they outlive every agent; a table built on the stack would
    // not. An agent without a table leaves the default empty span and handles its codes in
    // OnHubMessage.
    InitAgent(const ModuleInfo& info, std::int32_t initMessage,
              std::span<const Translation> table = {})
        : ModuleAgent(info, table), m_initMessage(initMessage) {}
    // The result of InitModule is dropped here, so a caller of Init learns nothing about a module
    // that refused to start. An agent with further steps that depend on success needs its own
    // Init, as STableAgent has.
    void Init() override { InitModule(m_initMessage); }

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

// Initialisation and translation come from InitAgent; only the shutdown differs. Its row has
// initialisation rank 20, below kInitRest, so accounts are set up in the hub's first pass, after
// the string tables at 10 and before the settings at 30.
class AccountAgent : public InitAgent {
public:
    AccountAgent() : InitAgent(ModuleInfoOf(OID_ACCOUNT_AGENT), UG_MSG_INIT, kAccountTable) {}
    // The account file is saved before the module exits.
    void Exit() override {
        // The save has to come first, because the base Exit on the next line ends the module and
        // the accounts it holds could no longer be written through it.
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

// Rule editing and the FTP and e-mail tests are plain translations in the table. The alarm event
// is handled in code because it depends on an argument, which a table row cannot test.
class AlarmAgent : public InitAgent {
public:
    AlarmAgent() : InitAgent(ModuleInfoOf(OID_ALARM_AGENT), WN_MSG_INIT, kAlarmTable) {}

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
    BackupAgent() : InitAgent(ModuleInfoOf(OID_BACKUP_AGENT), KP_MSG_INIT) {}

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        // Reacts to the hub's general start rather than to Init, since the settings are fetched by
        // a route to another agent. The setting agent's initialisation rank is 30 and this agent's
        // is 210, so the settings step precedes this one.
        if (code == OBJ_MSG_START_ALL) {
            // The automatic backup goes to the folder the record settings name.
            const auto* record = reinterpret_cast<const RecordSettings*>(
                Route(OID_SETTING_AGENT, OBJ_MSG_GET_RECORD_SETTINGS));
            // Without record settings there is no destination, so neither message is sent and no
            // automatic backup is started. A manual backup does not depend on this.
            if (record != nullptr) {
                // The destination must be set before the run message, otherwise the module would
                // be told to run without the folder from the current settings. The path is passed
                // as an address inside the settings record, not as a copy.
                CallModule(KP_MSG_SET_DESTINATION, reinterpret_cast<MsgArg>(record->AutoBackupPath),
                           0);
                CallModule(KP_MSG_RUN_AUTO_BACKUP, 1, 0);
            }
        } else if (code == OBJ_MSG_RUN_MANUAL_BACKUP) {
            // The caller's two arguments go through untouched, and the record settings are not
            // consulted on this path.
            CallModule(KP_MSG_MANUAL_BACKUP, p1, p2);
        }
        return 0;
    }
};

// ------------------------------------------------------ network server

class NetAgent : public InitAgent {
public:
    NetAgent() : InitAgent(ModuleInfoOf(OID_NET_AGENT), HB_MSG_INIT) {}

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg) override {
        if (code == OBJ_MSG_START_ALL) {
            // Started only once the server listens, so that a refused start
            // is tried again and a stop sends nothing.
            if (m_started) return 1;
            // The module's answer is both kept as the started flag and returned to the caller. For
            // example, an answer of 0 leaves m_started false, so the next start message calls the
            // module again, while a nonzero answer makes later start messages return 1 without a
            // call.
            const MsgArg listening = CallModule(HB_MSG_START);
            m_started = listening != 0;
            return listening;
        } else if (code == OBJ_MSG_STOP_ALL && m_started) {
            // The flag is cleared before the call, so a second stop message fails the test above
            // and sends nothing. It also lets a later start message reach the module again.
            m_started = false;
            CallModule(HB_MSG_STOP);
        } else if (code == OBJ_MSG_SET_SERVER_PORT) {
            // The port is passed on whether or not the server is started, and m_started is left as
            // it is. Nothing here restarts a running server.
            CallModule(HB_MSG_SET_PORT, p1, 0);
        }
        return 0;
    }

private:
    // Tells whether the last start was accepted and no stop has followed. It starts false, so a
    // stop that comes before any start does nothing.
    bool m_started = false;
};

// --------------------------------------------------------- output files

constexpr Translation kOutputTable[] = {
    {OBJ_MSG_SAVE_SNAPSHOT, XO_MSG_SNAPSHOT_WINDOW, false},
    {OBJ_MSG_CAPTURE_WINDOW, XO_MSG_CAPTURE_WINDOW, true},
    {OBJ_MSG_SET_PICTURE_FOLDER, XO_MSG_SET_SNAPSHOT_FOLDER, false},
    {OBJ_MSG_SAVE_FRAME_JPEG, XO_MSG_SAVE_YUY2_JPEG, true},
};

// Derives from ModuleAgent directly, because InitAgent would send the initialisation from Init.
// The row's initialisation rank is 0, meaning no step, so OnBound is where this module is
// initialised.
class OutputAgent : public ModuleAgent {
public:
    OutputAgent() : ModuleAgent(ModuleInfoOf(OID_OUTPUT_AGENT), kOutputTable) {}
    // The output module starts at load; it has no initialisation step.
    void OnBound() override { InitModule(XO_MSG_INIT); }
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

// Its row has the lowest initialisation rank, 10, so the texts are loaded before the other modules
// take their initialisation steps.
class STableAgent : public ModuleAgent {
public:
    STableAgent() : ModuleAgent(ModuleInfoOf(OID_STRINGTABLE_AGENT), kSTableTable) {}
    // The tables are created, then every language of the "Language" folder loaded.
    void Init() override {
        // Both tests guard the folder load: an unbound agent has no module to call, and a module
        // that failed to initialise is not asked to load languages. The order matters, as
        // InitModule runs only when the agent is bound.
        if (!IsBound() || !InitModule(LZ_MSG_INIT)) return;
        // The folder is taken beside the executable, not from the current directory, so the place
        // the program is started from makes no difference. The string is held in a local because
        // the message carries only its address, which must stay valid during the call.
        const std::string folder = (platform::ExecutableFolder() / "Language").string();
        CallModule(LZ_MSG_LOAD_FOLDER, reinterpret_cast<MsgArg>(folder.c_str()), 0);
    }
};

// ------------------------------------------------------------ map module

// The map module comes from outside the recorder and is not shipped with it:
// the hub runs the same without it.
class EMapAgent : public InitAgent {
public:
    EMapAgent() : InitAgent(ModuleInfoOf(OID_EMAP_AGENT), QJ_MSG_INIT) {}
    // The map module polls on every tick it is given.
    bool WantsWindowTick() override { return IsBound(); }

protected:
    MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        switch (code) {
            case OBJ_MSG_TIMER_TICK:
                CallModule(QJ_MSG_TIMER_TICK);
                break;
            case OBJ_MSG_SET_RUN_STATE:
                // Any nonzero run state turns the forwarding of alarm texts on and zero turns it
                // off. The module itself is not told of the change.
                m_forward = p1 != 0;
                break;
            case OBJ_MSG_OPEN_EMAP:
                CallModule(QJ_MSG_OPEN, p1, p2);
                // Opening the map turns forwarding on whatever the run state was. After a run
                // state of 0 alarm texts are dropped, but once the map is opened they pass again
                // until the next run state of 0.
                m_forward = true;
                break;
            case OBJ_MSG_EMAP_ALARM:
                // Alarms themselves pass regardless of m_forward; only the logged texts below are
                // held back by it.
                CallModule(QJ_MSG_ALARM, p1, p2);
                break;
            case OBJ_MSG_LOG_EVENT_TEXT:
                // Of the logged events only those of kind EVT_ALARM go to the map, with p2 as the
                // single argument. Other kinds are dropped even while forwarding is on.
                if (m_forward && p1 == EVT_ALARM) CallModule(QJ_MSG_ALARM_TEXT, p2, 0);
                break;
        }
        return 0;
    }

private:
    bool m_forward = false;
};

// Fits agents with a default constructor to the signature of the row's make pointer. The parts are
// ignored, so an agent that needs the folder, rings or host mode must have its own function like
// those below.
template <typename Agent>
std::unique_ptr<ModuleAgent> Make(const HubParts&) {
    return std::make_unique<Agent>();
}

// The values are given by position, so their order must follow the declaration of
// DisplayAgentParts. The rings, recording and codecs are borrowed pointers, and they are null when
// the agent is made by CreateModuleAgent.
std::unique_ptr<ModuleAgent> MakeDisplay(const HubParts& parts) {
    return std::make_unique<DisplayAgent>(DisplayAgentParts{parts.rings, parts.recording,
                                                            parts.codecs, parts.displayWindow,
                                                            parts.hostMode, nullptr, parts.clock});
}

std::unique_ptr<ModuleAgent> MakeStream(const HubParts& parts) {
    return std::make_unique<StreamAgent>(parts.folder);
}

std::unique_ptr<ModuleAgent> MakeSetting(const HubParts& parts) {
    return std::make_unique<SettingAgent>(parts.folder, platform::UserSettings::DefaultFile());
}

// The store needs nothing beyond one initialisation message and a table, so a plain InitAgent
// serves without a class of its own. Playback and the event viewer are made the same way.
std::unique_ptr<ModuleAgent> MakeStore(const HubParts&) {
    return std::make_unique<InitAgent>(ModuleInfoOf(OID_STORE_AGENT), SV_MSG_INIT,
                                       StoreAgentTable());
}

std::unique_ptr<ModuleAgent> MakePlayback(const HubParts&) {
    return std::make_unique<InitAgent>(ModuleInfoOf(OID_PLAYBACK_AGENT), RW_MSG_INIT,
                                       PlaybackAgentTable());
}

std::unique_ptr<ModuleAgent> MakeAudio(const HubParts& parts) {
    return std::make_unique<AudioAgent>(
        AudioAgentParts{parts.rings, parts.recording, parts.hostMode});
}

// The power control and the one-shot start are built here and handed in, which keeps the choice of
// platform service out of ScheduleAgent. The one-shot start gets the same default settings file as
// the setting agent.
std::unique_ptr<ModuleAgent> MakeSchedule(const HubParts&) {
    return std::make_unique<ScheduleAgent>(
        platform::CreateLoginManagerPower(),
        platform::OneShotStart(platform::OneShotStart::DefaultUnitFolder(),
                               platform::UserSettings::DefaultFile()));
}

std::unique_ptr<ModuleAgent> MakeEventViewer(const HubParts&) {
    return std::make_unique<InitAgent>(ModuleInfoOf(OID_EVENTVIEWER_AGENT), LG_MSG_INIT,
                                       kEventViewerTable);
}

// ----------------------------------------------------------- the table

using enum LibraryPresence;
// Names for the two boolean columns of the table, so that neighbouring true and false values
// cannot be confused. They must stay in step with the field order of ModuleRow: recorderOnly
// first, then resolvedWithMode.
constexpr bool kRecorder = true;  // made in recorder mode only
constexpr bool kAny = false;
constexpr bool kWithMode = true;  // the library's kind must equal the host mode
constexpr bool kNoMode = false;

// clang-format off
// exit and route-back: the module's exit message (NN002) and the callback
// handed to it, which its agent takes from here (ModuleInfoOf).
constexpr ModuleRow kModules[] = {
//   category               prefix  library             agent                   exit         route-back                               mode       kind       absence     load shut init step           text when not loaded
    {OID_DISPLAY_AGENT,     "PX_", "PX_Canvas",        MakeDisplay,            PX_MSG_EXIT, DisplayAgent::RouteBack,                 kAny,      kNoMode,   Required,     10, 130, 110, "Display",     "[PX_]Can`nt load %s"},
    {OID_STREAM_AGENT,      "NQ_", "NQ_StreamPull",    MakeStream,             NQ_MSG_EXIT, StreamAgent::RouteBack,                  kAny,      kNoMode,   Required,     20,  40,   0, nullptr,       "[NQ_]Can`nt load %s"},
    {OID_VIDEOEFFECT_AGENT, "QB_", "QB_Refine",        Make<VideoEffectAgent>, QB_MSG_EXIT, NoRouteBack,                             kAny,      kNoMode,   Required,     30,  50, 130, "VideoEffect", "[QB_]Can`nt load %s"},
    {OID_DEVICE_AGENT,      "CV_", "CV_GraphCap",      Make<DeviceAgent>,      CV_MSG_EXIT, DeviceAgent::RouteBack,                  kAny,      kNoMode,   Required,     40, 120, 140, "Device",      "[CV_]Can`nt load %s"},
    {OID_SETTING_AGENT,     "KS_", "KS_RecorderPanel", MakeSetting,            KS_MSG_EXIT, CommonRouteBack<KS_MSG_CALL_HUB>,        kAny,      kWithMode, Required,     50,  60,  30, "Setting",     "[KS_]Can`nt load %s"},
    {OID_STORE_AGENT,       "SV_", "SV_ChunkStore",    MakeStore,              SV_MSG_EXIT, CommonRouteBack<SV_MSG_ROUTE_REQUEST>,   kAny,      kWithMode, Required,     60,  70, 150, "FS",          "[SV_]Can`nt load %s"},
    {OID_PLAYBACK_AGENT,    "RW_", "RW_Replay",        MakePlayback,           RW_MSG_EXIT, CommonRouteBack<RW_MSG_ROUTE_REQUEST>,   kAny,      kNoMode,   Required,     70,  80, 160, "Playback",    "[RW_]Can`nt load %s"},
    {OID_AUDIO_AGENT,       "SN_", "SN_Voice",         MakeAudio,              SN_MSG_EXIT, AudioAgent::RouteBack,                   kAny,      kNoMode,   Required,     80,  30, 120, "Audio",       "[SN_]Can`nt load %s"},
    {OID_OUTPUT_AGENT,      "XO_", "XO_ClipWriter",    Make<OutputAgent>,      XO_MSG_EXIT, NoRouteBack,                             kAny,      kNoMode,   Required,     90,  90,   0, nullptr,       "[XO_]Can`nt load %s"},
    // The map module comes from outside the recorder: no library of the build.
    {OID_EMAP_AGENT,        "QJ_",nullptr,            Make<EMapAgent>,        QJ_MSG_EXIT, PlainRouteBack<QJ_MSG_ROUTE>,            kRecorder, kNoMode,   Optional,    100,  20, 170, "EMap",        "[QJ_]Can`nt load %s"},
    {OID_SCHEDULE_AGENT,    "TK_", "TK_Planner",       MakeSchedule,           TK_MSG_EXIT, ScheduleAgent::RouteBack,                kRecorder, kNoMode,   Required,    110, 100, 180, "Schedule",    "[TK_]Can`nt load %s"},
    {OID_ALARM_AGENT,       "WN_", "WN_Warden",        Make<AlarmAgent>,       WN_MSG_EXIT, CommonRouteBack<WN_MSG_ROUTE_REQUEST>,   kRecorder, kNoMode,   Required,    120, 110, 190, "Alarm",       "[WN_]Can`nt load %s"},
    {OID_NET_AGENT,         "HB_", "HB_HostLink",      Make<NetAgent>,         HB_MSG_EXIT, CommonRouteBack<HB_MSG_ROUTE>,           kRecorder, kNoMode,   Required,    130, 150, 200, "Net",         "[HB_]Can`nt load %s"},
    {OID_ACCOUNT_AGENT,     "UG_", "UG_Roster",        Make<AccountAgent>,     UG_MSG_EXIT, CommonRouteBack<UG_MSG_CALL_HUB>,        kRecorder, kNoMode,   Required,    140, 160,  20, "Account",     "[UG_]Can`nt load %s"},
    {OID_BACKUP_AGENT,      "KP_", "KP_Archiver",      Make<BackupAgent>,      KP_MSG_EXIT, CommonRouteBack<KP_MSG_ROUTE_REQUEST>,   kRecorder, kNoMode,   Required,    150, 170, 210, "Backup",      "[KP_]Can`nt load %s"},
    {OID_EVENTVIEWER_AGENT, "LG_", "LG_JournalPane",   MakeEventViewer,        LG_MSG_EXIT, PlainRouteBack<LG_MSG_CALL_HUB>,         kRecorder, kNoMode,   Required,    160, 180, 220, "EventViewer", "[LG_]Can`nt load %s"},
    {OID_STRINGTABLE_AGENT, "LZ_", "LZ_Lexicon",       Make<STableAgent>,      LZ_MSG_EXIT, NoRouteBack,                             kAny,      kNoMode,   Required,    170, 140,  10, "STable",      "Can`nt load %s"},
    {OID_CARDDEVICE_AGENT,  "GB_", "GB_BoardCap",      Make<CardDeviceAgent>,  GB_MSG_EXIT, NoRouteBack,                             kAny,      kNoMode,   Required,    180, 190, 230, "CardDevice",  "Can`nt load %s"},
    // A viewer's hub only: a recorder's folder has no remote view client.
    {OID_REMOTEVIEW_AGENT,  "YW_", "YW_Tether",        Make<RemoteViewAgent>,  YW_MSG_EXIT, RemoteViewAgent::RouteBack,              kAny,      kNoMode,   WhenPresent, 190,  10, 240, "RemoteView",  "[YW_]Can`nt load %s"},
};
// clang-format on

}  // namespace

// The agents' constructors call this, so it has to give a usable value even for a category without
// a row: exit message 0 and a callback that routes nothing. Because kModules is constexpr, the
// lookup also works during static initialisation.
ModuleInfo ModuleInfoOf(std::int32_t category) {
    const ModuleRow* row = FindModuleRow(category);
    return row != nullptr ? ModuleInfo{row->category, row->exitMessage, row->routeBack}
                          : ModuleInfo{category, 0, NoRouteBack};
}

// The span refers to static storage and stays valid for the whole run. Rows are listed in load
// order, but the other ranks differ: audio loads at 80, initialises at 120 and shuts down at 30,
// so whoever walks the table must order by the rank it needs.
std::span<const ModuleRow> ModuleTable() {
    return kModules;
}

// A linear search that returns the first match. Each category appears once in the table, so the
// order of rows does not affect the result. The pointer is into the static table and must not be
// freed.
const ModuleRow* FindModuleRow(std::int32_t category) {
    for (const ModuleRow& row : kModules)
        if (row.category == category) return &row;
    return nullptr;
}

std::unique_ptr<ModuleAgent> CreateModuleAgent(std::int32_t category,
                                               const std::filesystem::path& folder) {
    const ModuleRow* row = FindModuleRow(category);
    if (row == nullptr) return nullptr;
    // Only the folder is filled in; the rest keeps the defaults of HubParts, which means recorder
    // mode, the system clock and null rings, recording and codecs. An audio agent made this way
    // ignores live frames, for instance, as it has no rings to fetch from.
    HubParts parts;
    parts.folder = folder;
    return row->make(parts);
}
