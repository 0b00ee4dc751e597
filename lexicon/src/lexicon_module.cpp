// LZ_Lexicon: the string-table module. It loads every string-table file of a
// folder as one language and answers texts by text id in the current
// language. It also keeps an edit table through which a tool can build and
// save such a file.
//
// Messages run on the caller's thread. After the folder is loaded the tables
// are only read, so text requests from several threads need no lock; the
// current language is one atomic word.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "lexicon/language_file.h"
#include "lexicon/language_item.h"
#include "lexicon/language_table.h"

namespace lexicon {
namespace {

// A string-table file is any entry of the folder whose name holds "KS_" in any case.
bool IsLanguageFileName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name.find("KS_") != std::string::npos;
}

// The module's state: the languages in load order, the edit table, the current language.
struct Lexicon {
    // Loads every string-table file of the folder, in sorted name order, behind
    // the tables already loaded. A folder that cannot be listed loads nothing.
    void LoadFolder(const std::string& folder) {
        namespace fs = std::filesystem;
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::string name = it->path().filename().string();
            if (IsLanguageFileName(name)) names.push_back(std::move(name));
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            auto table = std::make_unique<LanguageTable>();
            table->Load(folder + "/" + name);
            m_tables.push_back(std::move(table));
        }
    }

    // The first table filed under the language id, or null.
    LanguageTable* TableOf(MsgArg lid) const {
        for (const auto& table : m_tables)
            if (table->Lid() == lid) return table.get();
        return nullptr;
    }
    // The language id a request means: its own, or the current one for 0.
    MsgArg Effective(MsgArg lid) const { return lid != 0 ? lid : m_currentLid.load(); }

    std::vector<std::unique_ptr<LanguageTable>> m_tables;  // in load order
    LanguageTable m_edit;
    std::atomic<std::int32_t> m_currentLid{0};
};

// The module's one object: made by LZ_MSG_INIT, deleted by LZ_MSG_EXIT.
std::unique_ptr<Lexicon> g_lexicon;
// Kept from the binding; the module never calls the hub.
OutletCallbackRecord* g_hub = nullptr;

MsgArg Pointer(const void* address) {
    return reinterpret_cast<MsgArg>(address);
}

MsgArg Init(MsgArg, MsgArg) {
    if (!g_lexicon) g_lexicon = std::make_unique<Lexicon>();
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    g_lexicon.reset();
    return 0;
}

MsgArg GetTableCount(MsgArg, MsgArg) {
    return static_cast<MsgArg>(g_lexicon->m_tables.size());
}

MsgArg GetTableLid(MsgArg position, MsgArg selector) {
    if (selector != 0) return g_lexicon->m_edit.Lid();
    const auto& tables = g_lexicon->m_tables;
    if (position < 0 || position >= static_cast<MsgArg>(tables.size())) return 0;
    return tables[static_cast<std::size_t>(position)]->Lid();
}

MsgArg GetItemCount(MsgArg lid, MsgArg selector) {
    if (selector != 0) return g_lexicon->m_edit.ItemCount();
    const LanguageTable* table = g_lexicon->TableOf(lid);
    return table ? table->ItemCount() : 0;
}

MsgArg GetItem(MsgArg p1, MsgArg p2) {
    if (p2 == -1) return Pointer(g_lexicon->m_edit.ItemAt(p1));
    const LanguageTable* table = g_lexicon->TableOf(g_lexicon->Effective(p1));
    return table ? Pointer(table->ItemAt(p2)) : 0;
}

// The item of a text id in a language (0: the current one), or null.
const LanguageItem* FindIn(MsgArg lid, MsgArg id) {
    const LanguageTable* table = g_lexicon->TableOf(g_lexicon->Effective(lid));
    if (table == nullptr || id != static_cast<std::int32_t>(id)) return nullptr;
    return table->Find(static_cast<std::int32_t>(id));
}

MsgArg FindItem(MsgArg lid, MsgArg id) {
    return Pointer(FindIn(lid, id));
}

MsgArg ClearTables(MsgArg, MsgArg) {
    g_lexicon->m_tables.clear();
    return 0;
}

