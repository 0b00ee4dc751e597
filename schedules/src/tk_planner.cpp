// TK_Planner: the schedule module. MsgOutlet binds it to the hub; the
// dispatcher below serves the TK_ message block. The minute check runs on
// the thread that sent TK_MSG_INIT (the user-interface thread), from a
// single-shot timer armed for each next minute boundary.

#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "foundation/export.h"
#include "foundation/message_table.h"
#include "foundation/msg_arg.h"
#include "hub/event_records.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "schedule_manager.h"
#include "schedule_wizard.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace {

OutletCallbackRecord* g_hub = nullptr;  // the binding's callback record
std::unique_ptr<WizardHost> g_wizardHost;
std::unique_ptr<WizardEditor> g_editor;
std::unique_ptr<ScheduleManager> g_manager;
std::unique_ptr<QTimer> g_timer;

// A request to another part of the system through the route-back number.
MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(TK_MSG_CALL_HUB, reinterpret_cast<MsgArg>(&record), 0);
}

void Trace(const char* text) {
    CallHub(OID_HOST_AGENT, HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(text), 0);
}

// The wizard's way to the string tables, the record settings and the operator.
class PlannerWizardHost : public WizardHost {
public:
    const char* Text(std::uint32_t textId) override {
        return reinterpret_cast<const char*>(
            CallHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
    }
    std::string AutoBackupPath() override {
        const RecordSettings* record = Record();
        return record != nullptr ? std::string(FieldText(record->AutoBackupPath)) : std::string();
    }
    // The folder goes into the record settings, which then show it.
    void SetAutoBackupPath(const std::string& folder) override {
        RecordSettings* record = Record();
        if (record == nullptr) return;
        CopyText(record->AutoBackupPath, folder);
        CallHub(OID_SETTING_AGENT, OBJ_MSG_RELOAD_BACKUP_FOLDER, 0, 0);
    }
    QString PickFolder(QWidget* parent, const QString& title) override {
        return QFileDialog::getExistingDirectory(parent, title);
    }
    void Warn(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox::warning(parent, caption, text);
    }

private:
    static RecordSettings* Record() {
        return reinterpret_cast<RecordSettings*>(
            CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_RECORD_SETTINGS, 0, 0));
    }
};

// A due job goes straight to the binding's callback.
void RunJob(std::int32_t job) {
    if (g_hub != nullptr && g_hub->callback != nullptr) g_hub->callback(TK_MSG_RUN_JOB, job, 0);
}

std::filesystem::path ScheduleFile() {
    return platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet)) / "Schedule.txt";
}

void ArmTimer() {
    if (g_timer && g_manager) g_timer->start(g_manager->UntilNextCheck());
}

// ------------------------------------------------------------- handlers
// Each handler but OnInit runs only while the manager exists (see kTable).

MsgArg OnInit(MsgArg, MsgArg) {
    if (g_manager) return 0;
    // Built whole before it is kept: a start that fails leaves the module down.
    auto wizardHost = std::make_unique<PlannerWizardHost>();
    auto editor = std::make_unique<WizardEditor>(*wizardHost);
    auto manager = std::make_unique<ScheduleManager>(
        ScheduleFile(), editor.get(), [] { return platform::SystemClock().Now(); }, RunJob, Trace);
    manager->Load();
    auto timer = std::make_unique<QTimer>();
    g_wizardHost = std::move(wizardHost);
    g_editor = std::move(editor);
    g_manager = std::move(manager);
    g_timer = std::move(timer);
    platform::ReportRefusedFile(
        ScheduleFile(), g_manager->Refusal(),
        [](const std::string& line) {
            Trace(line.c_str());
            CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
                    reinterpret_cast<MsgArg>(line.c_str()));
        },
        g_manager->PartlyRead());
    g_timer->setSingleShot(true);
    g_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(g_timer.get(), &QTimer::timeout, [] {
        if (!g_manager) return;
        g_manager->Check();
        ArmTimer();
    });
    ArmTimer();
    return 0;
}

MsgArg OnExit(MsgArg, MsgArg) {
    g_timer.reset();
    if (g_manager) g_manager->SaveAtExit();
    g_manager.reset();
    g_editor.reset();
    g_wizardHost.reset();
    return 0;
}

MsgArg OnAdd(MsgArg, MsgArg) {
    g_manager->Add();
    return 0;
}

MsgArg OnDelete(MsgArg p1, MsgArg) {
    g_manager->Delete(p1);
    return 0;
}

MsgArg OnEdit(MsgArg p1, MsgArg) {
    g_manager->Edit(p1);
    return 0;
}

MsgArg OnGetCount(MsgArg, MsgArg) {
    return g_manager->Count();
}

MsgArg OnGet(MsgArg p1, MsgArg) {
    return reinterpret_cast<MsgArg>(g_manager->Get(p1));
}

MsgArg OnClear(MsgArg, MsgArg) {
    g_manager->Clear();
    return 0;
}

MsgArg OnAppend(MsgArg p1, MsgArg) {
    g_manager->Append(reinterpret_cast<const ScheduleRecord*>(p1));
    return 0;
}

bool IsUp() {
    return g_manager != nullptr;
}

void LogFailure(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    Trace(line);
}

constexpr foundation::MessageHandler kHandlers[] = {
    {TK_MSG_INIT, "Init", OnInit, foundation::kInitFailed},
    {TK_MSG_EXIT, "Exit", OnExit},
    {TK_MSG_ADD_SCHEDULE, "Add", OnAdd},
    {TK_MSG_DELETE_SCHEDULE, "Delete", OnDelete},
    {TK_MSG_EDIT_SCHEDULE, "Edit", OnEdit},
    {TK_MSG_GET_SCHEDULE_COUNT, "GetCount", OnGetCount},
    {TK_MSG_GET_SCHEDULE, "Get", OnGet},
    {TK_MSG_CLEAR_SCHEDULES, "Clear", OnClear},
    {TK_MSG_APPEND_SCHEDULE, "Append", OnAppend},
};

const foundation::MessageTable kTable{"TK_Planner", kHandlers, TK_MSG_INIT, IsUp, LogFailure};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return first;
    first->dispatcher = Dispatch;
    g_hub = second;
    return first;
}
