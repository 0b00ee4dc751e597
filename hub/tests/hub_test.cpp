// The hub as the host sees it: HubRelay.so and a chosen set of test modules
// copied into a folder of their own, bound through MsgOutlet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hub/codec_table.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "test_journal.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

struct HostCall {
    std::int32_t message;
    MsgArg p1, p2;
    std::string text;  // for trace lines
};
std::vector<HostCall> g_hostCalls;

constexpr MsgArg kHostAnswer = 4242;

MsgArg HostCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    HostCall call{message, p1, p2, {}};
    if (message == HUB_MSG_TRACE_TEXT && p1 != 0) call.text = reinterpret_cast<const char*>(p1);
    g_hostCalls.push_back(call);
    return kHostAnswer;
}

using RouteBackFn = MsgArg (*)(std::int32_t, std::int32_t, std::int32_t, MsgArg, MsgArg);

std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Hub : public ::testing::Test {
protected:
    void SetUp() override {
        m_temp = std::make_unique<testsupport::TempFolder>("hubtest-");
        m_folder = m_temp->Path();
        fs::copy_file(HUB_LIBRARY, m_folder / "HubRelay.so");
        m_journal = m_folder / "journal.txt";
        setenv("MOVARA_TEST_JOURNAL", m_journal.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        g_hostCalls.clear();
    }
    void TearDown() override {
        if (m_dispatch) m_dispatch(HUB_MSG_EXIT, 0, 0);
        m_modules.clear();
        m_hub.reset();
        m_temp.reset();
    }

    void AddModules(const std::vector<std::string>& names) {
        for (const auto& name : names) fs::copy_file(fs::path(MODULE_DIR) / name, m_folder / name);
    }
    void AddFile(const std::string& name) { std::ofstream(m_folder / name) << "not a library"; }

    // Binds the hub and sends HUB_MSG_INIT; what it reports in message boxes
    // (standard error while no user interface is up) is kept.
    void Start(std::int32_t mode) {
        std::string error;
        m_hub = platform::DynamicLibrary::Open(m_folder / "HubRelay.so", &error);
        ASSERT_TRUE(m_hub) << error;
        auto outlet = m_hub->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_second.callback = HostCallback;
        ASSERT_EQ(outlet(&m_first, &m_second), &m_first);
        m_dispatch = m_first.dispatcher;
        ASSERT_NE(m_dispatch, nullptr);
        EXPECT_EQ(m_first.kind, 0);

        const fs::path errors = m_folder / "stderr.txt";
        const int saved = dup(2);
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        EXPECT_EQ(m_dispatch(HUB_MSG_INIT, 0, mode), 0);
        dup2(saved, 2);
        close(saved);
        m_boxes = ReadLines(errors);
    }
    void Stop() {
        m_dispatch(HUB_MSG_EXIT, 0, 0);
        m_dispatch = nullptr;
    }

    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        RouteRecord record{category, message, p1, p2};
        return m_dispatch(HUB_MSG_ROUTE, reinterpret_cast<MsgArg>(&record), 0);
    }
    // The loaded copy of a test module (the hub's own load of it).
    RouteBackFn RouteBackOf(const std::string& name) {
        auto library = platform::DynamicLibrary::Open(m_folder / name);
        if (!library) return nullptr;
        auto fn = library->Function<RouteBackFn>("TestRouteBack");
        m_modules.push_back(std::move(library));
        return fn;
    }
    std::vector<std::string> Journal() const { return ReadLines(m_journal); }
    std::vector<std::string> Traces() const {
        std::vector<std::string> traces;
        for (const auto& call : g_hostCalls)
            if (call.message == HUB_MSG_TRACE_TEXT) traces.push_back(call.text);
        return traces;
    }

    std::unique_ptr<testsupport::TempFolder> m_temp;  // fresh at each SetUp
    fs::path m_folder, m_journal;
    std::unique_ptr<platform::DynamicLibrary> m_hub;
    std::vector<std::unique_ptr<platform::DynamicLibrary>> m_modules;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
    MsgFn m_dispatch = nullptr;
    std::vector<std::string> m_boxes;
};

