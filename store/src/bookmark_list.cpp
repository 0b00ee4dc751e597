#include "store/bookmark_list.h"

#include <cstring>
#include <vector>

#include "store/store_files.h"
#include "store/store_log.h"

namespace {

// Ends a mark within its 40 bytes; a cut never leaves half a UTF-8 character.
void TerminateMark(char* mark) {
    if (std::memchr(mark, '\0', kBookmarkMarkBytes) != nullptr) return;
    std::size_t end = kBookmarkMarkBytes - 1;
    std::size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(mark[lead - 1]) & 0xC0) == 0x80) --lead;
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
    if (m_list->GetCount() >= kMaxBookmarks) m_list->RemoveAt(0);
    BookmarkRecord* copy = NewItem<BookmarkRecord>(record);
    TerminateMark(copy->mark);
    m_list->Append(copy);
}

void BookmarkList::Load() {
    m_list->RemoveAll();
    PlainFile file;
    if (!file.Open(m_path.string(), PlainFile::kModeRead)) {
        Save();
        return;
    }
    std::int32_t count = 0;
    if (file.ReadAt(&count, sizeof count, 0) != sizeof count || count <= 0) return;
    const std::int64_t held = (file.GetLength() - static_cast<std::int64_t>(sizeof count)) /
                              static_cast<std::int64_t>(sizeof(BookmarkRecord));
    const std::int64_t n = std::min<std::int64_t>(count, held);
    for (std::int64_t i = 0; i < n; ++i) {
        BookmarkRecord record{};
        const std::int64_t at = sizeof count + i * static_cast<std::int64_t>(sizeof record);
        if (file.ReadAt(&record, sizeof record, at) != sizeof record) break;
        Append(record);
    }
}

bool BookmarkList::Add(const BookmarkRecord& record) {
    Append(record);
    return Save();
}

void BookmarkList::Delete(std::int32_t index) {
    if (index < 0 || index >= m_list->GetCount()) return;
    m_list->RemoveAt(static_cast<std::uint32_t>(index));
    Save();
}

BookmarkRecord* BookmarkList::Get(std::int32_t index) {
    if (index < 0 || index >= m_list->GetCount()) return nullptr;
    return static_cast<BookmarkRecord*>(m_list->GetAt(static_cast<std::uint32_t>(index)));
}

bool BookmarkList::Save() {
    const std::int32_t count = m_list->GetCount();
    std::vector<std::uint8_t> bytes(sizeof count + sizeof(BookmarkRecord) * count);
    std::memcpy(bytes.data(), &count, sizeof count);
    for (std::int32_t i = 0; i < count; ++i) {
        const BookmarkRecord* stored = Get(i);
        if (stored == nullptr) return false;
        BookmarkRecord record = *stored;
        TerminateMark(record.mark);
        std::memcpy(bytes.data() + sizeof count + sizeof record * i, &record, sizeof record);
    }
    if (!WriteFileAtomically(m_path, bytes.data(), bytes.size())) {
        StoreLog("Cannot save " + m_path.string());
        return false;
    }
    return true;
}
