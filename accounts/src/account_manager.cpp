#include "account_manager.h"

#include <cstring>
#include <string>
#include <utility>

#include "account_file.h"
#include "account_text.h"
#include "foundation/containers.h"
#include "password_hash.h"

namespace {

// The login dialog offers this many tries before the program ends.
constexpr int kLoginAttempts = 3;

// Frees an account record, its hash wiped first.
void FreeAccount(void* item) {
    WipeSecret(item, sizeof(AccountRecord));
    std::free(item);
}

// Makes every text field of a record that callers may have written in place
// a terminated string of the stored length.
void TerminateFields(AccountRecord& account) {
    account.Name[kAccountTextBytes - 1] = '\0';
    account.Explain[kAccountTextBytes - 1] = '\0';
    account.NewPassword[kAccountTextBytes - 1] = '\0';
    account.PasswordHash[kAccountHashBytes - 1] = '\0';
}

// Wipes typed credentials when it goes out of scope, whichever way the login ends.
struct WipedCredentials {
    TypedCredentials typed{};
    ~WipedCredentials() { WipeSecret(&typed, sizeof typed); }
};

}  // namespace

AccountManager::AccountManager(std::filesystem::path folder, LoginPrompt& prompt, TraceFn trace)
    : m_filePath(std::move(folder) / kAccountFileName),
      m_prompt(prompt),
      m_trace(std::move(trace)) {
    if (!InitPasswordHashing()) m_trace("Accounts: the password hashing library cannot start");
    CreateIndexedList(&m_accounts);
    m_accounts->SetItemDeleter(FreeAccount);
}

AccountManager::~AccountManager() {
    m_accounts->Release();
}

void AccountManager::Load() {
    m_accounts->RemoveAll();
    ReadAccountFile(m_filePath, *m_accounts);
}

void AccountManager::CommitNewPassword(AccountRecord& account) {
    TerminateFields(account);
    if (account.NewPassword[0] == '\0') return;
    if (!HashPassword(account.NewPassword, account.PasswordHash, sizeof account.PasswordHash)) {
        // No hash means no password opens the account; better than keeping the old one.
        m_trace("Accounts: a password could not be hashed; that account is locked");
    }
    WipeSecret(account.NewPassword, sizeof account.NewPassword);
}

bool AccountManager::Save() {
    for (std::int32_t n = 0; n < Count(); ++n) CommitNewPassword(*Get(n));
    return WriteAccountFile(m_filePath, *m_accounts);
}

void AccountManager::SaveAfterChange() {
    if (!Save()) m_trace("Accounts: Account.uas could not be written");
}

void AccountManager::Add(AccountRecord* record) {
    if (record == nullptr) return;
    auto* copy = NewItem<AccountRecord>(*record);
    WipeSecret(record->NewPassword, sizeof record->NewPassword);
    CommitNewPassword(*copy);
    m_accounts->Append(copy);
    SaveAfterChange();
}

void AccountManager::Delete(MsgArg index) {
    if (index < 0 || index >= Count()) return;
    m_accounts->RemoveAt(static_cast<std::uint32_t>(index));
    SaveAfterChange();
}

AccountRecord* AccountManager::Get(MsgArg index) {
    if (index < 0 || index >= Count()) return nullptr;
    return static_cast<AccountRecord*>(m_accounts->GetAt(static_cast<std::uint32_t>(index)));
}

std::int32_t AccountManager::Count() {
    return m_accounts->GetCount();
}

void AccountManager::Edited(MsgArg index) {
    AccountRecord* account = Get(index);
    if (account == nullptr) return;
    CommitNewPassword(*account);
    SaveAfterChange();
}

void AccountManager::Clear() {
    m_accounts->RemoveAll();
    SaveAfterChange();
}

AccountRecord* AccountManager::FindMatch(const char* name, const char* password) {
    for (std::int32_t n = 0; n < Count(); ++n) {
        AccountRecord* account = Get(n);
        if (std::strcmp(account->Name, name) == 0 &&
            VerifyPassword(account->PasswordHash, password))
            return account;
    }
    return nullptr;
}

void AccountManager::LogIn(AccountRecord& account, const char* password) {
    CopyAccountText(m_currentUser.data(), m_currentUser.size(), account.Name);
    limit = static_cast<std::int32_t>(account.Limit);
    displayLimit = static_cast<std::int32_t>(account.DisplayLimit);
    netLimit = static_cast<std::int32_t>(account.NetLimit);
    recordLimit = static_cast<std::int32_t>(account.RecordLimit);
    // A hash made with older limits is made again while the password is at hand.
    if (HashNeedsRehash(account.PasswordHash)) {
        CopyAccountText(account.NewPassword, password);
        SaveAfterChange();
    }
}

std::int32_t AccountManager::FirstRun() {
    if (!m_prompt.HasDisplay()) {
        m_trace("Accounts: no administrator account exists; the recorder runs without a login");
        return 1;
    }
    WipedCredentials administrator;
    if (!m_prompt.AskAdministrator(administrator.typed)) return 0;
    AccountRecord account{};
    account.Type = ACCOUNT_TYPE_ADMINISTRATOR;
    CopyAccountText(account.Name, administrator.typed.name);
    CopyAccountText(account.NewPassword, administrator.typed.password);
    Add(&account);
    CopyAccountText(m_currentUser.data(), m_currentUser.size(), account.Name);
    return 1;
}

std::int32_t AccountManager::Login() {
    if (Count() == 0) return FirstRun();
    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        WipedCredentials typed;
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
    if (Count() == 0) return 1;
    if (name == nullptr || password == nullptr) return 0;
    return FindMatch(name, password) != nullptr ? 1 : 0;
}
