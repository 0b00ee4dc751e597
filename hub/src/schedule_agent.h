#pragma once
// The schedule agent (category OID_SCHEDULE_AGENT, module prefix TK_,
// recorder mode only): passes the list verbs to the schedule module and
// carries out the jobs the module reports. Every job is written to the event
// log first; recording and the network server are switched by the host, the
// backup by the backup agent, restart and power-off by the login manager.
// A restart first enables the recorder's automatic start for the start that
// follows; the agent of that start takes the one-shot entry away again.

#include <memory>

#include "module_agent.h"
#include "platform/boot_start.h"
#include "platform/power_control.h"

class ScheduleAgent : public ModuleAgent {
public:
    // A schedule job to run (14008); the rest goes the common way.
    static MsgArg RouteBack(std::int32_t message, MsgArg p1, MsgArg p2) noexcept;
    // `power` restarts and switches off the PC; the agent keeps it for its
    // life. `startEntry` is the recorder's one-shot start after a restart; a
    // start entry left by an earlier restart is removed here.
    ScheduleAgent(std::unique_ptr<platform::PowerControl> power, platform::OneShotStart startEntry);
    ~ScheduleAgent() override;

    // The "Schedule" step: the module reads its list and starts its minute check.
    void Init() override;

    // Carries out a job code the module reported (TK_MSG_RUN_JOB); 0.
    static MsgArg RunJob(std::int32_t job);

private:
    std::unique_ptr<platform::PowerControl> m_power;
    platform::OneShotStart m_startEntry;
};