std::vector<std::string> Pairs(const std::vector<std::string>& names, const char* function) {
    std::vector<std::string> lines;
    for (const auto& name : names) {
        const std::string head = "The " + name + "`s " + function + " function is ";
        lines.push_back(head + "running..");
        lines.push_back(head + "finished..");
    }
    return lines;
}

}  // namespace

// A missing library of the recorder is a box; the map module, which comes from
// outside the recorder, is a trace line only.
TEST_F(Hub, EveryModuleMissingIsReportedInLoadOrderAndStartUpGoesOn) {
    Start(2);
    const std::vector<std::string> expected = {
        "Error: [PX_]Can`nt load (null)", "Error: [NQ_]Can`nt load (null)",
        "Error: [QB_]Can`nt load (null)", "Error: [CV_]Can`nt load (null)",
        "Error: [KS_]Can`nt load (null)", "Error: [SV_]Can`nt load (null)",
        "Error: [RW_]Can`nt load (null)", "Error: [SN_]Can`nt load (null)",
        "Error: [XO_]Can`nt load (null)", "Error: [TK_]Can`nt load (null)",
        "Error: [WN_]Can`nt load (null)", "Error: [HB_]Can`nt load (null)",
        "Error: [UG_]Can`nt load (null)", "Error: [KP_]Can`nt load (null)",
        "Error: [LG_]Can`nt load (null)", "Error: Can`nt load (null)",
        "Error: Can`nt load (null)",
    };
    EXPECT_EQ(m_boxes, expected);
    std::vector<std::string> first = {"[QJ_]Can`nt load (null)"};
    for (const auto& line : Pairs({"STable", "Account", "Setting"}, "Init()"))
        first.push_back(line);
    EXPECT_EQ(Traces(), first);

    g_hostCalls.clear();
    m_dispatch(HUB_MSG_INIT_REST, 0, 0);
    std::vector<std::string> rest =
        Pairs({"EventManager", "Codec", "Display", "Audio", "VideoEffect", "Device"}, "Init()");
    for (const auto& line : Pairs({"FS", "Playback", "EMap", "Schedule", "Alarm", "Net", "Backup",
                                   "EventViewer", "CardDevice"},
                                  "Init()"))
        rest.push_back(line);
    // The input-source manager's step encloses its own trace lines.
    const auto sources = Pairs({"ISManager"}, "Init()");
    for (const auto& line : {sources[0], std::string("ISManager::Init()"),
                             std::string("CaptureAllDeviceInfo()"), sources[1]})
        rest.push_back(line);
    for (const auto& line : Pairs({"Setting"}, "Init1()")) rest.push_back(line);
    EXPECT_EQ(Traces(), rest);

    // The frame loop runs: thirty of its ticks pass well within the wait's
    // time-out (1300 ms), which is all a stopped loop would give.
    const auto start = std::chrono::steady_clock::now();
    Route(OID_PACER_AGENT, OBJ_MSG_WAIT_TICKS, 30);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    // Unbound agents answer 0; categories nobody holds answer 0.
    EXPECT_EQ(Route(OID_ACCOUNT_AGENT, OBJ_MSG_GET_ITEM_COUNT), 0);
    EXPECT_EQ(Route(OID_SHUTDOWN_AGENT, OBJ_MSG_NOTIFY_EXIT), 0);
    EXPECT_EQ(Route(OID_HOST_AGENT, HUB_MSG_GET_HOST_MODE), 0);
    Stop();
}

TEST_F(Hub, ViewerModeCreatesNoRecorderOnlyAgent) {
    Start(1);
    EXPECT_EQ(m_boxes.size(), 11u);
    EXPECT_EQ(Traces(), Pairs({"STable", "Setting"}, "Init()"));
    Stop();
}

