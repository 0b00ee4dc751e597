// The hub's module table, and the hub walking it: the libraries it names are
// built, its keys are unique, and the hub loads and ends the test modules in
// the table's order. A module whose initialisation answers that it cannot
// start counts as one that is not loaded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agents.h"
#include "foundation/boundary.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub_core.h"
#include "routing.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Every category the hub's initialisation steps and routes ask an agent of a
// module library for.
constexpr std::int32_t kModuleCategories[] = {
    OID_DISPLAY_AGENT,     OID_STREAM_AGENT,     OID_VIDEOEFFECT_AGENT, OID_DEVICE_AGENT,
    OID_SETTING_AGENT,     OID_STORE_AGENT,      OID_PLAYBACK_AGENT,    OID_AUDIO_AGENT,
    OID_OUTPUT_AGENT,      OID_EMAP_AGENT,       OID_SCHEDULE_AGENT,    OID_ALARM_AGENT,
    OID_NET_AGENT,         OID_ACCOUNT_AGENT,    OID_BACKUP_AGENT,      OID_EVENTVIEWER_AGENT,
    OID_STRINGTABLE_AGENT, OID_CARDDEVICE_AGENT, OID_REMOTEVIEW_AGENT,
};

TEST(ModuleTable, EveryLibraryItNamesIsBuiltUnderItsPrefix) {
    for (const ModuleRow& row : ModuleTable()) {
        SCOPED_TRACE(row.prefix);
        if (row.presence == LibraryPresence::Optional) {
            EXPECT_EQ(row.library, nullptr) << "an optional module is not one the build makes";
            continue;
        }
        ASSERT_NE(row.library, nullptr);
        EXPECT_EQ(std::string(row.library).rfind(row.prefix, 0), 0u);
        // A viewer's module stands in the viewer's folder, the others beside the hub.
        const fs::path folder =
            row.presence == LibraryPresence::WhenPresent ? VIEWER_DIR : DIST_DIR;
        EXPECT_TRUE(fs::is_regular_file(folder / (std::string(row.library) + ".so")))
            << row.library << " is not in " << folder;
    }
}

TEST(ModuleTable, PrefixesCategoriesAndRanksAreUnique) {
    std::set<std::string> prefixes;
    std::set<std::int32_t> categories;
    std::set<int> loadRanks, shutdownRanks, initRanks;
    std::set<std::string> steps;
    for (const ModuleRow& row : ModuleTable()) {
        SCOPED_TRACE(row.prefix);
        const std::string prefix = row.prefix;
        ASSERT_EQ(prefix.size(), 3u);
        EXPECT_TRUE(std::isupper(prefix[0]) && std::isupper(prefix[1]) && prefix[2] == '_');
        EXPECT_TRUE(prefixes.insert(prefix).second);
        EXPECT_TRUE(categories.insert(row.category).second);
        EXPECT_TRUE(loadRanks.insert(row.loadRank).second);
        EXPECT_TRUE(shutdownRanks.insert(row.shutdownRank).second);
        // A step has a name for its trace lines; a module without one has neither.
        EXPECT_EQ(row.initRank == 0, row.stepName == nullptr);
        if (row.initRank != 0) {
            EXPECT_GT(row.initRank, 0);
            EXPECT_TRUE(initRanks.insert(row.initRank).second);
            EXPECT_TRUE(steps.insert(row.stepName).second);
        }
        EXPECT_NE(std::string(row.missingText).find("%s"), std::string::npos);
    }
    // The hub's own steps fall between modules, never on one.
    EXPECT_EQ(loadRanks.count(kLoadEventLog), 0u);
    for (const int step : {kShutdownFrameLoop, kShutdownSources, kShutdownCodecs})
        EXPECT_EQ(shutdownRanks.count(step), 0u) << step;
    for (const int step : {kInitRest, kInitPacer}) EXPECT_EQ(initRanks.count(step), 0u) << step;
}

TEST(ModuleTable, EveryModuleCategoryHasARowWhoseAgentServesIt) {
    testsupport::TempFolder folder("module-table-");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    for (const std::int32_t category : kModuleCategories) {
        SCOPED_TRACE(category);
        const ModuleRow* row = FindModuleRow(category);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->category, category);
        const auto agent = CreateModuleAgent(category, folder.Path());
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->Info().category, category) << "the row makes another category's agent";
    }
    EXPECT_EQ(ModuleTable().size(), std::size(kModuleCategories));
    for (const std::int32_t other : {OID_PACER_AGENT, OID_CODEC_AGENT, OID_ISMANAGER_AGENT}) {
        EXPECT_EQ(FindModuleRow(other), nullptr);
        EXPECT_EQ(CreateModuleAgent(other, folder.Path()), nullptr);
    }
}

// ------------------------------------------------------ the hub's order

std::vector<std::string> g_traces;

