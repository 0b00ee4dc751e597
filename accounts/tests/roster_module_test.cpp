// UG_Roster.so as the system uses it: bound by the hub from the hub's folder
// and reached through the hub's messages, or bound directly by a process that
// is killed in the middle of its work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account_text.h"
#include "accounts/account_record.h"
#include "foundation/containers.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "manager_fixture.h"
#include "platform/dynlib.h"

namespace fs = std::filesystem;

namespace {

// A plain global, because HostCallback is a bare function pointer with no context argument. Start
// empties it, so it holds the lines of the latest run only.
std::vector<std::string> g_traces;

// Keeps the trace lines as copies, so they can be searched after the hub has been unloaded. Other
// messages are ignored and answered with 0.
MsgArg HostCallback(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HUB_MSG_TRACE_TEXT && p1 != 0)
        g_traces.emplace_back(reinterpret_cast<const char*>(p1));
    return 0;
}

// Messages carry integers, so a pointer travels as one. The object it points to has to outlive the
// call.
template <typename T>
MsgArg Arg(T* pointer) {
    return reinterpret_cast<MsgArg>(pointer);
}

// The hub with the account module beside it, started in recorder mode.
class RosterThroughHub : public ::testing::Test {
protected:
    // Both libraries are copied into the test's folder because the hub looks beside itself for
    // modules, and the account file is then found there too. Each test thus begins without any
    // account.
    void SetUp() override {
        fs::copy_file(HUB_LIBRARY, m_folder / "HubRelay.so");
        fs::copy_file(ROSTER_LIBRARY, m_folder / "UG_Roster.so");
        Start();
    }
    // Also called by tests after Stop, for a second run on the same folder. A failed assertion
    // returns before m_running is set, so Stop then sends no exit message through a dispatcher
    // that may be null.
    void Start() {
        g_traces.clear();
        std::string error;
        m_hub = platform::DynamicLibrary::Open(m_folder / "HubRelay.so", &error);
        ASSERT_TRUE(m_hub) << error;
        auto outlet = m_hub->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_second.callback = HostCallback;
        outlet(&m_first, &m_second);
        ASSERT_NE(m_first.dispatcher, nullptr);
        // The other modules are missing; their message boxes go to a file.
        const int saved = dup(2);
        // The redirection is made on descriptor 2 itself, so it catches whatever the libraries in
        // this process write there. The duplicate taken before is put back after the init message,
        // and the test's own output goes to the usual place again.
        const int fd = open((m_folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(fd, 2);
        close(fd);
        m_first.dispatcher(HUB_MSG_INIT, 0, 2);
        dup2(saved, 2);
        close(saved);
        m_running = true;
    }
    void TearDown() override { Stop(); }
    // The exit message has to go out before the library is released, since the dispatcher is code
    // inside it. Clearing m_first drops the pointer that would dangle. A second call sends
    // nothing, so TearDown may follow a test that stopped the hub itself.
    void Stop() {
        if (m_running) m_first.dispatcher(HUB_MSG_EXIT, 0, 0);
        m_running = false;
        m_hub.reset();
        m_first = {};
    }
    // Wraps a message for the account module in a route record and hands back the answer. The
    // record lives on this stack frame, which is enough because the dispatcher is called directly.
    MsgArg Route(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        RouteRecord record{OID_ACCOUNT_AGENT, message, p1, p2};
        return m_first.dispatcher(HUB_MSG_ROUTE, Arg(&record), 0);
    }
    // Answers 1 when the name and password are accepted and 0 when they are refused.
    MsgArg Check(const char* name, const char* password) {
        return Route(OBJ_MSG_CHECK_LOGIN, Arg(name), Arg(password));
    }

    TempFolder m_folder;
    std::unique_ptr<platform::DynamicLibrary> m_hub;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
    bool m_running = false;
};

// With no account file the local login dialog answers 1 and the current user is an empty name,
// while a login check by name is still refused. The trace has to say why.
TEST_F(RosterThroughHub, NoAccountGoesOnWithoutADisplayAndSaysSo) {
    EXPECT_EQ(Route(OBJ_MSG_GET_ITEM_COUNT), 0);
    EXPECT_EQ(Route(OBJ_MSG_LOGIN_DIALOG), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(Route(OBJ_MSG_GET_CURRENT_USER)), "");
    EXPECT_EQ(Check("anyone", "anything"), 0);  // no remote login without an account
    bool said = false;
    for (const std::string& line : g_traces)
        said = said || line.find("no administrator account exists") != std::string::npos;
    EXPECT_TRUE(said);
}

// OBJ_MSG_GET_ITEM hands out the module's own record, not a copy. Callers write into it and then
// send OBJ_MSG_EDIT_ITEM with its index, which hashes a typed password and saves the file.
TEST_F(RosterThroughHub, AnAccountEditedInPlaceIsCommittedByTheEditMessage) {
    AccountRecord added = UserRecord("alpha", "old-password");
    EXPECT_EQ(Route(OBJ_MSG_ADD_ITEM, Arg(&added)), 0);
    // The typed password is wiped from the caller's record once it has been hashed.
    EXPECT_STREQ(added.NewPassword, "");
    ASSERT_EQ(Route(OBJ_MSG_GET_ITEM_COUNT), 1);
    auto* account = reinterpret_cast<AccountRecord*>(Route(OBJ_MSG_GET_ITEM, 0));
    ASSERT_NE(account, nullptr);
    // With one account, index 0 is the last valid one; index 1 is answered with 0, a null pointer.
    EXPECT_EQ(Route(OBJ_MSG_GET_ITEM, 1), 0);
    auto* list = reinterpret_cast<IndexedList*>(Route(OBJ_MSG_GET_ACCOUNT_LIST));
    ASSERT_NE(list, nullptr);
    // The list and the item message give the same address, so an edit through either is seen by
    // both.
    EXPECT_EQ(list->GetAt(0), account);

    // The settings' account page: a description changed, no new password.
    const std::string oldHash = account->PasswordHash;
    CopyAccountText(account->Explain, "front desk");
    EXPECT_EQ(Route(OBJ_MSG_EDIT_ITEM, 0), 0);
    // An empty NewPassword means "keep the password": the stored hash stays the same to the
    // character, and the old login still works.
    EXPECT_EQ(account->PasswordHash, oldHash);
    EXPECT_EQ(Check("alpha", "old-password"), 1);

    // A new password typed into the record.
    CopyAccountText(account->NewPassword, "new-password");
    EXPECT_EQ(Route(OBJ_MSG_EDIT_ITEM, 0), 0);
    EXPECT_STREQ(account->NewPassword, "");
    EXPECT_EQ(Check("alpha", "old-password"), 0);
    EXPECT_EQ(Check("alpha", "new-password"), 1);

    // No password is handed out.
    EXPECT_EQ(Route(OBJ_MSG_GET_CURRENT_PASSWORD), 0);

    // The file is read while the module is still running, so the edit message itself must have
    // written it. Neither password may appear in it as plain text.
    const std::string saved = ReadBytes(m_folder / "Account.uas");
    EXPECT_NE(saved.find("Explain = front desk"), std::string::npos);
    EXPECT_EQ(saved.find("new-password"), std::string::npos);
    EXPECT_EQ(saved.find("old-password"), std::string::npos);
}

// Deleting index 0 moves the second account down to index 0, and the file follows at once. The
// later part covers the other way to save: a change nobody announced is written by the shutdown.
TEST_F(RosterThroughHub, ListVerbsChangeTheFileAndShutdownSavesIt) {
    AccountRecord first = UserRecord("first", "pw-first");
    AccountRecord second = UserRecord("second", "pw-second");
    Route(OBJ_MSG_ADD_ITEM, Arg(&first));
    Route(OBJ_MSG_ADD_ITEM, Arg(&second));
    EXPECT_EQ(Route(OBJ_MSG_DELETE_ITEM, 0), 0);
    ASSERT_EQ(Route(OBJ_MSG_GET_ITEM_COUNT), 1);
    EXPECT_EQ(Check("first", "pw-first"), 0);
    EXPECT_EQ(Check("second", "pw-second"), 1);
    std::vector<std::string> lines = ReadLines(m_folder / "Account.uas");
    // Two lines for the [Base] section and eleven for the one account make 13. Index 2 is the
    // account's section header, so its name is at 2 + 1 = 3.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[2 + 1], "Name = second");

    // Changed in place without the edit message: the shutdown save keeps it.
    auto* account = reinterpret_cast<AccountRecord*>(Route(OBJ_MSG_GET_ITEM, 0));
    CopyAccountText(account->Name, "renamed");
    Stop();
    lines = ReadLines(m_folder / "Account.uas");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[2 + 1], "Name = renamed");

    Start();  // a second run reads what the first left
    EXPECT_EQ(Check("renamed", "pw-second"), 1);
    EXPECT_EQ(Route(OBJ_MSG_CLEAR_ALL), 0);
    EXPECT_EQ(Route(OBJ_MSG_GET_ITEM_COUNT), 0);
    // Only the two [Base] lines remain once every account is cleared.
    EXPECT_EQ(ReadLines(m_folder / "Account.uas").size(), 2u);
}

// A damaged account file of any kind is told on standard error, in the
// trace and in the event log, naming the file and why; it opens nothing, and
// the shutdown leaves it as it was.
TEST_F(RosterThroughHub, ADamagedAccountFileIsToldOpensNothingAndOutlivesTheShutdown) {
    const fs::path file = m_folder / "Account.uas";
    // One kind of damage: make puts it in place of the account file, and reason is the text
    // expected in the message. A null reason skips the case.
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    // In the NUL case "[Base]\n" takes 7 bytes and "Total = 0\n" 10, so the first NUL is at offset
    // 17. The length of 20 takes in the two written NULs and the literal's own terminator.
    const Case cases[] = {
        {"lines not as written",
         [&] { std::ofstream(file) << "[Base]\nTotal = x\n[User0]\nName = boss\n"; },
         "it is damaged: its lines are not the accounts"},
        {"NUL bytes",
         [&] { testsupport::WriteBytes(file, std::string("[Base]\nTotal = 0\n\0\0", 20)); },
         "it is damaged: a NUL byte at offset 17"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "it is a FIFO"},
        {"a folder", [&] { fs::create_directory(file); }, "it is a folder"},
        {"a link", [&] { fs::create_symlink("elsewhere.uas", file); }, "it is a symbolic link"},
        // Root reads a file whatever its mode: the case needs another user.
        {"mode 000",
         [&] {
             std::ofstream(file) << "[Base]\nTotal = 0\n";
             fs::permissions(file, fs::perms::none);
         },
         geteuid() == 0 ? nullptr : "it cannot be opened: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reason == nullptr) continue;
        // The previous run has to end before the damage is made; otherwise its shutdown save would
        // work on the new file.
        Stop();
        fs::remove_all(m_folder / "WebViewer");
        // Start opens this file without truncating it, so text of an earlier case would remain and
        // could satisfy the search.
        fs::remove(m_folder / "stderr.txt");
        fs::remove_all(file);
        c.make();
        // symlink_status looks at the link itself, whose target does not exist. Only a regular
        // file is read for its bytes: opening a FIFO for reading would block until a writer came.
        const auto kind = fs::symlink_status(file).type();
        const std::string bytes = kind == fs::file_type::regular ? ReadBytes(file) : "";
        Start();
        const std::string line =
            "The account file " + file.string() + " cannot be read (" + c.reason;
        // A report counts only if one text holds both the file with its reason and the sentence
        // about refused logins. The same test serves standard error, the trace and the event log.
        const auto holds = [&](const std::string& text) {
            return text.find(line) != std::string::npos &&
                   text.find("Every login is refused") != std::string::npos;
        };
        EXPECT_TRUE(holds(ReadBytes(m_folder / "stderr.txt")));
        EXPECT_TRUE(std::any_of(g_traces.begin(), g_traces.end(), holds));
        // The log files are joined whatever their names. Without the folder the text stays empty,
        // and the expectation below fails instead of the iterator throwing.
        std::string events;
        if (fs::is_directory(m_folder / "WebViewer" / "LOG"))
            for (const auto& day : fs::directory_iterator(m_folder / "WebViewer" / "LOG"))
                events += ReadBytes(day.path());
        EXPECT_TRUE(holds(events)) << events;
        EXPECT_NE(events.find("SYSTEM;"), std::string::npos) << events;

        // Without a screen the login is refused without a box or dialog.
        EXPECT_EQ(Route(OBJ_MSG_LOGIN_DIALOG), 0);
        // "boss" is the name in the first case's file. It must not be let in although its line can
        // be read.
        EXPECT_EQ(Check("boss", ""), 0);
        EXPECT_EQ(Check("anyone", "anything"), 0);
        AccountRecord added = UserRecord("intruder", "pw-intruder");
        // An account added now must not replace the damaged file, neither at once nor in the
        // shutdown save; the checks after Stop compare the file's type and bytes.
        Route(OBJ_MSG_ADD_ITEM, Arg(&added));
        Stop();  // the shutdown save
        EXPECT_EQ(fs::symlink_status(file).type(), kind);
        if (kind == fs::file_type::regular) {
            EXPECT_EQ(ReadBytes(file), bytes);
        }
    }
}

// The module bound directly, as a process of its own would bind it.
struct DirectBinding {
    // Has to stay loaded for as long as Call is used, because the dispatcher points into it.
    std::unique_ptr<platform::DynamicLibrary> library;
    OutletRecord first{};
    OutletCallbackRecord second{};
    // Needs a binding for which BindDirectly returned true; before that the dispatcher is null.
    MsgArg Call(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return first.dispatcher(message, p1, p2);
    }
};

// False if the library does not load, lacks MsgOutlet or leaves the dispatcher unset. It reports
// by its result and asserts nothing, so the forked child can use it and end with an exit code.
bool BindDirectly(const fs::path& file, DirectBinding& binding) {
    binding.library = platform::DynamicLibrary::Open(file);
    if (!binding.library) return false;
    auto outlet = binding.library->Function<MsgOutletFn>("MsgOutlet");
    if (outlet == nullptr) return false;
    outlet(&binding.first, &binding.second);
    return binding.first.dispatcher != nullptr;
}

// The child adds an account and reports through a pipe; the parent then kills it and binds the
// module afresh. Since the parent has not loaded the module before, the account it finds can only
// come from the file.
TEST(RosterModule, AnAccountAddedSurvivesTheProcessBeingKilled) {
    TempFolder folder;
    const fs::path library = folder / "UG_Roster.so";
    fs::copy_file(ROSTER_LIBRARY, library);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        DirectBinding binding;
        // _exit skips destructors and exit handlers, so the child neither removes the folder it
        // shares with the parent nor carries on as a second test runner.
        if (!BindDirectly(library, binding)) _exit(3);
        binding.Call(UG_MSG_INIT);
        AccountRecord account = UserRecord("survivor", "pw-survivor");
        binding.Call(UG_MSG_ADD_ACCOUNT, Arg(&account));
        // Sent after the add message has returned, so the parent's kill cannot come before the
        // account was handled.
        [[maybe_unused]] const ssize_t sent = write(ready[1], "k", 1);
        for (;;) pause();  // killed here, before any shutdown save
    }
    // With the parent's copy of the write end closed, a child that exits early makes the read
    // return 0. The test then fails instead of waiting for ever.
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    // SIGKILL cannot be caught, so no shutdown code runs in the child. The wait status below
    // confirms that it died this way and not by its own exit.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    DirectBinding binding;
    ASSERT_TRUE(BindDirectly(library, binding));
    binding.Call(UG_MSG_INIT);
    ASSERT_EQ(binding.Call(UG_MSG_GET_ACCOUNT_COUNT), 1);
    auto* account = reinterpret_cast<AccountRecord*>(binding.Call(UG_MSG_GET_ACCOUNT, 0));
    EXPECT_STREQ(account->Name, "survivor");
    // The module hashes at libsodium's interactive cost, whatever the manager's
    // own tests use.
    EXPECT_EQ(
        crypto_pwhash_str_needs_rehash(account->PasswordHash, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE),
        0)
        << account->PasswordHash;
    EXPECT_EQ(binding.Call(UG_MSG_CHECK_LOGIN, Arg("survivor"), Arg("pw-survivor")), 1);
    EXPECT_EQ(binding.Call(UG_MSG_CHECK_LOGIN, Arg("survivor"), Arg("pw-other")), 0);
    EXPECT_EQ(binding.Call(UG_MSG_GET_PASSWORD), 0);
    binding.Call(UG_MSG_EXIT);
    EXPECT_EQ(binding.Call(UG_MSG_GET_ACCOUNT_COUNT), 0);  // nothing after exit
}

// Each limit is set through a pointer to its value and read back as the answer itself. The four
// values differ, so a mix-up between two limits would show.
TEST(RosterModule, LimitsAreCurrentValuesThatCallersSet) {
    TempFolder folder;
    fs::copy_file(ROSTER_LIBRARY, folder / "UG_Roster.so");
    DirectBinding binding;
    ASSERT_TRUE(BindDirectly(folder / "UG_Roster.so", binding));
    EXPECT_EQ(binding.Call(UG_MSG_GET_LIMIT), 0);  // before UG_MSG_INIT: nothing
    binding.Call(UG_MSG_INIT);
    const std::int32_t values[] = {11, 22, 33, 44};
    binding.Call(UG_MSG_SET_LIMIT, Arg(&values[0]));
    binding.Call(UG_MSG_SET_DISPLAY_LIMIT, Arg(&values[1]));
    binding.Call(UG_MSG_SET_RECORD_LIMIT, Arg(&values[2]));
    binding.Call(UG_MSG_SET_NET_LIMIT, Arg(&values[3]));
    binding.Call(UG_MSG_SET_NET_LIMIT, 0);  // no value: nothing changes
    EXPECT_EQ(binding.Call(UG_MSG_GET_LIMIT), 11);
    EXPECT_EQ(binding.Call(UG_MSG_GET_DISPLAY_LIMIT), 22);
    EXPECT_EQ(binding.Call(UG_MSG_GET_RECORD_LIMIT), 33);
    EXPECT_EQ(binding.Call(UG_MSG_GET_NET_LIMIT), 44);
    EXPECT_EQ(binding.Call(15024), 0);
    binding.Call(UG_MSG_EXIT);
}

}  // namespace
