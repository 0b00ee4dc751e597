// The recorder at a desk nobody watches: the real host and watchdog on a
// private X server (Xvfb), with the test camera as a source and an account.
// A host killed while it records comes back and records with nobody
// clicking, even with a library missing; a cancelled login on it does not
// stop the recording; SIGTERM ends the host in order whatever dialog is open
// and at any instant of its start, and the next ordinary start records again;
// without XDG_RUNTIME_DIR the watchdog still runs; when the X server goes
// away the host ends without a crash and comes back recording without a
// screen; a second start in the same folder ends and leaves the recording
// to the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/password_hash.h"
#include "host/watchdog_record.h"
#include "platform/local_socket.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"
#include "test_support/temp_folder.h"
#include "test_support/test_camera.h"
#include "test_support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bounds of the waits: generous, because the sanitizers slow every start.
constexpr auto kStartBound = 60s;
constexpr auto kRecordBound = 30s;
constexpr auto kExitBound = 30s;

template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds bound) {
    return testsupport::WaitFor(done, bound, 50ms);
}

using testsupport::ReadBytes;

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// Whether a child ended within the bound; its wait status in *status.
bool Ended(testsupport::ChildProcess& child, int* status, std::chrono::milliseconds bound) {
    *status = child.Wait(static_cast<int>(bound.count()));
    return *status != -1;
}

// Whether the process has a handler of its own for the signal.
bool Catches(pid_t pid, int signal) {
    const std::string status = ReadBytes("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long caught = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return ((caught >> (signal - 1)) & 1u) != 0;
}

// The top-level windows of the X server by their titles.
class XDisplay {
public:
    XDisplay() { m_connection = xcb_connect(nullptr, nullptr); }
    ~XDisplay() { xcb_disconnect(m_connection); }
    bool Ok() const { return xcb_connection_has_error(m_connection) == 0; }

    // Windows that are mapped and carry the title.
    std::vector<xcb_window_t> Shown(const std::string& title) {
        std::vector<xcb_window_t> found;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        auto* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, screen->root), nullptr);
        if (tree == nullptr) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool mapped =
                attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (mapped && Title(children[i]) == title) found.push_back(children[i]);
        }
        free(tree);
        return found;
    }

    // What the window manager's close button sends: the dialog's Cancel.
    void Close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return atom;
    }
    std::string Title(xcb_window_t window) {
        auto* reply =
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                   nullptr);
        std::string title;
        if (reply != nullptr)
            title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        free(reply);
        return title;
    }

    xcb_connection_t* m_connection;
};

class Desk : public ::testing::Test {
protected:
    void SetUp() override {
        StartXServer();
        ASSERT_FALSE(m_display.empty());
        ASSERT_TRUE(m_camera.Running());

        fs::copy(DIST_DIR, Installation(), fs::copy_options::recursive);
        testsupport::WriteBytes(Installation() / "Config.txt",
                                "[Base]\nVSource = 1\n[VSource1-0]\nType = 2\nName = Door\nUrl = " +
                                    m_camera.Url("/h264tiny") + "\nProtocol = 1\n");
        fs::create_directories(RuntimeFolder());
        fs::permissions(m_root / "run", fs::perms::owner_all);
        fs::permissions(RuntimeFolder(), fs::perms::owner_all);

        setenv("DISPLAY", m_display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("HOME", m_root.Path().c_str(), 1);
        // Qt's X11 keyboard code reads past a bound it passes to strndup.
        if (const char* asan = std::getenv("ASAN_OPTIONS")) {
            std::string options = asan;
            const auto at = options.find("strict_string_checks=1");
            if (at != std::string::npos) options.replace(at, 22, "strict_string_checks=0");
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
    }

    // The camera, the X server and the hosts the test started end with
    // their process groups; the watchdog's own children end here.
    void TearDown() override {
        for (pid_t pid : Processes("Guardrun")) kill(pid, SIGKILL);
        for (pid_t pid : Processes("ZAVO")) kill(pid, SIGKILL);
    }

    fs::path Installation() const { return m_root / "inst"; }
    fs::path RuntimeFolder() const { return m_root / "run" / "Movara"; }

    void AddAccount(const char* name, const char* password) {
        char hash[256];
        ASSERT_TRUE(HashPassword(password, hash, sizeof hash, InteractiveHashCost()));
        testsupport::WriteBytes(Installation() / "Account.uas",
                                std::string("[Base]\nTotal = 1\n[User0]\nName = ") + name +
                                    "\nPassword = " + hash +
                                    "\nType = 1\nLimit = 0\nRecordLimit = 0\nNetLimit = 0\n"
                                    "DisplayLimit = 0\nRemoteViewTime = 0\nCameraLimit = 0\n"
                                    "Explain = \n");
    }

    // The host, its outputs in host-<n>.log for the n-th start.
    testsupport::ChildProcess& StartHost(const std::vector<std::string>& arguments) {
        std::vector<std::string> words{(Installation() / "ZAVO").string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const fs::path log = m_root / ("host-" + std::to_string(m_hosts.size() + 1) + ".log");
        m_hosts.push_back(std::make_unique<testsupport::ChildProcess>(words, log));
        return *m_hosts.back();
    }

    // What the last host started printed, for a failure's message.
    std::string LastHostLog() const {
        return ReadBytes(m_root / ("host-" + std::to_string(m_hosts.size()) + ".log"));
    }

    // The live processes of the installation's program.
    std::vector<pid_t> Processes(const char* program) const {
        return hosttest::ProcessesOf(Installation() / program);
    }

    // How far the recording has come: the frame indexes of the store.
    std::uintmax_t Recorded() const {
        std::uintmax_t bytes = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Installation() / "Record", ec))
            if (entry.path().extension() == ".idt") bytes += entry.file_size(ec);
        return bytes;
    }
    bool RecordsOn(std::chrono::milliseconds bound) {
        const std::uintmax_t before = Recorded();
        return WaitFor([&] { return Recorded() > before; }, bound);
    }

    bool WatchdogAnswers() const {
        return platform::SendLocalCommand(RuntimeFolder() / kWatchdogSocket, "ping");
    }

    std::string EventLog() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Installation() / "WebViewer" / "LOG", ec))
            text += ReadBytes(entry.path());
        return text;
    }

    // The X server goes away, as when the desktop session ends.
    void EndXServer() {
        m_xServer->Signal(SIGTERM);
        m_xServer->Wait(20000);
    }

    testsupport::TempFolder m_root{"desk-"};
    std::string m_display;