MsgArg RecordTrace(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HUB_MSG_TRACE_TEXT && p1 != 0)
        g_traces.emplace_back(reinterpret_cast<const char*>(p1));
    return 0;
}

// A hub folder with the given test modules and a journal they write to.
class HubFolder {
public:
    explicit HubFolder(const std::vector<fs::path>& modules) {
        for (const fs::path& module : modules)
            fs::copy_file(module, m_folder / module.filename().string());
        setenv("MOVARA_TEST_JOURNAL", Journal().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        g_traces.clear();
        m_host.callback = RecordTrace;
        AttachHost(&m_host);
    }
    ~HubFolder() {
        AttachHost(nullptr);
        unsetenv("MOVARA_TEST_JOURNAL");
    }
    const fs::path& Path() const { return m_folder.Path(); }
    fs::path Journal() const { return m_folder / "journal.txt"; }
    std::vector<std::string> Lines() const {
        return fs::exists(Journal()) ? testsupport::ReadLines(Journal())
                                     : std::vector<std::string>{};
    }

private:
    testsupport::TempFolder m_folder{"hub-order-"};
    OutletCallbackRecord m_host{};
};

// The prefixes ("XO_") in the order their modules first wrote to the journal
// from line `from` on; a kind probe's binding (no callback) is not a load.
std::vector<std::string> FirstHeard(const std::vector<std::string>& lines, std::size_t from) {
    std::vector<std::string> order;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find("callback=0") != std::string::npos) continue;
        const std::string prefix = lines[i].substr(0, 2) + "_";
        if (std::find(order.begin(), order.end(), prefix) == order.end()) order.push_back(prefix);
    }
    return order;
}

using ExitMessages = std::vector<std::pair<std::string, std::string>>;  // prefix, message

// The exit message of each agent the hub holds.
ExitMessages ExitsOf(const HubCore& core) {
    ExitMessages exits;
    for (const ModuleRow& row : ModuleTable())
        if (const ModuleAgent* agent = core.Agent(row.category))
            exits.emplace_back(row.prefix, std::to_string(agent->Info().exitMessage));
    return exits;
}

// The prefixes whose modules heard their exit message from line `from` on,
// in the order they did.
std::vector<std::string> Exits(const ExitMessages& exits, const std::vector<std::string>& lines,
                               std::size_t from) {
    std::vector<std::string> order;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string message = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        for (const auto& [prefix, exit] : exits)
            if (line.rfind(prefix.substr(0, 2), 0) == 0 && message == exit) order.push_back(prefix);
    }
    return order;
}

// The table's prefixes in rising rank, of those in `heard`.
std::vector<std::string> TableOrder(int ModuleRow::*rank, const std::vector<std::string>& heard) {
    std::vector<const ModuleRow*> rows;
    for (const ModuleRow& row : ModuleTable()) rows.push_back(&row);
    std::sort(rows.begin(), rows.end(),
              [rank](const ModuleRow* a, const ModuleRow* b) { return a->*rank < b->*rank; });
    std::vector<std::string> order;
    for (const ModuleRow* row : rows)
        if (std::find(heard.begin(), heard.end(), row->prefix) != heard.end())
            order.push_back(row->prefix);
    return order;
}

std::vector<fs::path> EveryTestModule() {
    std::vector<fs::path> modules;
    for (const char* name :
         {"PX_Refusing.so", "NQ_TestStream.so", "QB_TestEffects.so", "CV_TestDevice.so",
          "KS_TestRecorder.so", "KS_TestGuest.so", "SV_TestStore.so", "RW_TestPlayback.so",
          "SN_TestVoice.so", "XO_TestOutput.so", "QJ_TestMap.so", "TK_TestSchedule.so",
          "WN_TestAlarms.so", "HB_TestServer.so", "UG_TestAccounts.so", "KP_TestBackup.so",
          "LG_TestViewer.so", "LZ_TestTables.so"})
        modules.push_back(fs::path(MODULE_DIR) / name);
    modules.push_back(YW_MODULE);
    return modules;
}

struct OrderCase {
    std::int32_t mode;
    std::vector<std::string> loaded;  // the modules heard from at load, in any order
    std::vector<std::string> ended;   // the modules that hear their exit, in any order
};

