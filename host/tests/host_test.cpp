// The host in this process, offscreen, with the default skin, the real hub
// behind the spy and the modules built so far: start-up in order, the skin
// shown, a click on the record button, exit and teardown in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_controller.h"
#include "hub/event_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "platform/local_socket.h"
#include "skin/control_ids.h"
#include "skin/records.h"
#include "spy_journal.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"

using hosttest::Installation;
using spyjournal::EventLine;
using spyjournal::HubLine;
using spyjournal::RecordMarksLine;
using spyjournal::RouteLine;

namespace {

// HUB_MSG_SET_RECORD_ICONS's channel for every pane at once; the host sends
// it as a bare -1 and no header names it.
constexpr MsgArg kEveryPane = -1;

std::ptrdiff_t IndexOf(const std::vector<std::string>& lines, const std::string& line,
                       std::size_t from = 0) {
    auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// The lines in the order given appear in the journal in that order.
void ExpectInOrder(const std::vector<std::string>& journal,
                   const std::vector<std::string>& wanted) {
    std::size_t from = 0;
    for (const auto& line : wanted) {
        const auto at = IndexOf(journal, line, from);
        ASSERT_GE(at, 0) << "missing or out of order: " << line;
        from = static_cast<std::size_t>(at) + 1;
    }
}

// Names of the trace pairs, checking that each "running.." is followed by
// its own "finished.." before the next pair starts.
std::vector<std::string> TracePairs(const std::vector<std::string>& journal, std::size_t from,
                                    std::size_t to) {
    std::vector<std::string> names;
    std::string open;
    const std::string prefix = spyjournal::TraceLine("The ");
    for (std::size_t i = from; i < to && i < journal.size(); ++i) {
        const std::string& line = journal[i];
        if (line.rfind(prefix, 0) != 0) continue;
        const auto mark = line.find("`s ");
        const std::string name = line.substr(prefix.size(), mark - prefix.size());
        if (line.find("is running..") != std::string::npos) {
            EXPECT_EQ(open, "") << "pair " << open << " not finished before " << name;
            open = name;
        } else if (line.find("is finished..") != std::string::npos) {
            EXPECT_EQ(open, name);
            names.push_back(name);
            open.clear();
        }
    }
    EXPECT_EQ(open, "");
    return names;
}

QPoint CentreOf(HostController& host, std::int32_t controlId) {
    const auto* rect =
        reinterpret_cast<const SkinRect*>(host.SendSkin(SKIN_MSG_GET_RECT, controlId));
    return rect == nullptr ? QPoint(-1, -1)
                           : QPoint(rect->x + rect->width / 2, rect->y + rect->height / 2);
}

}  // namespace

TEST(Host, StartsRecordsOnTheButtonAndShutsDownInOrder) {
    Installation installation;
    hosttest::WriteOwnPortConfig(installation);
    bool closed = false;
    HostOptions options;
    options.installationFolder = installation.Folder();
    options.documentsFolder = installation.Root();
    options.closeMainDialog = [&closed] { closed = true; };
    // A clips folder an older installation left open to others.
    std::filesystem::create_directories(installation.Root() / "Movara" / "avi");
    std::filesystem::permissions(installation.Root() / "Movara" / "avi",
                                 std::filesystem::perms(0755));
    HostController host(options);
    host.StartUp();
    ASSERT_TRUE(host.Started());
    for (const char* folder : {"", "pic", "avi"}) {
        const auto mode =
            std::filesystem::status(installation.Root() / "Movara" / folder).permissions();
        EXPECT_EQ(mode, std::filesystem::perms::owner_all) << folder;
    }

    QWidget* main = host.SkinMainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("ZAVO"));
    EXPECT_TRUE(std::filesystem::is_directory(installation.Root() / "Movara" / "pic"));

