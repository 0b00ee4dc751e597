#pragma once
// Bookmarks: moments of the recording marked with a short text, oldest
// first, at most 513. Kept in the binary file "bookmark.txt" beside the
// executable: int32 count, then one 56-byte BookmarkRecord each. The file is
// rewritten atomically after every change, so a crash never loses a
// bookmark that was added or leaves a half-written file.

#include <cstdint>
#include <filesystem>
#include <string>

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
    // count yields the records it holds completely. A file that is there but
    // cannot be read (a link, a FIFO, a folder, larger than 16 MiB) yields
    // none. Either is left as it is by Save and kept as "<file>.bad" by the
    // first Add or Delete; Refusal() says what was wrong.
    void Load();
    const std::string& Refusal() const { return m_refusal; }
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
    bool Write();

    std::filesystem::path m_path;
    std::string m_refusal;  // why the file was not read whole at Load
    IndexedList* m_list = nullptr;
};
