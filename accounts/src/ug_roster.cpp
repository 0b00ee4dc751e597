// UG_Roster: the account module. MsgOutlet binds it to the hub; the
// dispatcher below serves the UG_ message block.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "account_manager.h"
#include "foundation/export.h"
#include "foundation/msg_arg.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "login_dialogs.h"
#include "platform/paths.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace {

OutletCallbackRecord* g_hub = nullptr;  // the binding's callback record
std::unique_ptr<QtLoginPrompt> g_prompt;
std::unique_ptr<AccountManager> g_manager;

// A request to another part of the system through the route-back number.
MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(UG_MSG_CALL_HUB, reinterpret_cast<MsgArg>(&record), 0);
}

const char* HubText(std::uint32_t textId) {
    return reinterpret_cast<const char*>(
        CallHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
}

void Trace(const char* text) {
    CallHub(OID_HOST_AGENT, HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(text), 0);
}

// Where the installation lives: this library sits beside the program.
std::filesystem::path InstallationFolder() {
    return platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet));
}

// ------------------------------------------------------------- handlers
// Each handler runs only while the manager exists (see Dispatch).

MsgArg OnInit(MsgArg, MsgArg) {
    if (g_manager) return 0;
    g_prompt = std::make_unique<QtLoginPrompt>(HubText);
    g_manager = std::make_unique<AccountManager>(InstallationFolder(), *g_prompt, Trace);
    g_manager->Load();
    return 0;
}

MsgArg OnExit(MsgArg, MsgArg) {
    g_manager.reset();
    g_prompt.reset();
    return 0;
}

MsgArg OnAdd(MsgArg p1, MsgArg) {
    g_manager->Add(reinterpret_cast<AccountRecord*>(p1));
    return 0;
}

MsgArg OnDelete(MsgArg p1, MsgArg) {
    g_manager->Delete(p1);
    return 0;
}

MsgArg OnGetAccount(MsgArg p1, MsgArg) {
    return reinterpret_cast<MsgArg>(g_manager->Get(p1));
}

MsgArg OnSave(MsgArg, MsgArg) {
    if (!g_manager->Save()) Trace("Accounts: Account.uas could not be written");
    return 0;
}

MsgArg OnGetCount(MsgArg, MsgArg) {
    return g_manager->Count();
}

MsgArg OnLogin(MsgArg, MsgArg) {
    return g_manager->Login();
}

MsgArg OnEdited(MsgArg p1, MsgArg) {
    g_manager->Edited(p1);
    return 0;
}

MsgArg OnGetUserName(MsgArg, MsgArg) {
    return reinterpret_cast<MsgArg>(g_manager->CurrentUserName());
}

// The current limits: read, or set from the int32 that p1 points to.
template <std::int32_t AccountManager::*Field>
MsgArg OnGetLimit(MsgArg, MsgArg) {
    return (*g_manager).*Field;
}
template <std::int32_t AccountManager::*Field>
MsgArg OnSetLimit(MsgArg p1, MsgArg) {
    if (p1 != 0) (*g_manager).*Field = *reinterpret_cast<const std::int32_t*>(p1);
    return 0;
}

MsgArg OnGetList(MsgArg, MsgArg) {
    return reinterpret_cast<MsgArg>(g_manager->List());
}

MsgArg OnClear(MsgArg, MsgArg) {
    g_manager->Clear();
    return 0;
}

// No password is kept after the login, so there is none to give.
MsgArg OnGetPassword(MsgArg, MsgArg) {
    return 0;
}

MsgArg OnCheckLogin(MsgArg p1, MsgArg p2) {
    return g_manager->CheckLogin(reinterpret_cast<const char*>(p1),
                                 reinterpret_cast<const char*>(p2));
}

using Handler = MsgArg (*)(MsgArg p1, MsgArg p2);
struct Route {
    std::int32_t message;
    Handler handler;
};

constexpr Route kRoutes[] = {
    {UG_MSG_INIT, OnInit},
    {UG_MSG_EXIT, OnExit},
    {UG_MSG_ADD_ACCOUNT, OnAdd},
    {UG_MSG_DELETE_ACCOUNT, OnDelete},
    {UG_MSG_GET_ACCOUNT, OnGetAccount},
    {UG_MSG_SAVE, OnSave},
    {UG_MSG_GET_ACCOUNT_COUNT, OnGetCount},
    {UG_MSG_LOGIN, OnLogin},
    {UG_MSG_ACCOUNT_EDITED, OnEdited},
    {UG_MSG_GET_USER_NAME, OnGetUserName},
    {UG_MSG_GET_LIMIT, OnGetLimit<&AccountManager::limit>},
    {UG_MSG_SET_LIMIT, OnSetLimit<&AccountManager::limit>},
    {UG_MSG_GET_DISPLAY_LIMIT, OnGetLimit<&AccountManager::displayLimit>},
    {UG_MSG_SET_DISPLAY_LIMIT, OnSetLimit<&AccountManager::displayLimit>},
    {UG_MSG_GET_RECORD_LIMIT, OnGetLimit<&AccountManager::recordLimit>},
    {UG_MSG_SET_RECORD_LIMIT, OnSetLimit<&AccountManager::recordLimit>},
    {UG_MSG_GET_NET_LIMIT, OnGetLimit<&AccountManager::netLimit>},
    {UG_MSG_SET_NET_LIMIT, OnSetLimit<&AccountManager::netLimit>},
    {UG_MSG_GET_ACCOUNT_LIST, OnGetList},
    {UG_MSG_CLEAR_ACCOUNTS, OnClear},
    {UG_MSG_GET_PASSWORD, OnGetPassword},
    {UG_MSG_CHECK_LOGIN, OnCheckLogin},
};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    // Before UG_MSG_INIT and after UG_MSG_EXIT there is nothing to answer from.
    if (!g_manager && message != UG_MSG_INIT) return 0;
    for (const Route& route : kRoutes)
        if (route.message == message) return route.handler(p1, p2);
    return 0;
}

MsgArg GuardedDispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    try {
        return Dispatch(message, p1, p2);
    } catch (...) {
        return 0;
    }
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return first;
    first->dispatcher = GuardedDispatch;
    g_hub = second;
    return first;
}