TEST_F(Hub, ModulesAreBoundInitialisedTranslatedAndEndedInOrder) {
    AddModules({"UG_TestAccounts.so", "LG_TestViewer.so", "LZ_TestTables.so", "HB_TestServer.so",
                "XO_TestOutput.so", "KS_TestRecorder.so", "SV_TestStore.so"});
    Start(2);
    const auto journal = Journal();
    for (const char* name : {"UG", "LG", "LZ", "HB", "XO", "KS2", "SV"}) {
        EXPECT_NE(std::find(journal.begin(), journal.end(),
                            std::string(name) + " bind marker=1 callback=1"),
                  journal.end())
            << name;
    }
    // First stage: the string tables load the folder beside the program, the
    // accounts initialise; the output module started right after binding.
    EXPECT_EQ(Only(journal, {"XO 30001 0 0", "UG 15001 0 0", "LZ 21001 0 0"}),
              (std::vector<std::string>{"XO 30001 0 0", "LZ 21001 0 0", "UG 15001 0 0"}));

    // Translation: 3256 reaches the accounts as 15007 and its result comes back;
    // a message the agent does not list reaches no module.
    EXPECT_EQ(Route(OID_ACCOUNT_AGENT, OBJ_MSG_GET_ITEM_COUNT, 5, 6), 15);
    EXPECT_EQ(Route(OID_ACCOUNT_AGENT, OBJ_MSG_ADD_ITEM, 7, 8), 0);
    EXPECT_EQ(Route(OID_ACCOUNT_AGENT, OBJ_MSG_START_ALL, 1, 2), 0);
    const auto after = Journal();
    EXPECT_EQ(after.back(), "UG 15003 7 8");
    EXPECT_EQ(std::count(after.begin(), after.end(), "UG 15007 5 6"), 1);

    // The network agent starts its server once and stops only what it started.
    Route(OID_NET_AGENT, OBJ_MSG_STOP_ALL);
    Route(OID_NET_AGENT, OBJ_MSG_START_ALL);
    Route(OID_NET_AGENT, OBJ_MSG_START_ALL);
    Route(OID_NET_AGENT, OBJ_MSG_STOP_ALL);
    EXPECT_EQ(Only(Journal(), {"HB 11004 0 0", "HB 11005 0 0"}),
              (std::vector<std::string>{"HB 11004 0 0", "HB 11005 0 0"}));

    m_dispatch(HUB_MSG_INIT_REST, 0, 0);
    Stop();
    const std::vector<std::string> exits = {"KS2 16002 0 0", "SV 12002 0 0", "XO 30002 0 0",
                                            "LZ 21002 0 0",  "HB 11002 0 0", "UG 15006 0 0",
                                            "UG 15002 0 0",  "LG 31002 0 0"};
    EXPECT_EQ(Only(Journal(), exits), exits);
}

TEST_F(Hub, TheNetworkAgentCountsAListeningServerAsStarted) {
    AddModules({"HB_TestServer.so"});
    Start(2);
    EXPECT_EQ(Route(OID_NET_AGENT, OBJ_MSG_START_ALL), 11);  // the module's answer, passed on
    Route(OID_NET_AGENT, OBJ_MSG_START_ALL);
    Route(OID_NET_AGENT, OBJ_MSG_STOP_ALL);
    EXPECT_EQ(Only(Journal(), {"HB 11004 0 0", "HB 11005 0 0"}),
              (std::vector<std::string>{"HB 11004 0 0", "HB 11005 0 0"}));
    Stop();
}

TEST_F(Hub, TheNetworkAgentTriesARefusedStartAgainAndStopsNothing) {
    AddModules({"HB_RefusingServer.so"});
    Start(2);
    EXPECT_EQ(Route(OID_NET_AGENT, OBJ_MSG_START_ALL), 0);
    Route(OID_NET_AGENT, OBJ_MSG_START_ALL);
    Route(OID_NET_AGENT, OBJ_MSG_STOP_ALL);
    EXPECT_EQ(Only(Journal(), {"HB0 11004 0 0", "HB0 11005 0 0"}),
              (std::vector<std::string>{"HB0 11004 0 0", "HB0 11004 0 0"}));
    Stop();
}

