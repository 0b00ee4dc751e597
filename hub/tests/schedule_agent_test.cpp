// The schedule agent with journaling test modules (the schedule module and
// the backup module behind the real backup agent), the real event log, a
// test host, a power control that never touches the PC and a folder of user
// units of the test's own.
#include "schedule_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agents.h"
#include "event_manager.h"
#include "foundation/registry.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/schedule_records.h"
#include "hub/settings_record.h"
#include "routing.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Global because TestHost is a plain function without access to the fixture; SetUp sets it before
// anything can call the host.
fs::path g_logFolder;

// Every line the event log holds.
std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    // A folder that does not exist yet counts as an empty log, because directory_iterator would
    // throw on it.
    if (!fs::exists(g_logFolder)) return lines;
    // Files come in no fixed order, so the last line returned is the newest only while the log is
    // a single file.
    for (const auto& entry : fs::directory_iterator(g_logFolder))
        for (std::string& line : testsupport::ReadLines(entry.path()))
            lines.push_back(std::move(line));
    return lines;
}

struct HostCall {
    std::int32_t message;
    MsgArg p1;
    std::size_t loggedLines;  // event log lines when the call came
};
std::vector<HostCall> g_hostCalls;
std::vector<std::string> g_traces;

// Splits what reaches the host: trace texts are copied into strings, since the pointer need not
// outlive the call, and other messages are kept with the size of the log at that moment. That size
// is what lets a test prove that logging came before the action.
MsgArg TestHost(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HUB_MSG_TRACE_TEXT && p1 != 0)
        g_traces.emplace_back(reinterpret_cast<const char*>(p1));
    else
        g_hostCalls.push_back({message, p1, LogLines().size()});
    return 0;
}

class FakePower : public platform::PowerControl {
public:
    bool Reboot(std::string* error) override { return Answer(reboots, error); }
    bool PowerOff(std::string* error) override { return Answer(powerOffs, error); }
    int reboots = 0;
    int powerOffs = 0;
    bool refuse = false;

private:
    // Counts the attempt before deciding, so a refused reboot still raises reboots by one. The
    // error text is written only on refusal and only if the caller passed a string.
    bool Answer(int& count, std::string* error) {
        ++count;
        if (refuse && error) *error = "Access denied";
        return !refuse;
    }
};

// The settings agent: the record settings the backup agent asks for, and
// whatever else reaches it.
class SettingsStandIn : public RegisteredObject {
public:
    // Registered under the settings agent's number, so requests routed to that number arrive here.
    SettingsStandIn() { RegisterAs(OID_SETTING_AGENT); }
    ~SettingsStandIn() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg) override {
        codes.push_back(code);
        // Hands out the address of the member itself, so a test can change the record later and
        // the backup agent sees the change at its next request.
        if (code == OBJ_MSG_GET_RECORD_SETTINGS) return reinterpret_cast<MsgArg>(&record);
        // Answering p1 + 1 proves both directions of a routed call at once: 41 sent must come back
        // as 42.
        return code == OBJ_MSG_GET_TEXT ? 0 : p1 + 1;
    }
    RecordSettings record{};
    std::vector<std::int32_t> codes;
};

