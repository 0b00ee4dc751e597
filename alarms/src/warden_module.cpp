// WN_Warden: the alarm module. It keeps the alarm rules ("alarm.txt" beside
// the program), evaluates them once a second on the user-interface thread
// against the motion and video-loss events the hub passes on, and runs the
// actions of a rule that fires. The settings' alarm page lists, adds, edits
// and removes rules through its messages and tests the FTP and e-mail
// settings; every change of the rules is saved at once. New and edited rules
// go through the Alarm Wizard, and the alarm view lists the alarms that
// fired. Both are widgets: they exist only when the hub drives the module
// from the application's user-interface thread.
#include <QApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "alarm_engine.h"
#include "alarm_view.h"
#include "alarm_wizard.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/alarm_records.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/user_settings.h"
#include "rule_file.h"
#include "transfer_jobs.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace alarms {
namespace {

constexpr MsgArg kRefused = -1;
constexpr auto kTickInterval = std::chrono::milliseconds(1000);
// The per-user setting naming the certificates that FTP and e-mail servers
// may also be signed by.
constexpr const char* kCaFileKey = "Alarm/CaFile";

// Kept from the binding: the module's only way back to the hub.
OutletCallbackRecord* g_hub = nullptr;

class HubLink : public AlarmHub {
public:
    MsgArg Send(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) override {
        if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
        RouteRecord record{category, message, p1, p2};
        return g_hub->callback(WN_MSG_ROUTE_REQUEST, reinterpret_cast<MsgArg>(&record), 0);
    }
};

std::filesystem::path ProgramFolder() {
    return platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet));
}