    auto journal = installation.Journal();
    const std::string loginDialog = RouteLine(OID_ACCOUNT_AGENT, OBJ_MSG_LOGIN_DIALOG);
    ExpectInOrder(journal,
                  {HubLine(HUB_MSG_INIT, HOST_MODE_RECORDER), loginDialog, EventLine(EVT_LOGIN),
                   HubLine(HUB_MSG_INIT_REST), RouteLine(OID_ISMANAGER_AGENT, OBJ_MSG_INIT_CAPTURE),
                   RouteLine(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL)});
    const auto login = static_cast<std::size_t>(IndexOf(journal, loginDialog));
    const auto rest = static_cast<std::size_t>(IndexOf(journal, HubLine(HUB_MSG_INIT_REST)));
    EXPECT_EQ(TracePairs(journal, 0, login),
              (std::vector<std::string>{"STable", "Account", "Setting"}));
    EXPECT_EQ(
        TracePairs(journal, rest, journal.size()),
        (std::vector<std::string>{"EventManager", "Codec", "Display", "Audio", "VideoEffect",
                                  "Device", "FS", "Playback", "EMap", "Schedule", "Alarm", "Net",
                                  "Backup", "EventViewer", "CardDevice", "ISManager", "Setting"}));
    // The watchdog runs and holds the user's socket.
    EXPECT_TRUE(hosttest::WaitFor(
        [&] {
            return platform::SendLocalCommand(installation.RuntimeFolder() / "swGuardrun", "ping");
        },
        std::chrono::seconds(10)));

    // The record button: HUB_MSG_SET_RECORD with 1, then with 0.
    const QPoint record = CentreOf(host, BN_BUTTON6);
    QWidget* recordWindow = main;
    QTest::mouseClick(recordWindow, Qt::LeftButton, {}, record);
    EXPECT_TRUE(host.Recording());
    QTest::mouseClick(recordWindow, Qt::LeftButton, {}, record);
    EXPECT_FALSE(host.Recording());
    journal = installation.Journal();
    ExpectInOrder(journal, {HubLine(HUB_MSG_SET_RECORD, 1), EventLine(EVT_START_RECORD),
                            HubLine(HUB_MSG_SET_RECORD, 0), EventLine(EVT_STOP_RECORD)});

    // To the playback screen and back with recording on: the sources keep
    // running, so recording goes on and no video loss is raised.
    QTest::mouseClick(recordWindow, Qt::LeftButton, {}, record);
    ASSERT_TRUE(host.Recording());
    // A section chosen in the dialog.
    setenv("MOVARA_SPY_ANSWER",
           spyjournal::AnswerText(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG, 1).c_str(), 1);
    const auto beforeSwitch = installation.Journal().size();
    QTest::mouseClick(main, Qt::LeftButton, {}, CentreOf(host, CB_CHECK_BOX0));
    unsetenv("MOVARA_SPY_ANSWER");
    main = host.SkinMainWindow();
    ASSERT_NE(main, nullptr);
    QTest::mouseClick(main, Qt::LeftButton, {}, CentreOf(host, CB_CHECK_BOX0));
    main = host.SkinMainWindow();
    ASSERT_NE(main, nullptr);
    recordWindow = main;
    journal = installation.Journal();
    const std::vector<std::string> switched(
        journal.begin() + static_cast<std::ptrdiff_t>(beforeSwitch), journal.end());
    ExpectInOrder(switched, {RouteLine(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG),
                             RouteLine(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0),
                             RecordMarksLine(kEveryPane, false),
                             RouteLine(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 1),
                             RecordMarksLine(kEveryPane, true)});
    EXPECT_EQ(IndexOf(switched, RouteLine(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL)), -1);
    EXPECT_EQ(IndexOf(switched, RouteLine(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL)), -1);
    EXPECT_EQ(IndexOf(switched, HubLine(HUB_MSG_SET_RECORD, 0)), -1);
    EXPECT_TRUE(host.Recording());
    EXPECT_TRUE(main->isVisible());

    // The network button, left on: the shutdown turns it off before the hub goes.
    QTest::mouseClick(recordWindow, Qt::LeftButton, {}, CentreOf(host, BN_BUTTON8));
    EXPECT_TRUE(host.NetworkOn());

