// KS_RecorderPanel: the recorder's settings window. It reports kind 2 at
// binding, which is how the recorder's hub picks it among the settings
// libraries, and keeps the tab dialog from KS_MSG_INIT to KS_MSG_EXIT.
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hotline_dialog.h"
#include "panel_module.h"
#include "settings_dialog.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace settings {
namespace {

using Module = PanelModule<SettingsTabDialog>;

constexpr std::int32_t kRecorderKind = 2;

MsgArg UpdateBackupPath(MsgArg, MsgArg) {
    if (Module::dialog && Module::OnUserInterfaceThread()) Module::dialog->ReloadBackupFolder();
    return 0;
}

// The first run asks for a camera before the window was ever shown.
MsgArg AddCamera(MsgArg, MsgArg) {
    if (Module::dialog && Module::OnUserInterfaceThread()) Module::dialog->AddCamera();
    return 0;
}

// The alarm module has finished a test mail or upload: the open Hotline
// dialog hears of it once the current event has been handled.
MsgArg TestDone(MsgArg, MsgArg) {
    if (!Module::OnUserInterfaceThread()) return 0;
    if (HotlineDialog* hotline = HotlineDialog::Current())
        QMetaObject::invokeMethod(
            hotline, [hotline] { hotline->TestDone(); }, Qt::QueuedConnection);
    return 0;
}

const foundation::MessageHandler kHandlers[] = {
    {KS_MSG_INIT, "Init", Module::Init, foundation::kInitFailed},
    {KS_MSG_EXIT, "Exit", Module::Exit},
    {KS_MSG_SHOW, "Show", Module::Show},
    {KS_MSG_RETRANSLATE, "Retranslate", Module::Retranslate},
    {KS_MSG_UPDATE_BACKUP_PATH, "UpdateBackupPath", UpdateBackupPath},
    {KS_MSG_TEST_DONE, "TestDone", TestDone},
    {KS_MSG_ADD_CAMERA, "AddCamera", AddCamera},
};

const foundation::MessageTable kTable{"KS_RecorderPanel", kHandlers, KS_MSG_INIT, Module::IsUp,
                                      Module::Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace settings

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = settings::Dispatch;
    first->kind = settings::kRecorderKind;
    settings::Module::hub = second;
    return first;
}