const char* HubText(std::int32_t textId) {
    HubLink hub;
    return reinterpret_cast<const char*>(
        hub.Send(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
}

// Widgets live on the application's thread only.
bool OnUserInterfaceThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (qobject_cast<const QApplication*>(application) == nullptr) return false;
    return QThread::currentThread() == application->thread();
}

std::string CaFile() {
    const auto file = platform::UserSettings::DefaultFile();
    if (file.empty()) return {};
    return platform::UserSettings(file).Read(kCaFileKey).value_or("");
}

// The module's one object, made by WN_MSG_INIT and deleted by WN_MSG_EXIT.
struct Warden {
    explicit Warden(std::filesystem::path programFolder)
        : folder(std::move(programFolder)),
          rulesPath(folder / "alarm.txt"),
          engine(hub, clock, folder),
          jobs(engine, hub, folder, CaFile) {
        std::error_code error;
        std::filesystem::create_directories(folder / "alarm", error);
        std::filesystem::permissions(folder / "alarm", std::filesystem::perms::owner_all, error);
        engine.SetTransfers(&jobs);
        bool partlyRead = false;
        engine.Rules() = LoadRules(rulesPath, &refusal, &partlyRead);
        platform::ReportRefusedFile(
            rulesPath, refusal,
            [this](const std::string& line) {
                hub.Send(OID_HOST_AGENT, HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(line.c_str()),
                         0);
                hub.Send(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
                         reinterpret_cast<MsgArg>(line.c_str()));
            },
            partlyRead);
        // The second tick runs while the engine has work and stops after
        // the tick that leaves none; an event queued from any thread starts
        // it again.
        timer.emplace(kTickInterval, [this] {
            engine.Tick();
            if (!engine.HasWork()) timer->Stop();
        });
        engine.SetWakeListener([this] {
            if (timer) timer->Start();
        });
        if (OnUserInterfaceThread()) {
            view = std::make_unique<AlarmView>(
                HubText,
                [this](std::int32_t message, MsgArg p1) {
                    hub.Send(OID_HOST_AGENT, message, p1, 0);
                },
                [this] { engine.CleanAll(); });
            engine.SetFiredListener([this](const AlarmRule& rule, const AlarmClockTime& now) {
                view->AddAlarm(rule, now);
            });
        }
    }
    ~Warden() {
        engine.SetWakeListener(nullptr);
        timer.reset();
        engine.SetFiredListener(nullptr);
        engine.SetTransfers(nullptr);
    }
    // Every change the operator makes is saved at once. A file refused or
    // read in part at load is left as it is at exit, and kept as "alarm.txt.bad" by the
    // operator's first change.
    bool Save() {
        if (!SaveRules(rulesPath, engine.Rules(), !refusal.empty())) return false;
        refusal.clear();
        return true;
    }
    bool SaveAtExit() { return !refusal.empty() || Save(); }

    HubLink hub;
    SystemAlarmClock clock;
    std::filesystem::path folder;
    std::filesystem::path rulesPath;
    std::string refusal;  // why alarm.txt was not read whole; empty when it was
    AlarmEngine engine;
    TransferJobs jobs;
    std::optional<platform::LoopTimer> timer;
    // Gone first: it reaches the engine and the hub.
    std::unique_ptr<AlarmView> view;
};

std::unique_ptr<Warden> g_warden;
// Events come from the frame loop's thread as well: the module is not taken
// down under an event being queued.
std::mutex g_wardenLock;

void Log(const char* line) {
    std::fprintf(stderr, "[WN_] %s\n", line);
}

template <typename T>
const T* RecordOf(MsgArg p) {
    return reinterpret_cast<const T*>(p);
}

std::optional<std::size_t> Position(MsgArg p) {
    if (p < 0 || static_cast<std::size_t>(p) >= g_warden->engine.Rules().size()) return {};
    return static_cast<std::size_t>(p);
}

MsgArg Init(MsgArg, MsgArg) {
    if (g_warden) return 0;
    auto warden = std::make_unique<Warden>(ProgramFolder());
    std::lock_guard lock(g_wardenLock);
    g_warden = std::move(warden);
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    std::unique_ptr<Warden> warden;
    {
        std::lock_guard lock(g_wardenLock);
        warden = std::move(g_warden);
    }
    if (!warden) return 0;
    warden->timer.reset();
    if (!warden->SaveAtExit()) {
        Log("the alarm rules could not be written to alarm.txt");
        return kRefused;
    }
    return 0;
}

MsgArg DeleteRule(MsgArg position, MsgArg) {
    const auto at = Position(position);
    if (!at) return 0;
    auto& rules = g_warden->engine.Rules();
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(*at));
    g_warden->Save();
    return 0;
}

MsgArg GetRuleCount(MsgArg, MsgArg) {
    return static_cast<MsgArg>(g_warden->engine.Rules().size());
}

MsgArg GetRule(MsgArg position, MsgArg) {
    const auto at = Position(position);
    return at ? reinterpret_cast<MsgArg>(g_warden->engine.Rules()[*at].get()) : 0;
}

MsgArg Event(MsgArg record, MsgArg) {
    const auto* event = RecordOf<AlarmEventRecord>(record);
    std::lock_guard lock(g_wardenLock);
    return event != nullptr && g_warden && g_warden->engine.QueueEvent(*event) ? 0 : kRefused;
}

MsgArg TestFtp(MsgArg settings, MsgArg channel) {
    const auto* ftp = RecordOf<FtpSettings>(settings);
    if (ftp == nullptr || channel < 0 || channel >= kAlarmChannels) return kRefused;
    return g_warden->jobs.StartFtp(*ftp, static_cast<std::int32_t>(channel), true) ? 0 : kRefused;
}

MsgArg TestEMail(MsgArg settings, MsgArg attach) {
    const auto* mail = RecordOf<EmailSettings>(settings);
    if (mail == nullptr) return kRefused;
    return g_warden->jobs.StartMail(*mail, attach != 0, 0, true) ? 0 : kRefused;
}

MsgArg ClearRules(MsgArg, MsgArg) {
    g_warden->engine.Rules().clear();
    g_warden->Save();
    return 0;
}

