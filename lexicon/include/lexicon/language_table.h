#pragma once
// The texts of one language: its language id (a Windows locale id such as
// 1033), a display name, and its items in the order they were added, looked
// up by text id (the first item of an id wins).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lexicon/language_item.h"

namespace lexicon {

// "Language(Country)" of the three languages the system ships; "" for others.
std::string DisplayNameOf(std::int64_t lid);

class LanguageTable {
public:
    // Replaces the table's language id, display name and items with those of
    // the file. A file that cannot be opened reads as empty (language id 0,
    // no items); one without "[Base]" gives the same.
    void Load(const std::string& path);
    // Writes the language id, the count and every item into the file, keeping
    // whatever else the file already holds. The file is replaced atomically.
    bool Save(const std::string& path) const;

    void SetLid(std::int32_t lid) { m_lid = lid; }
    std::int32_t Lid() const { return m_lid; }
    const char* DisplayName() const { return m_displayName.c_str(); }

    std::int64_t ItemCount() const { return static_cast<std::int64_t>(m_entries.size()); }
    // The item at a position in insertion order; null outside the table.
    LanguageItem* ItemAt(std::int64_t position) const;
    // The first item with the id, or null.
    LanguageItem* Find(std::int32_t id) const;
    // Adds an item; a key longer than 151 bytes is cut at a character boundary.
    void Add(std::int32_t id, std::string_view key, std::string_view value);
    void RemoveAll();

private:
    // An item and the text its value points into.
    struct Entry {
        LanguageItem item{};
        std::string value;
    };
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::unordered_map<std::int32_t, LanguageItem*> m_firstById;
    std::int32_t m_lid = 0;
    std::string m_displayName;
};

}  // namespace lexicon
