// UG_Roster: the account module. MsgOutlet binds it to the hub; the
// dispatcher below serves the UG_ message block.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "account_manager.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "foundation/msg_arg.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "login_dialogs.h"
#include "platform/message_box.h"
#include "platform/paths.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace {

// The answer of a change the module refuses (see AccountManager).
constexpr MsgArg kRefused = -1;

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
// Each handler but OnInit runs only while the manager exists (see kTable).

// A damaged account file is told where a damaged settings file is: on
// standard error, in the trace (the manager's Load) and in the event log.
// On a screen the login shows it in a box (see OnLogin).
void ReportDamagedFile(const AccountManager& manager) {
    if (!manager.FileDamaged()) return;
    const std::string line = manager.DamagedFileNotice();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
            reinterpret_cast<MsgArg>(line.c_str()));
}

MsgArg OnInit(MsgArg, MsgArg) {
    if (g_manager) return 0;
    // Built whole before it is kept: a start that fails leaves the module down.
    auto prompt = std::make_unique<QtLoginPrompt>(HubText);
    auto manager = std::make_unique<AccountManager>(InstallationFolder(), *prompt, Trace);
    manager->Load();
    ReportDamagedFile(*manager);
    g_prompt = std::move(prompt);
    g_manager = std::move(manager);
    return 0;
}

MsgArg OnExit(MsgArg, MsgArg) {
    g_manager.reset();
    g_prompt.reset();
    return 0;
}

MsgArg OnAdd(MsgArg p1, MsgArg) {
    return g_manager->Add(reinterpret_cast<AccountRecord*>(p1)) ? 0 : kRefused;
}

MsgArg OnDelete(MsgArg p1, MsgArg) {
    return g_manager->Delete(p1) ? 0 : kRefused;
}

MsgArg OnGetAccount(MsgArg p1, MsgArg) {
    return reinterpret_cast<MsgArg>(g_manager->Get(p1));
}

// A failed save is said through the trace by the manager.
MsgArg OnSave(MsgArg, MsgArg) {
    g_manager->Save();
    return 0;
}

MsgArg OnGetCount(MsgArg, MsgArg) {
    return g_manager->Count();
}

// A damaged account file refuses the login; on a screen the operator is
// told how to restore it in a message box (without one, standard error and
// the event log told it at the start).
MsgArg OnLogin(MsgArg, MsgArg) {
    if (g_manager->FileDamaged() && g_prompt->HasDisplay())
        platform::ShowMessageBox("Accounts", g_manager->DamagedFileNotice());
    return g_manager->Login();
}

MsgArg OnEdited(MsgArg p1, MsgArg) {
    return g_manager->Edited(p1) ? 0 : kRefused;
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
    return g_manager->Clear() ? 0 : kRefused;
}

// No password is kept after the login, so there is none to give.
MsgArg OnGetPassword(MsgArg, MsgArg) {
    return 0;
}

MsgArg OnCheckLogin(MsgArg p1, MsgArg p2) {
    return g_manager->CheckLogin(reinterpret_cast<const char*>(p1),
                                 reinterpret_cast<const char*>(p2));
}

bool IsUp() {
    return g_manager != nullptr;
}

// A handler that failed: standard error and the host's trace.
void LogFailure(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    Trace(line);
}

// Before UG_MSG_INIT and after UG_MSG_EXIT there is nothing to answer from:
// every message answers 0 (no account, no login).
constexpr foundation::MessageHandler kHandlers[] = {
    {UG_MSG_INIT, "Init", OnInit, foundation::kInitFailed},
    {UG_MSG_EXIT, "Exit", OnExit},
    {UG_MSG_ADD_ACCOUNT, "Add", OnAdd},
    {UG_MSG_DELETE_ACCOUNT, "Delete", OnDelete},
    {UG_MSG_GET_ACCOUNT, "GetAccount", OnGetAccount},
    {UG_MSG_SAVE, "Save", OnSave},
    {UG_MSG_GET_ACCOUNT_COUNT, "GetCount", OnGetCount},
    {UG_MSG_LOGIN, "Login", OnLogin},
    {UG_MSG_ACCOUNT_EDITED, "Edited", OnEdited},
    {UG_MSG_GET_USER_NAME, "GetUserName", OnGetUserName},
    {UG_MSG_GET_LIMIT, "GetLimit", OnGetLimit<&AccountManager::limit>},
    {UG_MSG_SET_LIMIT, "SetLimit", OnSetLimit<&AccountManager::limit>},
    {UG_MSG_GET_DISPLAY_LIMIT, "GetDisplayLimit", OnGetLimit<&AccountManager::displayLimit>},
    {UG_MSG_SET_DISPLAY_LIMIT, "SetDisplayLimit", OnSetLimit<&AccountManager::displayLimit>},
    {UG_MSG_GET_RECORD_LIMIT, "GetRecordLimit", OnGetLimit<&AccountManager::recordLimit>},
    {UG_MSG_SET_RECORD_LIMIT, "SetRecordLimit", OnSetLimit<&AccountManager::recordLimit>},
    {UG_MSG_GET_NET_LIMIT, "GetNetLimit", OnGetLimit<&AccountManager::netLimit>},
    {UG_MSG_SET_NET_LIMIT, "SetNetLimit", OnSetLimit<&AccountManager::netLimit>},
    {UG_MSG_GET_ACCOUNT_LIST, "GetList", OnGetList},
    {UG_MSG_CLEAR_ACCOUNTS, "Clear", OnClear},
    {UG_MSG_GET_PASSWORD, "GetPassword", OnGetPassword},
    {UG_MSG_CHECK_LOGIN, "CheckLogin", OnCheckLogin},
};

const foundation::MessageTable kTable{"UG_Roster", kHandlers, UG_MSG_INIT, IsUp, LogFailure};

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