TEST_F(Hub, RouteBackReachesTheHostOrAnotherAgent) {
    AddModules({"UG_TestAccounts.so", "LG_TestViewer.so"});
    Start(2);
    RouteBackFn accounts = RouteBackOf("UG_TestAccounts.so");
    RouteBackFn viewer = RouteBackOf("LG_TestViewer.so");
    ASSERT_NE(accounts, nullptr);
    ASSERT_NE(viewer, nullptr);

    // Category 2014 reaches the host with exactly (message, p1, p2).
    const MsgArg wide = static_cast<MsgArg>(0x7123456789AB);
    g_hostCalls.clear();
    EXPECT_EQ(accounts(UG_MSG_CALL_HUB, OID_HOST_AGENT, HUB_MSG_SET_PLAY_TIME_TEXT, wide, -3),
              kHostAnswer);
    ASSERT_EQ(g_hostCalls.size(), 1u);
    EXPECT_EQ(g_hostCalls[0].message, HUB_MSG_SET_PLAY_TIME_TEXT);
    EXPECT_EQ(g_hostCalls[0].p1, wide);
    EXPECT_EQ(g_hostCalls[0].p2, -3);

    // Another category is routed and its result returned.
    EXPECT_EQ(accounts(UG_MSG_CALL_HUB, OID_EVENTVIEWER_AGENT, OBJ_MSG_SHOW_EVENT_VIEWER, 1, 2), 0);
    EXPECT_EQ(Journal().back(), "LG 31004 1 2");
    EXPECT_EQ(accounts(UG_MSG_CALL_HUB, OID_ACCOUNT_AGENT, OBJ_MSG_GET_ITEM, 0, 0), 15);

    // A number other than the module's own, or a category nobody holds: 0.
    EXPECT_EQ(accounts(UG_MSG_CALL_HUB - 1, OID_HOST_AGENT, HUB_MSG_SET_PLAY_TIME_TEXT, 1, 2), 0);
    EXPECT_EQ(accounts(UG_MSG_CALL_HUB, 2099, OBJ_MSG_GET_ITEM, 0, 0), 0);

    // The event viewer's route-back has no host case.
    g_hostCalls.clear();
    EXPECT_EQ(viewer(LG_MSG_CALL_HUB, OID_HOST_AGENT, HUB_MSG_SET_PLAY_TIME_TEXT, 1, 2), 0);
    EXPECT_TRUE(g_hostCalls.empty());
    Stop();
}

// A call that fails inside the hub, through its dispatcher or through a
// module's route-back, answers -1, leaves exactly one line in the host's
// trace naming the entry, the message and the error, and the hub goes on.
TEST_F(Hub, AFailedCallAnswersMinusOneAndLeavesOneTraceLine) {
    AddModules({"UG_TestAccounts.so"});
    Start(2);
    RouteBackFn accounts = RouteBackOf("UG_TestAccounts.so");
    ASSERT_NE(accounts, nullptr);

    struct Case {
        const char* entry;
        std::int32_t message;  // the number the entry was called with
        std::function<MsgArg(MsgArg p1)> call;
    };
    const Case cases[] = {
        {"HubDispatch", HUB_MSG_ROUTE,
         [&](MsgArg p1) { return Route(OID_ACCOUNT_AGENT, OBJ_MSG_GET_ITEM, p1, 0); }},
        {"CommonRouteBack", UG_MSG_CALL_HUB,
         [&](MsgArg p1) {
             return accounts(UG_MSG_CALL_HUB, OID_ACCOUNT_AGENT, OBJ_MSG_GET_ITEM, p1, 0);
         }},
    };
    for (const Case& c : cases) {
        g_hostCalls.clear();
        EXPECT_EQ(c.call(kTestModuleThrows), -1) << c.entry;
        const std::string line = "Hub: message " + std::to_string(c.message) + " (" + c.entry +
                                 ") failed: UG failed on purpose";
        EXPECT_EQ(Traces(), std::vector<std::string>{line}) << c.entry;
        // The module and the hub still serve the next call.
        EXPECT_EQ(c.call(0), 15) << c.entry;
    }
    Stop();
}

