/*
 * Keeps the accounts in an owned list and decides who may log in and who may change them. Load
 * fills the list from the file; a damaged file leaves it empty and blocks logins, credential
 * checks and saving. Callers hand in a new record or edit one in place, and the change is checked
 * against a second copy of the records, taken at the last commit. An accepted change then has its
 * typed password hashed, is written out and becomes the new committed copy. Login sets the current
 * user, type and limits for the run, while the remote check only answers yes or no.
 */
#include "account_manager.h"

#include <cstring>
#include <string>
#include <utility>

#include "account_file.h"
#include "account_text.h"
#include "accounts/password_hash.h"
#include "accounts/password_rule.h"
#include "foundation/containers.h"

namespace {

// The login dialog offers this many tries before the program ends.
constexpr int kLoginAttempts = 3;

// Frees an account record, its hash wiped first.
void FreeAccount(void* item) {
    WipeSecret(item, sizeof(AccountRecord));
    // Pairs with NewItem: a record put in the list must come from there, not from new.
    std::free(item);
}

// Makes a text field that a caller may have written in place read back from
// the file as it stands: line breaks become blanks, as the file would make
// them, and leading blanks go. True when the text had to change.
template <std::size_t N>
bool MakeStorable(char (&field)[N]) {
    // Terminate first, because IsStorableText reads up to the NUL and a caller may have filled the
    // whole array.
    field[N - 1] = '\0';
    if (IsStorableText(field)) return false;
    std::string text(field);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    // Searched after the breaks became blanks, so a leading break goes too: "\r\n Bob" turns into
    // three blanks and "Bob", then "Bob". Text of nothing but blanks and breaks becomes "", which
    // is storable.
    const std::size_t first = text.find_first_not_of(' ');
    text.erase(0, first == std::string::npos ? text.size() : first);
    CopyAccountText(field, text);
    return true;
}

// Makes every text field of a record that callers may have written in place
// a terminated string of the stored length that reads back as it stands, so
// that the file written from it is always read whole. A hash that is not one
// this module makes is dropped: no password opens that account any more.
void TerminateFields(AccountRecord& account, const TraceFn& trace) {
    if (MakeStorable(account.Name))
        trace("Accounts: a user name is stored without its leading blanks and line breaks");
    MakeStorable(account.Explain);
    account.PasswordHash[kAccountHashBytes - 1] = '\0';
    // An empty hash is a valid state and stays. A malformed one must not reach the file, since the
    // reader would then reject the whole file and lock out every account instead of this one.
    if (account.PasswordHash[0] != '\0' && !IsWellFormedHash(account.PasswordHash)) {
        WipeSecret(account.PasswordHash, sizeof account.PasswordHash);
        trace("Accounts: a password hash written in place is not valid; that account is locked");
    }
    account.NewPassword[kAccountTextBytes - 1] = '\0';
}

// A new password the record carries that the rule refuses: one is there and
// it is too short. No new password (the hash stays) is not refused here.
bool NewPasswordTooShort(const AccountRecord& account) {
    // The length is bounded because this runs before TerminateFields, when the field may still
    // lack its NUL.
    const std::string_view password(account.NewPassword,
                                    strnlen(account.NewPassword, sizeof account.NewPassword));
    // Characters count, not bytes: "pässwor" is 8 bytes but 7 characters and is refused, while
    // "pässword" passes with 8.
    return !password.empty() && !IsPasswordLongEnough(password);
}

const std::string kShortPasswordTrace =
    "Accounts: a password needs at least " + std::to_string(kMinPasswordChars) + " characters";

// Wipes typed credentials when it goes out of scope, whichever way the login ends.
struct WipedCredentials {
    TypedCredentials typed{};
    ~WipedCredentials() { WipeSecret(&typed, sizeof typed); }
};

}  // namespace

// The list stays empty until Load is called. The prompt is held by reference, so it must outlive
// the manager.
AccountManager::AccountManager(std::filesystem::path folder, LoginPrompt& prompt, TraceFn trace,
                               PasswordHashCost hashCost)
    : m_filePath(std::move(folder) / kAccountFileName),
      m_prompt(prompt),
      m_trace(std::move(trace)),
      m_hashCost(hashCost) {
    if (!InitPasswordHashing()) m_trace("Accounts: the password hashing library cannot start");
    CreateIndexedList(&m_accounts);
    m_accounts->SetItemDeleter(FreeAccount);
}

