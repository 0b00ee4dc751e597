/*
 * Keeps untyped items in a singly linked list between two sentinel nodes, adds access by position
 * with a remembered index, and builds a hash table from both. In the table, the inherited list
 * owns the entries in the order they were added, while bucket lists hold small records that point
 * back to them; lookups go through a bucket, walks and positions through the main list. Walking
 * and indexed access move a cursor stored in the list itself, so two walks over one list disturb
 * each other. Entries and bucket records must be added and removed together.
 */
#include "foundation/containers.h"

#include <cstring>

// ---------------------------------------------------------------- PtrList

PtrList::PtrList() {
    // The sentinels spare Append and RemoveNext a special case for the empty list. The end node
    // has neither item nor successor, so Next yields null there however often it is called.
    m_end = new ListNode{nullptr, nullptr};
    m_head = new ListNode{nullptr, m_end};
    m_tail = m_head;
    m_cursor = m_head;
}

PtrList::~PtrList() {
    // Derived classes empty themselves first (their FreeItem is gone by now).
    FreeAllNodes();
    delete m_head;
    delete m_end;
}

bool PtrList::AcceptsInterface(std::int32_t id, std::int32_t ownId, void** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (id != ownId && id != IID_BASE) return false;
    *out = this;
    AddRef();
    return true;
}

std::int32_t PtrList::QueryInterface(std::int32_t id, void** out) {
    return AcceptsInterface(id, IID_PTRLIST, out) ? 1 : 0;
}

std::int32_t PtrList::AddRef() {
    return ++m_refCount;
}

std::int32_t PtrList::Release() {
    if (--m_refCount > 0) return m_refCount;
    delete this;
    return 0;
}

void PtrList::FreeItem(void* item) {
    m_itemDeleter(item);
}

// The cursor does not move. If it already rests on the end sentinel, the new item is reached only
// after Rewind.
void PtrList::Append(void* item) {
    auto* node = new ListNode{item, m_end};
    m_tail->next = node;
    m_tail = node;
    ++m_count;
}

// Steps first and then reads, so after Rewind the first call yields the first item. A stored null
// item looks the same as the end.
void* PtrList::Next() {
    if (!m_ready.load(std::memory_order_acquire)) return nullptr;
    ListNode* next = m_cursor->next;
    if (next == nullptr) return nullptr;
    m_cursor = next;
    m_lastItem = next->item;  // null at the end sentinel
    return m_lastItem;
}

void PtrList::Rewind() {
    m_cursor = m_head;
}

std::int32_t PtrList::GetCount() {
    return m_count;
}

// Removes the element after the cursor, then leaves the cursor on the last element, so a walk
// cannot simply go on after a removal.
void PtrList::RemoveNext() {
    ListNode* victim = m_cursor->next;
    // Nothing follows the last element but the end sentinel, and nothing
    // follows the end sentinel: the sentinels are never unlinked.
    if (victim == nullptr || victim == m_end) return;
    m_cursor->next = victim->next;
    if (m_autoDelete && victim->item != nullptr) FreeItem(victim->item);
    delete victim;
    --m_count;
    if (m_count == 0) {
        m_head->next = m_end;
        m_tail = m_head;
        m_cursor = m_head;
        return;
    }
    m_cursor = m_head;
    // Finds the new tail by walking from the head. With A, B, C and the cursor on A, B goes and
    // both cursor and tail end on C.
    for (std::int32_t i = 0; i < m_count; ++i) m_cursor = m_cursor->next;
    m_tail = m_cursor;
}

bool PtrList::InsertAt(std::uint32_t index, void* item) {
    const auto count = static_cast<std::uint32_t>(m_count);
    if (index > count) return false;
    // Goes through Append because m_tail has to move to the new node.
    if (index == count) {
        Append(item);
        return true;
    }
    ListNode* before = m_head;
    for (std::uint32_t i = 0; i < index; ++i) before = before->next;
    before->next = new ListNode{item, before->next};
    // The cursor rests just before the new item, so the next call of Next returns it.
    m_cursor = before;
    ++m_count;
    return true;
}