MsgArg AddRule(MsgArg record, MsgArg) {
    const auto* rule = RecordOf<AlarmRule>(record);
    if (rule == nullptr || !IsAcceptableRule(*rule)) return kRefused;
    g_warden->engine.Rules().push_back(FreshCopy(*rule));
    g_warden->Save();
    return 0;
}

// The wizard on `rule`; true when it closed with OK and the module is still
// up (the wizard's own event loop runs every other message meanwhile).
bool RunWizard(AlarmRule& rule) {
    if (!OnUserInterfaceThread()) {
        Log("no user interface on this thread: the Alarm Wizard stays closed");
        return false;
    }
    AlarmWizard wizard(rule, HubText);
    return wizard.exec() == QDialog::Accepted && g_warden != nullptr;
}

MsgArg NewRule(MsgArg, MsgArg) {
    AlarmRule rule = DefaultAlarmRule(g_warden->clock.Now());
    if (!RunWizard(rule) || !IsAcceptableRule(rule)) return 0;
    g_warden->engine.Rules().push_back(FreshCopy(rule));
    g_warden->Save();
    return 0;
}

MsgArg EditRule(MsgArg position, MsgArg) {
    const auto at = Position(position);
    if (!at) return 0;
    const AlarmRule* target = g_warden->engine.Rules()[*at].get();
    AlarmRule copy = *target;
    if (!RunWizard(copy) || !IsAcceptableRule(copy)) return 0;
    // The rule may have been removed while the wizard was open.
    auto& rules = g_warden->engine.Rules();
    const auto kept = std::find_if(rules.begin(), rules.end(),
                                   [target](const auto& rule) { return rule.get() == target; });
    if (kept == rules.end()) return 0;
    **kept = copy;
    g_warden->Save();
    return 0;
}

// p2 0: the view is shown; otherwise it comes to the front only when shown.
MsgArg ShowView(MsgArg, MsgArg mode) {
    AlarmView* view = g_warden->view.get();
    if (view == nullptr) return 0;
    if (mode == 0)
        view->ShowView();
    else
        view->Raise();
    return 0;
}

MsgArg RouteRequest(MsgArg, MsgArg) {
    return 0;
}

bool IsUp() {
    return g_warden != nullptr;
}

// clang-format off
const foundation::MessageHandler kHandlers[] = {
    {WN_MSG_INIT,           "Init",         Init, foundation::kInitFailed},
    {WN_MSG_EXIT,           "Exit",         Exit, kRefused},
    {WN_MSG_ROUTE_REQUEST,  "RouteRequest", RouteRequest, 0, true},
    // The settings' alarm page.
    {WN_MSG_DELETE_RULE,    "DeleteRule",   DeleteRule},
    {WN_MSG_GET_RULE_COUNT, "GetRuleCount", GetRuleCount},
    {WN_MSG_GET_RULE,       "GetRule",      GetRule},
    {WN_MSG_NEW_RULE,       "NewRule",      NewRule},
    {WN_MSG_EDIT_RULE,      "EditRule",     EditRule},
    {WN_MSG_CLEAR_RULES,    "ClearRules",   ClearRules},
    {WN_MSG_ADD_RULE,       "AddRule",      AddRule, kRefused},
    // Events from the hub.
    {WN_MSG_EVENT,          "Event",        Event, kRefused},
    // The settings' mail and FTP page.
    {WN_MSG_TEST_FTP,       "TestFtp",      TestFtp, kRefused},
    {WN_MSG_TEST_EMAIL,     "TestEMail",    TestEMail, kRefused},
    // The host's alarm button and panels.
    {WN_MSG_SHOW_VIEW,      "ShowView",     ShowView},
};
// clang-format on

const foundation::MessageTable kTable{"WN_Warden", kHandlers, WN_MSG_INIT, IsUp, Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace alarms

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = alarms::Dispatch;
    alarms::g_hub = second;
    return first;
}
