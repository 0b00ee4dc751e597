#include "hub_core.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "agents.h"
#include "display_agent.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "platform/message_box.h"
#include "routing.h"
#include "setting_agent.h"

namespace {

// The table's rows whose rank lies in [from, to), in rising rank.
std::vector<const ModuleRow*> RowsByRank(int ModuleRow::*rank, int from, int to) {
    std::vector<const ModuleRow*> rows;
    for (const ModuleRow& row : ModuleTable())
        if (row.*rank >= from && row.*rank < to) rows.push_back(&row);
    std::sort(rows.begin(), rows.end(),
              [rank](const ModuleRow* a, const ModuleRow* b) { return a->*rank < b->*rank; });
    return rows;
}

std::string Format(const char* pattern, const std::string& value) {
    std::string text(pattern);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// Runs one initialisation step between its pair of trace lines, such as
// "The Playback`s Init() function is running.." and "... is finished..".
template <typename Step>
void TracedStep(const char* name, const char* function, Step&& step) {
    const std::string head = std::string("The ") + name + "`s " + function + " function is ";
    TraceToHost((head + "running..").c_str());
    step();
    TraceToHost((head + "finished..").c_str());
}

}  // namespace

HubCore::HubCore(std::filesystem::path hubFolder, MsgArg displayWindow, std::int32_t mode,
                 const platform::Clock& clock)
    : m_clock(clock),
      m_resolver(std::move(hubFolder)),
      m_displayWindow(displayWindow),
      m_mode(mode) {}

HubCore::~HubCore() {
    // The same order as an asked-for shutdown (nothing left when it ran):
    // the agents go before the codec tables, rings and recording path they use.
    ShutdownModules();
}

ModuleAgent* HubCore::Agent(std::int32_t category) const {
    const auto found = m_agents.find(category);
    return found == m_agents.end() ? nullptr : found->second.get();
}

void HubCore::LoadModule(const ModuleRow& row, const HubParts& parts) {
    if (row.recorderOnly && m_mode != HOST_MODE_RECORDER) return;
    const int resolveMode = row.resolvedWithMode ? m_mode : ModuleResolver::kAnyKind;
    if (row.presence == LibraryPresence::WhenPresent &&
        !m_resolver.ResolveModule(row.prefix, resolveMode))
        return;

    std::unique_ptr<ModuleAgent> agent = row.make(parts);
    const auto file = m_resolver.ResolveModule(row.prefix, resolveMode);
    std::string why;
    if (!file || !agent->Bind(*file, &why)) {
        // The agent stays, unbound: it answers 0 and the hub runs with the rest.
        const auto again = m_resolver.ResolveModule(row.prefix, resolveMode);
        ReportNotLoaded(row, again ? again->filename().string() : "(null)");
    }
    m_agents[row.category] = std::move(agent);
}

void HubCore::ReportNotLoaded(const ModuleRow& row, const std::string& file) const {
    const std::string text = Format(row.missingText, file);
    if (row.presence == LibraryPresence::Optional)
        TraceToHost(text.c_str());  // its absence is normal: nobody needs to click
    else
        platform::ShowMessageBox("Error", text);
}

void HubCore::LoadModulesRanked(int from, int to) {
    HubParts parts;
    parts.folder = m_resolver.Folder();
    parts.rings = m_frameRings.get();
    parts.recording = m_recordPath.get();
    parts.codecs = m_codecs.get();
    parts.displayWindow = m_displayWindow;
    parts.clock = &m_clock;
    parts.hostMode = m_mode;
    for (const ModuleRow* row : RowsByRank(&ModuleRow::loadRank, from, to)) LoadModule(*row, parts);
}

void HubCore::EndModulesRanked(int from, int to) {
    for (const ModuleRow* row : RowsByRank(&ModuleRow::shutdownRank, from, to))
        EndModule(row->category);
}

void HubCore::InitAgentsRanked(int from, int to) {
    for (const ModuleRow* row : RowsByRank(&ModuleRow::initRank, from, to)) {
        ModuleAgent* agent = Agent(row->category);
        if (agent == nullptr) continue;
        TracedStep(row->stepName, "Init()", [agent] { agent->Init(); });
        // A module that could not start counts as one that was never loaded.
        if (agent->InitFailed()) ReportNotLoaded(*row, agent->LibraryName());
    }
}

namespace {

StoreTime LocalStoreTime(std::chrono::system_clock::time_point now) {
    const platform::LocalCalendar local = platform::ToLocalCalendar(now);
    return StoreTime{
        static_cast<std::uint16_t>(local.year),       static_cast<std::uint16_t>(local.month),
        static_cast<std::uint16_t>(local.day),        static_cast<std::uint16_t>(local.hour),
        static_cast<std::uint16_t>(local.minute),     static_cast<std::uint16_t>(local.second),
        static_cast<std::uint16_t>(local.millisecond)};
}

FrameRingHooks RoutedFrameHooks(const platform::Clock& clock) {
    FrameRingHooks hooks;
    hooks.markAlive = [](int channel) {
        Route(OID_ISMANAGER_AGENT, OBJ_MSG_MARK_FRAME_SEEN, channel);
    };
    hooks.sourceCount = [] {
        return static_cast<int>(Route(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT));
    };
    hooks.nowMs = [c = &clock] { return c->SteadyMs(); };
    hooks.localTime = [c = &clock] { return LocalStoreTime(c->Now()); };
    hooks.wallMs = [c = &clock] { return c->NowMs(); };
    hooks.report = TraceToHost;
    return hooks;
}

}  // namespace

void HubCore::LoadModules() {
    m_frameRings = std::make_unique<FrameRingSet>(RoutedFrameHooks(m_clock));
    InstallFrameRingSet(m_frameRings.get());
    m_codecs = std::make_unique<CodecAgent>(m_resolver.Folder());
    // The recording path exists before the display agent, which feeds it.
    m_recordPath = std::make_unique<RecordPath>(RecordPathHooks{
        [this] { return m_clock.SteadyMs(); }, [this] { return LocalStoreTime(m_clock.Now()); }});
    m_recordPath->SetHostMode(m_mode);
    LoadModulesRanked(INT_MIN, kLoadEventLog);
    if (m_mode == HOST_MODE_RECORDER)
        m_eventManager = std::make_unique<EventManager>(m_resolver.Folder(), m_clock);
    LoadModulesRanked(kLoadEventLog, INT_MAX);
    m_sources = std::make_unique<ISManager>([this] { return m_clock.SteadyMs(); });
    m_pacer = std::make_unique<Pacer>(m_frameRings.get(), Pacer::kIdleWake, m_clock);
    m_pacer->SetTickDemand([this] { return WantsWindowTick(); });
}

bool HubCore::WantsWindowTick() {
    if (m_sources && m_sources->WantsWindowTick()) return true;
    for (const auto& [category, agent] : m_agents)
        if (agent->WantsWindowTick()) return true;
    return false;
}

void HubCore::InitFirst() {
    InitAgentsRanked(1, kInitRest);
}

void HubCore::InitRest() {
    if (m_eventManager)
        TracedStep("EventManager", "Init()", [this] { m_eventManager->LogRetention(); });
    if (m_codecs) TracedStep("Codec", "Init()", [this] { m_codecs->Init(); });
    InitAgentsRanked(kInitRest, kInitPacer);
    if (m_pacer) m_pacer->StartPacer();  // without trace lines
    InitAgentsRanked(kInitPacer, INT_MAX);
    if (m_sources) TracedStep("ISManager", "Init()", [this] { m_sources->Init(); });
    // The settings' second step does nothing; its trace lines close the start-up.
    if (Agent(OID_SETTING_AGENT) != nullptr) TracedStep("Setting", "Init1()", [] {});
}

void HubCore::SetUpPacer() {
    // The frame loop's callbacks and channels; the pacer then names channels
    // 0, 1, 2, 3 in turn to the display agent.
    Route(OID_PACER_AGENT, OBJ_MSG_SET_PACER_CALLBACK, kChannelCallback,
          reinterpret_cast<MsgArg>(&ShowChannelCallback));
    Route(OID_PACER_AGENT, OBJ_MSG_SET_PACER_CALLBACK, kIdleCallback,
          reinterpret_cast<MsgArg>(&IdleCallback));
    for (std::int32_t channel = 0; channel < 4; ++channel)
        Route(OID_PACER_AGENT, OBJ_MSG_SET_CHANNEL_MASK, channel, 1);
    Route(OID_PACER_AGENT, OBJ_MSG_SET_RUN_STATE, 1, 1);
    Route(OID_PACER_AGENT, OBJ_MSG_BUILD_CHANNEL_ORDER, 0, 0);
}

void HubCore::SetRecording(bool on) {
    if (on) {
        if (m_mode == HOST_MODE_VIEWER) Route(OID_STORE_AGENT, OBJ_MSG_CHECK_DISKS_FULL);
        Route(OID_DISPLAY_AGENT, OBJ_MSG_RESET_DECODE_FLAGS);
        Route(OID_STORE_AGENT, OBJ_MSG_OPEN_MODULE, 1, 0);
    }
    Route(OID_PACER_AGENT, OBJ_MSG_SET_RUN_STATE, 2, on ? 1 : 0);
    SetRecordIcons(-1, on);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_RESET_RECORD_TIMERS);
}