TEST(ModuleTableInTheHub, LoadsAndEndsModulesInTheTablesRanks) {
    // The display module refuses its binding: it is heard at load, never at
    // the end. The device module is sent nothing at its bind. A viewer loads
    // no recorder-only module, and no settings or store module of recorder kind.
    const OrderCase cases[] = {
        {HOST_MODE_RECORDER,
         {"PX_", "NQ_", "QB_", "KS_", "SV_", "RW_", "SN_", "XO_", "QJ_", "TK_", "WN_", "HB_", "UG_",
          "KP_", "LG_", "LZ_", "YW_"},
         {"NQ_", "QB_", "CV_", "KS_", "SV_", "RW_", "SN_", "XO_", "QJ_", "TK_", "WN_", "HB_", "UG_",
          "KP_", "LG_", "LZ_", "YW_"}},
        {HOST_MODE_VIEWER,
         {"PX_", "NQ_", "QB_", "RW_", "SN_", "XO_", "LZ_", "YW_"},
         {"NQ_", "QB_", "CV_", "RW_", "SN_", "XO_", "LZ_", "YW_"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.mode);
        HubFolder folder(EveryTestModule());
        HubCore core(folder.Path(), 0, c.mode);
        core.LoadModules();
        const std::size_t loaded = folder.Lines().size();
        std::vector<std::string> heard = FirstHeard(folder.Lines(), 0);
        EXPECT_EQ(heard, TableOrder(&ModuleRow::loadRank, heard));
        std::vector<std::string> expected = c.loaded;
        std::sort(heard.begin(), heard.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(heard, expected);

        const ExitMessages exits = ExitsOf(core);  // before the shutdown deletes the agents
        core.ShutdownModules();
        std::vector<std::string> ended = Exits(exits, folder.Lines(), loaded);
        EXPECT_EQ(ended, TableOrder(&ModuleRow::shutdownRank, ended));
        expected = c.ended;
        std::sort(ended.begin(), ended.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ended, expected) << "every module bound hears its exit once";
    }
}

// --------------------------------------------- a module that cannot start

struct StartCase {
    const char* file;  // in MODULE_DIR or FAILING_DIR
    bool failing;      // it answers foundation::kInitFailed to everything
    std::int32_t category;
    const char* missingBox;     // the message box, "Error: <text>", when not loaded
    std::int32_t laterMessage;  // a hub message the agent passes on to its module
};

TEST(ModuleTableInTheHub, AModuleWhoseInitFailsCountsAsNotLoaded) {
    static_assert(foundation::kInitFailed == -1);
    const StartCase cases[] = {
        // Started at its bind.
        {"XO_FailingOutput.so", true, OID_OUTPUT_AGENT,
         "Error: [XO_]Can`nt load XO_FailingOutput.so", OBJ_MSG_SET_PICTURE_FOLDER},
        // Started at the first initialisation.
        {"UG_FailingAccounts.so", true, OID_ACCOUNT_AGENT,
         "Error: [UG_]Can`nt load UG_FailingAccounts.so", OBJ_MSG_GET_ITEM_COUNT},
        // Started at the second initialisation.
        {"WN_FailingAlarms.so", true, OID_ALARM_AGENT,
         "Error: [WN_]Can`nt load WN_FailingAlarms.so", OBJ_MSG_ADD_ITEM},
        // The same module answering 13 to its INIT starts.
        {"WN_TestAlarms.so", false, OID_ALARM_AGENT, "Error: [WN_]Can`nt load WN_TestAlarms.so",
         OBJ_MSG_ADD_ITEM},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.file);
        HubFolder folder({fs::path(c.failing ? FAILING_DIR : MODULE_DIR) / c.file});
        const std::string prefix = std::string(c.file).substr(0, 2);
        testing::internal::CaptureStderr();
        HubCore core(folder.Path(), 0, HOST_MODE_RECORDER);
        core.LoadModules();
        core.InitFirst();
        core.InitRest();
        const std::string boxes = testing::internal::GetCapturedStderr();
        const std::size_t started = folder.Lines().size();
        const ModuleAgent* agent = core.Agent(c.category);
        ASSERT_NE(agent, nullptr) << "the agent stays, as for a missing library";
        EXPECT_EQ(agent->IsBound(), !c.failing);
        EXPECT_EQ(agent->InitFailed(), c.failing);
        Route(c.category, c.laterMessage, 1, 0);
        const std::vector<std::string> afterInit = folder.Lines();
        core.ShutdownModules();
        const std::vector<std::string> lines = folder.Lines();

        const std::string trace = std::string(c.file) + ": message ";
        const bool traced =
            std::any_of(g_traces.begin(), g_traces.end(), [&](const std::string& line) {
                return line.rfind(trace, 0) == 0 &&
                       line.find("it is not loaded") != std::string::npos;
            });
        EXPECT_EQ(traced, c.failing);
        EXPECT_EQ(boxes.find(c.missingBox) != std::string::npos, c.failing) << boxes;
        // The failing module heard its binding and its INIT, then nothing:
        // neither the later message nor an exit.
        const auto heard = [&](std::size_t from, const std::vector<std::string>& all) {
            return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        if (c.failing) {
            EXPECT_EQ(heard(0, lines), 2) << "its binding and its INIT only";
        } else {
            EXPECT_GT(heard(started, afterInit), 0) << "the later message reaches it";
            EXPECT_GT(heard(afterInit.size(), lines), 0) << "it hears its exit";
        }
    }
}

}  // namespace