// The output agent answers with the module's result where the sender needs
// it: the window picture and whether a frame's JPEG was written.
TEST_F(Hub, OutputAgentPassesTheCaptureAndTheFrameJpegResultsOn) {
    AddModules({"XO_TestOutput.so"});
    Start(2);
    const struct {
        std::int32_t hubMessage;
        std::string moduleLine;
        MsgArg result;
    } cases[] = {
        {OBJ_MSG_SAVE_FRAME_JPEG, "XO 30013 7 8", 30},
        {OBJ_MSG_CAPTURE_WINDOW, "XO 30014 7 8", 30},
        {OBJ_MSG_SAVE_SNAPSHOT, "XO 30009 7 8", 0},
        {OBJ_MSG_SET_PICTURE_FOLDER, "XO 30015 7 8", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Route(OID_OUTPUT_AGENT, c.hubMessage, 7, 8), c.result) << c.hubMessage;
        EXPECT_EQ(Journal().back(), c.moduleLine);
    }
    Stop();
}

TEST_F(Hub, SettingsAndStoreLibrariesAreChosenByTheKindTheyReport) {
    AddModules({"KS_TestGuest.so", "KS_TestRecorder.so", "SV_TestStore.so"});
    Start(2);
    auto journal = Journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "KS2 bind marker=1 callback=1"),
              journal.end());
    EXPECT_EQ(std::find(journal.begin(), journal.end(), "KS0 bind marker=1 callback=1"),
              journal.end());
    Stop();

    TearDown();
    SetUp();
    AddModules({"KS_TestGuest.so", "KS_TestRecorder.so", "SV_TestStore.so"});
    Start(1);
    journal = Journal();
    for (const char* bound : {"KS0 bind marker=1 callback=1", "KS2 bind marker=1 callback=1",
                              "SV bind marker=1 callback=1"})
        EXPECT_EQ(std::find(journal.begin(), journal.end(), bound), journal.end()) << bound;
    EXPECT_NE(std::find(m_boxes.begin(), m_boxes.end(), "Error: [KS_]Can`nt load (null)"),
              m_boxes.end());
    Stop();
}

TEST_F(Hub, OnlyLibrariesThatBeginWithThePrefixAndBindAreTaken) {
    AddModules({"xPX_Decoy.so", "PX_Refusing.so", "UG_TestAccounts.so"});
    AddFile("PX_notes.txt");
    // A library anyone could have replaced is not run.
    fs::permissions(m_folder / "UG_TestAccounts.so", fs::perms::others_write,
                    fs::perm_options::add);
    Start(2);
    const auto journal = Journal();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& l) { return l.rfind("decoy", 0) == 0; }),
              0);
    // The refusing library was offered the binding, left its dispatcher
    // empty, and is reported by name; nothing calls it afterwards.
    EXPECT_EQ(m_boxes.front(), "Error: [PX_]Can`nt load PX_Refusing.so");
    EXPECT_NE(std::find(m_boxes.begin(), m_boxes.end(), "Error: [UG_]Can`nt load (null)"),
              m_boxes.end());
    m_dispatch(HUB_MSG_INIT_REST, 0, 0);
    Stop();
    // Only the refusing library was ever offered the binding.
    for (const auto& line : Journal()) EXPECT_TRUE(line.rfind("PX bind", 0) == 0) << line;
}

TEST_F(Hub, EventLogMessagesWriteTheDayFileBesideTheHub) {
    Start(2);
    EXPECT_EQ(Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT, 14, 3), 0);
    EXPECT_EQ(Route(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, 19, 0), 0);  // no text: "(null)"
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(m_folder / "WebViewer" / "LOG"))
        for (const auto& line : ReadLines(entry.path())) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(";  03;  OPERATION;  Start Record;\r"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(";  00;  NETWORK;    Remote Login((null));\r"), std::string::npos)
        << lines[1];
    Stop();
}

TEST_F(Hub, SettingsAreLoadedServedAndSavedThroughTheSettingsAgent) {
    AddModules({"LZ_TestTables.so", "KS_TestRecorder.so"});
    std::ofstream(m_folder / "Config.txt") << "[System]\nPort = 0\nLanguage = 1\nFirstTime = 1\n"
                                              "[Record]\nQuality = 55\n";
    Start(2);
    // The language of the file reaches the string tables as its code.
    const auto journal = Journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "LZ 21016 1028 0"), journal.end());

    const auto* port =
        reinterpret_cast<const std::int32_t*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_PORT_SETTING));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(*port, 8080);
    auto* record =
        reinterpret_cast<SettingsRecord*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Record.Quality, 55);
    EXPECT_EQ(Route(OID_SETTING_AGENT, OBJ_MSG_GET_CAM_SETTINGS, 4), 0);  // no fifth camera

    // The first-run notice goes out once.
    Route(OID_SETTING_AGENT, OBJ_MSG_FIRST_TIME_NOTICE);
    Route(OID_SETTING_AGENT, OBJ_MSG_FIRST_TIME_NOTICE);
    const auto after = Journal();
    EXPECT_EQ(std::count(after.begin(), after.end(), "KS2 16008 0 0"), 1);

    record->Record.Quality = 66;  // a panel edits the record in place
    Stop();
    std::ifstream saved(m_folder / "Config.txt");
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_NE(text.str().find("Quality = 66"), std::string::npos);
    EXPECT_NE(text.str().find("Port = 8080"), std::string::npos);
}

