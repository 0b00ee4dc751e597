#include "account_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "account_text.h"
#include "accounts/account_record.h"
#include "accounts/password_hash.h"
#include "foundation/config_file.h"
#include "foundation/containers.h"
#include "platform/atomic_file.h"

namespace {

// Decimal text as a C library reader takes it: leading digits count, anything
// else reads 0; out-of-range values wrap into 32 bits as "%d"/"%u" readers do.
std::int64_t ReadNumber(const char* text) {
    return std::strtoll(text, nullptr, 10);
}

std::string Section(std::int32_t n) {
    return "User" + std::to_string(n);
}

void ReadAccount(ConfigFile& file, const std::string& section, AccountRecord& account) {
    const char* s = section.c_str();
    CopyAccountText(account.Name, file.GetString(s, "Name", ""));
    CopyAccountText(account.PasswordHash, file.GetString(s, "Password", ""));
    account.Type = static_cast<std::int32_t>(ReadNumber(file.GetString(s, "Type", "")));
    account.Limit = static_cast<std::uint32_t>(ReadNumber(file.GetString(s, "Limit", "")));
    account.RecordLimit =
        static_cast<std::uint32_t>(ReadNumber(file.GetString(s, "RecordLimit", "")));
    account.NetLimit = static_cast<std::uint32_t>(ReadNumber(file.GetString(s, "NetLimit", "")));
    account.DisplayLimit =
        static_cast<std::uint32_t>(ReadNumber(file.GetString(s, "DisplayLimit", "")));
    account.RemoteViewTime =
        static_cast<std::int32_t>(ReadNumber(file.GetString(s, "RemoteViewTime", "")));
    account.CameraLimit =
        static_cast<std::uint32_t>(ReadNumber(file.GetString(s, "CameraLimit", "")));
    CopyAccountText(account.Explain, file.GetString(s, "Explain", ""));
}

void WriteAccount(ConfigFile& file, const std::string& section, const AccountRecord& account) {
    const char* s = section.c_str();
    const auto number = [](auto value) { return std::to_string(value); };
    file.SetString(s, "Name", account.Name);
    file.SetString(s, "Password", account.PasswordHash);
    file.SetString(s, "Type", number(account.Type).c_str());
    file.SetString(s, "Limit", number(account.Limit).c_str());
    file.SetString(s, "RecordLimit", number(account.RecordLimit).c_str());
    file.SetString(s, "NetLimit", number(account.NetLimit).c_str());
    file.SetString(s, "DisplayLimit", number(account.DisplayLimit).c_str());
    file.SetString(s, "RemoteViewTime", number(account.RemoteViewTime).c_str());
    file.SetString(s, "CameraLimit", number(account.CameraLimit).c_str());
    file.SetString(s, "Explain", account.Explain);
}

// Builds the lines of the file for the accounts of the list, in memory.
void BuildLines(ConfigFile& file, IndexedList& accounts) {
    const std::int32_t count = accounts.GetCount();
    file.SetString("Base", "Total", std::to_string(count).c_str());
    for (std::int32_t n = 0; n < count; ++n) {
        const auto* account =
            static_cast<const AccountRecord*>(accounts.GetAt(static_cast<std::uint32_t>(n)));
        if (account != nullptr) WriteAccount(file, Section(n), *account);
    }
}

// The bytes that writing the accounts of the list gives.
std::string FileText(IndexedList& accounts) {
    ConfigFile file;
    BuildLines(file, accounts);
    std::string text;
    for (const std::string& line : file.Lines()) text += line + '\n';
    return text;
}

// A file far beyond any real list of accounts is not read at all.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// Frees a record read from the file, its hash wiped first.
void FreeRecord(void* item) {
    WipeSecret(item, sizeof(AccountRecord));
    std::free(item);
}

}  // namespace

bool IsStorableText(const char* text) {
    return text != nullptr && text[0] != ' ' && std::strpbrk(text, "\r\n") == nullptr;
}

AccountFileState ReadAccountFile(const std::filesystem::path& path, IndexedList& accounts,
                                 std::string* reason) {
    const auto damaged = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return AccountFileState::kDamaged;
    };
    // Never waits on a FIFO nor follows a link: either is damage.
    const platform::FileRead read = platform::ReadSmallFile(path, kMaxFileBytes);
    if (read.state == platform::FileRead::State::kMissing) return AccountFileState::kMissing;
    if (read.Refused()) return damaged(read.reason);
    const std::string& bytes = read.bytes;
    if (const auto nul = bytes.find('\0'); nul != std::string::npos)
        return damaged("it is damaged: a NUL byte at offset " + std::to_string(nul));

    ConfigFile file;
    if (!file.OpenFile(path.c_str(), true, false))
        return damaged(file.Refusal().empty() ? "it cannot be read" : file.Refusal());
    // Every account needs a section line of its own, so a Total above the
    // number of sections can only come from a damaged file.
    const std::int64_t total = ReadNumber(file.GetString("Base", "Total", ""));
    const auto sections = static_cast<std::int64_t>(file.Sections().size());
    const std::int64_t count = total < 0 ? 0 : (total < sections ? total : sections);

    IndexedList* list = nullptr;
    CreateIndexedList(&list);
    list->SetItemDeleter(FreeRecord);
    for (std::int32_t n = 0; n < count; ++n) {
        auto* account = NewItem<AccountRecord>();
        ReadAccount(file, Section(n), *account);
        list->Append(account);
    }
    std::string why;
    if (FileText(*list) != bytes)
        why = "it is damaged: its lines are not the accounts as the recorder writes them";
    // Every hash must be one the module could have made: a cut or garbled
    // one would lock its account without a word.
    for (std::int32_t n = 0; why.empty() && n < list->GetCount(); ++n) {
        const auto* account =
            static_cast<const AccountRecord*>(list->GetAt(static_cast<std::uint32_t>(n)));
        if (account->PasswordHash[0] != '\0' && !IsWellFormedHash(account->PasswordHash))
            why = "it is damaged: the password hash of " + Section(n) + " is not valid";
    }
    if (why.empty()) {
        list->SetAutoDelete(false);  // the records move on to the caller's list
        for (std::int32_t n = 0; n < list->GetCount(); ++n)
            accounts.Append(list->GetAt(static_cast<std::uint32_t>(n)));
    }
    list->Release();
    return why.empty() ? AccountFileState::kRead : damaged(why);
}

bool WriteAccountFile(const std::filesystem::path& path, IndexedList& accounts) {
    ConfigFile file;
    // Remembers the path without reading the old content; the lines are built
    // from nothing and Save replaces the file as a whole.
    file.OpenFile(path.c_str(), true, false);
    file.Close();
    BuildLines(file, accounts);
    // Only the owner may read the hashes. A new file is made 0600; the save
    // keeps the mode of an old one, so an old file that is wider open is
    // narrowed first.
    std::error_code error;
    if (std::filesystem::exists(path, error))
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, error);
    return file.Save(true);
}
