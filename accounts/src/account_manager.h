#pragma once
// The account module's one object: the list of accounts, the account file,
// the local login and the credential check.
//
// Every change to the list (add, delete, edit, clear) is written to the file
// at once, so a crash loses nothing that was confirmed; the save at shutdown
// stays as well.
//
// Only an administrator changes the accounts: adding, deleting, clearing and
// committing an edit made in place are refused unless the user who logged in
// to this run did so as an Administrator, or no Administrator account exists
// (no account at all, or only Users from an older file: nobody else could
// ever manage them). The last
// Administrator of the list can be neither deleted nor made a User. A refused
// edit in place is undone: the record gets back what it held when last
// committed.
//
// An account file that exists but cannot be read whole fails closed: every
// login and every credential check is refused, no first-run dialog is
// offered, and nothing is written over the file (also not at shutdown), so
// that a good copy can be put back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accounts/account_record.h"
#include "accounts/password_hash.h"
#include "foundation/msg_arg.h"

class IndexedList;

// Typed credentials on their way from a dialog into the manager; wiped by
// the manager once it has used them.
struct TypedCredentials {
    char name[kAccountTextBytes];
    char password[kAccountTextBytes];
};

// What the login needs from the user. The module's own is made of Qt
// dialogs; tests put a scripted one in its place.
class LoginPrompt {
public:
    virtual ~LoginPrompt() = default;
    // False when no screen can show a dialog (Qt's offscreen platform).
    virtual bool HasDisplay() = 0;
    // The login dialog: true on OK with the typed name and password, false on Cancel.
    virtual bool AskCredentials(TypedCredentials& typed) = 0;
    // The warning after a name and password that match no account.
    virtual void ShowLoginWarning() = 0;
    // The first-run dialog for the administrator account: true on OK with a
    // name and a confirmed password that is long enough, false on Cancel.
    virtual bool AskAdministrator(TypedCredentials& administrator) = 0;
};

// One trace line to the host (never with a password in it).
using TraceFn = std::function<void(const char* text)>;

class AccountManager {
public:
    // The account file lives in `folder`. Every password is hashed at
    // `hashCost`; only tests pass a cost below the interactive one.
    AccountManager(std::filesystem::path folder, LoginPrompt& prompt, TraceFn trace,
                   PasswordHashCost hashCost = InteractiveHashCost());
    ~AccountManager();
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // Reads the account file; a missing file gives an empty list, a damaged
    // one an empty list that opens nothing (see FileDamaged), said once
    // through the trace with what to do.
    void Load();
    // Hashes any new password still carried in a record, then writes the
    // file. False (and said through the trace) when the file could not be
    // written or was found damaged.
    bool Save();
    // True when the file existed but could not be read whole at Load.
    bool FileDamaged() const { return m_fileDamaged; }
    // What the operator reads about a damaged file: which file, why it
    // cannot be read, what that means and how to put it right.
    std::string DamagedFileNotice() const;

    // Appends a copy (its new password hashed, the caller's copy of it
    // wiped). Refused (and said through the trace) for a name that would not
    // read back from the file as it stands (see IsStorableText), for a new
    // password the password rule refuses (accounts/password_rule.h), and
    // while the file is damaged.
    // Add, Delete, Edited and Clear answer false when they refuse.
    bool Add(AccountRecord* record);
    bool Delete(MsgArg index);
    // The module's own record, which callers may change in place; null past the end.
    AccountRecord* Get(MsgArg index);
    std::int32_t Count();
    // After a change in place: hashes the new password the record carries, if
    // any (otherwise the hash stays), and saves. A new password the rule
    // refuses undoes the edit.
    bool Edited(MsgArg index);
    bool Clear();
    // True while the user of this run may change the accounts: logged in as
    // an Administrator (rights taken at the login, for the whole run), or
    // while no Administrator account exists.
    bool MayChangeAccounts();
    IndexedList* List() { return m_accounts; }

    // The local login: 1 logged in, 0 refused or cancelled (the host ends).
    // Always 0, without a dialog, while the file is damaged.
    std::int32_t Login();
    // The remote check: 1 when the name and password match one account, 0
    // otherwise, also while no account exists. An unknown name costs one
    // hash check like a wrong password, so the answer's time does not tell
    // the two apart. The current user does not change.
    std::int32_t CheckLogin(const char* name, const char* password);

    const char* CurrentUserName() const { return m_currentUser.data(); }
    std::int32_t limit = 0;
    std::int32_t displayLimit = 0;
    std::int32_t netLimit = 0;
    std::int32_t recordLimit = 0;

private:
    // The first account whose name and password both match, or null.
    AccountRecord* FindMatch(const char* name, const char* password);
    std::int32_t FirstRun();
    void LogIn(AccountRecord& account, const char* password);
    void CommitNewPassword(AccountRecord& account);
    // Notes every record as it stands now as committed (see Edited).
    void NoteCommitted();
    // True when the record at index is the one Administrator of the list.
    bool IsLastAdministrator(std::int32_t index);
    // Refuses a change through the trace.
    bool Refuse(const char* what);

    std::filesystem::path m_filePath;
    LoginPrompt& m_prompt;
    TraceFn m_trace;
    PasswordHashCost m_hashCost;
    bool m_fileDamaged = false;
    std::string m_damage;  // why the file was found damaged
    IndexedList* m_accounts = nullptr;
    std::array<char, 100> m_currentUser{};
    // The type of the account that logged in to this run, 0 for none.
    std::int32_t m_currentType = 0;
    // Every record as last committed, in list order: what an edit in place is
    // checked against and what a refused one is put back to.
    std::vector<AccountRecord> m_committed;
    // A hash no password is checked against but to spend the time of one
    // check for an unknown name; made at the first such check.
    std::array<char, kAccountHashBytes> m_dummyHash{};
};
