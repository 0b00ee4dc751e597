#pragma once
// The seconds of one channel in which it recorded a key frame, for the search
// by date and time, built from the sections' time index files.
//
// A store of a month holds millions of such seconds, so the index does not
// keep them all: it keeps, per section, the first second of every minute
// (a 16-byte entry: the second's key and where its key frame is), sorted by
// key. The first second of a day, hour or minute is always the first second
// of one of its minutes, so the day, hour and minute levels come from those
// entries alone; the seconds of one minute and the lookup of one second read
// the few sections that hold that minute through a loader. A SecondKey is the
// day number x 86400 + the second of the day, so every level is a key range.
//
// TimeIndexCache keeps each section's minutes (and the seconds of the
// sections read last) while the section's time index is unchanged: it is
// keyed on the file's identity, size and modification time and on the
// section's record count, so a section still being recorded, or reused by
// the ring, is read again.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/thread_annotations.h"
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

// Every second of one section's time index for one channel, sorted by key;
// a second the section holds twice (the clock was set back) keeps its file order.
using SectionSeconds = std::vector<SecondEntry>;

class SecondIndex {
public:
    enum Level : std::int32_t { kDays = 1, kHours = 2, kMinutes = 3, kSeconds = 5 };
    // The seconds of a section for this index's channel (empty when unreadable).
    using SecondsLoader = std::function<std::shared_ptr<const SectionSeconds>(std::int32_t)>;

    void Clear();
    // With a loader, the entries added are the first second of each minute of
    // each section, and the loader gives a section's every second; without
    // one, the entries added are all the seconds.
    void SetLoader(SecondsLoader loader) { m_loader = std::move(loader); }
    void Add(const SecondEntry& entry);
    // Sorts by key; a second held by several sections keeps them in the order
    // added, so a lookup finds the first added.
    void Finish();

    // The entry of the second.
    std::optional<SecondEntry> Find(std::uint32_t key) const;
    // The first entry of every day of the index (kDays), hour of the key's
    // day (kHours), minute of its hour (kMinutes) or second of its minute
    // (kSeconds); empty when the key's day (hour, minute) has none.
    std::vector<SecondEntry> Level(std::int32_t level, std::uint32_t key) const;

    std::optional<SecondEntry> First() const;
    std::size_t Size() const { return m_entries.size(); }
    std::size_t MemoryBytes() const {
        return m_entries.capacity() * sizeof(SecondEntry) + m_order.capacity() * sizeof(int);
    }

private:
    // Every second of the minute of `key`, sorted by key, earlier sections first.
    std::vector<SecondEntry> SecondsOfMinute(std::uint32_t key) const;

    std::vector<SecondEntry> m_entries;
    std::vector<std::int32_t> m_order;  // sections in the order first added
    SecondsLoader m_loader;
};

// One section's time index as the search reads it.
struct TimeIndexSource {
    std::string path;
    std::int32_t section;      // absolute index
    std::int32_t recordCount;  // entries naming a record beyond it are left out
};

class TimeIndexCache {
public:
    struct Minutes {
        std::vector<SecondEntry> firsts[kStoreChannels];  // in key order
    };

    // The first second of every minute of the section, per channel, or null
    // when the time index cannot be read. `entriesRead` grows by the entries
    // read from the file (0 when the cached minutes are still good).
    std::shared_ptr<const Minutes> SectionMinutes(const TimeIndexSource& source,
                                                  std::int64_t* entriesRead = nullptr);
    // Every second of the section for the channel, or null.
    std::shared_ptr<const SectionSeconds> Seconds(const TimeIndexSource& source,
                                                  std::int32_t channel);
    // Forgets every section but these (the sections of the store open now).
    void Retain(const std::vector<TimeIndexSource>& sources);

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        std::int32_t recordCount = 0;
        std::int32_t section = 0;
        bool operator==(const Stamp& other) const;
    };
    struct Section {
        Stamp stamp;
        std::shared_ptr<const Minutes> minutes;
        std::shared_ptr<const SectionSeconds> seconds[kStoreChannels];  // of recent reads
    };
    static std::optional<Stamp> StampOf(const TimeIndexSource& source);
    // Reads the file: every channel's seconds; null when unreadable.
    static bool Read(const TimeIndexSource& source, SectionSeconds (&seconds)[kStoreChannels],
                     std::int64_t* entriesRead);
    void KeepSeconds(const std::string& path) REQUIRES(m_mutex);

    platform::Mutex m_mutex;
    std::unordered_map<std::string, Section> m_sections GUARDED_BY(m_mutex);
    // paths whose seconds are kept, newest first
    std::list<std::string> m_recentSeconds GUARDED_BY(m_mutex);
};