private:
    // Xvfb names the display it took on its standard output. Two servers
    // that look for a free display at the same moment can both take one
    // (the second finds the first's socket not yet listening, takes it for
    // a stale one and replaces it), and then two tests share a screen and
    // close each other's boxes: one server of the test suite looks at a
    // time, until it listens (skin/tests/xvfb_check.sh takes the same lock).
    void StartXServer() {
        const int lock = open("/tmp/movara-xvfb-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0) flock(lock, LOCK_EX);
        m_xServer = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"});
        const std::string number = m_xServer->ReadLine(20000);
        if (lock >= 0) close(lock);
        if (!number.empty()) m_display = ":" + number;
    }

    std::unique_ptr<testsupport::ChildProcess> m_xServer;
    testsupport::TestCamera m_camera{"none", 0, 600};
    std::vector<std::unique_ptr<testsupport::ChildProcess>> m_hosts;
};

}  // namespace

TEST_F(Desk, AKilledHostComesBackRecordingWithNobodyClickingAndACancelledLoginKeepsIt) {
    AddAccount("admin", "correct horse");
    fs::remove(Installation() / "LZ_Lexicon.so");  // a library lost from the installation
    hosttest::TraceViewer viewer(RuntimeFolder());
    XDisplay x;
    ASSERT_TRUE(x.Ok());

    // A host the watchdog restarted with recording on records before anyone
    // logs in; its watchdog runs.
    testsupport::ChildProcess& first = StartHost({"0", "1"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(RecordsOn(kStartBound)) << ReadBytes(m_root / "host-1.log");
    ASSERT_TRUE(WaitFor([&] { return WatchdogAnswers(); }, kStartBound));
    ASSERT_TRUE(WaitFor([&] { return !x.Shown("Login Dialog").empty(); }, kStartBound));

    // Killed, it comes back and records again while its login waits.
    viewer.Take(0);
    ASSERT_EQ(kill(first.Pid(), SIGKILL), 0);
    first.Wait(static_cast<int>(std::chrono::milliseconds(kExitBound).count()));
    pid_t restarted = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto running = Processes("ZAVO");
            restarted = running.empty() ? 0 : running.front();
            return restarted != 0;
        },
        kRecordBound));
    EXPECT_TRUE(RecordsOn(kRecordBound));
    // The missing library was reported where nobody has to click it away.
    EXPECT_TRUE(WaitFor([&] { return viewer.Saw("Error: Can`nt load (null)"); }, kStartBound));
    EXPECT_NE(EventLog().find("SYSTEM;     Error(Can`nt load (null));"), std::string::npos)
        << EventLog();
    EXPECT_TRUE(x.Shown("Error").empty());

    // Cancel at its login: the login comes back, recording goes on.
    std::vector<xcb_window_t> login;
    ASSERT_TRUE(WaitFor(
        [&] {
            login = x.Shown("Login Dialog");
            return !login.empty();
        },
        kStartBound));
    x.Close(login.front());
    ASSERT_TRUE(WaitFor([&] { return x.Shown("Login Dialog").empty(); }, kRecordBound));
    EXPECT_TRUE(WaitFor([&] { return !x.Shown("Login Dialog").empty(); }, kRecordBound));
    EXPECT_EQ(Processes("ZAVO"), std::vector<pid_t>{restarted});
    EXPECT_TRUE(RecordsOn(kRecordBound));
    EXPECT_TRUE(WatchdogAnswers());
}

