// The hub library's entry: MsgOutlet binds the host, HubDispatch serves the
// host's messages.

#include <cstdlib>
#include <memory>

#include "foundation/boundary.h"
#include "foundation/export.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub_core.h"
#include "platform/paths.h"
#include "routing.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace {

std::unique_ptr<HubCore> g_core;

// A host that ends without HUB_MSG_EXIT (a return from main, or exit() when
// its display server goes away under it) still gets the ordered shutdown.
// Exit handlers run last registered first: armed after each initialisation,
// this one runs before the static destructors of every library the hub has
// loaded by then, so each module hears its exit message while it is whole.
void EndAtProcessExit() {
    // Nothing left when HUB_MSG_EXIT or an earlier handler ended the hub.
    foundation::Guarded({"Hub", HUB_MSG_EXIT, "EndAtProcessExit", HubLog}, kHubCallFailed, [] {
        if (g_core) g_core->ShutdownModules();
        return MsgArg{0};
    });
    g_core.reset();
}

void ArmProcessExit() {
    std::atexit(EndAtProcessExit);
}

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    switch (message) {
        case HUB_MSG_INIT:
            if (g_core) return 0;  // started once
            g_core = std::make_unique<HubCore>(
                platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet)), p1,
                static_cast<std::int32_t>(p2));
            g_core->LoadModules();
            g_core->InitFirst();
            ArmProcessExit();
            return 0;
        case HUB_MSG_EXIT:
            if (!g_core) return 0;
            g_core->NotifyExit();
            g_core.reset();
            return 0;
        case HUB_MSG_ROUTE:
            // The host reaches the agents; the host itself is no category here.
            return RouteRequest(reinterpret_cast<const RouteRecord*>(p1), false);
        case HUB_MSG_SET_RECORD:
            if (g_core) g_core->SetRecording(p1 != 0);
            return 0;
        case HUB_MSG_SET_RECORD_ICONS:
            if (g_core) g_core->SetRecordIcons(static_cast<std::int32_t>(p1), p2 != 0);
            return 0;
        case HUB_MSG_INIT_REST:
            if (!g_core) return 0;
            g_core->InitRest();
            g_core->SetUpPacer();
            ArmProcessExit();  // the codec libraries came in with this step
            return 0;
        default:
            return 0;
    }
}

MsgArg HubDispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return foundation::Guarded({"Hub", message, "HubDispatch", HubLog}, kHubCallFailed,
                               [&] { return Dispatch(message, p1, p2); });
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return first;
    first->dispatcher = HubDispatch;
    AttachHost(second);  // the host's callback, kept for the hub's life
    return first;
}
