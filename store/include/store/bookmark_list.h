#pragma once
// Bookmarks: moments of the recording marked with a short text, oldest
// first, at most 513. Kept in the binary file "bookmark.txt" beside the
// executable: int32 count, then one 56-byte BookmarkRecord each. The file is
// rewritten atomically after every change, so a crash never loses a
// bookmark that was added or leaves a half-written file.

#include <cstdint>
#include <filesystem>

#include "foundation/containers.h"
#include "store/store_records.h"

class BookmarkList {
public:
    static constexpr std::int32_t kMaxBookmarks = 513;

    explicit BookmarkList(std::filesystem::path filePath);
    ~BookmarkList();
    BookmarkList(const BookmarkList&) = delete;
    BookmarkList& operator=(const BookmarkList&) = delete;

    // Reads the file (created empty when missing); a file shorter than its
    // count yields the records it holds completely.
    void Load();
    // Appends a copy (the oldest goes first when the list is full) and saves.
    bool Add(const BookmarkRecord& record);
    // Removes the record when the index is in range, and saves.
    void Delete(std::int32_t index);
    bool Save();
    // The list itself: items are BookmarkRecord*.
    IndexedList& GetList() { return *m_list; }
    // The record in the list (callers may change it, then Save), or null.
    BookmarkRecord* Get(std::int32_t index);
    std::int32_t Count() { return m_list->GetCount(); }

private:
    void Append(const BookmarkRecord& record);

    std::filesystem::path m_path;
    IndexedList* m_list = nullptr;
};