void HubCore::SetRecordIcons(std::int32_t channel, bool on) {
    if (channel != -1) {
        Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_RECORD_ICON, channel, on ? 1 : 0);
        return;
    }
    for (std::int32_t pane = 0; pane < 4; ++pane)
        Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_RECORD_ICON, pane, on ? 1 : 0);
}

void HubCore::NotifyExit(int exitWaitMs) {
    Route(OID_SHUTDOWN_AGENT, OBJ_MSG_NOTIFY_EXIT, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(exitWaitMs));
    ShutdownModules();
}

void HubCore::EndModule(std::int32_t category) {
    const auto found = m_agents.find(category);
    if (found == m_agents.end()) return;
    found->second->Exit();
    m_agents.erase(found);  // unregisters the category
}

void HubCore::ShutdownModules() {
    // The remote view client's frames stop before the rings' readers.
    EndModulesRanked(INT_MIN, kShutdownFrameLoop);
    // The pacer stops before the modules its clocks reach.
    if (auto* settings = dynamic_cast<SettingAgent*>(Agent(OID_SETTING_AGENT)))
        settings->Save(SettingsStore::SaveCause::kExit);
    if (m_pacer) m_pacer->StopPacer();
    m_pacer.reset();
    // The display's decoder threads route into the effects, alarm, store and
    // other agents ended below: they stop with the frame loop, not after.
    if (auto* display = dynamic_cast<DisplayAgent*>(Agent(OID_DISPLAY_AGENT)))
        display->StopPictures();
    EndModulesRanked(kShutdownFrameLoop, kShutdownSources);
    m_sources.reset();
    EndModulesRanked(kShutdownSources, kShutdownCodecs);
    m_codecs.reset();  // the codec instances are closed, the libraries let go
    m_eventManager.reset();
    EndModulesRanked(kShutdownCodecs, INT_MAX);
    // Last, so that no capture module still bound pushes into freed rings.
    InstallFrameRingSet(nullptr);
    m_frameRings.reset();
    m_recordPath.reset();
}
