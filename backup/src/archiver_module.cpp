// KP_Archiver: the backup module. From KP_MSG_INIT to KP_MSG_EXIT it keeps
// one backup job over the recording's section lists (beside the
// installation, "RecSection"), the hidden progress window and, while the user
// has it open, the manual backup dialog.
//
// The hub sends every message on the user-interface thread. A backup copies
// on the job's worker thread and the message that started it returns at
// once; the progress and the end of the run come back to this thread queued.
// The mark of the last section an automatic run copied is kept by the
// store's disk manager ("DiskInfo.txt" [Base] "BackupInfo"), whose lock also
// serialises the store's own saves of that file. Every result is 0.
#include <QApplication>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "backup_dialogs.h"
#include "backup_job.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/event_records.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/paths.h"
#include "platform/thread_post.h"
#include "store/disk_manager.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace backup {
namespace {

OutletCallbackRecord* g_hub = nullptr;  // the binding's callback record
bool g_up = false;                      // KP_MSG_INIT has run, KP_MSG_EXIT has not

struct Module {
    QObject context;  // receives the job's reports on this thread
    std::unique_ptr<BackupProgressDialog> progress;
    std::unique_ptr<ManualBackupDialog> manual;
    std::unique_ptr<BackupJob> job;
    bool manualRun = false;   // the running backup was started by the dialog
    int manualChosen = 0;     // the sections that run was to copy
    std::string destination;  // of the running backup
};
std::unique_ptr<Module> g_module;

void Log(const char* line) {
    std::fprintf(stderr, "[KP_] %s\n", line);
}

// A request to another part of the system through the route-back number.
MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(KP_MSG_ROUTE_REQUEST, reinterpret_cast<MsgArg>(&record), 0);
}

const char* HubText(std::int32_t textId) {
    return reinterpret_cast<const char*>(
        CallHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
}

DiskManager* Disks() {
    return reinterpret_cast<DiskManager*>(CallHub(OID_STORE_AGENT, OBJ_MSG_GET_DISK_MANAGER));
}

RecordSettings* Settings() {
    return reinterpret_cast<RecordSettings*>(
        CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_RECORD_SETTINGS));
}

// A failed or refused backup: one line in the event log (a system error)
// and one here.
void ReportFailure(const std::string& reason) {
    const std::string text = "Backup failed: " + reason;
    Log(text.c_str());
    CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
            reinterpret_cast<MsgArg>(text.c_str()));
}

// What an automatic run did, as the line the schedule's kind carries: how
// much went where, or why there was nothing to copy.
void ReportDone(const BackupResult& result, const std::string& destination) {
    std::string text;
    if (result.videoCopied == 0 && result.audioCopied == 0) {
        text = "Backup: nothing finished to copy (" +
               (result.nothingReason.empty() ? std::string("no section chosen")
                                             : result.nothingReason) +
               ")";
    } else {
        char figures[160];
        std::snprintf(figures, sizeof figures,
                      "Backup: %d section%s (%d audio), %.1f MiB copied into %zu folder%s of ",
                      result.videoCopied, result.videoCopied == 1 ? "" : "s", result.audioCopied,
                      static_cast<double>(result.bytesCopied) / (1024.0 * 1024.0),
                      result.folders.size(), result.folders.size() == 1 ? "" : "s");
        text = figures + destination;
    }
    Log(text.c_str());
    CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_SCHEDULE,
            reinterpret_cast<MsgArg>(text.c_str()));
}

// The pacer's run state has this bit while the recorder records.
constexpr MsgArg kRecordingRunState = 2;

bool StoreRecording() {
    return (CallHub(OID_PACER_AGENT, OBJ_MSG_GET_RUN_STATE) & kRecordingRunState) != 0;
}

bool OnUserInterfaceThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (qobject_cast<const QApplication*>(application) == nullptr) return false;
    return QThread::currentThread() == application->thread();
}

BackupJobHooks JobHooks(Module* module) {
    BackupJobHooks hooks;
    hooks.loadMark = []() -> std::optional<std::string> {
        DiskManager* disks = Disks();
        if (disks == nullptr) return std::nullopt;
        return disks->BackupInfo();
    };
    hooks.saveMark = [](const std::string& text) {
        DiskManager* disks = Disks();
        if (disks == nullptr) {
            Log("no disk manager: the mark of the last section copied is kept until exit");
            return true;
        }
        return disks->SetBackupInfo(text);
    };
    hooks.post = [module](std::function<void()> call) {
        platform::PostToThreadOf(&module->context, std::move(call));
    };
    return hooks;
}