MsgArg LoadFolder(MsgArg folder, MsgArg) {
    if (folder != 0) g_lexicon->LoadFolder(reinterpret_cast<const char*>(folder));
    return 0;
}

MsgArg GetLanguageName(MsgArg lid, MsgArg) {
    const LanguageTable* table = g_lexicon->TableOf(lid);
    return table ? Pointer(table->DisplayName()) : 0;
}

MsgArg EditClear(MsgArg, MsgArg) {
    g_lexicon->m_edit.RemoveAll();
    return 0;
}

MsgArg EditSetLid(MsgArg lid, MsgArg) {
    g_lexicon->m_edit.SetLid(static_cast<std::int32_t>(lid));
    return 0;
}

MsgArg EditAddItem(MsgArg record, MsgArg) {
    if (record == 0) return 0;
    const auto* item = reinterpret_cast<const LanguageItem*>(record);
    // The key field need not be terminated: at most its size is read.
    const std::string_view key(item->key, strnlen(item->key, sizeof item->key));
    g_lexicon->m_edit.Add(item->id, key, item->value ? item->value : "");
    return 0;
}

MsgArg EditSave(MsgArg path, MsgArg) {
    if (path != 0) g_lexicon->m_edit.Save(reinterpret_cast<const char*>(path));
    return 0;
}

MsgArg EditLoad(MsgArg path, MsgArg) {
    if (path != 0) g_lexicon->m_edit.Load(reinterpret_cast<const char*>(path));
    return 0;
}

MsgArg SetLanguage(MsgArg lid, MsgArg) {
    g_lexicon->m_currentLid = static_cast<std::int32_t>(lid);
    return 0;
}

// The answer for a text that is missing: an empty text, never null (null
// means that no string-table module is bound at all).
constexpr char kEmptyText[] = "";

// The text, or the empty text when the language, the id or its text is missing.
MsgArg GetText(MsgArg lid, MsgArg id) {
    const LanguageItem* item = FindIn(lid, id);
    return Pointer(item != nullptr && item->value != nullptr ? item->value : kEmptyText);
}

MsgArg GetLanguage(MsgArg, MsgArg) {
    return g_lexicon->m_currentLid.load();
}

bool IsUp() {
    return g_lexicon != nullptr;
}

// Before LZ_MSG_INIT and after LZ_MSG_EXIT there is nothing to answer from:
// every message answers its failure value, a text request the empty text.
const foundation::MessageHandler kHandlers[] = {
    {LZ_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {LZ_MSG_EXIT, "Exit", Exit},
    {LZ_MSG_GET_TABLE_COUNT, "GetTableCount", GetTableCount},
    {LZ_MSG_GET_TABLE_LID, "GetTableLid", GetTableLid},
    {LZ_MSG_GET_ITEM_COUNT, "GetItemCount", GetItemCount},
    {LZ_MSG_GET_ITEM, "GetItem", GetItem},
    {LZ_MSG_FIND_ITEM, "FindItem", FindItem},
    {LZ_MSG_CLEAR_TABLES, "ClearTables", ClearTables},
    {LZ_MSG_LOAD_FOLDER, "LoadFolder", LoadFolder},
    {LZ_MSG_GET_LANGUAGE_NAME, "GetLanguageName", GetLanguageName},
    {LZ_MSG_EDIT_CLEAR, "EditClear", EditClear},
    {LZ_MSG_EDIT_SET_LID, "EditSetLid", EditSetLid},
    {LZ_MSG_EDIT_ADD_ITEM, "EditAddItem", EditAddItem},
    {LZ_MSG_EDIT_SAVE, "EditSave", EditSave},
    {LZ_MSG_EDIT_LOAD, "EditLoad", EditLoad},
    {LZ_MSG_SET_LANGUAGE, "SetLanguage", SetLanguage},
    {LZ_MSG_GET_TEXT, "GetText", GetText, Pointer(kEmptyText)},
    {LZ_MSG_GET_LANGUAGE, "GetLanguage", GetLanguage},
};

const foundation::MessageTable kTable{"LZ_Lexicon", kHandlers, LZ_MSG_INIT, IsUp};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace lexicon

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = lexicon::Dispatch;
    lexicon::g_hub = second;
    return first;
}
