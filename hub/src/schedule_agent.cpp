/*
 * Runs the jobs the schedule module reports and passes the hub's list requests to that module. A
 * job arrives in RouteBack, which hands its code to RunJob; RunJob logs it, then turns to the
 * host, the backup agent or AskPower. These are static or free functions without an agent at hand,
 * so they reach the power control and start entry through two file-wide pointers that the
 * constructor sets and the destructor clears.
 */
#include "schedule_agent.h"

#include <string>

#include "agents.h"
#include "hub/event_records.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/schedule_records.h"
#include "routing.h"

namespace {

// Both pointers refer to members of the agent and own nothing; AskPower does nothing while g_power
// is null.
platform::PowerControl* g_power = nullptr;  // the living agent's
platform::OneShotStart* g_startEntry = nullptr;

// The event log's words for each job (as the log has always written them);
// null: not a job, nothing is logged or done.
const char* JobWord(std::int32_t job) {
    switch (job) {
        case JOB_START_RECORD:
            return "Start Record";
        case JOB_STOP_RECORD:
            return "Stop Record";
        case JOB_START_NETWORK:
            return "Start Netword";
        case JOB_STOP_NETWORK:
            return "Stop Netword";
        case JOB_BACKUP:
            return "Backup";
        case JOB_REBOOT:
            return "Reboot";
        case JOB_SHUTDOWN:
            return "Shutdown";
        default:
            return nullptr;
    }
}

// Restart or power-off; a refusal goes to the trace (the recorder goes on).
// Before a restart the recorder's start after it is entered.
void AskPower(bool reboot) {
    if (g_power == nullptr) return;
    std::string error;
    // The entry has to be made before the restart is asked for, as the recorder may not run on
    // afterwards. A failure here is only traced: the restart goes ahead, without the automatic
    // start.
    if (reboot && g_startEntry != nullptr && !g_startEntry->Add(&error))
        TraceToHost(("Scheduled restart: no automatic start after it: " + error).c_str());
    if (!(reboot ? g_power->Reboot(&error) : g_power->PowerOff(&error)))
        TraceToHost(
            ((reboot ? "Scheduled restart refused: " : "Scheduled power-off refused: ") + error)
                .c_str());
}

// 14008 runs a job; 14009 is the common route-back.

constexpr Translation kScheduleTable[] = {
    {OBJ_MSG_CLEAR_ALL, TK_MSG_CLEAR_SCHEDULES, false},
    {OBJ_MSG_ADD_ITEM, TK_MSG_ADD_SCHEDULE, false},
    {OBJ_MSG_DELETE_ITEM, TK_MSG_DELETE_SCHEDULE, false},
    {OBJ_MSG_EDIT_ITEM, TK_MSG_EDIT_SCHEDULE, false},
    {OBJ_MSG_GET_ITEM_COUNT, TK_MSG_GET_SCHEDULE_COUNT, true},
    {OBJ_MSG_GET_ITEM, TK_MSG_GET_SCHEDULE, true},
    {OBJ_MSG_APPEND_ITEM, TK_MSG_APPEND_SCHEDULE, false},
};

}  // namespace

MsgArg ScheduleAgent::RouteBack(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    if (message == TK_MSG_RUN_JOB)
        return foundation::Guarded(
            {"Hub", message, "ScheduleRouteBack", HubLog}, kHubCallFailed,
            [&] { return ScheduleAgent::RunJob(static_cast<std::int32_t>(p1)); });
    return CommonRouteBack<TK_MSG_CALL_HUB>(message, p1, p2);
}

ScheduleAgent::ScheduleAgent(std::unique_ptr<platform::PowerControl> power,
                             platform::OneShotStart startEntry)
    : ModuleAgent(ModuleInfoOf(OID_SCHEDULE_AGENT), kScheduleTable),
      m_power(std::move(power)),
      m_startEntry(std::move(startEntry)) {
    g_power = m_power.get();
    g_startEntry = &m_startEntry;
    m_startEntry.Remove();
}

ScheduleAgent::~ScheduleAgent() {
    // Cleared only if they still point at this agent's members, so destroying an old agent after a
    // new one was made leaves the new one's pointers in place.
    if (g_power == m_power.get()) g_power = nullptr;
    if (g_startEntry == &m_startEntry) g_startEntry = nullptr;
}

void ScheduleAgent::Init() {
    InitModule(TK_MSG_INIT);
}

MsgArg ScheduleAgent::RunJob(std::int32_t job) {
    const char* word = JobWord(job);
    // An unknown code ends here, before the log entry, so the switch below needs no default.
    if (word == nullptr) return 0;
    EventLogRecord line{};
    CopyText(line.Text, word);
    // The record lives on this stack frame, so its address is good only until Route returns.
    Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, EVT_SCHEDULE,
          reinterpret_cast<MsgArg>(&line));
    switch (job) {
        case JOB_START_RECORD:
        case JOB_STOP_RECORD:
            // Start and stop share one host message: JOB_START_RECORD sends 1, JOB_STOP_RECORD
            // sends 0.
            CallHost(HUB_MSG_SET_RECORD, job == JOB_START_RECORD ? 1 : 0);
            break;
        case JOB_START_NETWORK:
        case JOB_STOP_NETWORK:
            CallHost(HUB_MSG_SET_NETWORK, job == JOB_START_NETWORK ? 1 : 0);
            break;
        case JOB_BACKUP:
            Route(OID_BACKUP_AGENT, OBJ_MSG_START_ALL);
            break;
        case JOB_REBOOT:
        case JOB_SHUTDOWN:
            AskPower(job == JOB_REBOOT);
            break;
    }
    return 0;
}
