// KS_GuestPanel: the settings window of a viewing station. It writes no kind
// word at binding, so a hub that picks its settings library by kind never
// selects it, and keeps its dialog from KS_MSG_INIT to KS_MSG_EXIT.
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "guest_dialog.h"
#include "panel_module.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace settings {
namespace {

using Module = PanelModule<GuestSettingsDialog>;

const foundation::MessageHandler kHandlers[] = {
    {KS_MSG_INIT, "Init", Module::Init, foundation::kInitFailed},
    {KS_MSG_EXIT, "Exit", Module::Exit},
    {KS_MSG_SHOW, "Show", Module::Show},
    {KS_MSG_RETRANSLATE, "Retranslate", Module::Retranslate},
};

const foundation::MessageTable kTable{"KS_GuestPanel", kHandlers, KS_MSG_INIT, Module::IsUp,
                                      Module::Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace settings

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = settings::Dispatch;
    settings::Module::hub = second;
    return first;
}