AccountManager::~AccountManager() {
    m_accounts->Release();
    // The committed copies hold password hashes too, and the vector would give its memory back
    // without wiping it.
    if (!m_committed.empty())
        WipeSecret(m_committed.data(), m_committed.size() * sizeof(AccountRecord));
}

// Rebuilds the whole copy so that index n here and in the list mean the same record. Run it after
// new passwords are hashed: a refused edit is restored from these copies, and they should carry no
// typed password.
void AccountManager::NoteCommitted() {
    if (!m_committed.empty())
        WipeSecret(m_committed.data(), m_committed.size() * sizeof(AccountRecord));
    m_committed.clear();
    for (std::int32_t n = 0; n < Count(); ++n) m_committed.push_back(*Get(n));
}

// Looks at the committed types, not the live records. Otherwise a user could set the only
// administrator's Type to User in place and, with no administrator left in the list, be allowed to
// commit that edit.
bool AccountManager::MayChangeAccounts() {
    if (m_currentType == ACCOUNT_TYPE_ADMINISTRATOR) return true;
    for (const AccountRecord& account : m_committed)
        if (account.Type == ACCOUNT_TYPE_ADMINISTRATOR) return false;
    return true;
}

// Judges by the committed types, because Edited asks after the live record has already changed.
// With types {1, 2, 2}, index 0 gives true; with {1, 1, 2}, it gives false. An index outside the
// copy gives false.
bool AccountManager::IsLastAdministrator(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_committed.size() ||
        m_committed[static_cast<std::size_t>(index)].Type != ACCOUNT_TYPE_ADMINISTRATOR)
        return false;
    for (std::size_t n = 0; n < m_committed.size(); ++n)
        if (n != static_cast<std::size_t>(index) &&
            m_committed[n].Type == ACCOUNT_TYPE_ADMINISTRATOR)
            return false;
    return true;
}

// The fixed false result lets callers trace and refuse in a single return statement.
bool AccountManager::Refuse(const char* what) {
    m_trace(what);
    return false;
}

void AccountManager::Load() {
    m_accounts->RemoveAll();
    m_damage.clear();
    // The reader appends to the list, so it has to be emptied before this call. On damage it
    // appends nothing, and the committed copy below becomes empty as well.
    m_fileDamaged =
        ReadAccountFile(m_filePath, *m_accounts, &m_damage) == AccountFileState::kDamaged;
    if (m_fileDamaged) m_trace(DamagedFileNotice().c_str());
    NoteCommitted();
}

std::string AccountManager::DamagedFileNotice() const {
    const std::string path = m_filePath.string();
    return "The account file " + path + " cannot be read (" + m_damage +
           "). Every login is refused and the file is left as it is. To restore the accounts, end "
           "the recorder, put a good copy of " +
           kAccountFileName +
           " (from a backup) in its place and start the recorder again. To start afresh "
           "instead, move the damaged file away: the recorder then asks for a new "
           "administrator account.";
}

void AccountManager::CommitNewPassword(AccountRecord& account) {
    // Must come first: the test below and the hashing read NewPassword as a terminated string.
    TerminateFields(account, m_trace);
    // No new password means the stored hash stays, which is how an edit of other fields keeps the
    // login working.
    if (account.NewPassword[0] == '\0') return;
    if (!HashPassword(account.NewPassword, account.PasswordHash, sizeof account.PasswordHash,
                      m_hashCost)) {
        // No hash means no password opens the account; better than keeping the old one.
        m_trace("Accounts: a password could not be hashed; that account is locked");
    }
    WipeSecret(account.NewPassword, sizeof account.NewPassword);
}

bool AccountManager::Save() {
    if (m_fileDamaged) {
        m_trace("Accounts: Account.uas is damaged; it is left as it is and nothing is saved");
        return false;
    }
    // Covers every record, so a password placed in one without a call to Edited is hashed here as
    // well. Records without one only get their fields checked.
    for (std::int32_t n = 0; n < Count(); ++n) CommitNewPassword(*Get(n));
    // Done before the write, so the committed copy follows the list in memory even when the file
    // cannot be written.
    NoteCommitted();
    if (WriteAccountFile(m_filePath, *m_accounts)) return true;
    m_trace("Accounts: Account.uas could not be written");
    return false;
}