// A damaged Config.txt is reported and left alone; the operator's confirmed
// change is written at once, the damaged file kept beside it.
TEST_F(Hub, AConfirmedChangeIsSavedAtOnceAndADamagedFileIsKeptAside) {
    AddModules({"KS_TestRecorder.so"});
    const std::string damaged = std::string("[Record]\nQuality = 55\n") + '\0' + "\n";
    testsupport::WriteBytes(m_folder / "Config.txt", damaged);
    Start(2);
    const auto traces = Traces();
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [](const std::string& line) {
                                return line.find(
                                           "Config.txt cannot be read (it is damaged: a NUL "
                                           "byte at offset 22)") != std::string::npos;
                            }),
              1);
    auto* record =
        reinterpret_cast<SettingsRecord*>(Route(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Record.Quality, 80);
    EXPECT_EQ(testsupport::ReadBytes(m_folder / "Config.txt"), damaged);

    record->Record.Quality = 66;
    Route(OID_SETTING_AGENT, OBJ_MSG_SAVE_SETTINGS);
    EXPECT_NE(testsupport::ReadBytes(m_folder / "Config.txt").find("Quality = 66\n"),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadBytes(m_folder / "Config.txt.bad"), damaged);
    Stop();
}

TEST_F(Hub, PasswordsThatCannotBeOpenedAreReportedOnceAndKeptAsTheyStand) {
    // Protected with a key that is not beside the file.
    const std::string ftp = "enc1:c2VhbGVkIHdpdGggYW5vdGhlciBrZXkgLi4uLi4uLi4uLi4uLi4uLg==";
    const std::string mail = "enc1:YW5vdGhlciB2YWx1ZSBzZWFsZWQgd2l0aCBhbm90aGVyIGtleSAuLi4=";
    std::ofstream(m_folder / "Config.txt") << "[FTP]\nServer = f\nPassWord = " << ftp
                                           << "\n[EMail]\nServer = m\nPassWord = " << mail << "\n";
    Start(2);
    const auto mentions = [](const std::vector<std::string>& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("FTP/PassWord, EMail/PassWord cannot be opened") !=
                       std::string::npos &&
                   line.find("Config.key back") != std::string::npos;
        });
    };
    EXPECT_EQ(mentions(m_boxes), 1);
    EXPECT_EQ(mentions(Traces()), 1);

    Stop();
    std::ifstream saved(m_folder / "Config.txt");
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_NE(text.str().find("PassWord = " + ftp + "\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("PassWord = " + mail + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_folder / "Config.key"));
}

TEST_F(Hub, CodecTablesAreBoundAtTheSecondInitialisation) {
    for (const char* library : {"VidForge.so", "VoxPress.so"})
        fs::copy_file(fs::path(DIST_DIR) / library, m_folder / library);
    Start(2);
    const auto* codecs =
        reinterpret_cast<const CodecTable*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    ASSERT_NE(codecs, nullptr);
    EXPECT_EQ(codecs->CreateCodec, nullptr);  // nothing before the second initialisation
    m_dispatch(HUB_MSG_INIT_REST, 0, 0);

    // Every entry of both tables is bound, but the unused one.
    const auto* words = reinterpret_cast<void* const*>(codecs);
    for (std::size_t i = 0; i < sizeof(CodecTable) / sizeof(void*); ++i)
        EXPECT_EQ(words[i] == nullptr, &words[i] == &codecs->unused) << "entry " << i;
    const auto* sounds =
        reinterpret_cast<void* const*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_AUDIO_CODEC_TABLE));
    for (std::size_t i = 0; i < sizeof(SoundCodecTable) / sizeof(void*); ++i)
        EXPECT_NE(sounds[i], nullptr) << "entry " << i;

    // Forty instances at most.
    std::vector<MsgArg> instances;
    for (int i = 0; i < 40; ++i) instances.push_back(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC));
    for (MsgArg instance : instances) EXPECT_GE(instance, 0);
    EXPECT_EQ(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC), -1);
    Stop();
}