TEST_F(Desk, StopSignalEndsTheHostInOrderWhateverDialogIsOpen) {
    struct Case {
        const char* what;
        const char* title;
        bool account;
        const char* missingLibrary;
    };
    const Case cases[] = {
        {"a message box", "Error", true, "LZ_Lexicon.so"},
        {"the login dialog", "Login", true, nullptr},  // its title from the string tables
        {"the first-run dialog", "Create the administrator account", false, nullptr},
    };
    XDisplay x;
    ASSERT_TRUE(x.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Installation() / "Account.uas");
        if (c.account) AddAccount("admin", "correct horse");
        if (c.missingLibrary != nullptr) {
            fs::rename(Installation() / c.missingLibrary, m_root / c.missingLibrary);
        }
        const std::size_t logouts = Count(EventLog(), "Logout");
        testsupport::ChildProcess& host = StartHost({});
        ASSERT_TRUE(host.Started());
        // On a normal start each library not built yet is a box to click away first.
        ASSERT_TRUE(WaitFor(
            [&] {
                if (!x.Shown(c.title).empty()) return true;
                for (xcb_window_t box : x.Shown("Error")) x.Close(box);
                return false;
            },
            kStartBound))
            << LastHostLog();
        ASSERT_EQ(kill(host.Pid(), SIGTERM), 0);
        int status = -1;
        ASSERT_TRUE(Ended(host, &status, kExitBound));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // In order: the logout was logged on the way out.
        EXPECT_EQ(Count(EventLog(), "Logout"), logouts + 1);
        EXPECT_TRUE(Processes("ZAVO").empty());
        if (c.missingLibrary != nullptr) {
            fs::rename(m_root / c.missingLibrary, Installation() / c.missingLibrary);
        }
    }
}

TEST_F(Desk, WithoutXdgRuntimeDirThePrivateFolderIsUsedAndTheWatchdogRuns) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // no account: no login to wait for
    const fs::path folder = m_root / "cache" / "Movara-run";
    testsupport::ChildProcess& host = StartHost({});
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(WaitFor(
        [&] { return platform::SendLocalCommand(folder / kWatchdogSocket, "ping"); }, kStartBound));
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
    // One line names it (the watchdog the host started keeps quiet).
    EXPECT_EQ(
        Count(ReadBytes(m_root / "host-1.log"),
              "Movara: XDG_RUNTIME_DIR is not set; run-time folder " + folder.string() + "\n"),
        1u);

    ASSERT_EQ(kill(host.Pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(Ended(host, &status, kExitBound));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(WaitFor([&] { return Processes("Guardrun").empty(); }, kExitBound));

    // A folder of that name that others may enter is refused: no watchdog.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    testsupport::ChildProcess& refused = StartHost({});
    ASSERT_TRUE(refused.Started());
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadBytes(m_root / "host-2.log").find("is not a private folder") !=
                   std::string::npos;
        },
        kStartBound));
    ASSERT_EQ(kill(refused.Pid(), SIGTERM), 0);
    ASSERT_TRUE(Ended(refused, &status, kExitBound));
    EXPECT_TRUE(Processes("Guardrun").empty());
    EXPECT_FALSE(fs::exists(folder / kWatchdogSocket));
}

TEST_F(Desk, AStopSignalAtAnyInstantOfTheStartEndsTheHostInOrder) {
    AddAccount("admin", "correct horse");
    // From the moment the host has its handler: before its user interface
    // exists, while the hub loads its modules, at the login.
    for (const auto delay : {0ms, 30ms, 100ms, 200ms, 500ms, 1500ms}) {
        SCOPED_TRACE(delay.count());
        testsupport::ChildProcess& host = StartHost({});
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(WaitFor([&] { return Catches(host.Pid(), SIGTERM); }, kStartBound));
        std::this_thread::sleep_for(delay);
        ASSERT_EQ(kill(host.Pid(), SIGTERM), 0);
        int status = -1;
        ASSERT_TRUE(Ended(host, &status, kExitBound));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(Processes("ZAVO").empty());
    }
}