    const auto beforeExit = installation.Journal().size();
    host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(main->isVisible());
    host.TearDown();
    journal = installation.Journal();
    const std::vector<std::string> tail(journal.begin() + static_cast<std::ptrdiff_t>(beforeExit),
                                        journal.end());
    ExpectInOrder(tail, {EventLine(EVT_LOGOUT), RouteLine(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL),
                         RouteLine(OID_NET_AGENT, OBJ_MSG_STOP_ALL), EventLine(EVT_NETWORK_OFF),
                         HubLine(HUB_MSG_EXIT)});
    EXPECT_EQ(host.SkinMainWindow(), nullptr);
    // Asked to quit, the watchdog ends and restarts nothing.
    EXPECT_TRUE(hosttest::WaitFor(
        [&] { return hosttest::ProcessesOf(installation.Folder() / "Guardrun").empty(); },
        std::chrono::seconds(10)));
}

namespace {

// The display's picture fills the window the skin gave it, whether the
// display started after the skin (a normal start) or before it (a start
// restored by the watchdog, which records before anyone logs in).
void ExpectVideoAreaFillsItsWindow(const std::vector<std::string>& restoreArguments) {
    Installation installation;
    HostOptions options;
    options.installationFolder = installation.Folder();
    options.documentsFolder = installation.Root();
    options.restoreArguments = restoreArguments;
    options.closeMainDialog = [] {};
    HostController host(options);
    host.StartUp();
    ASSERT_TRUE(host.Started());
    auto* display =
        reinterpret_cast<QWidget*>(host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
    ASSERT_NE(display, nullptr);
    ASSERT_NE(display->parentWidget(), nullptr);
    const QSize area = display->parentWidget()->size();
    EXPECT_FALSE(area.isEmpty());
    EXPECT_EQ(display->geometry(), QRect(QPoint(0, 0), area));
    // A layout change keeps it so.
    host.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, 2, 1);
    EXPECT_EQ(display->geometry(), QRect(QPoint(0, 0), area));
    host.ExitProgram();
    host.TearDown();
}

}  // namespace

TEST(Host, TheVideoAreaFillsItsWindowAfterANormalStart) {
    ExpectVideoAreaFillsItsWindow({});
}

TEST(Host, TheVideoAreaFillsItsWindowAfterAWatchdogRestart) {
    ExpectVideoAreaFillsItsWindow({"0", "1"});
}

