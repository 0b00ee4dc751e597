// LG_JournalPane: the event log viewer module. It keeps one modeless dialog
// from LG_MSG_INIT to LG_MSG_EXIT, shows the day files of the hub's event
// log beside the installation ("WebViewer/LOG") and asks the hub only for
// the texts of the current language.
//
// The hub sends every message on the user-interface thread, which owns the
// dialog; a message from another thread is refused. Every result is 0.
#include <QApplication>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "event_viewer_dialog.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/paths.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace eventviewer {
namespace {

OutletCallbackRecord* g_hub = nullptr;  // the binding's callback record
bool g_up = false;                      // LG_MSG_INIT has run, LG_MSG_EXIT has not
std::unique_ptr<EventViewerDialog> g_dialog;

constexpr int kDialogX = 450;
constexpr int kDialogY = 280;

void Log(const char* line) {
    std::fprintf(stderr, "[LG_] %s\n", line);
}

// A request to another part of the system through the route-back number.
MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(LG_MSG_CALL_HUB, reinterpret_cast<MsgArg>(&record), 0);
}

const char* HubText(std::int32_t textId) {
    return reinterpret_cast<const char*>(
        CallHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
}

// Widgets live on the application's thread only.
bool OnUserInterfaceThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (qobject_cast<const QApplication*>(application) == nullptr) return false;
    return QThread::currentThread() == application->thread();
}

// The dialog is made hidden, without an owner, topmost at its place.
// The module is up once its start has gone through: a start that throws
// leaves it down.
MsgArg Init(MsgArg, MsgArg) {
    if (!g_dialog) {
        if (OnUserInterfaceThread()) {
            const std::filesystem::path installation =
                platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet));
            auto dialog =
                std::make_unique<EventViewerDialog>(installation / "WebViewer" / "LOG", HubText);
            dialog->move(kDialogX, kDialogY);
            g_dialog = std::move(dialog);
        } else {
            Log("no user interface on this thread: the event viewer stays closed");
        }
    }
    g_up = true;
    return 0;
}

// The workers are stopped and the rows freed with the dialog.
MsgArg Exit(MsgArg, MsgArg) {
    g_up = false;
    if (g_dialog && OnUserInterfaceThread()) g_dialog.reset();
    return 0;
}

// p2 0: a fresh load of the picked dates, shown; otherwise the dialog comes
// to the front only when it is already shown.
MsgArg Show(MsgArg, MsgArg p2) {
    if (!g_dialog || !OnUserInterfaceThread()) return 0;
    if (p2 == 0) {
        g_dialog->Reload();
        g_dialog->SetTexts();
        g_dialog->show();
        g_dialog->raise();
        g_dialog->activateWindow();
    } else if (g_dialog->isVisible()) {
        g_dialog->raise();
        g_dialog->activateWindow();
    }
    return 0;
}

bool IsUp() {
    return g_up;
}

const foundation::MessageHandler kHandlers[] = {
    {LG_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {LG_MSG_EXIT, "Exit", Exit},
    {LG_MSG_SHOW, "Show", Show},
};

const foundation::MessageTable kTable{"LG_JournalPane", kHandlers, LG_MSG_INIT, IsUp, Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace eventviewer

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = eventviewer::Dispatch;
    eventviewer::g_hub = second;
    return first;
}
