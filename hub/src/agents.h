#pragma once
// The hub's module table: one row per module library, and the agents made
// from it. Loading, the factory, the initialisations and the shutdown walk it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "foundation/msg_arg.h"
#include "hub/interface_values.h"
#include "module_agent.h"
#include "platform/clock.h"

class CodecAgent;
class FrameRingSet;
class RecordPath;

// What the hub hands the agents it makes. An agent made outside the hub (a
// test) gets the folder alone and null parts.
struct HubParts {
    std::filesystem::path folder;  // the hub's folder: agents keep their files there
    FrameRingSet* rings = nullptr;
    RecordPath* recording = nullptr;
    CodecAgent* codecs = nullptr;
    MsgArg displayWindow = 0;
    std::int32_t hostMode = HOST_MODE_RECORDER;
    const platform::Clock* clock = &platform::SystemClock();  // the hub core's clock
};

// What the absence of a module's library means.
enum class LibraryPresence {
    Required,     // an error the operator is told of; the agent stays, unbound
    Optional,     // a module from outside the recorder: the absence is traced only
    WhenPresent,  // no agent at all without the library (a viewer's remote view client)
};

struct ModuleRow {
    std::int32_t category;
    const char* prefix;   // "PX_": the library's file name begins with it
    const char* library;  // the library the build makes, "PX_Canvas"
    std::unique_ptr<ModuleAgent> (*make)(const HubParts& parts);
    std::int32_t exitMessage;  // NN002
    MsgFn routeBack;           // the callback handed to the module
    bool recorderOnly;         // made in recorder mode only
    bool resolvedWithMode;     // the library's reported kind must equal the host mode
    LibraryPresence presence;
    int loadRank;      // loaded in rising rank
    int shutdownRank;  // ended in rising rank
    // The agent's initialisation step, run in rising rank: below kInitRest at
    // the hub's first initialisation, from it on at the second; 0 for none.
    int initRank;
    const char* stepName;     // the step's name in its trace lines ("FS"), or null
    const char* missingText;  // the message when the library is not loaded; %s: its file
};

// Ranks at which the hub does its own work between modules: the step runs
// after every module of a lower rank and before the rest.
inline constexpr int kLoadEventLog = 155;  // the event log writer (recorder mode)
// The settings are saved, the pacer stops and the display draws no more.
inline constexpr int kShutdownFrameLoop = 25;
inline constexpr int kShutdownSources = 65;  // the input sources end
inline constexpr int kShutdownCodecs = 155;  // the codec libraries and the event log go
inline constexpr int kInitRest = 100;        // the second initialisation's first rank
inline constexpr int kInitPacer = 165;       // the pacer starts

std::span<const ModuleRow> ModuleTable();
// The category's row, or null.
const ModuleRow* FindModuleRow(std::int32_t category);
// What an agent needs of its module's messages, from the module's row (an
// agent made by a test outside the hub finds it there too).
ModuleInfo ModuleInfoOf(std::int32_t category);

// The agent of a module category, not yet bound; null for a category that
// has no module library. Agents that keep files keep them in `folder`.
std::unique_ptr<ModuleAgent> CreateModuleAgent(std::int32_t category,
                                               const std::filesystem::path& folder);