// What an ordinary start comes back to. A stop by signal (the system's stop
// at a restart or power-off) keeps recording and the network server as they
// were; recording switched off by the operator, or the operator's exit,
// keeps them off. Each step is one run of the recorder on one installation.
TEST(Host, AnOrdinaryStartComesBackToWhatTheLastStopLeft) {
    struct Step {
        const char* what;
        bool recordingAtStart, networkAtStart;  // as the start restored them
        std::vector<std::int32_t> buttons;      // pressed once started
        bool operatorExit;                      // else a stop by signal
    };
    const Step steps[] = {
        {"both switched on, stopped by signal", false, false, {BN_BUTTON6, BN_BUTTON8}, false},
        {"stopped by signal again", true, true, {}, false},
        {"recording switched off, stopped by signal", true, true, {BN_BUTTON6}, false},
        {"the operator's exit", false, true, {}, true},
        {"after the operator's exit", false, false, {}, false},
    };
    Installation installation;
    hosttest::WriteOwnPortConfig(installation);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto journalBefore = installation.Journal().size();
        HostOptions options = hosttest::RecorderOptions(installation);
        HostController host(options);
        host.StartUp();
        ASSERT_TRUE(host.Started());
        EXPECT_EQ(host.Recording(), step.recordingAtStart);
        EXPECT_EQ(host.NetworkOn(), step.networkAtStart);
        auto journal = installation.Journal();
        const std::vector<std::string> run(
            journal.begin() + static_cast<std::ptrdiff_t>(journalBefore), journal.end());
        if (step.recordingAtStart) {
            // Back before the login, as after a watchdog restart, and not
            // logged as the operator's start of recording.
            EXPECT_LT(IndexOf(run, HubLine(HUB_MSG_SET_RECORD, 1)),
                      IndexOf(run, RouteLine(OID_ACCOUNT_AGENT, OBJ_MSG_LOGIN_DIALOG)));
            EXPECT_EQ(IndexOf(run, EventLine(EVT_START_RECORD)), -1);
        } else {
            EXPECT_EQ(IndexOf(run, HubLine(HUB_MSG_SET_RECORD, 1)), -1);
        }
        for (std::int32_t button : step.buttons) host.OnSkinCallback(SKIN_MSG_CLICK, button, 0);
        if (step.operatorExit)
            host.OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
        else
            host.RequestExit();  // what SIGTERM leads to
        host.TearDown();
        EXPECT_FALSE(host.NetworkOn());  // the shutdown stopped the server all the same
    }
    const auto kept = std::filesystem::status(installation.Folder() / "Restore.txt").permissions();
    EXPECT_EQ(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

namespace {

// What the host wrote on standard error while `run` ran.
std::string StandardErrorOf(const std::filesystem::path& file, const std::function<void()>& run) {
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return testsupport::ReadBytes(file);
}

std::string EventLog(const Installation& installation) {
    std::string lines;
    const auto folder = installation.Folder() / "WebViewer" / "LOG";
    if (std::filesystem::is_directory(folder))
        for (const auto& day : std::filesystem::directory_iterator(folder))
            lines += testsupport::ReadBytes(day.path());
    return lines;
}

}  // namespace

// A restore file that is there but is no restore line restores nothing, and
// the operator is told which file and why on standard error and in the event
// log; neither a stop by signal nor the operator's exit writes over it. The
// next switch of recording or of the network server writes a good one and
// keeps the old one as "Restore.txt.bad".
TEST(Host, ARestoreFileThatCannotBeReadIsToldAndLeftAsItIs) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* reason;  // null: not a case for this user
    };
    const Case cases[] = {
        {"NUL bytes",
         [](const fs::path& file) { testsupport::WriteBytes(file, std::string("1 1\0\n", 5)); },
         "it is damaged: a NUL byte at offset 3"},
        {"other text", [](const fs::path& file) { testsupport::WriteBytes(file, "1 2\n"); },
         "it is damaged: it does not hold the two flags"},
        {"empty", [](const fs::path& file) { testsupport::WriteBytes(file, ""); },
         "it is damaged: it does not hold the two flags"},
        {"too long",
         [](const fs::path& file) { testsupport::WriteBytes(file, std::string(100, '1')); },
         "it holds 100 bytes, more than 64"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "it is a FIFO"},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "it is a folder"},
        {"a link",
         [](const fs::path& file) {
             testsupport::WriteBytes(file.parent_path() / "elsewhere.txt", "1 1\n");
             fs::create_symlink("elsewhere.txt", file);
         },
         "it is a symbolic link"},
        // Root reads a file whatever its mode: the case needs another user.
        {"mode 000",
         [](const fs::path& file) {
             testsupport::WriteBytes(file, "1 1\n");
             fs::permissions(file, fs::perms::none);
         },
         geteuid() == 0 ? nullptr : "it cannot be opened: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reason == nullptr) continue;
        Installation installation;
        hosttest::WriteOwnPortConfig(installation);
        const fs::path file = installation.Folder() / "Restore.txt";
        c.make(file);
        const auto kind = fs::symlink_status(file).type();
        const std::string bytes =
            kind == fs::file_type::regular ? testsupport::ReadBytes(file) : "";
        const std::string told = file.string() + " cannot be read (" + c.reason;
        // A stop by signal, then the operator's exit.
        for (const bool operatorExit : {false, true}) {
            HostOptions options = hosttest::RecorderOptions(installation);
            std::unique_ptr<HostController> host;
            const std::string errors = StandardErrorOf(installation.Root() / "stderr.txt", [&] {
                host = std::make_unique<HostController>(options);
                host->StartUp();
            });
            ASSERT_TRUE(host->Started());
            EXPECT_FALSE(host->Recording());
            EXPECT_FALSE(host->NetworkOn());
            EXPECT_NE(errors.find(told), std::string::npos) << errors;
            if (operatorExit)
                host->OnSkinCallback(SKIN_MSG_EXIT, 0, 0);
            else
                host->RequestExit();
            host->TearDown();
            host.reset();
            EXPECT_EQ(fs::symlink_status(file).type(), kind);
            if (kind == fs::file_type::regular) {
                EXPECT_EQ(testsupport::ReadBytes(file), bytes);
            }
        }
        // Once in the event log per start, as an error of the start-up.
        const std::string events = EventLog(installation);
        std::size_t count = 0;
        for (auto at = events.find(told); at != std::string::npos; at = events.find(told, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << events;
        EXPECT_NE(events.find("SYSTEM;     Error(" + told), std::string::npos) << events;
    }

    // Recording or the network server switched on writes a good restore
    // file over a damaged one and keeps the old one as "Restore.txt.bad",
    // whatever stood there; nothing else is left beside them.
    const struct {
        const char* what;
        int button;
        std::function<void(const fs::path&)> make;
        const char* saved;
    } switches[] = {
        {"recording over NUL bytes", BN_BUTTON6, cases[0].make, "0 1\n"},
        {"the network server over a link", BN_BUTTON8, cases[6].make, "1 0\n"},
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.what);
        Installation installation;
        hosttest::WriteOwnPortConfig(installation);
        const fs::path file = installation.Folder() / "Restore.txt";
        s.make(file);
        const auto kind = fs::symlink_status(file).type();
        const std::string bytes = kind == fs::file_type::regular ? testsupport::ReadBytes(file)
                                                                 : fs::read_symlink(file).string();
        const auto names = [&] {
            std::vector<std::string> found;
            for (const auto& entry : fs::directory_iterator(installation.Folder())) {
                const std::string name = entry.path().filename().string();
                if (name.find("Restore.txt") != std::string::npos) found.push_back(name);
            }
            std::sort(found.begin(), found.end());
            return found;
        };
        HostController host(hosttest::RecorderOptions(installation));
        host.StartUp();
        ASSERT_TRUE(host.Started());
        host.OnSkinCallback(SKIN_MSG_CLICK, s.button, 0);
        EXPECT_TRUE(host.Recording() || host.NetworkOn());
        EXPECT_EQ(testsupport::ReadBytes(file), s.saved);
        const fs::path bad = installation.Folder() / "Restore.txt.bad";
        EXPECT_EQ(fs::symlink_status(bad).type(), kind);
        EXPECT_EQ(kind == fs::file_type::regular ? testsupport::ReadBytes(bad)
                                                 : fs::read_symlink(bad).string(),
                  bytes);
        EXPECT_EQ(names(), (std::vector<std::string>{"Restore.txt", "Restore.txt.bad"}));
        // The good file is replaced as every other time: the ".bad" stays.
        host.OnSkinCallback(SKIN_MSG_CLICK, s.button, 0);
        EXPECT_EQ(testsupport::ReadBytes(file), "0 0\n");
        EXPECT_EQ(fs::symlink_status(bad).type(), kind);
        EXPECT_EQ(names(), (std::vector<std::string>{"Restore.txt", "Restore.txt.bad"}));
        host.RequestExit();
        host.TearDown();
    }
}