void RunFinished(Module* module, const BackupResult& result) {
    const bool manual = module->manualRun;
    module->manualRun = false;
    if (result.ok) {
        module->progress->hide();
        if (!manual) ReportDone(result, module->destination);
    } else {
        module->progress->ShowFailure(QString::fromStdString(result.error));
        ReportFailure(result.error);
    }
    if (manual && module->manual) {
        QStringList folders;
        for (const backup::BackupFolder& folder : result.folders) {
            folders << QString::fromStdString(
                (std::filesystem::path(module->destination) / folder.name).string());
        }
        module->manual->RunFinished(result.ok, QString::fromStdString(result.error),
                                    result.videoCopied, module->manualChosen, folders);
    }
}

// The job, its lists and the hidden progress window.
std::unique_ptr<Module> MakeModule() {
    auto module = std::make_unique<Module>();
    Module* raw = module.get();
    module->progress = std::make_unique<BackupProgressDialog>(HubText);
    module->job = std::make_unique<BackupJob>(
        platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet)), JobHooks(raw));
    BackupWatcher watcher;
    watcher.started = [raw] { raw->progress->ShowCentred(); };
    watcher.progress = [raw](const std::string& text, int percent) {
        raw->progress->SetText(QString::fromStdString(text));
        raw->progress->SetPosition(percent);
    };
    watcher.finished = [raw](const BackupResult& result) { RunFinished(raw, result); };
    module->job->SetWatcher(std::move(watcher));
    module->job->LoadSources();
    return module;
}

// The module is up once its start has gone through: a start that throws
// leaves it down.
MsgArg Init(MsgArg, MsgArg) {
    if (!g_module) {
        if (OnUserInterfaceThread()) {
            g_module = MakeModule();
        } else {
            Log("no user interface on this thread: backups stay off");
        }
    }
    g_up = true;
    return 0;
}

// A run still copying is stopped; an open manual dialog keeps its path.
MsgArg Exit(MsgArg, MsgArg) {
    g_up = false;
    if (!g_module || !OnUserInterfaceThread()) return 0;
    if (g_module->manual && g_module->manual->isVisible()) g_module->manual->reject();
    g_module->job.reset();
    g_module->manual.reset();
    g_module->progress.reset();
    g_module.reset();
    return 0;
}

MsgArg SetDestination(MsgArg p1, MsgArg) {
    if (!g_module) return 0;
    const char* folder = reinterpret_cast<const char*>(p1);
    g_module->job->SetDestination(folder != nullptr ? folder : "");
    return 0;
}

MsgArg RunAutomatic(MsgArg p1, MsgArg) {
    if (!g_module) return 0;
    if (g_module->job->RunAutomatic(p1 != 0)) {
        g_module->destination = g_module->job->Destination();
    } else {
        ReportFailure(g_module->job->LastError());
    }
    return 0;
}

ManualBackupDialog* ManualDialog(Module* module) {
    if (module->manual) return module->manual.get();
    ManualBackupDialog::Hooks hooks;
    hooks.run = [module](const std::vector<std::int32_t>& positions, const QString& path) {
        if (!module->job->RunManual(positions, path.toStdString())) {
            return QString::fromStdString(module->job->LastError());
        }
        module->manualRun = true;
        module->manualChosen = static_cast<int>(positions.size());
        module->destination = path.toStdString();
        return QString();
    };
    hooks.keepPath = [](const QString& path) {
        if (RecordSettings* settings = Settings()) {
            CopyText(settings->ManualBackupPath, path.toStdString());
        }
    };
    module->manual = std::make_unique<ManualBackupDialog>(HubText, std::move(hooks));
    return module->manual.get();
}

// The dialog opens over the recording's sections with the folder
// of the last manual backup; the hub's thread does not wait for it.
MsgArg ManualBackup(MsgArg, MsgArg) {
    if (!g_module) return 0;
    ManualBackupDialog* dialog = ManualDialog(g_module.get());
    if (dialog->isVisible()) {
        dialog->raise();
        dialog->activateWindow();
        return 0;
    }
    g_module->job->LoadSources();
    dialog->SetRows(g_module->job->SizeRows(StoreRecording()));
    const RecordSettings* settings = Settings();
    dialog->SetPath(settings != nullptr
                        ? QString::fromStdString(std::string(FieldText(settings->ManualBackupPath)))
                        : QString());
    dialog->SetTexts();
    dialog->open();
    return 0;
}

bool IsUp() {
    return g_up;
}

const foundation::MessageHandler kHandlers[] = {
    {KP_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {KP_MSG_EXIT, "Exit", Exit},
    {KP_MSG_SET_DESTINATION, "SetDestination", SetDestination},
    {KP_MSG_RUN_AUTO_BACKUP, "RunAutomatic", RunAutomatic},
    {KP_MSG_MANUAL_BACKUP, "ManualBackup", ManualBackup},
};

const foundation::MessageTable kTable{"KP_Archiver", kHandlers, KP_MSG_INIT, IsUp, Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace backup

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = backup::Dispatch;
    backup::g_hub = second;
    return first;
}