bool AccountManager::Add(AccountRecord* record) {
    if (record == nullptr) return false;
    if (!MayChangeAccounts()) {
        WipeSecret(record->NewPassword, sizeof record->NewPassword);
        return Refuse("Accounts: only an administrator adds accounts; the account is not added");
    }
    auto* copy = NewItem<AccountRecord>(*record);
    // Wiped as soon as the copy exists, so the later refusals also leave no typed password with
    // the caller.
    WipeSecret(record->NewPassword, sizeof record->NewPassword);
    copy->Name[kAccountTextBytes - 1] = '\0';
    if (m_fileDamaged || !IsStorableText(copy->Name) || NewPasswordTooShort(*copy)) {
        // The reason is built before the copy is freed, because choosing it reads the copy's name.
        const std::string why =
            m_fileDamaged ? "Accounts: no account is added while Account.uas is damaged"
            : !IsStorableText(copy->Name)
                ? "Accounts: a user name cannot begin with a blank or hold a line break; the "
                  "account is not added"
                : kShortPasswordTrace + "; the account is not added";
        FreeAccount(copy);
        m_trace(why.c_str());
        return false;
    }
    CommitNewPassword(*copy);
    m_accounts->Append(copy);
    // A failed write is traced by Save; the account stays in the list all the same.
    Save();
    NoteCommitted();
    return true;
}

bool AccountManager::Delete(MsgArg index) {
    if (index < 0 || index >= Count()) return false;
    if (!MayChangeAccounts())
        return Refuse("Accounts: only an administrator deletes accounts; nothing is deleted");
    // The range check above is done on the full index value, before it is narrowed here.
    if (IsLastAdministrator(static_cast<std::int32_t>(index)))
        return Refuse("Accounts: the last administrator account cannot be deleted");
    m_accounts->RemoveAt(static_cast<std::uint32_t>(index));
    Save();
    NoteCommitted();
    return true;
}

AccountRecord* AccountManager::Get(MsgArg index) {
    if (index < 0 || index >= Count()) return nullptr;
    return static_cast<AccountRecord*>(m_accounts->GetAt(static_cast<std::uint32_t>(index)));
}

std::int32_t AccountManager::Count() {
    return m_accounts->GetCount();
}

bool AccountManager::Edited(MsgArg index) {
    AccountRecord* account = Get(index);
    // A record with no committed copy cannot be checked or put back, so its edit is not accepted.
    if (account == nullptr || static_cast<std::size_t>(index) >= m_committed.size()) return false;
    const AccountRecord& before = m_committed[static_cast<std::size_t>(index)];
    const auto undo = [&](const char* why) {
        // Restores the whole record, which also overwrites the new password the edit carried.
        std::memcpy(account, &before, sizeof before);
        return Refuse(why);
    };
    if (!MayChangeAccounts())
        return undo("Accounts: only an administrator edits accounts; the edit is undone");
    if (account->Type != ACCOUNT_TYPE_ADMINISTRATOR &&
        IsLastAdministrator(static_cast<std::int32_t>(index)))
        return undo(
            "Accounts: the last administrator account cannot be made a user; the edit "
            "is undone");
    if (NewPasswordTooShort(*account))
        return undo((kShortPasswordTrace + "; the edit is undone").c_str());
    // Must be worked out before Save: `before` refers into m_committed, which Save rebuilds, so
    // the reference does not survive that call. The old name is compared because the edit may have
    // renamed the user.
    const bool currentUser = std::strcmp(before.Name, m_currentUser.data()) == 0;
    CommitNewPassword(*account);
    // The user of this run keeps the name the account now has, as stored.
    if (currentUser) CopyAccountText(m_currentUser.data(), m_currentUser.size(), account->Name);
    Save();
    NoteCommitted();
    return true;
}