class ScheduleAgentTest : public ::testing::Test {
protected:
    // The order counts: the journal path and the host are in place before a module is bound, the
    // backup agent is ready before a job can ask for it, and the unit file exists before the
    // schedule agent starts.
    void SetUp() override {
        setenv("MOVARA_TEST_JOURNAL", (m_folder / "journal.txt").c_str(), 1);
        g_logFolder = m_folder / "WebViewer" / "LOG";
        g_hostCalls.clear();
        g_traces.clear();
        m_host.callback = TestHost;
        AttachHost(&m_host);
        std::string error;
        ASSERT_TRUE(m_backup->Bind(fs::path(MODULE_DIR) / "KP_TestBackup.so", &error)) << error;
        fs::create_directories(Units());
        testsupport::WriteBytes(Units() / platform::kRecorderUnit, "[Service]\n");
        StartAgent();
    }
    // The schedule agent ends first because its jobs use the backup agent; the host is detached
    // after both, so either can still call it while ending.
    void TearDown() override {
        m_agent->Exit();
        m_backup->Exit();
        AttachHost(nullptr);
        unsetenv("MOVARA_TEST_JOURNAL");
    }
    // The journal's lines of one module ("TK", "KP"), emptied after reading.
    std::vector<std::string> Journal(const std::string& module) {
        std::vector<std::string> lines;
        // Reading leaves the file where it is. A test that wants only the lines of its next step
        // removes the file first, as the loops below do.
        const fs::path file = m_folder / "journal.txt";
        if (!fs::exists(file)) return lines;
        for (const std::string& line : testsupport::ReadLines(file))
            if (line.rfind(module + " ", 0) == 0) lines.push_back(line);
        return lines;
    }
    // Enters through the callback the agent publishes for its module, so a test can play the
    // module's part.
    MsgArg RouteBack(std::int32_t number, MsgArg p1) {
        return m_agent->Info().routeBack(number, p1, 0);
    }
    // The agent as the hub makes it at each start of the recorder.
    void StartAgent() {
        // The old agent ends and is destroyed before the new one is made, so two agents never
        // exist side by side.
        if (m_agent) m_agent->Exit();
        m_agent.reset();
        // The agent owns the power control; m_power is only a view of it and is good until the
        // next StartAgent. Each start therefore also brings fresh counters and refuse set back to
        // false.
        m_power = new FakePower;
        m_agent = std::make_unique<ScheduleAgent>(
            std::unique_ptr<platform::PowerControl>(m_power),
            platform::OneShotStart(Units(), m_folder / "Movara.conf"));
        std::string error;
        ASSERT_TRUE(m_agent->Bind(fs::path(MODULE_DIR) / "TK_TestSchedule.so", &error)) << error;
        m_agent->Init();
    }
    fs::path Units() const { return m_folder / "systemd" / "user"; }
    // The place where systemd keeps the link of an enabled user unit: a symlink in the wants
    // folder of the target that pulls it in.
    fs::path WantsLink() const {
        return Units() / "default.target.wants" / platform::kRecorderUnit;
    }

    // Declared first, so that it exists when the log and the backup agent are built from its path
    // and is removed after they are gone.
    testsupport::TempFolder m_folder{"schedule-agent-"};
    OutletCallbackRecord m_host{};
    EventManager m_log{m_folder.Path()};
    SettingsStandIn m_settings;
    std::unique_ptr<ModuleAgent> m_backup = CreateModuleAgent(OID_BACKUP_AGENT, m_folder.Path());
    FakePower* m_power = nullptr;
    std::unique_ptr<ScheduleAgent> m_agent;
};

