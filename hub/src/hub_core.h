#pragma once
// The hub's core: finds and binds the module libraries, creates one agent per
// module in a fixed order, runs the two initialisation stages and shuts
// everything down in a fixed order.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "agents.h"
#include "codec_agent.h"
#include "event_manager.h"
#include "foundation/msg_arg.h"
#include "frame_ring_set.h"
#include "input_source_manager.h"
#include "module_agent.h"
#include "module_resolver.h"
#include "pacer.h"
#include "platform/clock.h"
#include "record_path.h"

class HubCore {
public:
    // mode: HOST_MODE_RECORDER (every module) or HOST_MODE_VIEWER (no
    // recorder-only module).
    // clock: the one clock the hub's agents and helpers read (it outlives
    // the core).
    HubCore(std::filesystem::path hubFolder, MsgArg displayWindow, std::int32_t mode,
            const platform::Clock& clock = platform::SystemClock());
    ~HubCore();

    void LoadModules();
    void InitFirst();
    void InitRest();
    void SetUpPacer();
    void SetRecording(bool on);
    void SetRecordIcons(std::int32_t channel, bool on);
    // Tells whoever listens that the hub exits, waits exitWaitMs, then ends
    // and unbinds every module.
    void NotifyExit(int exitWaitMs = 1000);
    void ShutdownModules();

    ModuleAgent* Agent(std::int32_t category) const;
    RecordPath* Recording() const { return m_recordPath.get(); }
    CodecAgent* Codecs() const { return m_codecs.get(); }
    Pacer* Clocks() const { return m_pacer.get(); }
    FrameRingSet* FrameRings() const { return m_frameRings.get(); }
    std::int32_t Mode() const { return m_mode; }
    // Whether any source or agent has work for the window tick.
    bool WantsWindowTick();

private:
    // Makes the row's agent, when this host has it, and binds its module.
    void LoadModule(const ModuleRow& row, const HubParts& parts);
    // The rows of the module table whose load (shutdown) rank lies in [from, to).
    void LoadModulesRanked(int from, int to);
    void EndModulesRanked(int from, int to);
    void EndModule(std::int32_t category);
    // Tells the operator (or the trace, for an optional module) that the
    // module is not loaded; file is its library's name or "(null)".
    void ReportNotLoaded(const ModuleRow& row, const std::string& file) const;
    // The initialisation steps of the agents whose rank lies in [from, to),
    // each between its trace lines; a module that could not start is
    // reported as not loaded.
    void InitAgentsRanked(int from, int to);

    const platform::Clock& m_clock;
    ModuleResolver m_resolver;
    MsgArg m_displayWindow;
    std::int32_t m_mode;
    std::map<std::int32_t, std::unique_ptr<ModuleAgent>> m_agents;
    std::unique_ptr<EventManager> m_eventManager;
    std::unique_ptr<FrameRingSet> m_frameRings;
    std::unique_ptr<CodecAgent> m_codecs;
    std::unique_ptr<ISManager> m_sources;
    std::unique_ptr<Pacer> m_pacer;
    std::unique_ptr<RecordPath> m_recordPath;
};
