// The account manager without any user interface: the list, the file, the
// hashes, the login rules and the credential check.
#include "account_manager.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "account_file.h"
#include "account_text.h"
#include "accounts/password_hash.h"
#include "manager_fixture.h"
#include "scripted_prompt.h"

namespace {

// One account in short form. The limit doubles as a marker: MakeRecord derives the other limits
// from it, so a test can tell which account a login matched.
struct AccountFields {
    const char* name;
    const char* password;
    std::uint32_t limit;
    std::int32_t type = ACCOUNT_TYPE_USER;
};

// Gives the limits distinct values, so that two swapped fields show up: limit 6 becomes
// DisplayLimit 106, NetLimit 206, RecordLimit 306, CameraLimit 406 and RemoteViewTime -6. The
// password is still plain text here; Add hashes it.
AccountRecord MakeRecord(const AccountFields& fields) {
    AccountRecord record = UserRecord(fields.name, fields.password);
    record.Type = fields.type;
    CopyAccountText(record.Explain, std::string("about ") + fields.name);
    record.Limit = fields.limit;
    record.DisplayLimit = fields.limit + 100;
    record.NetLimit = fields.limit + 200;
    record.RecordLimit = fields.limit + 300;
    record.CameraLimit = fields.limit + 400;
    // limit is unsigned, so it is cast before the minus; negating first would wrap 6 to
    // 4294967290.
    record.RemoteViewTime = -static_cast<std::int32_t>(fields.limit);
    return record;
}

// Tests here call Open() again to see what an earlier manager left on disk. The prompt and the
// traces belong to the fixture and are shared by the managers of a test, so loops that count them
// reset them first.
class Accounts : public ManagerFixture<ScriptedPrompt> {
protected:
    // Adds in the given order, which becomes the index for Get and Delete. Add's answer is not
    // checked here. Once an Administrator exists, a manager without a login refuses further
    // accounts, so lists given to a fresh manager put the Administrator last.
    void AddAll(AccountManager& manager, const std::vector<AccountFields>& specs) {
        for (const AccountFields& fields : specs) {
            AccountRecord record = MakeRecord(fields);
            manager.Add(&record);
        }
    }
    std::filesystem::path FilePath() const { return m_folder / kAccountFileName; }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next Open().
    void WriteFile(const std::string& text) { std::ofstream(FilePath()) << text; }
};

// Two accounts share the name "admin" (the first matching pair wins) and
// "Admin" differs only in case.
const std::vector<AccountFields> kLoginAccounts = {
    {"admin", "first-pass", 1},
    {"admin", "second-pass", 2},
    {"admin", "first-pass", 3},
    {"Admin", "upper-pass", 4},
};

TEST_F(Accounts, NoAccountLetsTheLocalLoginThroughWithoutADialogButNoRemoteOne) {
    auto manager = Open();
    EXPECT_EQ(manager->Login(), 1);
    EXPECT_EQ(manager->CheckLogin("anyone", "anything"), 0);
    EXPECT_EQ(manager->CheckLogin("", ""), 0);
    EXPECT_STREQ(manager->CurrentUserName(), "");
    EXPECT_EQ(m_prompt.loginDialogs + m_prompt.administratorDialogs + m_prompt.warnings, 0);
    ASSERT_EQ(m_traces.size(), 1u);
    EXPECT_NE(m_traces[0].find("no administrator account exists"), std::string::npos);
}

TEST_F(Accounts, FirstRunWithADisplayStoresTheAdministratorOrEndsOnCancel) {
    m_prompt.display = true;
    {
        auto manager = Open();
        EXPECT_EQ(manager->Login(), 0);  // Cancel ends the program
        EXPECT_EQ(manager->Count(), 0);
    }
    m_prompt.administrator = TypedAttempt{" boss", "long-enough-1"};
    // The scripted prompt hands the name over without AdministratorDialog's checks, so this tries
    // the manager's own refusal.
    EXPECT_EQ(Open()->Login(), 0);  // a name the file cannot hold: nobody gets in
    m_prompt.administrator = TypedAttempt{"boss", "long-enough-1"};
    {
        auto manager = Open();
        EXPECT_EQ(manager->Login(), 1);
        EXPECT_STREQ(manager->CurrentUserName(), "boss");
    }
    auto manager = Open();  // stored before the recorder goes on
    ASSERT_EQ(manager->Count(), 1);
    EXPECT_EQ(manager->Get(0)->Type, ACCOUNT_TYPE_ADMINISTRATOR);
    EXPECT_EQ(manager->CheckLogin("boss", "long-enough-1"), 1);
    EXPECT_EQ(manager->CheckLogin("boss", "long-enough-2"), 0);
    EXPECT_EQ(m_prompt.administratorDialogs, 3);
    EXPECT_EQ(m_prompt.loginDialogs, 0);
}

struct LoginCase {
    const char* what;
    std::vector<std::optional<TypedAttempt>> typed;
    std::int32_t result;
    const char* user;    // current user afterwards
    std::int32_t limit;  // current Limit afterwards: which account matched
    int dialogs;
    int warnings;
};

// Covers three rules: at most three dialogs, a warning after each wrong try but none after Cancel,
// and the first account in file order that fits both name and password. With kLoginAccounts, admin
// with second-pass must end at limit 2, so a name match with a wrong password does not end the
// search.
TEST_F(Accounts, LoginFollowsTheAttemptRules) {
    const std::vector<LoginCase> cases = {
        {"right at once", {TypedAttempt{"Admin", "upper-pass"}}, 1, "Admin", 4, 1, 0},
        {"duplicate name, second password",
         {TypedAttempt{"admin", "second-pass"}},
         1,
         "admin",
         2,
         1,
         0},
        {"duplicate name and password: the first account wins",
         {TypedAttempt{"admin", "first-pass"}},
         1,
         "admin",
         1,
         1,
         0},
        {"names are case-sensitive",
         {TypedAttempt{"ADMIN", "upper-pass"}, TypedAttempt{"admin", "upper-pass"},
          TypedAttempt{"Admin", "first-pass"}},
         0,
         "",
         0,
         3,
         3},
        {"right at the third try",
         {TypedAttempt{"admin", "wrong"}, TypedAttempt{"nobody", "first-pass"},
          TypedAttempt{"admin", "second-pass"}},
         1,
         "admin",
         2,
         3,
         2},
        {"cancel at once", {std::nullopt}, 0, "", 0, 1, 0},
        {"cancel after a wrong try", {TypedAttempt{"admin", ""}, std::nullopt}, 0, "", 0, 2, 1},
        {"no fourth dialog after three wrong tries",
         {TypedAttempt{"a", "b"}, TypedAttempt{"c", "d"}, TypedAttempt{"e", "f"},
          TypedAttempt{"admin", "first-pass"}},
         0,
         "",
         0,
         3,
         3},
    };
    AddAll(*Open(), kLoginAccounts);
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new prompt clears the counters and any answers the last case left unused, such as the
        // fourth attempt that must not be asked for.
        m_prompt = ScriptedPrompt{};
        m_prompt.logins.assign(c.typed.begin(), c.typed.end());
        auto manager = Open();
        EXPECT_EQ(manager->Login(), c.result);
        EXPECT_STREQ(manager->CurrentUserName(), c.user);
        // Two passwords belong to the name admin, so the name alone does not show which account
        // matched; the limit does.
        EXPECT_EQ(manager->limit, c.limit);
        if (c.result == 1) {
            EXPECT_EQ(manager->displayLimit, c.limit + 100);
            EXPECT_EQ(manager->netLimit, c.limit + 200);
            EXPECT_EQ(manager->recordLimit, c.limit + 300);
        }
        EXPECT_EQ(m_prompt.loginDialogs, c.dialogs);
        EXPECT_EQ(m_prompt.warnings, c.warnings);
        EXPECT_EQ(m_prompt.administratorDialogs, 0);
    }
}

