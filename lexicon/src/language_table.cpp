/*
 * Holds one language's items in order, with an index by text id, and converts them from and to the
 * string-table file. Load parses through a LanguageFileReader and passes each item to Add; Save
 * writes the entries back through a ConfigFile, numbering the sections by position. Each entry
 * lives in its own heap block, and both the index and the callers hold plain pointers into it.
 * Those pointers end when RemoveAll runs, which Load also does.
 */
#include "lexicon/language_table.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/config_file.h"
#include "lexicon/language_file.h"

namespace lexicon {

namespace {

// The string-table file: "[Base]" holds "LID" (hexadecimal, written "0x%x")
// and "Total" (decimal); items are sections "Item0" .. "Item<Total-1>" with
// "ID" (decimal), "Key" and "Value".
constexpr char kBase[] = "Base";
constexpr char kValueKey[] = "Value";

// Works because the parsers saturate far above 32 bits instead of wrapping into a plausible value.
bool FitsInt32(std::int64_t number) {
    return number >= std::numeric_limits<std::int32_t>::min() &&
           number <= std::numeric_limits<std::int32_t>::max();
}

std::string ItemSection(std::int64_t position) {
    return "Item" + std::to_string(position);
}

}  // namespace

std::string DisplayNameOf(std::int64_t lid) {
    switch (lid) {
        case 1033:
            return "English(United States)";
        case 1028:
            return "Chinese(Taiwan)";
        case 2052:
            return "Chinese(People's Republic of China)";
        default:
            return "";
    }
}

void LanguageTable::Load(const std::string& path) {
    LanguageFileReader file;
    file.Read(path);  // a file that cannot be opened reads as empty

    // The file's "0x409" becomes 1033, the form in which DisplayNameOf knows it.
    const std::int64_t lid = ParseHex(file.Get(kBase, "LID"));
    m_lid = FitsInt32(lid) ? static_cast<std::int32_t>(lid) : 0;
    if (!FitsInt32(lid)) Report(path + ": language id out of range, read as 0");

    // Every item has a section of its own, so a count beyond the number of
    // sections can only make empty items; it is cut to what the file holds.
    std::int64_t total = ParseDecimal(file.Get(kBase, "Total"));
    if (total < 0) total = 0;
    const auto sections = static_cast<std::int64_t>(file.SectionCount());
    // Bounds the loop below: a Total of 5000 in a file of 4 sections makes 4 items, not 5000.
    if (total > sections) {
        Report(path + ": Total " + std::to_string(total) + " is more than the file's " +
               std::to_string(sections) + " sections; only those are read");
        total = sections;
    }

    RemoveAll();
    m_displayName = DisplayNameOf(m_lid);
    for (std::int64_t i = 0; i < total; ++i) {
        const std::string section = ItemSection(i);
        // A missing section or ID reads as an empty string and so as id 0; the item is still
        // added, which keeps positions equal to the section numbers.
        const std::int64_t id = ParseDecimal(file.Get(section, "ID"));
        if (!FitsInt32(id)) Report(path + " [" + section + "]: ID out of range, read as 0");
        Add(FitsInt32(id) ? static_cast<std::int32_t>(id) : 0, file.Get(section, "Key"),
            file.Get(section, kValueKey));
    }
}

bool LanguageTable::Save(const std::string& path) const {
    ConfigFile file;
    file.OpenFile(path.c_str(), true, false);  // a new file: the path is kept for Save

    // Eight hexadecimal digits, "0x" and the terminator need 11 bytes at most.
    char lid[16];
    std::snprintf(lid, sizeof lid, "0x%" PRIx32, static_cast<std::uint32_t>(m_lid));
    bool ok = file.SetString(kBase, "LID", lid);
    ok = ok && file.SetString(kBase, "Total", std::to_string(m_entries.size()).c_str());

    // "Value = " and the text must fit in one line of the format.
    constexpr std::size_t kMaxValueBytes = kMaxLineBytes - (sizeof kValueKey - 1) - 3;
    for (std::size_t i = 0; ok && i < m_entries.size(); ++i) {
        const LanguageItem& item = m_entries[i]->item;
        const std::string section = ItemSection(static_cast<std::int64_t>(i));
        // The limit is 2047 - 5 - 3 = 2039 bytes. Cutting at a character boundary matters, since
        // the reader skips a whole line that is not valid UTF-8. The table's own text is left
        // uncut.
        const std::string_view value = CutUtf8(m_entries[i]->value, kMaxValueBytes);
        if (value.size() < m_entries[i]->value.size())
            Report(path + " [" + section + "]: value cut to " + std::to_string(kMaxValueBytes) +
                   " bytes");
        // The reader splits at the last "=", so "Value = a=b" is stored under the key "Value=a"
        // and a lookup of "Value" finds nothing.
        if (value.find('=') != std::string_view::npos)
            Report(path + " [" + section + "]: the value holds \"=\" and reads back empty");
        ok = file.SetString(section.c_str(), "ID", std::to_string(item.id).c_str()) &&
             file.SetString(section.c_str(), "Key", item.key) &&
             file.SetString(section.c_str(), kValueKey, std::string(value).c_str());
    }
    // After a failed SetString the file is not saved, but it is closed either way.
    ok = ok && file.Save(true);
    file.Close();
    if (!ok) Report(path + ": could not be written");
    return ok;
}

LanguageItem* LanguageTable::ItemAt(std::int64_t position) const {
    if (position < 0 || position >= ItemCount()) return nullptr;
    return &m_entries[static_cast<std::size_t>(position)]->item;
}

LanguageItem* LanguageTable::Find(std::int32_t id) const {
    const auto found = m_firstById.find(id);
    return found == m_firstById.end() ? nullptr : found->second;
}

void LanguageTable::Add(std::int32_t id, std::string_view key, std::string_view value) {
    auto entry = std::make_unique<Entry>();
    entry->item.id = id;
    // At most 151 bytes are copied, so the terminator lands at index 151 at the latest, the last
    // byte of the field.
    const std::string_view cut = CutUtf8(key, kLanguageKeyBytes - 1);
    std::memcpy(entry->item.key, cut.data(), cut.size());
    entry->item.key[cut.size()] = '\0';
    entry->value.assign(value);
    // Taken only after the text is in its final place. A short string may keep its characters
    // inside the string object, so moving the Entry would leave this pointer dangling; the
    // unique_ptr keeps it still while the vector grows.
    entry->item.value = entry->value.data();
    // A later item with the same id is stored and counted, but Find keeps returning the first.
    m_firstById.try_emplace(id, &entry->item);
    m_entries.push_back(std::move(entry));
}

// Index and entries are cleared together, since the index points into the entries. The language id
// and display name stay.
void LanguageTable::RemoveAll() {
    m_firstById.clear();
    m_entries.clear();
}

}  // namespace lexicon