TEST_F(Desk, StoppedBySignalWhileRecordingTheNextOrdinaryStartRecordsAgain) {
    AddAccount("admin", "correct horse");
    testsupport::ChildProcess& first = StartHost({"0", "1"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(RecordsOn(kStartBound)) << ReadBytes(m_root / "host-1.log");
    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(Ended(first, &status, kExitBound));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(WaitFor([&] { return Processes("Guardrun").empty(); }, kExitBound));

    // Started as after a restart of the PC: no restore line, nobody logs in.
    testsupport::ChildProcess& second = StartHost({});
    ASSERT_TRUE(second.Started());
    EXPECT_TRUE(RecordsOn(kStartBound)) << ReadBytes(m_root / "host-2.log");
}

TEST_F(Desk, WhenTheXServerEndsTheHostComesBackRecordingWithoutAScreen) {
    AddAccount("admin", "correct horse");
    unsetenv("QT_QPA_PLATFORM");  // the host's own choice, as at a real desk
    testsupport::ChildProcess& first = StartHost({"0", "1"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(RecordsOn(kStartBound)) << LastHostLog();
    ASSERT_TRUE(WaitFor([&] { return WatchdogAnswers(); }, kStartBound));

    // Qt ends the process when its X connection breaks: an exit, no crash.
    // (What the libraries still hold at that exit is not freed; the leak
    // checker's report of it is not a fault.)
    EndXServer();
    int status = -1;
    ASSERT_TRUE(Ended(first, &status, kExitBound));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    const std::string log = LastHostLog();
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;

    // The watchdog starts it again; with no display to open it records on
    // without a screen and says so in the event log.
    ASSERT_TRUE(WaitFor([&] { return !Processes("ZAVO").empty(); }, kRecordBound));
    EXPECT_TRUE(RecordsOn(kRecordBound));
    EXPECT_TRUE(WaitFor(
        [&] {
            return EventLog().find("\" cannot be opened, recording goes on without a screen") !=
                   std::string::npos;
        },
        kStartBound))
        << EventLog();
}

TEST_F(Desk, ASecondStartInTheSameFolderLeavesTheRecordingToTheFirst) {
    AddAccount("admin", "correct horse");
    XDisplay x;
    ASSERT_TRUE(x.Ok());
    testsupport::ChildProcess& first = StartHost({"0", "1"});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(RecordsOn(kStartBound)) << LastHostLog();
    ASSERT_TRUE(WaitFor([&] { return WatchdogAnswers(); }, kStartBound));
    const std::string restore = ReadBytes(Installation() / "Restore.txt");
    const auto logins = [&] { return Count(EventLog(), "Login(") + Count(EventLog(), "Logout("); };
    const std::size_t loginsBefore = logins();

    // A second start (a second click on the desktop's icon) says why it
    // ends, in a box and on standard error; it ends once the box is closed,
    // or at a stop signal.
    for (const bool bySignal : {false, true}) {
        const std::vector<xcb_window_t> before = x.Shown("ZAVO");
        testsupport::ChildProcess& second = StartHost({});
        ASSERT_TRUE(second.Started());
        xcb_window_t box = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (xcb_window_t window : x.Shown("ZAVO"))
                    if (std::find(before.begin(), before.end(), window) == before.end())
                        box = window;
                return box != 0;
            },
            kStartBound))
            << LastHostLog();
        if (bySignal)
            ASSERT_EQ(kill(second.Pid(), SIGTERM), 0);
        else
            x.Close(box);
        int status = -1;
        ASSERT_TRUE(Ended(second, &status, kExitBound)) << bySignal;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << bySignal << " " << status;
        EXPECT_NE(LastHostLog().find("ZAVO: The recorder is already running from " +
                                     Installation().string()),
                  std::string::npos)
            << LastHostLog();
    }

    // The first records on with its watchdog; the second left nothing in
    // the installation's files.
    EXPECT_EQ(Processes("ZAVO"), std::vector<pid_t>{first.Pid()});
    EXPECT_TRUE(RecordsOn(kRecordBound));
    EXPECT_TRUE(WatchdogAnswers());
    EXPECT_EQ(ReadBytes(Installation() / "Restore.txt"), restore);
    EXPECT_EQ(logins(), loginsBefore) << EventLog();
}