bool AccountManager::Clear() {
    if (!MayChangeAccounts())
        return Refuse("Accounts: only an administrator removes accounts; nothing is removed");
    m_accounts->RemoveAll();
    Save();
    NoteCommitted();
    return true;
}

AccountRecord* AccountManager::FindMatch(const char* name, const char* password) {
    for (std::int32_t n = 0; n < Count(); ++n) {
        AccountRecord* account = Get(n);
        // The name is compared first, byte for byte, so the costly hash check runs only for
        // matching names. If two accounts share a name, a wrong password for the first still lets
        // the second be tried.
        if (std::strcmp(account->Name, name) == 0 &&
            VerifyPassword(account->PasswordHash, password))
            return account;
    }
    return nullptr;
}

void AccountManager::LogIn(AccountRecord& account, const char* password) {
    CopyAccountText(m_currentUser.data(), m_currentUser.size(), account.Name);
    m_currentType = account.Type;
    // These are copies, so a later edit of the account does not alter them during the run. A
    // stored value above 2147483647 turns negative: 4294967295 becomes -1.
    limit = static_cast<std::int32_t>(account.Limit);
    displayLimit = static_cast<std::int32_t>(account.DisplayLimit);
    netLimit = static_cast<std::int32_t>(account.NetLimit);
    recordLimit = static_cast<std::int32_t>(account.RecordLimit);
    // A hash made with older limits is made again while the password is at hand.
    if (HashNeedsRehash(account.PasswordHash, m_hashCost)) {
        // Takes the same path as a password change: Save finds it in NewPassword, hashes it at the
        // current cost and wipes the field.
        CopyAccountText(account.NewPassword, password);
        Save();
    }
}

std::int32_t AccountManager::FirstRun() {
    if (!m_prompt.HasDisplay()) {
        m_trace("Accounts: no administrator account exists; the recorder runs without a login");
        // The current type stays 0 here, yet accounts can be added, since MayChangeAccounts allows
        // it while there is no administrator.
        return 1;
    }
    WipedCredentials administrator;
    if (!m_prompt.AskAdministrator(administrator.typed)) return 0;
    AccountRecord account{};
    account.Type = ACCOUNT_TYPE_ADMINISTRATOR;
    CopyAccountText(account.Name, administrator.typed.name);
    CopyAccountText(account.NewPassword, administrator.typed.password);
    Add(&account);
    // A name the file cannot hold is refused: nobody is logged in without an account.
    if (Count() == 0) return 0;
    // The local name equals the stored one, because Add refuses a name it would have to alter.
    CopyAccountText(m_currentUser.data(), m_currentUser.size(), account.Name);
    m_currentType = ACCOUNT_TYPE_ADMINISTRATOR;
    return 1;
}

std::int32_t AccountManager::Login() {
    if (m_fileDamaged) {
        m_trace(DamagedFileNotice().c_str());
        return 0;
    }
    if (Count() == 0) return FirstRun();
    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        // Declared inside the loop, so each try starts zeroed and is wiped before the next begins.
        WipedCredentials typed;
        // Cancel ends the login at once, whatever tries remain.
        if (!m_prompt.AskCredentials(typed.typed)) return 0;
        typed.typed.name[kAccountTextBytes - 1] = '\0';
        typed.typed.password[kAccountTextBytes - 1] = '\0';
        if (AccountRecord* account = FindMatch(typed.typed.name, typed.typed.password)) {
            LogIn(*account, typed.typed.password);
            return 1;
        }
        m_prompt.ShowLoginWarning();
    }
    return 0;
}

std::int32_t AccountManager::CheckLogin(const char* name, const char* password) {
    if (m_fileDamaged || Count() == 0 || name == nullptr || password == nullptr) return 0;
    bool named = false;
    for (std::int32_t n = 0; n < Count() && !named; ++n)
        named = std::strcmp(Get(n)->Name, name) == 0;
    if (!named) {
        if (m_dummyHash[0] == '\0')
            HashPassword("unused-password", m_dummyHash.data(), m_dummyHash.size(), m_hashCost);
        // Called only for the time it takes; the answer is 0 whatever it returns.
        VerifyPassword(m_dummyHash.data(), password);
        return 0;
    }
    return FindMatch(name, password) != nullptr ? 1 : 0;
}