TEST_F(Hub, WithoutCodecLibrariesTheTablesStayEmpty) {
    Start(2);
    m_dispatch(HUB_MSG_INIT_REST, 0, 0);
    const auto* codecs =
        reinterpret_cast<void* const*>(Route(OID_CODEC_AGENT, OBJ_MSG_GET_VIDEO_CODEC_TABLE));
    for (std::size_t i = 0; i < sizeof(CodecTable) / sizeof(void*); ++i)
        EXPECT_EQ(codecs[i], nullptr);
    EXPECT_EQ(Route(OID_CODEC_AGENT, OBJ_MSG_CREATE_CODEC), -1);
    Stop();
}

// The alarm agent hands an alarm event to the module only when p2 says so,
// with p1 and p2 as they came.
TEST_F(Hub, AlarmEventsReachTheAlarmModuleOnlyWhenMarked) {
    AddModules({"WN_TestAlarms.so"});
    Start(2);
    const struct {
        MsgArg p1, p2;
        bool reaches;
    } cases[] = {{41, 0, false}, {42, 1, true}, {43, -1, true}};
    for (const auto& c : cases) {
        const std::string line = "WN 13009 " + std::to_string(c.p1) + " " + std::to_string(c.p2);
        EXPECT_EQ(Route(OID_ALARM_AGENT, OBJ_MSG_ALARM_EVENT, c.p1, c.p2), 0);
        const auto journal = Journal();
        EXPECT_EQ(std::find(journal.begin(), journal.end(), line) != journal.end(), c.reaches)
            << line;
    }
    Stop();
}

// The map module hears of alarm lines only once it has been opened or the
// run state has been set; standing alarms always, with action and channel.
TEST_F(Hub, TheMapModuleHearsAlarmLinesOnceOpenedOrRunning) {
    AddModules({"QJ_TestMap.so"});
    Start(2);
    const struct {
        std::int32_t message;
        MsgArg p1, p2;
        const char* moduleLine;  // what the module receives, or null for nothing
    } steps[] = {
        {OBJ_MSG_LOG_EVENT_TEXT, EVT_ALARM, 5, nullptr},  // not yet
        {OBJ_MSG_EMAP_ALARM, 2, 3, "QJ 23008 2 3"},
        {OBJ_MSG_OPEN_EMAP, 8, 9, "QJ 23004 8 9"},
        {OBJ_MSG_LOG_EVENT_TEXT, EVT_ALARM, 6, "QJ 23007 6 0"},
        {OBJ_MSG_LOG_EVENT_TEXT, EVT_FTP, 7, nullptr},  // not an alarm line
        {OBJ_MSG_SET_RUN_STATE, 0, 0, nullptr},
        {OBJ_MSG_LOG_EVENT_TEXT, EVT_ALARM, 10, nullptr},  // stopped
        {OBJ_MSG_SET_RUN_STATE, 1, 0, nullptr},
        {OBJ_MSG_LOG_EVENT_TEXT, EVT_ALARM, 11, "QJ 23007 11 0"},
        {OBJ_MSG_EMAP_ALARM, 1, 0, "QJ 23008 1 0"},
    };
    for (const auto& step : steps) {
        const std::size_t before = Journal().size();
        Route(OID_EMAP_AGENT, step.message, step.p1, step.p2);
        const auto after = Journal();
        const std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(before),
                                             after.end());
        const std::vector<std::string> expected = step.moduleLine
                                                      ? std::vector<std::string>{step.moduleLine}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(added, expected) << step.message << " " << step.p1;
    }
    Stop();
}