TEST_F(ScheduleAgentTest, EachJobIsLoggedFirstAndThenCarriedOut) {
    struct Case {
        std::int32_t job;
        const char* logged;        // the log line's text, or null for none
        std::int32_t hostMessage;  // 0: no host call
        MsgArg hostValue;
        bool backup;
        int reboots, powerOffs;
    };
    // Jobs 1 to 4 come in pairs that differ only in the value, 1 for start and 0 for stop. Job 7
    // lies inside the used range but does nothing, like the numbers outside it. The texts are
    // matched letter for letter, so a change of wording in the agent needs the same change here.
    const Case cases[] = {
        {1, "Schedule(Start Record);", HUB_MSG_SET_RECORD, 1, false, 0, 0},
        {2, "Schedule(Stop Record);", HUB_MSG_SET_RECORD, 0, false, 0, 0},
        {3, "Schedule(Start Netword);", HUB_MSG_SET_NETWORK, 1, false, 0, 0},
        {4, "Schedule(Stop Netword);", HUB_MSG_SET_NETWORK, 0, false, 0, 0},
        {5, "Schedule(Backup);", 0, 0, true, 0, 0},
        {6, "Schedule(Reboot);", 0, 0, false, 1, 0},
        {8, "Schedule(Shutdown);", 0, 0, false, 0, 1},
        {7, nullptr, 0, 0, false, 0, 0},
        {0, nullptr, 0, 0, false, 0, 0},
        {9, nullptr, 0, 0, false, 0, 0},
        {-1, nullptr, 0, 0, false, 0, 0},
    };
    CopyText(m_settings.record.AutoBackupPath, "/srv/backup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        // The log grows over the whole loop, so each case is measured against its size just before
        // the job.
        const std::size_t before = LogLines().size();
        g_hostCalls.clear();
        m_power->reboots = m_power->powerOffs = 0;
        // Gives the case a journal of its own, and in the first round also drops the line left by
        // the start of the agent. Removing a missing file is no error.
        fs::remove(m_folder / "journal.txt");

        EXPECT_EQ(RouteBack(TK_MSG_RUN_JOB, c.job), 0);

        const std::vector<std::string> lines = LogLines();
        if (c.logged == nullptr) {
            EXPECT_EQ(lines.size(), before);
        } else {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
        }
        if (c.hostMessage == 0) {
            EXPECT_TRUE(g_hostCalls.empty());
        } else {
            ASSERT_EQ(g_hostCalls.size(), 1u);
            EXPECT_EQ(g_hostCalls[0].message, c.hostMessage);
            EXPECT_EQ(g_hostCalls[0].p1, c.hostValue);
            // With two lines logged earlier, for example, the host call must have seen three.
            EXPECT_EQ(g_hostCalls[0].loggedLines, before + 1);  // the log line came first
        }
        const std::vector<std::string> backup = Journal("KP");
        if (c.backup) {
            ASSERT_EQ(backup.size(), 2u);
            EXPECT_EQ(backup[0].rfind("KP 24003 ", 0), 0u) << backup[0];
            // The module receives the address of the path inside the settings record itself, not
            // of a copy, so the number in the journal can be foretold exactly.
            EXPECT_EQ(
                backup[0],
                "KP 24003 " +
                    std::to_string(reinterpret_cast<MsgArg>(m_settings.record.AutoBackupPath)) +
                    " 0");
            // The second step of the backup follows the path, in that order.
            EXPECT_EQ(backup[1], "KP 24004 1 0");
        } else {
            EXPECT_TRUE(backup.empty());
        }
        EXPECT_EQ(m_power->reboots, c.reboots);
        EXPECT_EQ(m_power->powerOffs, c.powerOffs);
        EXPECT_TRUE(Journal("TK").empty());  // a job never goes back to the module
    }
}

TEST_F(ScheduleAgentTest, ARefusedRestartIsTracedAndTheRecorderGoesOn) {
    // Set on the power control of the present agent; a StartAgent after this would bring one that
    // agrees again.
    m_power->refuse = true;
    for (std::int32_t job : {JOB_REBOOT, JOB_SHUTDOWN})
        EXPECT_EQ(RouteBack(TK_MSG_RUN_JOB, job), 0);
    // The comparison is exact. SetUp installed the unit file, so no third trace about a missing
    // automatic start joins these two.
    EXPECT_EQ(g_traces, (std::vector<std::string>{"Scheduled restart refused: Access denied",
                                                  "Scheduled power-off refused: Access denied"}));
}