// With automatic deletion off only the nodes go, and the items stay with their owner.
void PtrList::FreeAllNodes() {
    ListNode* node = m_head->next;
    while (node != m_end) {
        ListNode* next = node->next;
        if (m_autoDelete && node->item != nullptr) FreeItem(node->item);
        delete node;
        node = next;
    }
    m_head->next = m_end;
    m_tail = m_head;
    m_cursor = m_head;
    m_count = 0;
    m_lastItem = nullptr;
}

void PtrList::RemoveAll() {
    // While this is false, Next returns null instead of stepping through nodes that are being
    // freed.
    m_ready.store(false, std::memory_order_release);
    FreeAllNodes();
    m_ready.store(true, std::memory_order_release);
}

void PtrList::SetAutoDelete(bool autoDelete) {
    m_autoDelete = autoDelete;
}

bool PtrList::GetAutoDelete() {
    return m_autoDelete;
}

// ------------------------------------------------------------ IndexedList
//
// The cache names the position of the element on which the cursor rests. Every
// operation that moves the cursor keeps it right or marks it invalid, so a
// walk with Next may be mixed freely with GetAt.

IndexedList::~IndexedList() = default;

std::int32_t IndexedList::QueryInterface(std::int32_t id, void** out) {
    return AcceptsInterface(id, IID_INDEXEDLIST, out) ? 1 : 0;
}

void* IndexedList::Next() {
    void* item = PtrList::Next();
    // Only a valid index is carried along: after GetAt(2), Next leaves it at 3, or marks it
    // invalid on reaching the end.
    if (!m_cacheInvalid) {
        if (m_cursor == m_end)
            m_cacheInvalid = true;
        else
            ++m_cachedIndex;
    }
    return item;
}

void IndexedList::Rewind() {
    PtrList::Rewind();
    m_cacheInvalid = true;
}

void IndexedList::RemoveNext() {
    PtrList::RemoveNext();
    m_cacheInvalid = true;
}

bool IndexedList::InsertAt(std::uint32_t index, void* item) {
    m_cacheInvalid = true;
    return PtrList::InsertAt(index, item);
}

void IndexedList::RemoveAll() {
    m_cacheInvalid = true;
    m_cachedIndex = 0;
    PtrList::RemoveAll();
}

// Walks on from the cursor when the index lies ahead, otherwise starts again at the head. After
// GetAt(3), GetAt(5) takes 2 steps, and GetAt(3) then takes 4 from the head.
void* IndexedList::GetAt(std::uint32_t index) {
    if (index >= static_cast<std::uint32_t>(m_count)) return nullptr;
    std::uint32_t steps;
    if (!m_cacheInvalid && m_cachedIndex < m_count &&
        static_cast<std::uint32_t>(m_cachedIndex) < index) {
        steps = index - static_cast<std::uint32_t>(m_cachedIndex);
    } else {
        m_cacheInvalid = false;
        m_cursor = m_head;
        steps = index + 1;
    }
    for (std::uint32_t i = 0; i < steps; ++i) m_cursor = m_cursor->next;
    m_cachedIndex = static_cast<std::int32_t>(index);
    m_lastItem = m_cursor->item;
    return m_lastItem;
}

void IndexedList::RemoveAt(std::uint32_t index) {
    if (index >= static_cast<std::uint32_t>(m_count)) return;
    // RemoveNext needs the cursor on the node before the victim, which for index 0 is the head
    // sentinel.
    if (index == 0)
        PtrList::Rewind();
    else
        GetAt(index - 1);
    PtrList::RemoveNext();
    // RemoveNext left the cursor on the last element, so the index from GetAt no longer fits it.
    m_cacheInvalid = true;
}

std::int32_t IndexedList::GetCursorIndex() {
    return m_cachedIndex;
}

// ------------------------------------------------------------- KeyedTable

std::uint32_t HashName(const char* name) {
    // Each character is added after a shift by four bits: "ab" gives 97 * 16 + 98 = 1650 before
    // the remainder is taken.
    std::uint32_t h = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        // Characters count as signed on every platform, so a name with bytes above 127 falls into
        // the same bucket everywhere.
        h = (h << 4) +
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            // The top four bits are mixed into bits 4 to 7 and then cleared, which keeps them from
            // being lost at the next shift.
            h ^= g >> 24;
            h &= ~g;
        }
    }
    return h % KeyedTable::kBucketCount;
}

