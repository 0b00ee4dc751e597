#pragma once
// The seconds of one channel in which it recorded a key frame, for the search
// by date and time. Built from the sections' time index files, kept as one
// sorted vector of 16-byte entries (a second's key and where its key frame
// is), so a store of months needs tens of megabytes, not gigabytes. The day,
// hour, minute and second levels are found by binary search on the key: a
// SecondKey is the day number x 86400 + the second of the day.

#include <cstdint>
#include <vector>

#include "store/store_records.h"

struct SecondEntry {
    std::uint32_t key;         // SecondKey of the second
    std::int32_t section;      // absolute section index
    std::int32_t record;       // the channel's first key frame of that second in the .idt
    std::uint32_t dataOffset;  // and its offset in the .mdt
};
static_assert(sizeof(SecondEntry) == 16);

// The calendar fields of a SecondKey (years from 2000 on).
struct KeyTime {
    std::uint16_t year, month, day, hour, minute, second;
};
KeyTime DecodeSecondKey(std::uint32_t key);

class SecondIndex {
public:
    enum Level : std::int32_t { kDays = 1, kHours = 2, kMinutes = 3, kSeconds = 5 };

    void Clear();
    void Add(const SecondEntry& entry) { m_entries.push_back(entry); }
    // Sorts by key; a second held by several sections (the clock was set
    // back) keeps them in the order added, so a lookup finds the first added.
    void Finish();

    // The entry of the second, or null.
    const SecondEntry* Find(std::uint32_t key) const;
    // The first entry of every day of the index (kDays), hour of the key's
    // day (kHours), minute of its hour (kMinutes) or second of its minute
    // (kSeconds); empty when the key's day (hour, minute) has none.
    std::vector<const SecondEntry*> Level(std::int32_t level, std::uint32_t key) const;

    const SecondEntry* First() const { return m_entries.empty() ? nullptr : &m_entries.front(); }
    std::size_t Size() const { return m_entries.size(); }
    std::size_t MemoryBytes() const { return m_entries.capacity() * sizeof(SecondEntry); }

private:
    std::vector<SecondEntry> m_entries;
};
