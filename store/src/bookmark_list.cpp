/*
 * Keeps a capped list of bookmarks in memory and mirrors it in one binary file: a 32-bit count,
 * then that many raw BookmarkRecord structs. Load fills the list through the same Append that Add
 * uses, so both obey the cap and end the marks. Add and Delete rewrite the whole file. A non-empty
 * m_refusal marks a file that Load could not read whole: Save then leaves it alone, and the next
 * successful Write clears it.
 */
#include "store/bookmark_list.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/atomic_file.h"
#include "store/store_log.h"

namespace {

// Ends a mark within its 40 bytes; a cut never leaves half a UTF-8 character.
void TerminateMark(char* mark) {
    if (std::memchr(mark, '\0', kBookmarkMarkBytes) != nullptr) return;
    std::size_t end = kBookmarkMarkBytes - 1;
    std::size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(mark[lead - 1]) & 0xC0) == 0x80) --lead;
    // With a two-byte character starting at byte 38, lead stops at 39 and only one byte fits
    // before end, so the cut moves from 39 to 38.
    if (lead > 0) {
        const auto first = static_cast<unsigned char>(mark[lead - 1]);
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (end - (lead - 1) < length) end = lead - 1;
    }
    mark[end] = '\0';
}

}  // namespace

BookmarkList::BookmarkList(std::filesystem::path filePath) : m_path(std::move(filePath)) {
    CreateIndexedList(&m_list);
    m_list->SetAutoDelete(true);
}

BookmarkList::~BookmarkList() {
    m_list->Release();
}

void BookmarkList::Append(const BookmarkRecord& record) {
    // At the cap the oldest bookmark goes, which moves every remaining index down by one.
    if (m_list->GetCount() >= kMaxBookmarks) m_list->RemoveAt(0);
    BookmarkRecord* copy = NewItem<BookmarkRecord>(record);
    TerminateMark(copy->mark);
    m_list->Append(copy);
}

void BookmarkList::Load() {
    m_list->RemoveAll();
    const platform::FileRead read = platform::ReadSmallFile(m_path);
    m_refusal = read.reason;
    if (read.state == platform::FileRead::State::kMissing) {
        Save();
        return;
    }
    if (!read.Read()) {
        StoreLog(platform::RefusedFileNotice(m_path, m_refusal));
        return;
    }
    std::int32_t count = 0;
    const std::string& bytes = read.bytes;
    if (bytes.size() >= sizeof count) std::memcpy(&count, bytes.data(), sizeof count);
    // The sizes are unsigned, so without the test a file shorter than the count would wrap to a
    // huge number of records.
    const std::size_t held =
        bytes.size() < sizeof count ? 0 : (bytes.size() - sizeof count) / sizeof(BookmarkRecord);
    // A count of 5 with room for 2 whole records reads 2, and the size check below then reports
    // the damage.
    const std::size_t n = std::min<std::size_t>(count > 0 ? count : 0, held);
    if (bytes.size() != sizeof count + n * sizeof(BookmarkRecord)) {
        m_refusal = "it is damaged: " + std::to_string(bytes.size()) + " bytes for " +
                    std::to_string(count) + " bookmarks";
        StoreLog(m_path.string() + " " + m_refusal +
                 "; the whole bookmarks are read, and the "
                 "file is kept as " +
                 platform::BadFilePath(m_path).string() + " at the next change");
    }
    for (std::size_t i = 0; i < n; ++i) {
        BookmarkRecord record{};
        std::memcpy(&record, bytes.data() + sizeof count + i * sizeof record, sizeof record);
        Append(record);
    }
}

bool BookmarkList::Add(const BookmarkRecord& record) {
    Append(record);
    return Write();
}

void BookmarkList::Delete(std::int32_t index) {
    if (index < 0 || index >= m_list->GetCount()) return;
    m_list->RemoveAt(static_cast<std::uint32_t>(index));
    Write();
}

BookmarkRecord* BookmarkList::Get(std::int32_t index) {
    if (index < 0 || index >= m_list->GetCount()) return nullptr;
    return static_cast<BookmarkRecord*>(m_list->GetAt(static_cast<std::uint32_t>(index)));
}

bool BookmarkList::Save() {
    // A file not read whole at Load is only replaced by a change of the list.
    return !m_refusal.empty() || Write();
}

bool BookmarkList::Write() {
    const std::int32_t count = m_list->GetCount();
    std::string bytes(sizeof count + sizeof(BookmarkRecord) * count, '\0');
    std::memcpy(bytes.data(), &count, sizeof count);
    for (std::int32_t i = 0; i < count; ++i) {
        const BookmarkRecord* stored = Get(i);
        if (stored == nullptr) return false;
        // Get hands out the stored record itself, so a caller may have changed its mark since
        // Append; the copy is ended again before writing.
        BookmarkRecord record = *stored;
        TerminateMark(record.mark);
        std::memcpy(bytes.data() + sizeof count + sizeof record * i, &record, sizeof record);
    }
    if (!platform::ReplaceFileAtomically(m_path, bytes, 0600, !m_refusal.empty())) {
        StoreLog("Cannot save " + m_path.string());
        return false;
    }
    // Cleared only after success, so a failed write still treats the old file as refused next
    // time.
    m_refusal.clear();
    return true;
}