namespace {
// Allocated with malloc, so a copy must be released with std::free and not with delete.
char* CopyName(const char* name) {
    const std::size_t size = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, name, size);
    return copy;
}
}  // namespace

KeyedTable::KeyedTable() {
    // The entry list always frees its entry records; whether the items go
    // with them is m_ownsItems, which SetAutoDelete sets.
    PtrList::SetAutoDelete(true);
    for (auto& bucket : m_buckets) {
        CreateIndexedList(&bucket);
        // Frees the record and its copy of the name but not the entry, which belongs to the main
        // list.
        bucket->SetItemDeleter(+[](void* record) {
            auto* bucketEntry = static_cast<BucketEntry*>(record);
            std::free(bucketEntry->name);
            delete bucketEntry;
        });
    }
}

KeyedTable::~KeyedTable() {
    // Must happen here: in the base destructor FreeItem would no longer be this class's version,
    // and the entries would not be taken apart.
    RemoveAll();
    for (auto* bucket : m_buckets) bucket->Release();
}

std::int32_t KeyedTable::QueryInterface(std::int32_t id, void** out) {
    return AcceptsInterface(id, IID_KEYEDTABLE, out) ? 1 : 0;
}

void KeyedTable::SetAutoDelete(bool autoDelete) {
    m_ownsItems = autoDelete;
}

bool KeyedTable::GetAutoDelete() {
    return m_ownsItems;
}

// The item is freed only when the table owns it; the entry and its name always go.
void KeyedTable::FreeItem(void* record) {
    auto* entry = static_cast<TableEntry*>(record);
    if (entry == nullptr) return;
    if (m_ownsItems && entry->item != nullptr) m_itemDeleter(entry->item);
    std::free(entry->name);
    delete entry;
}

// Must pick the same bucket as Lookup and LookupNamed. The unsigned cast keeps the remainder of a
// negative key from being negative.
IndexedList& KeyedTable::BucketOf(const TableEntry& entry) {
    const std::uint32_t bucket = entry.name != nullptr
                                     ? HashName(entry.name)
                                     : static_cast<std::uint32_t>(entry.key) % kBucketCount;
    return *m_buckets[bucket];
}

void KeyedTable::AppendEntry(TableEntry* entry, IndexedList& bucket) {
    PtrList::Append(entry);
    // The record gets its own copy of the name, since record and entry each free theirs.
    bucket.Append(new BucketEntry{entry->index, entry->key,
                                  entry->name ? CopyName(entry->name) : nullptr, entry});
}

void KeyedTable::Add(std::int32_t key, void* item) {
    // m_count is read before Append raises it, so it is the entry's position. A key already
    // present is not replaced; the new entry goes behind it.
    auto* entry = new TableEntry{item, key, m_count, nullptr};
    AppendEntry(entry, BucketOf(*entry));
}

void KeyedTable::AddNamed(const char* name, void* item) {
    // The name must not be null.
    auto* entry = new TableEntry{item, 0, m_count, CopyName(name)};
    AppendEntry(entry, BucketOf(*entry));
}

// With sorted set, the scan starts at the bucket's cursor index and stops at the first larger key,
// so the keys must lie in ascending order and be asked for that way. Null can mean no match, a
// null item, or a table that is busy or being emptied.
void* KeyedTable::Lookup(std::int32_t key, bool sorted) {
    if (!m_enabled.load(std::memory_order_acquire)) return nullptr;
    // A second lookup at the same time gives up at once instead of waiting.
    if (m_busy.exchange(true, std::memory_order_acquire)) return nullptr;
    IndexedList& bucket = *m_buckets[static_cast<std::uint32_t>(key) % kBucketCount];
    void* found = nullptr;
    const std::int32_t count = bucket.GetCount();
    const std::int32_t start = sorted ? bucket.GetCursorIndex() : 0;
    for (std::int32_t i = start < count ? start : 0; i < count; ++i) {
        auto* record = static_cast<BucketEntry*>(bucket.GetAt(static_cast<std::uint32_t>(i)));
        // Named entries share the buckets and carry key 0, so without this they would answer a
        // lookup of 0.
        if (record->name != nullptr) continue;
        if (sorted && record->key > key) break;
        if (record->key == key) {
            found = record->entry->item;
            m_lastItem = found;
            break;
        }
    }
    m_busy.store(false, std::memory_order_release);
    return found;
}