TEST_F(ScheduleAgentTest, ARestartEntersTheNextStartOnceAndThatStartTakesItAway) {
    struct Case {
        const char* what;
        bool unitInstalled, enabledByOperator;
        bool linkAfterRestart, linkAfterNextStart;
        const char* trace;  // null: none
    };
    // The second case is the delicate one: the link is there before the restart, so the next start
    // must tell the operator's link from one the agent entered itself and leave it alone.
    const Case cases[] = {
        {"unit not enabled", true, false, true, false, nullptr},
        {"unit enabled by the operator", true, true, true, true, nullptr},
        {"no unit installed", false, false, false, false,
         "Scheduled restart: no automatic start after it: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wipes the link and the unit of the round before; the wants folder is made again because
        // create_symlink needs its parent.
        fs::remove_all(Units());
        fs::create_directories(WantsLink().parent_path());
        if (c.unitInstalled) testsupport::WriteBytes(Units() / platform::kRecorderUnit, "x\n");
        if (c.enabledByOperator) fs::create_symlink(Units() / platform::kRecorderUnit, WantsLink());
        g_traces.clear();

        // A power-off enters nothing; a restart enters the start after it.
        EXPECT_EQ(RouteBack(TK_MSG_RUN_JOB, JOB_SHUTDOWN), 0);
        // Looks at the link itself without following it, and a missing path simply gives false.
        EXPECT_EQ(fs::is_symlink(WantsLink()), c.enabledByOperator);
        EXPECT_EQ(RouteBack(TK_MSG_RUN_JOB, JOB_REBOOT), 0);
        // Exactly one in each round, because the StartAgent at the end of the round before brought
        // a new power control.
        EXPECT_EQ(m_power->reboots, 1);  // with or without the entry
        EXPECT_EQ(fs::is_symlink(WantsLink()), c.linkAfterRestart);
        if (c.linkAfterRestart) {
            // Both sides are resolved to real paths, so a relative link target would pass as well
            // as an absolute one.
            EXPECT_EQ(fs::canonical(WantsLink()), fs::canonical(Units() / platform::kRecorderUnit));
        }
        if (c.trace == nullptr) {
            EXPECT_TRUE(g_traces.empty());
        } else {
            ASSERT_EQ(g_traces.size(), 1u);
            // Only the beginning is compared, since the reason after the colon is not fixed here.
            EXPECT_EQ(g_traces[0].rfind(c.trace, 0), 0u) << g_traces[0];
        }

        StartAgent();
        EXPECT_EQ(fs::is_symlink(WantsLink()), c.linkAfterNextStart);
        // Taking the link away must leave the unit file itself untouched.
        EXPECT_EQ(fs::exists(Units() / platform::kRecorderUnit), c.unitInstalled);
        // Only once: a later start takes nothing more away.
        if (c.linkAfterNextStart) {
            // A second start would remove the operator's link if the first had left a note of the
            // restart behind.
            StartAgent();
            EXPECT_TRUE(fs::is_symlink(WantsLink()));
        }
    }
}

TEST_F(ScheduleAgentTest, ListVerbsReachTheModuleAndItsRequestsReachTheHub) {
    ScheduleRecord record{};
    const MsgArg pointer = reinterpret_cast<MsgArg>(&record);
    struct Case {
        std::int32_t hubMessage;
        MsgArg p1;
        MsgArg result;  // the test module answers 4
        std::string journal;
    };
    // The module answers 4 to each verb, but only the count and the get verb hand that on; the
    // others answer 0. The appended record goes through as its bare address, which the journal
    // line then shows.
    const Case cases[] = {
        {OBJ_MSG_CLEAR_ALL, 0, 0, "TK 14010 0 0"},
        {OBJ_MSG_ADD_ITEM, 0, 0, "TK 14003 0 0"},
        {OBJ_MSG_DELETE_ITEM, 2, 0, "TK 14004 2 0"},
        {OBJ_MSG_EDIT_ITEM, 1, 0, "TK 14005 1 0"},
        {OBJ_MSG_GET_ITEM_COUNT, 0, 4, "TK 14006 0 0"},
        {OBJ_MSG_GET_ITEM, 3, 4, "TK 14007 3 0"},
        {OBJ_MSG_APPEND_ITEM, pointer, 0, "TK 14011 " + std::to_string(pointer) + " 0"},
    };
    // Starting the agent in SetUp left this as the module's last line, so the module was opened
    // before the first verb.
    EXPECT_EQ(Journal("TK").back(), "TK 14001 0 0");
    for (const Case& c : cases) {
        fs::remove(m_folder / "journal.txt");
        EXPECT_EQ(m_agent->OnMessage(c.hubMessage, c.p1, 0), c.result) << c.hubMessage;
        // Comparing the whole list also shows that one verb causes exactly one module message.
        EXPECT_EQ(Journal("TK"), std::vector<std::string>{c.journal}) << c.hubMessage;
    }
    fs::remove(m_folder / "journal.txt");
    EXPECT_EQ(m_agent->OnMessage(OBJ_MSG_START_ALL, 0, 0), 0);  // not a schedule verb
    EXPECT_TRUE(Journal("TK").empty());

    // The common route-back reaches another agent; other numbers answer 0.
    RouteRecord request{OID_SETTING_AGENT, OBJ_MSG_RELOAD_BACKUP_FOLDER, 41, 0};
    EXPECT_EQ(RouteBack(TK_MSG_CALL_HUB, reinterpret_cast<MsgArg>(&request)), 42);
    // The same request under another number must not be carried out, though the pointer is valid.
    EXPECT_EQ(RouteBack(TK_MSG_GET_SCHEDULE, reinterpret_cast<MsgArg>(&request)), 0);
    // A single code proves two things: the second request was not routed, and starting the agent
    // asked the settings agent for nothing.
    EXPECT_EQ(m_settings.codes, std::vector<std::int32_t>{OBJ_MSG_RELOAD_BACKUP_FOLDER});
}

}  // namespace
