// KS_RecorderPanel: the recorder's settings window. It reports kind 2 at
// binding, makes the tab dialog hidden at KS_MSG_INIT and keeps it until
// KS_MSG_EXIT. Widgets are touched on the application's thread only: a
// message from any other thread is refused. Every result is 0.
#include <QApplication>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "panel_context.h"
#include "platform/paths.h"
#include "platform/user_settings.h"
#include "settings_dialog.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace settings {
namespace {

constexpr std::int32_t kRecorderKind = 2;

OutletCallbackRecord* g_hub = nullptr;
bool g_up = false;
std::unique_ptr<PanelContext> g_context;
std::unique_ptr<SettingsTabDialog> g_dialog;

void Log(const char* line) {
    std::fprintf(stderr, "[KS_] %s\n", line);
}

bool OnUserInterfaceThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (qobject_cast<const QApplication*>(application) == nullptr) return false;
    return QThread::currentThread() == application->thread();
}

// The route-back: a RouteRecord through KS_MSG_CALL_HUB.
MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    if (!OnUserInterfaceThread()) {
        Log("a request to the hub from outside the user-interface thread was refused");
        return 0;
    }
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(KS_MSG_CALL_HUB, reinterpret_cast<MsgArg>(&record), 0);
}

MsgArg Init(MsgArg, MsgArg) {
    g_up = true;
    if (g_dialog) return 0;
    if (!OnUserInterfaceThread()) {
        Log("no user interface on this thread: the settings window stays closed");
        return 0;
    }
    const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
    g_context = std::make_unique<PanelContext>(CallHub, DesktopSeams(), program,
                                               platform::UserSettings::DefaultFile());
    g_dialog = std::make_unique<SettingsTabDialog>(*g_context);
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    g_up = false;
    if (OnUserInterfaceThread()) {
        g_dialog.reset();
        g_context.reset();
    }
    return 0;
}

MsgArg Show(MsgArg, MsgArg p2) {
    if (g_dialog && OnUserInterfaceThread()) g_dialog->ShowFromHub(p2);
    return 0;
}

MsgArg Retranslate(MsgArg, MsgArg) {
    if (g_dialog && OnUserInterfaceThread()) g_dialog->Retranslate();
    return 0;
}

MsgArg UpdateBackupPath(MsgArg, MsgArg) {
    if (g_dialog && OnUserInterfaceThread()) g_dialog->ReloadBackupFolder();
    return 0;
}

bool IsUp() {
    return g_up;
}

const foundation::MessageHandler kHandlers[] = {
    {KS_MSG_INIT, "Init", Init},
    {KS_MSG_EXIT, "Exit", Exit},
    {KS_MSG_SHOW, "Show", Show},
    {KS_MSG_RETRANSLATE, "Retranslate", Retranslate},
    {KS_MSG_UPDATE_BACKUP_PATH, "UpdateBackupPath", UpdateBackupPath},
};

const foundation::MessageTable kTable{"KS_RecorderPanel", kHandlers, KS_MSG_INIT, IsUp, Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace settings

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = settings::Dispatch;
    first->kind = settings::kRecorderKind;
    settings::g_hub = second;
    return first;
}