void* KeyedTable::LookupNamed(const char* name) {
    if (!m_enabled.load(std::memory_order_acquire) || name == nullptr) return nullptr;
    IndexedList& bucket = *m_buckets[HashName(name)];
    // The cursor still stands where the last search of this bucket ended.
    bucket.Rewind();
    while (auto* record = static_cast<BucketEntry*>(bucket.Next())) {
        if (record->name != nullptr && std::strcmp(record->name, name) == 0) {
            m_lastItem = record->entry->item;
            return m_lastItem;
        }
    }
    return nullptr;
}

void* KeyedTable::Next() {
    auto* entry = static_cast<TableEntry*>(IndexedList::Next());
    return entry ? entry->item : nullptr;
}

void* KeyedTable::GetAt(std::uint32_t index) {
    if (!m_enabled.load(std::memory_order_acquire)) return nullptr;
    auto* entry = static_cast<TableEntry*>(IndexedList::GetAt(index));
    if (entry == nullptr) return nullptr;
    m_lastItem = entry->item;
    return m_lastItem;
}

// The index must be in range, as the entry is used unchecked. Positions stored in entries and
// records are then closed up: after removing 1 from 0 to 3, the old 2 and 3 become 1 and 2.
void KeyedTable::RemoveEntryAt(std::uint32_t index) {
    auto* entry = static_cast<TableEntry*>(IndexedList::GetAt(index));
    IndexedList& bucket = BucketOf(*entry);
    // The entry's own record in its bucket goes first, while the entry lives.
    const std::int32_t records = bucket.GetCount();
    for (std::int32_t i = 0; i < records; ++i) {
        auto* record = static_cast<BucketEntry*>(bucket.GetAt(static_cast<std::uint32_t>(i)));
        if (record->entry == entry) {
            bucket.RemoveAt(static_cast<std::uint32_t>(i));
            break;
        }
    }
    IndexedList::RemoveAt(index);  // frees the entry (and its item when owned)

    const auto removed = static_cast<std::int32_t>(index);
    // Starts at the removed index because the following entry has moved into that place.
    for (std::int32_t i = removed; i < m_count; ++i)
        if (auto* later =
                static_cast<TableEntry*>(IndexedList::GetAt(static_cast<std::uint32_t>(i))))
            --later->index;
    // Later entries can lie in any bucket, so all of them are visited.
    for (auto* other : m_buckets) {
        other->Rewind();
        while (auto* record = static_cast<BucketEntry*>(other->Next()))
            if (record->index > removed) --record->index;
    }
}

// Removes only the first entry with this key. It has to return right after that, because the
// record is freed and the bucket's cursor has moved.
void KeyedTable::Remove(std::int32_t key) {
    IndexedList& bucket = *m_buckets[static_cast<std::uint32_t>(key) % kBucketCount];
    bucket.Rewind();
    while (auto* record = static_cast<BucketEntry*>(bucket.Next())) {
        if (record->name == nullptr && record->key == key) {
            RemoveEntryAt(static_cast<std::uint32_t>(record->index));
            return;
        }
    }
}

void KeyedTable::RemoveAt(std::uint32_t index) {
    if (index >= static_cast<std::uint32_t>(m_count)) return;
    RemoveEntryAt(index);
}

void KeyedTable::RemoveAll() {
    m_enabled.store(false, std::memory_order_release);
    // The records go before the entries they point to.
    for (auto* bucket : m_buckets) bucket->RemoveAll();
    IndexedList::RemoveAll();
    m_enabled.store(true, std::memory_order_release);
}

// -------------------------------------------------------------- factories

std::int32_t CreateIndexedList(IndexedList** out) {
    if (out == nullptr) return 0;
    auto* list = new IndexedList();
    // The caller's reference is the one QueryInterface adds.
    return list->QueryInterface(IID_INDEXEDLIST, reinterpret_cast<void**>(out));
}

std::int32_t CreateKeyedTable(KeyedTable** out) {
    if (out == nullptr) return 0;
    auto* table = new KeyedTable();
    return table->QueryInterface(IID_KEYEDTABLE, reinterpret_cast<void**>(out));
}
