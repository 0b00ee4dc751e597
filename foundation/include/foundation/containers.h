#pragma once
// The containers every library carries: a reference-counted interface with
// numeric interface ids, a singly linked list of untyped item pointers with one
// cursor, a list with positional access that continues from its cursor, and a
// keyed table of 300 buckets (int keys, and name keys where the skin needs them).
//
// Items are plain records. A container with AutoDelete on frees an item when it
// removes it and when it is destroyed, with its item deleter (std::free unless
// set otherwise), so items given to an owning container come from std::malloc
// or NewItem().
//
// No container takes a lock. Two guards let readers on other threads fail
// quietly instead of walking a list that changes (see Next and Lookup).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

constexpr std::int32_t IID_BASE = 100;
constexpr std::int32_t IID_PTRLIST = 201;
constexpr std::int32_t IID_INDEXEDLIST = 202;
constexpr std::int32_t IID_KEYEDTABLE = 203;
constexpr std::int32_t IID_TEXTFILE = 401;
constexpr std::int32_t IID_CONFIGFILE = 402;

class RefObject {
public:
    // Sets *out to null; for the class's own id or IID_BASE sets *out to the
    // object, takes a reference and returns 1, otherwise returns 0.
    virtual std::int32_t QueryInterface(std::int32_t id, void** out) = 0;
    virtual std::int32_t AddRef() = 0;
    // Returns the new count; at 0 the object is destroyed.
    virtual std::int32_t Release() = 0;

protected:
    virtual ~RefObject() = default;
};

using ItemDeleter = void (*)(void*);

// A plain record allocated the way owning containers free it.
template <typename T, typename... Args>
T* NewItem(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "container items are plain records");
    void* memory = std::malloc(sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return new (memory) T{std::forward<Args>(args)...};
}

struct ListNode {
    void* item;
    ListNode* next;
};

class PtrList : public RefObject {
public:
    std::int32_t QueryInterface(std::int32_t id, void** out) override;
    std::int32_t AddRef() override;
    std::int32_t Release() override;

    // Links the item after the last element. The cursor does not move.
    virtual void Append(void* item);
    // Moves the cursor to the next element and returns its item; null past the
    // last element (and on every further call) or while RemoveAll runs.
    virtual void* Next();
    // Puts the cursor before the first element.
    virtual void Rewind();
    virtual std::int32_t GetCount();
    // Removes the element after the cursor; afterwards the cursor rests on the
    // last element. Does nothing when no element follows the cursor.
    virtual void RemoveNext();
    // Makes the item element `index` (index == count appends); false when the
    // index is above the count. The cursor rests on the new element's predecessor.
    virtual bool InsertAt(std::uint32_t index, void* item);
    virtual void RemoveAll();
    virtual void SetAutoDelete(bool autoDelete);
    virtual bool GetAutoDelete();

    // Replaces std::free as the function that frees owned items.
    void SetItemDeleter(ItemDeleter deleter) { m_itemDeleter = deleter; }

protected:
    PtrList();
    ~PtrList() override;
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;

    // Frees an item this list owns. KeyedTable frees its entry records here.
    virtual void FreeItem(void* item);
    bool AcceptsInterface(std::int32_t id, std::int32_t ownId, void** out);
    void FreeAllNodes();

    std::int32_t m_refCount = 0;
    ListNode* m_head;    // sentinel before the first element
    ListNode* m_end;     // sentinel after the last element; its next is null
    ListNode* m_tail;    // last element, or the head sentinel when empty
    ListNode* m_cursor;  // element (or sentinel) on which the cursor rests
    void* m_lastItem = nullptr;
    std::int32_t m_count = 0;
    bool m_autoDelete = true;
    std::atomic<bool> m_ready{true};
    ItemDeleter m_itemDeleter = std::free;
};

class IndexedList : public PtrList {
public:
    IndexedList() = default;
    ~IndexedList() override;

    std::int32_t QueryInterface(std::int32_t id, void** out) override;
    void* Next() override;
    void Rewind() override;
    void RemoveNext() override;
    bool InsertAt(std::uint32_t index, void* item) override;
    void RemoveAll() override;

    // Item at a position, null at or above the count. Continues from the
    // cursor when it can, so a forward walk costs one step per element.
    virtual void* GetAt(std::uint32_t index);
    virtual void RemoveAt(std::uint32_t index);
    // Position of the element on which the cursor rests (after GetAt).
    virtual std::int32_t GetCursorIndex();

protected:
    std::int32_t m_cachedIndex = 0;
    bool m_cacheInvalid = true;
};

// ELF (PJW) hash of a name taken as signed characters, modulo the 300 buckets.
std::uint32_t HashName(const char* name);

class KeyedTable : public IndexedList {
public:
    static constexpr std::uint32_t kBucketCount = 300;

    KeyedTable();
    ~KeyedTable() override;

    std::int32_t QueryInterface(std::int32_t id, void** out) override;
    // Walks the items in the order they were added.
    void* Next() override;
    void RemoveAll() override;
    void* GetAt(std::uint32_t index) override;
    void RemoveAt(std::uint32_t index) override;
    // Whether the table frees its items. The table always frees its own
    // entry records, whatever this says.
    void SetAutoDelete(bool autoDelete) override;
    bool GetAutoDelete() override;

    // Keys are not unique; among equal keys the one added first is found.
    void Add(std::int32_t key, void* item);
    // Null when the key is absent, while RemoveAll runs, or while another
    // Lookup runs on another thread (it does not wait).
    void* Lookup(std::int32_t key, bool sorted = false);
    // Removes the first entry with the key; a missing key changes nothing.
    void Remove(std::int32_t key);
    void AddNamed(const char* name, void* item);
    // Exact, case-sensitive match.
    void* LookupNamed(const char* name);

private:
    struct TableEntry {
        void* item;
        std::int32_t key;
        std::int32_t index;  // position in the entry list
        char* name;          // copy for a named entry, else null
    };
    struct BucketEntry {
        std::int32_t index;  // position of its entry
        std::int32_t key;
        char* name;
        TableEntry* entry;
    };

    // Entries come only through Add and AddNamed, and leave only through
    // Remove, RemoveAt and RemoveAll, which keep the buckets in step.
    void Append(void*) override {}
    bool InsertAt(std::uint32_t, void*) override { return false; }
    void RemoveNext() override {}

    void FreeItem(void* item) override;
    IndexedList& BucketOf(const TableEntry& entry);
    void AppendEntry(TableEntry* entry, IndexedList& bucket);
    void RemoveEntryAt(std::uint32_t index);

    bool m_ownsItems = true;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_busy{false};
    IndexedList* m_buckets[kBucketCount];
};

// Factories: construct, take one reference into *out and return 1; with a null
// out they create nothing and return 0. The caller gives the reference back
// with Release.
std::int32_t CreateIndexedList(IndexedList** out);
std::int32_t CreateKeyedTable(KeyedTable** out);