// Who may change the accounts, and the last Administrator, as the module
// itself enforces them: each change by each user of the run.
TEST_F(Accounts, OnlyAnAdministratorChangesTheAccountsAndTheLastOneStays) {
    enum class Change { Add, DeleteRoot, DeleteGuard, RootToUser, GuardExplain, Clear };
    const struct {
        const char* what;
        const char* loggedIn;  // null: nobody logged in
        Change change;
        bool done;
    } cases[] = {
        {"a User adds", "guard", Change::Add, false},
        {"a User deletes", "guard", Change::DeleteGuard, false},
        {"a User edits in place", "guard", Change::GuardExplain, false},
        {"a User clears", "guard", Change::Clear, false},
        {"nobody logged in adds", nullptr, Change::Add, false},
        {"the Administrator adds", "root", Change::Add, true},
        {"the Administrator deletes a User", "root", Change::DeleteGuard, true},
        {"the Administrator edits a User", "root", Change::GuardExplain, true},
        {"the last Administrator is not deleted", "root", Change::DeleteRoot, false},
        {"the last Administrator is not made a User", "root", Change::RootToUser, false},
        {"the Administrator clears (Cancel puts the list back)", "root", Change::Clear, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new file, since a change that was done has altered the last one.
        std::filesystem::remove(FilePath());
        // Anybody adds while no Administrator exists; then only an Administrator.
        AddAll(*Open(), {{"guard", "Pass-Guard-2", 0},
                         {"root", "Pass-Root-1", 0, ACCOUNT_TYPE_ADMINISTRATOR}});
        // Taken in every round: hashes have random salts, so files made from the same two accounts
        // differ in their bytes.
        const std::string before = ReadBytes(FilePath());
        m_prompt = ScriptedPrompt{};
        auto manager = Open();
        if (c.loggedIn != nullptr) {
            m_prompt.logins = {
                TypedAttempt{c.loggedIn, c.loggedIn[0] == 'r' ? "Pass-Root-1" : "Pass-Guard-2"}};
            ASSERT_EQ(manager->Login(), 1);
        }
        EXPECT_EQ(manager->MayChangeAccounts(), c.loggedIn != nullptr && c.loggedIn[0] == 'r');
        // Copies, not pointers: Get gives the manager's own record, which the edits below write
        // into.
        const AccountRecord guard = *manager->Get(0);
        const AccountRecord root = *manager->Get(1);
        bool done = false;
        AccountRecord added = MakeRecord({"night", "Pass-Night-3", 0});
        switch (c.change) {
            case Change::Add:
                done = manager->Add(&added);
                EXPECT_STREQ(added.NewPassword, "");  // wiped either way
                break;
            case Change::DeleteRoot:
                done = manager->Delete(1);
                break;
            case Change::DeleteGuard:
                done = manager->Delete(0);
                break;
            case Change::RootToUser:
                // Writes straight into the list and then reports it; Edited has to judge the
                // change after the fact and put the old record back if it refuses.
                manager->Get(1)->Type = ACCOUNT_TYPE_USER;
                done = manager->Edited(1);
                break;
            case Change::GuardExplain:
                CopyAccountText(manager->Get(0)->Explain, "changed");
                done = manager->Edited(0);
                break;
            case Change::Clear:
                done = manager->Clear();
                break;
        }
        EXPECT_EQ(done, c.done);
        // A change that was done must have reached the file already, with no Save call; the checks
        // below are for refusals.
        if (done) {
            EXPECT_NE(ReadBytes(FilePath()), before);
            continue;
        }
        // Refused: the list, the records and the file as they were.
        EXPECT_EQ(ReadBytes(FilePath()), before);
        ASSERT_EQ(manager->Count(), 2);
        // Compares whole records, so a refused edit that is only partly undone is caught whatever
        // field it left changed.
        EXPECT_EQ(std::memcmp(manager->Get(0), &guard, sizeof guard), 0);
        EXPECT_EQ(std::memcmp(manager->Get(1), &root, sizeof root), 0);
    }

    // Two Administrators: one may become a User; the rights of the run stay.
    std::filesystem::remove(FilePath());
    AddAll(*Open(), {{"root", "Pass-Root-1", 0, ACCOUNT_TYPE_ADMINISTRATOR}});
    m_prompt = ScriptedPrompt{};
    m_prompt.logins = {TypedAttempt{"root", "Pass-Root-1"}};
    auto manager = Open();
    ASSERT_EQ(manager->Login(), 1);
    AddAll(*manager, {{"boss", "Pass-Boss-4", 0, ACCOUNT_TYPE_ADMINISTRATOR}});
    ASSERT_EQ(manager->Count(), 2);
    // Allowed because boss is still an Administrator. The running login keeps root's rights even
    // though its account is now a User, and so the deletions below are judged by the
    // last-Administrator rule alone.
    manager->Get(0)->Type = ACCOUNT_TYPE_USER;
    CopyAccountText(manager->Get(0)->Name, "former");
    EXPECT_TRUE(manager->Edited(0));
    EXPECT_STREQ(manager->CurrentUserName(), "former");  // the run follows its account
    EXPECT_FALSE(manager->Delete(1));                    // now the last Administrator
    // The account of the running login may go too: it is a User by now, so boss remains as the
    // last Administrator.
    EXPECT_TRUE(manager->Delete(0));
}

// The logged-in account has limit 4, while the table also matches accounts with limits 1 and 2;
// the last two expectations would fail if a check took over the user or the limits.
TEST_F(Accounts, CheckLoginComparesWithoutChangingTheCurrentUser) {
    struct Case {
        const char* name;
        const char* password;
        std::int32_t result;
    };
    // The near misses show an exact comparison: case counts, a missing last letter fails, and a
    // trailing blank is not trimmed.
    const Case cases[] = {
        {"admin", "first-pass", 1},  {"admin", "second-pass", 1},
        {"Admin", "upper-pass", 1},  {"admin", "upper-pass", 0},
        {"ADMIN", "first-pass", 0},  {"admin", "first-pas", 0},
        {"admin", "first-pass ", 0}, {"", "", 0},
        {"nobody", "first-pass", 0},
    };
    auto manager = Open();
    AddAll(*manager, kLoginAccounts);
    m_prompt.logins = {TypedAttempt{"Admin", "upper-pass"}};
    ASSERT_EQ(manager->Login(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        EXPECT_EQ(manager->CheckLogin(c.name, c.password), c.result);
    }
    // Outside the table because the trace there builds a std::string from the name, which a null
    // pointer does not allow.
    EXPECT_EQ(manager->CheckLogin(nullptr, "first-pass"), 0);
    EXPECT_STREQ(manager->CurrentUserName(), "Admin");
    EXPECT_EQ(manager->limit, 4);
}

// The lines the writer gives for one account, Password as given.
std::string UserSection(int n, const std::string& name, const std::string& password) {
    // Type 2 is a plain User. The blank after the equals sign of Explain stays although the value
    // is empty, because the reader takes lines only in the writer's form.
    return "[User" + std::to_string(n) + "]\nName = " + name + "\nPassword = " + password +
           "\nType = 2\nLimit = 0\nRecordLimit = 0\nNetLimit = 0\nDisplayLimit = 0\n"
           "RemoteViewTime = 0\nCameraLimit = 0\nExplain = \n";
}

// One rule for every password set, wherever it is set: the first-run
// administrator, an added account, an edit in place. An account made before
// the rule with a shorter password keeps logging in, also after an edit that
// leaves its password alone.
TEST_F(Accounts, EveryNewPasswordPassesTheRuleAndOldShortOnesStillLogIn) {
    // Hashed directly with HashPassword, which has no length rule; Add would refuse these three
    // characters.
    char oldHash[kAccountHashBytes];
    ASSERT_TRUE(HashPassword("abc", oldHash, sizeof oldHash, kTestHashCost));
    const std::string file = "[Base]\nTotal = 1\n" + UserSection(0, "old", oldHash);
    enum class Where { kFirstRun, kAdd, kEdit };
    struct Case {
        const char* what;
        Where where;
        const char* password;
        bool taken;
    };
    const Case cases[] = {
        {"first run, 7 characters", Where::kFirstRun, "1234567", false},
        {"first run, 8 characters", Where::kFirstRun, "12345678", true},
        {"add, 3 characters", Where::kAdd, "abc", false},
        {"add, 7 characters", Where::kAdd, "1234567", false},
        {"add, 8 characters", Where::kAdd, "12345678", true},
        // Characters count, not bytes: seven of two bytes each are seven.
        {"add, 7 two-byte characters", Where::kAdd,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},
        {"add, 8 two-byte characters", Where::kAdd,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
        {"edit, 3 characters", Where::kEdit, "xyz", false},
        {"edit, 8 characters", Where::kEdit, "new-pass", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(FilePath());
        m_traces.clear();
        m_prompt = ScriptedPrompt{};
        if (c.where == Where::kFirstRun) {
            m_prompt.display = true;
            m_prompt.administrator = TypedAttempt{"boss", c.password};
            EXPECT_EQ(Open()->Login(), c.taken ? 1 : 0);
            EXPECT_EQ(std::filesystem::exists(FilePath()), c.taken);
        } else {
            // The account old is a User and there is no Administrator, so the manager accepts
            // changes without a login.
            WriteFile(file);
            auto manager = Open();
            ASSERT_EQ(manager->Count(), 1);
            if (c.where == Where::kAdd) {
                AccountRecord record = UserRecord("new", c.password);
                EXPECT_EQ(manager->Add(&record), c.taken);
                EXPECT_STREQ(record.NewPassword, "");  // wiped either way
                // Asks a manager that reads the file anew, so the answer rests on what was stored
                // and not on the list in memory.
                EXPECT_EQ(Open()->CheckLogin("new", c.password), c.taken ? 1 : 0);
                EXPECT_EQ(Open()->Count(), c.taken ? 2 : 1);
            } else {
                // The record is edited in place: text in NewPassword asks for a new hash, and
                // Explain shows whether a refusal also undoes the other fields.
                CopyAccountText(manager->Get(0)->NewPassword, c.password);
                CopyAccountText(manager->Get(0)->Explain, "edited");
                EXPECT_EQ(manager->Edited(0), c.taken);
                EXPECT_STREQ(manager->Get(0)->NewPassword, "");
                // A refused edit is undone whole and the file is untouched.
                EXPECT_STREQ(manager->Get(0)->Explain, c.taken ? "edited" : "");
                if (!c.taken) {
                    EXPECT_EQ(ReadBytes(FilePath()), file);
                }
                auto reread = Open();
                // Exactly one of the two passwords opens the account: xyz is refused and abc goes
                // on working, new-pass is taken and abc stops.
                EXPECT_EQ(reread->CheckLogin("old", c.password), c.taken ? 1 : 0);
                EXPECT_EQ(reread->CheckLogin("old", "abc"), c.taken ? 0 : 1);
            }
        }
        // Searches the messages of this round, since others may stand beside it. Every refusal in
        // the table is for length, so the message must appear exactly when the password was not
        // taken.
        const bool told = std::any_of(m_traces.begin(), m_traces.end(), [](const std::string& t) {
            return t.find("a password needs at least 8 characters") != std::string::npos;
        });
        EXPECT_EQ(told, !c.taken);
    }

    // The account from before the rule: it logs in, and an edit that leaves
    // its password alone is taken.
    WriteFile(file);
    m_prompt = ScriptedPrompt{};
    // The rule is for setting passwords, not for typing them: three characters are enough here
    // because they match the stored hash.
    m_prompt.logins = {TypedAttempt{"old", "abc"}};
    auto manager = Open();
    EXPECT_EQ(manager->Login(), 1);
    EXPECT_STREQ(manager->CurrentUserName(), "old");
    CopyAccountText(manager->Get(0)->Explain, "still here");
    // NewPassword is empty, which means no change, so the rule is not applied and the hash stays.
    EXPECT_TRUE(manager->Edited(0));
    EXPECT_EQ(Open()->CheckLogin("old", "abc"), 1);
}

TEST_F(Accounts, AFileReadWholeLoadsEveryAccount) {
    AddAll(*Open(), {{"alpha", "Pass-Alpha-77", 5}, {"beta", "Pass-Beta-88", 6}});
    const std::string bytes = ReadBytes(FilePath());
    auto manager = Open();
    EXPECT_FALSE(manager->FileDamaged());
    ASSERT_EQ(manager->Count(), 2);
    EXPECT_EQ(manager->CheckLogin("beta", "Pass-Beta-88"), 1);
    EXPECT_EQ(manager->Get(1)->RecordLimit, 306u);
    // Saving an unchanged list must give the same bytes, so hashes are carried over and not made
    // again: a new one would have a new salt.
    ASSERT_TRUE(manager->Save());
    EXPECT_EQ(ReadBytes(FilePath()), bytes);
}

// A file that exists but cannot be read whole opens nothing and is never
// written over, so that a good copy can be put back.
TEST_F(Accounts, ADamagedFileRefusesEveryLoginAndIsLeftAsItIs) {
    char hash[kAccountHashBytes];
    ASSERT_TRUE(HashPassword("Pass-Alpha-77", hash, sizeof hash, kTestHashCost));
    // The undamaged pattern for the cases: alpha has a real hash, beta an empty Password, which is
    // allowed and matches no password.
    const std::string good =
        "[Base]\nTotal = 2\n" + UserSection(0, "alpha", hash) + UserSection(1, "beta", "");
    // Changes only the first place where the text occurs, so Type, Limit and CameraLimit are those
    // of alpha. A pattern that is not found makes std::string::replace throw, so a case cannot
    // silently test the undamaged text.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Some cases sit just past a limit: 4294967296 is one more than 32 bits hold, and a name of 45
    // bytes exceeds the 39 that fit. Cutting 12 bytes removes the last Explain line, 11 bytes with
    // its line end, and the line end before it. The NUL case gives the length 5 explicitly, as the
    // literal would otherwise end at the NUL.
    const Case cases[] = {
        {"a Total that is no number", replace("Total = 2", "Total = x")},
        {"a Total below the sections", replace("Total = 2", "Total = 1")},
        {"a Total above the sections", replace("Total = 2", "Total = 3")},
        {"a negative Total", replace("Total = 2", "Total = -2")},
        {"no [Base] section", replace("[Base]\n", "")},
        {"a missing section", "[Base]\nTotal = 2\n" + UserSection(1, "beta", "")},
        {"a section renamed", replace("[User1]", "[User7]")},
        {"a key renamed", replace("Name = beta", "Nme = beta")},
        {"a key missing", replace("CameraLimit = 0\n", "")},
        {"a line more", good + "Extra = 1\n"},
        {"a comment line", "; note\n" + good},
        {"a number not as written", replace("Type = 2", "Type = 02")},
        {"a number with text behind it", replace("Type = 2", "Type = 2x")},
        {"a number beyond 32 bits", replace("Limit = 0", "Limit = 4294967296")},
        {"a name longer than a name can be", replace("alpha", std::string(45, 'a'))},
        {"a name with leading blanks", replace("Name = alpha", "Name =  alpha")},
        {"CR LF line ends", replace("Total = 2\n", "Total = 2\r\n")},
        {"a truncated hash", replace(hash, std::string(hash).substr(0, std::strlen(hash) - 5))},
        {"a hash that is no hash", replace(hash, "Pass-Alpha-77")},
        {"cut short", good.substr(0, good.size() - 12)},
        {"no line end at the end", good.substr(0, good.size() - 1)},
        {"empty", ""},
        {"a NUL byte", replace("beta", std::string("be\0ta", 5))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Good answers are ready for both dialogs, so a failed login comes from the damaged file
        // and not from a prompt with nothing to give.
        m_prompt = ScriptedPrompt{};
        m_prompt.display = true;
        m_prompt.administrator = TypedAttempt{"boss", "long-enough-1"};
        m_prompt.logins = {TypedAttempt{"alpha", "Pass-Alpha-77"}};
        m_traces.clear();
        WriteFile(c.text);
        {
            // The inner block destroys the manager before the file is compared, so a write at
            // destruction would be noticed too.
            auto manager = Open();
            EXPECT_TRUE(manager->FileDamaged());
            EXPECT_EQ(manager->Count(), 0);
            EXPECT_EQ(manager->Login(), 0);
            EXPECT_EQ(manager->CheckLogin("alpha", "Pass-Alpha-77"), 0);
            EXPECT_EQ(manager->CheckLogin("anyone", "anything"), 0);
            AccountRecord record = MakeRecord({"new", "Pass-New-11", 0});
            manager->Add(&record);
            manager->Clear();
            EXPECT_EQ(manager->Count(), 0);
            EXPECT_FALSE(manager->Save());  // the shutdown save
        }
        EXPECT_EQ(ReadBytes(FilePath()), c.text);
        // The list is empty and a display is there, which would otherwise be a first run; damage
        // must not lead to a new administrator.
        EXPECT_EQ(m_prompt.loginDialogs + m_prompt.administratorDialogs, 0);
        ASSERT_FALSE(m_traces.empty());
        EXPECT_NE(m_traces[0].find("put a good copy of Account.uas"), std::string::npos)
            << m_traces[0];
    }
}

// Random damage to a real file either leaves a file that loads every account
// as it stands (saving it gives the same bytes back) or one that refuses every
// login; never a shorter list.
TEST_F(Accounts, RandomDamageNeverDropsAnAccountSilently) {
    AddAll(*Open(), {{"alpha", "Pass-Alpha-77", 5},
                     {"beta", "Pass-Beta-88", 6},
                     {"gamma", "Pass-Gamma-99", 7, ACCOUNT_TYPE_ADMINISTRATOR}});
    const std::string original = ReadBytes(FilePath());
    // With a fixed seed mt19937 gives the same sequence everywhere, so each run makes the same
    // edits; only the salted hashes under them differ.
    std::mt19937 random(20261216);
    // Counted so that the end can require more than half of the 300 rounds to be refusals;
    // otherwise the refusing branch might hardly run.
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = original;
        const int edits = 1 + static_cast<int>(random() % 3);
        // Stops on an empty text, where the modulo below would divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            const char byte = static_cast<char>(random() % 256);
            switch (random() % 3) {
                case 0:
                    // May write the byte that was there already; the text is then undamaged, and
                    // the branch for a readable file covers it.
                    text[at] = byte;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
                    break;
                default:
                    text.erase(at, 1);
                    break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        WriteFile(text);
        auto manager = Open();
        if (manager->FileDamaged()) {
            ++refused;
            EXPECT_EQ(manager->Count(), 0);
            EXPECT_EQ(manager->CheckLogin("", ""), 0);
            EXPECT_FALSE(manager->Save());
            EXPECT_EQ(ReadBytes(FilePath()), text);
        } else {
            // A readable file must still hold three accounts, and the equal bytes after Save show
            // that the reader took nothing in another form than the writer gives it. A changed
            // digit in a limit passes this way.
            EXPECT_EQ(manager->Count(), 3);
            ASSERT_TRUE(manager->Save());
            EXPECT_EQ(ReadBytes(FilePath()), text);
        }
    }
    // Most damage hits the structure; some only changes a value.
    EXPECT_GT(refused, 150);
}

TEST_F(Accounts, UserNamesReadBackAsTheyWereMade) {
    auto manager = Open();
    AccountRecord blank = UserRecord(" lead", "Pass-Lead-1");
    manager->Add(&blank);
    AccountRecord broken = UserRecord("two\nlines", "Pass-Two-22");
    manager->Add(&broken);
    EXPECT_EQ(manager->Count(), 0);
    EXPECT_STREQ(blank.NewPassword, "");  // refused, and the password wiped all the same
    ASSERT_EQ(m_traces.size(), 2u);
    EXPECT_NE(m_traces[0].find("cannot begin with a blank"), std::string::npos);

    // Trailing blanks are kept; a name written in place is stored as the file
    // can hold it, and the file reads back whole.
    AccountRecord trailing = UserRecord("trail ", "Pass-Trail-3");
    manager->Add(&trailing);
    AccountRecord later = UserRecord("later", "Pass-Later-4");
    later.Explain[0] = ' ';
    manager->Add(&later);
    // Edited treats such a name differently from Add: it drops the leading blanks and the line
    // break, and stores what is left.
    CopyAccountText(manager->Get(1)->Name, "  \r\nlead");
    manager->Edited(1);
    auto reread = Open();
    EXPECT_FALSE(reread->FileDamaged());
    ASSERT_EQ(reread->Count(), 2);
    EXPECT_STREQ(reread->Get(0)->Name, "trail ");
    EXPECT_STREQ(reread->Get(1)->Name, "lead");
    EXPECT_EQ(reread->CheckLogin("lead", "Pass-Later-4"), 1);

    // A hash written in place that this module could not have made locks the
    // account, and the file still reads whole.
    CopyAccountText(reread->Get(0)->PasswordHash, "$argon2id$v=19$m=16,t=1,p=1$cut");
    reread->Edited(0);
    auto third = Open();
    EXPECT_FALSE(third->FileDamaged());
    EXPECT_STREQ(third->Get(0)->PasswordHash, "");
    EXPECT_EQ(third->CheckLogin("trail ", "Pass-Trail-3"), 0);
    EXPECT_EQ(third->CheckLogin("lead", "Pass-Later-4"), 1);
}

TEST_F(Accounts, SavedFileHasTheFixedLinesInOrderAndNoPassword) {
    AddAll(*Open(), {{"alpha", "Pass-Alpha-77", 5},
                     {"beta", "Pass-Beta-88", 6},
                     {"gamma", "Pass-Gamma-99", 7, ACCOUNT_TYPE_ADMINISTRATOR}});
    const std::vector<std::string> lines = ReadLines(FilePath());
    // Two lines for [Base] and Total, then eleven for each account: its header and ten keys, 35 in
    // all.
    ASSERT_EQ(lines.size(), 2u + 3u * 11u);
    EXPECT_EQ(lines[0], "[Base]");
    EXPECT_EQ(lines[1], "Total = 3");
    const char* keys[] = {"Name",        "Password", "Type",         "Limit",
                          "RecordLimit", "NetLimit", "DisplayLimit", "RemoteViewTime",
                          "CameraLimit", "Explain"};
    for (int n = 0; n < 3; ++n) {
        const std::size_t at = 2 + 11 * n;
        EXPECT_EQ(lines[at], "[User" + std::to_string(n) + "]");
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(lines[at + 1 + k].rfind(std::string(keys[k]) + " = ", 0), 0u)
                << lines[at + 1 + k];
        EXPECT_EQ(lines[at + 2].rfind("Password = $argon2id$", 0), 0u);
    }
    EXPECT_EQ(lines[2 + 11 + 3], "Type = 2");
    EXPECT_EQ(lines[2 + 11 + 4], "Limit = 6");
    EXPECT_EQ(lines[2 + 11 + 5], "RecordLimit = 306");
    EXPECT_EQ(lines[2 + 11 + 8], "RemoteViewTime = -6");
    EXPECT_EQ(lines[2 + 11 + 9], "CameraLimit = 406");
    EXPECT_EQ(lines[2 + 11 + 10], "Explain = about beta");

    const std::string bytes = ReadBytes(FilePath());
    for (const char* password : {"Pass-Alpha-77", "Pass-Beta-88", "Pass-Gamma-99"})
        EXPECT_EQ(bytes.find(password), std::string::npos) << password;
    struct stat info {};
    ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission and special bits, so 0600 means
    // the owner alone reads and writes.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "temp.uas"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left behind
}

TEST_F(Accounts, AWiderOpenFileIsNarrowedTo0600OnSave) {
    WriteFile("[Base]\nTotal = 0\n");
    std::filesystem::permissions(FilePath(), std::filesystem::perms(0644));
    AddAll(*Open(), {{"alpha", "Pass-Alpha-77", 0}});
    struct stat info {};
    ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Accounts, EveryChangeIsOnDiskAtOnce) {
    auto manager = Open();
    AddAll(*manager, {{"a", "pass-a-1", 0}, {"b", "pass-b-2", 0}, {"c", "pass-c-3", 0}});
    // The first manager is still alive, so what the second reads was written by Add itself and not
    // at destruction.
    EXPECT_EQ(Open()->Count(), 3);
    manager->Delete(1);
    manager->Delete(7);  // past the end: nothing
    {
        auto reread = Open();
        ASSERT_EQ(reread->Count(), 2);
        EXPECT_STREQ(reread->Get(1)->Name, "c");
        EXPECT_EQ(reread->CheckLogin("c", "pass-c-3"), 1);
    }
    manager->Clear();
    EXPECT_EQ(Open()->Count(), 0);
    EXPECT_EQ(ReadLines(FilePath()), (std::vector<std::string>{"[Base]", "Total = 0"}));
}

TEST_F(Accounts, AddHashesTheNewPasswordAndWipesTheCallersCopy) {
    auto manager = Open();
    AccountRecord record = MakeRecord({"alpha", "Pass-Alpha-77", 0});
    manager->Add(&record);
    EXPECT_STREQ(record.NewPassword, "");
    const AccountRecord& stored = *manager->Get(0);
    EXPECT_STREQ(stored.NewPassword, "");
    EXPECT_EQ(std::string(stored.PasswordHash).rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(VerifyPassword(stored.PasswordHash, "Pass-Alpha-77"));

    // A record put back as it was read (a snapshot) keeps its hash.
    AccountRecord copy = stored;
    manager->Clear();
    // NewPassword is empty in the copy, so there is nothing to hash. Equal strings prove it, since
    // hashing again would bring a new salt.
    manager->Add(&copy);
    EXPECT_STREQ(manager->Get(0)->PasswordHash, copy.PasswordHash);
    EXPECT_EQ(manager->CheckLogin("alpha", "Pass-Alpha-77"), 1);
}

TEST_F(Accounts, AnEditInPlaceTakesANewPasswordOrKeepsTheHash) {
    auto manager = Open();
    AddAll(*manager, {{"alpha", "old-password", 0}});
    AccountRecord& account = *manager->Get(0);

    CopyAccountText(account.Explain, "renamed");
    const std::string oldHash = account.PasswordHash;
    manager->Edited(0);
    EXPECT_EQ(account.PasswordHash, oldHash);
    EXPECT_STREQ(Open()->Get(0)->Explain, "renamed");

    CopyAccountText(account.NewPassword, "new-password");
    manager->Edited(0);
    EXPECT_STREQ(account.NewPassword, "");
    EXPECT_NE(account.PasswordHash, oldHash);
    auto reread = Open();
    EXPECT_EQ(reread->CheckLogin("alpha", "old-password"), 0);
    EXPECT_EQ(reread->CheckLogin("alpha", "new-password"), 1);
    EXPECT_EQ(ReadBytes(FilePath()).find("new-password"), std::string::npos);

    manager->Edited(5);  // no such account: nothing
}

TEST_F(Accounts, APasswordWrittenInPlaceIsHashedAtTheShutdownSave) {
    auto manager = Open();
    AddAll(*manager, {{"alpha", "old-password", 0}});
    // No Edited call follows; Save alone has to notice the plain text, hash it and keep it out of
    // the file.
    CopyAccountText(manager->Get(0)->NewPassword, "new-password");
    ASSERT_TRUE(manager->Save());
    EXPECT_EQ(ReadBytes(FilePath()).find("new-password"), std::string::npos);
    EXPECT_EQ(Open()->CheckLogin("alpha", "new-password"), 1);
}

TEST_F(Accounts, AnOlderHashIsMadeAgainAfterASuccessfulLogin) {
    // This test calls crypto_pwhash_str directly, past the functions that initialise libsodium
    // themselves.
    ASSERT_GE(sodium_init(), 0);
    char weakHash[crypto_pwhash_STRBYTES];
    // The 7 is the length of pw-1234. That is one character below the rule for new passwords, and
    // the hash is still made again at login: no new password is set there.
    ASSERT_EQ(crypto_pwhash_str(weakHash, "pw-1234", 7, crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    WriteFile("[Base]\nTotal = 1\n" + UserSection(0, "old", weakHash));
    // Checks the premise: if the weak hash already met the test cost, the login would have no
    // reason to replace it.
    ASSERT_TRUE(HashNeedsRehash(weakHash, kTestHashCost));
    m_prompt.logins = {TypedAttempt{"old", "pw-1234"}};
    EXPECT_EQ(Open()->Login(), 1);

    auto reread = Open();
    const char* hash = reread->Get(0)->PasswordHash;
    EXPECT_STRNE(hash, weakHash);
    EXPECT_FALSE(HashNeedsRehash(hash, kTestHashCost));
    EXPECT_EQ(reread->CheckLogin("old", "pw-1234"), 1);
}

TEST_F(Accounts, AFileThatCannotBeWrittenIsReported) {
    auto manager = std::make_unique<AccountManager>(
        m_folder / "no-such-folder", m_prompt,
        [this](const char* text) { m_traces.push_back(text); }, kTestHashCost);
    AccountRecord record = MakeRecord({"alpha", "Pass-Alpha-77", 0});
    manager->Add(&record);
    // The failed save does not undo the change: the account stays in the list, and the failure is
    // told once, without the password.
    EXPECT_EQ(manager->Count(), 1);
    ASSERT_EQ(m_traces.size(), 1u);
    EXPECT_NE(m_traces[0].find("could not be written"), std::string::npos);
    EXPECT_EQ(m_traces[0].find("Pass-Alpha-77"), std::string::npos);
}

TEST(AccountText, CopiesAreCutAtACharacterBoundaryAndTerminated) {
    char field[8];
    CopyAccountText(field, "abcdefghij");
    EXPECT_STREQ(field, "abcdefg");
    // Eight bytes, seven kept. The first byte left out is z, not a continuation byte, so there is
    // no stepping back and the two bytes of the accented letter at 5 and 6 stay.
    CopyAccountText(field, "abcde\xC3\xA9z");  // "é" would straddle the end
    EXPECT_STREQ(field, "abcde\xC3\xA9");
    // Here the cut at 7 falls inside the letter: byte 7 is 0xA9, so the length steps back to 6,
    // where 0xC3 starts the letter, and six bytes remain.
    CopyAccountText(field, "abcdef\xC3\xA9");
    EXPECT_STREQ(field, "abcdef");
}

}  // namespace

namespace {

// Has a separate Python program check the file, so the hashes are tested without this module's own
// reader or verifier.
TEST_F(Accounts, AnIndependentReaderVerifiesEveryStoredHash) {
    const std::vector<AccountFields> specs = {{"alpha", "Pass-Alpha-77", 0},
                                              {"b\xC3\xA9ta", "p\xC3\xA4ss with blanks", 0},
                                              {"gamma", "x-gamma-3", 0}};
    AddAll(*Open(), specs);
    const std::filesystem::path expected = m_folder / "expected.txt";
    {
        // The block closes the stream, and so flushes it, before the program reads the file.
        std::ofstream out(expected);
        for (const AccountFields& fields : specs)
            out << fields.name << '\t' << fields.password << '\n';
    }
    // VERIFY_ACCOUNT_FILE must be a string literal, as it is joined to its neighbours at compile
    // time. The single quotes keep the shell from splitting paths that hold blanks.
    const std::string command = "/usr/bin/python3 '" VERIFY_ACCOUNT_FILE "' '" +
                                FilePath().string() + "' '" + expected.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "alpha\nb\xC3\xA9ta\ngamma\n");
}

}  // namespace