namespace {

// Whether the panes' recording marks are lit after what the host asked of the
// hub in the journal: the hub lights them with recording switched on and puts
// them out with it switched off; the host sets them itself besides.
bool MarksLit(const std::vector<std::string>& journal) {
    bool lit = false;
    for (const std::string& line : journal) {
        if (line == HubLine(HUB_MSG_SET_RECORD, 1) || line == RecordMarksLine(kEveryPane, true))
            lit = true;
        if (line == HubLine(HUB_MSG_SET_RECORD, 0) || line == RecordMarksLine(kEveryPane, false))
            lit = false;
    }
    return lit;
}

}  // namespace

// Recording that the store paused by itself (here a full disk with nothing to
// recycle) puts the panes' recording marks out and says why in a notice that
// waits for nobody (shown once the main window is up, when the pause came
// during the start-up); the record button stays as the operator set it.
// Nothing lights the marks again while the store stays paused, and they come
// back when it resumes.
TEST(Host, ThePanesRecordingMarksShowAPausedStoreAndComeBackWhenItResumes) {
    Installation installation;
    hosttest::WriteOwnPortConfig(installation);
    HostController host(hosttest::RecorderOptions(installation));
    const auto marksLit = [&] { return MarksLit(installation.Journal()); };
    // The store's pause and its end: a reason means paused.
    const auto storeSaysHere = [&](const std::string& reason) {
        host.OnHostCallback(HUB_MSG_STORE_PAUSED, reason.empty() ? 0 : 1,
                            reinterpret_cast<MsgArg>(reason.c_str()));
    };
    // They come from the store's writer thread through the hub.
    const auto storeSays = [&](const std::string& reason) {
        std::thread writer([&] { storeSaysHere(reason); });
        writer.join();
    };
    const auto storeTraces = [&](const std::string& line) {
        std::thread writer([&] {
            host.OnHostCallback(HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(line.c_str()), 0);
        });
        writer.join();
    };
    const auto errorFile = installation.Root() / "stderr.txt";

    // A pause told while the recorder starts: its notice waits for the main
    // window rather than covering the login.
    const std::string early =
        StandardErrorOf(errorFile, [&] { storeSaysHere("the disk does not answer"); });
    EXPECT_EQ(early.find("Recording is paused"), std::string::npos) << early;
    const std::string started = StandardErrorOf(errorFile, [&] { host.StartUp(); });
    ASSERT_TRUE(host.Started());
    EXPECT_NE(started.find(
                  "ZAVO: Recording is paused, nothing is being stored: the disk does not answer."),
              std::string::npos)
        << started;
    storeSays("");
    ASSERT_TRUE(hosttest::WaitFor([&] { return !host.StorePaused(); }, std::chrono::seconds(10)));

    host.OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    ASSERT_TRUE(host.Recording());
    EXPECT_TRUE(marksLit());

    // The store's trace lines change nothing, whatever their words.
    storeTraces("store: recording paused: disk full");
    storeTraces("store: section 3 of CBF_V: recording paused meanwhile");
    EXPECT_FALSE(host.StorePaused());
    const std::string told = StandardErrorOf(errorFile, [&] {
        storeSays("disk full");
        EXPECT_TRUE(
            hosttest::WaitFor([&] { return host.StorePaused(); }, std::chrono::seconds(10)));
    });
    EXPECT_FALSE(marksLit());
    EXPECT_TRUE(host.Recording());
    EXPECT_NE(told.find("ZAVO: Recording is paused, nothing is being stored: disk full."),
              std::string::npos)
        << told;

    // While paused: a schedule switches recording off and on again; the
    // operator goes to the playback screen and back.
    host.OnHostCallback(HUB_MSG_SET_RECORD, 0, 0);
    host.OnHostCallback(HUB_MSG_SET_RECORD, 1, 0);
    EXPECT_FALSE(marksLit());
    setenv("MOVARA_SPY_ANSWER",
           spyjournal::AnswerText(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG, 1).c_str(), 1);
    host.OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
    unsetenv("MOVARA_SPY_ANSWER");
    host.OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
    EXPECT_FALSE(marksLit());

    storeSays("");
    EXPECT_TRUE(hosttest::WaitFor([&] { return !host.StorePaused(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(marksLit());
    host.RequestExit();
    host.TearDown();
}
