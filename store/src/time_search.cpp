/*
 * Finds recorded seconds by calendar time, from whole days down to one second, and keeps what it
 * reads from the sections' time index files in memory. A second is packed into a 32-bit key, and
 * lookups are binary searches in key-sorted lists. SecondIndex is filled with Add, must be sorted
 * by Finish before it is asked, and with a loader can fetch the full seconds of a minute when they
 * are wanted. TimeIndexCache reads the files and hands out shared lists, reusing one only while
 * the file's stamp still matches. Its mutex guards the lists but is not held during file reads.
 */
#include "store/time_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "store/store_files.h"
#include "store/store_time.h"

namespace {

// A key divided by this gives the day number, and the remainder is the second within the day.
constexpr std::uint32_t kSecondsPerDay = 86400;
// Entries of a time index read at a time.
constexpr std::int64_t kTimeIndexChunk = 4096;
// Sections whose every second stays in memory after a lookup.
constexpr std::size_t kRecentSections = 8;

// Compares the key alone, so entries of one second from different sections count as equal and a
// stable sort keeps them in the order they came.
bool ByKey(const SecondEntry& a, const SecondEntry& b) {
    return a.key < b.key;
}

// Every first entry of the steps of `step` seconds in [low, high).
std::vector<SecondEntry> Steps(const std::vector<SecondEntry>& entries, std::uint64_t low,
                               std::uint64_t high, std::uint64_t step) {
    // Needs entries sorted by key. The bounds are 64 bits wide because high may be one past the
    // largest 32-bit key.
    std::vector<SecondEntry> found;
    const auto byKey = [](const SecondEntry& e, std::uint64_t key) { return e.key < key; };
    auto it = std::lower_bound(entries.begin(), entries.end(), low, byKey);
    while (it != entries.end() && it->key < high) {
        found.push_back(*it);
        // Jumps to the start of the step after the one just served. With a step of 3600 and an
        // entry 7500 seconds past low, (7500 / 3600 + 1) * 3600 is 10800, so the search goes on at
        // the fourth hour. Empty steps cost nothing.
        const std::uint64_t next = low + ((it->key - low) / step + 1) * step;
        it = std::lower_bound(it, entries.end(), next, byKey);
    }
    return found;
}

// The entries of [low, low + 60) of a key-sorted list, appended to `out`.
void AppendMinute(const std::vector<SecondEntry>& entries, std::uint64_t low,
                  std::vector<SecondEntry>& out) {
    const auto byKey = [](const SecondEntry& e, std::uint64_t key) { return e.key < key; };
    for (auto it = std::lower_bound(entries.begin(), entries.end(), low, byKey);
         it != entries.end() && it->key < low + 60; ++it) {
        out.push_back(*it);
    }
}

// One number per time keeps the parts below a second, so two changes within the same second still
// give different stamps.
std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Hands every usable second of a section's time index to visit(channel,
// entry), in file order; false when the file cannot be read.
template <typename Reserve, typename Visit>
bool ForEachSecond(const TimeIndexSource& source, std::int64_t* entriesRead, Reserve reserve,
                   Visit visit) {
    // Only a failed open or an incomplete header counts as unreadable. A read that falls short
    // later ends the walk, yet the entries seen so far stand and the result is true.
    PlainFile file;
    if (!file.Open(source.path, PlainFile::kModeRead)) return false;
    TimeIndexHeader header{};
    if (file.ReadAt(&header, sizeof header, 0) != static_cast<std::int64_t>(sizeof header)) {
        return false;
    }
    // The room in the file limits the header's own count: with 5000 claimed and room for 4200, the
    // count is 4200, and a negative claim becomes 0. The division leaves out an entry that is only
    // partly written.
    const std::int64_t held = (file.GetLength() - static_cast<std::int64_t>(sizeof header)) /
                              static_cast<std::int64_t>(sizeof(TimeIndexEntry));
    const std::int64_t count = std::clamp<std::int64_t>(header.entryCount, 0, held);
    reserve(count);
    // Kept for the thread's next section: a fresh buffer of this size would
    // be mapped and faulted in anew for every section.
    thread_local std::vector<TimeIndexEntry> chunk;
    // 10000 entries are read as 4096, 4096 and 1808.
    for (std::int64_t first = 0; first < count; first += kTimeIndexChunk) {
        const std::int64_t want = std::min<std::int64_t>(kTimeIndexChunk, count - first);
        chunk.resize(static_cast<std::size_t>(want));
        const std::int64_t got =
            file.ReadAt(chunk.data(), chunk.size() * sizeof(TimeIndexEntry),
                        static_cast<std::int64_t>(sizeof header) +
                            first * static_cast<std::int64_t>(sizeof(TimeIndexEntry)));
        // A failed read counts as no entries, and a cut-off last entry is dropped.
        const std::int64_t usable =
            got < 0 ? 0 : got / static_cast<std::int64_t>(sizeof(TimeIndexEntry));
        // Counts the entries read, including those left out below for an implausible time.
        if (entriesRead != nullptr) *entriesRead += usable;
        for (std::int64_t j = 0; j < usable; ++j) {
            const TimeIndexEntry& e = chunk[static_cast<std::size_t>(j)];
            if (!PlausibleDateTime(e.time)) continue;
            const std::uint32_t key = SecondKey(e.time);
            // One file entry covers all channels at one second, so it can lead to several visits
            // with the same key.
            for (std::int32_t c = 0; c < kStoreChannels; ++c) {
                const TimeIndexChannel& triple = e.channels[c];
                // Entries naming a record the section does not hold are left out.
                if (triple.keyOrdinal == -1 || triple.recordNumber < 0 ||
                    triple.recordNumber >= source.recordCount) {
                    continue;
                }
                visit(c, SecondEntry{key, source.section, triple.recordNumber, triple.dataOffset});
            }
        }
        if (usable < want) break;
    }
    return true;
}

}  // namespace

// Undoes the packing of a date and time. Key 782130030 has day number 9052 and 37230 seconds left,
// which is 10:20:30. The day is (9052 + 30) % 31 + 1 = 31, the months are (9052 - 31) / 31 = 291,
// and from these come month 3 and year 2024. It holds for keys made from real dates, whose day and
// month are at least 1.
KeyTime DecodeSecondKey(std::uint32_t key) {
    KeyTime t{};
    t.second = static_cast<std::uint16_t>(key % 60);
    t.minute = static_cast<std::uint16_t>(key / 60 % 60);
    t.hour = static_cast<std::uint16_t>(key / 3600 % 24);
    const std::uint32_t dayNumber = key / kSecondsPerDay;  // (years x 12 + month) x 31 + day
    // Days run 1..31, so day 31 of a month is one whole month unit.
    t.day = static_cast<std::uint16_t>((dayNumber + 30) % 31 + 1);
    const std::uint32_t months = (dayNumber - t.day) / 31;  // years x 12 + month
    // December needs the shift by 11: 300 months would give 0 with a plain remainder, but (300 +
    // 11) % 12 + 1 is 12, which leaves 288 months, or 24 years.
    t.month = static_cast<std::uint16_t>((months + 11) % 12 + 1);
    t.year = static_cast<std::uint16_t>(2000 + (months - t.month) / 12);
    return t;
}

// ---------------------------------------------------------------------------
// SecondIndex

void SecondIndex::Clear() {
    // The shrink asks for the memory back as well, which clear() alone does not do. The loader
    // stays set.
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_order.clear();
    m_order.shrink_to_fit();
}

// Besides storing the entry, it notes each section once, in the order of first arrival; that order
// later decides between sections holding the same second. The look at the last section spares a
// search while entries come in runs.
void SecondIndex::Add(const SecondEntry& entry) {
    if (m_order.empty() || m_order.back() != entry.section) {
        if (std::find(m_order.begin(), m_order.end(), entry.section) == m_order.end()) {
            m_order.push_back(entry.section);
        }
    }
    m_entries.push_back(entry);
}

// Must follow the last Add, since the lookups assume sorted entries. The stable sort leaves the
// section added first in front at equal keys.
void SecondIndex::Finish() {
    std::stable_sort(m_entries.begin(), m_entries.end(), ByKey);
    m_entries.shrink_to_fit();
}

// Without a loader the stored entries are the answer. With one they only show which sections touch
// the minute, and the full seconds come from the loader, so a single stored entry per minute and
// section is enough.
std::vector<SecondEntry> SecondIndex::SecondsOfMinute(std::uint32_t key) const {
    const std::uint64_t low = key / 60 * std::uint64_t{60};
    std::vector<SecondEntry> minute;
    AppendMinute(m_entries, low, minute);
    if (!m_loader || minute.empty()) return minute;
    // The sections holding the minute, in the order they were added.
    std::vector<std::size_t> ranks;
    for (const SecondEntry& e : minute) {
        const auto at = std::find(m_order.begin(), m_order.end(), e.section);
        ranks.push_back(static_cast<std::size_t>(at - m_order.begin()));
    }
    // Sorted by order of arrival and not by section number. If section 7 was added before 3, their
    // ranks are 0 and 1, so 7 is loaded first and the stable sort below keeps its entry ahead at
    // an equal second.
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    std::vector<SecondEntry> seconds;
    for (const std::size_t rank : ranks) {
        if (rank >= m_order.size()) continue;
        // A section whose seconds cannot be loaded is passed over, and the others still answer.
        if (const auto loaded = m_loader(m_order[rank])) AppendMinute(*loaded, low, seconds);
    }
    std::stable_sort(seconds.begin(), seconds.end(), ByKey);
    return seconds;
}

// Where several sections hold the same second, the one added first wins.
std::optional<SecondEntry> SecondIndex::Find(std::uint32_t key) const {
    for (const SecondEntry& e : SecondsOfMinute(key)) {
        if (e.key == key) return e;
    }
    return std::nullopt;
}

std::optional<SecondEntry> SecondIndex::First() const {
    if (m_entries.empty()) return std::nullopt;
    return m_entries.front();
}

std::vector<SecondEntry> SecondIndex::Level(std::int32_t level, std::uint32_t key) const {
    // Rounds down to the start of the day in 64 bits, so that adding a span near the top of the
    // key range does not wrap.
    const std::uint64_t day = key / kSecondsPerDay * std::uint64_t{kSecondsPerDay};
    std::uint64_t low = 0;
    std::uint64_t span = 0;
    std::uint64_t step = 0;
    switch (level) {
        case kDays:
            // Every day, provided the key's day is among them.
            if (Steps(m_entries, day, day + kSecondsPerDay, kSecondsPerDay).empty()) return {};
            // Starting from 0 puts the steps on day boundaries, and the upper bound of 2 to the
            // power of 32 takes in every possible key.
            return Steps(m_entries, 0, std::uint64_t{1} << 32, kSecondsPerDay);
        case kHours:
            low = day, span = kSecondsPerDay, step = 3600;
            break;
        case kMinutes:
            low = key / 3600 * std::uint64_t{3600}, span = 3600, step = 60;
            break;
        // Seconds go through SecondsOfMinute because the stored entries may hold only part of the
        // minute. A step of 1 keeps one entry per second when sections overlap.
        case kSeconds:
            low = key / 60 * std::uint64_t{60};
            return Steps(SecondsOfMinute(key), low, low + 60, 1);
        default:
            return {};
    }
    return Steps(m_entries, low, low + span, step);
}

// ---------------------------------------------------------------------------
// TimeIndexCache

bool TimeIndexCache::Stamp::operator==(const Stamp& other) const {
    // Size and modification time alone could miss a file that was replaced, hence device, inode
    // and change time. The record count and section belong here too, because the one filters the
    // entries and the other is written into them.
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs &&
           recordCount == other.recordCount && section == other.section;
}

std::optional<TimeIndexCache::Stamp> TimeIndexCache::StampOf(const TimeIndexSource& source) {
    struct stat st {};
    // A missing file, or a path that is not a regular file, has no stamp, and the callers then
    // answer with nothing.
    if (::stat(source.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Stamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modifiedNs = Nanoseconds(st.st_mtim);
    s.changedNs = Nanoseconds(st.st_ctim);
    s.recordCount = source.recordCount;
    s.section = source.section;
    return s;
}

bool TimeIndexCache::Read(const TimeIndexSource& source, SectionSeconds (&seconds)[kStoreChannels],
                          std::int64_t* entriesRead) {
    const bool read = ForEachSecond(
        source, entriesRead,
        [&](std::int64_t count) {
            // The count is an upper limit for each channel, since an entry adds at most one second
            // to a channel.
            for (SectionSeconds& s : seconds) s.reserve(static_cast<std::size_t>(count));
        },
        [&](std::int32_t channel, const SecondEntry& e) { seconds[channel].push_back(e); });
    // Written in time order unless the clock was set back.
    for (SectionSeconds& s : seconds) {
        // The check is a single pass, so the usual file, already in order, is not sorted.
        if (!std::is_sorted(s.begin(), s.end(), ByKey)) std::stable_sort(s.begin(), s.end(), ByKey);
    }
    return read;
}

std::shared_ptr<const TimeIndexCache::Minutes> TimeIndexCache::SectionMinutes(
    const TimeIndexSource& source, std::int64_t* entriesRead) {
    // Taken before the file is read. If the file changes during the read, the older stamp is
    // stored with the result and the next call reads it again.
    const std::optional<Stamp> stamp = StampOf(source);
    {
        // The lock is let go before the file is read, so a slow disk does not hold up other
        // lookups. Two threads may then read the same file, and both results are usable.
        platform::MutexLock lock(m_mutex);
        const auto it = m_sections.find(source.path);
        if (it != m_sections.end() && stamp && it->second.stamp == *stamp &&
            it->second.minutes != nullptr) {
            return it->second.minutes;
        }
        // Drops what belongs to a changed or vanished file. A section whose stamp matches but
        // which has only seconds loaded stays, and gets its minutes below.
        if (it != m_sections.end() && !(stamp && it->second.stamp == *stamp)) {
            m_recentSeconds.remove(source.path);
            m_sections.erase(it);
        }
    }
    if (!stamp) return nullptr;
    // Seconds in key order: the first entry of a minute is its first second.
    const auto takeFirsts = [](std::vector<SecondEntry>& firsts, const SecondEntry& e) {
        // Keys 119 and 120 fall in minutes 1 and 2, so 120 is added; 121 is not.
        if (firsts.empty() || firsts.back().key / 60 != e.key / 60) firsts.push_back(e);
    };
    auto minutes = std::make_shared<Minutes>();
    std::uint32_t last[kStoreChannels] = {};
    bool ordered = true;
    const bool read = ForEachSecond(
        source, entriesRead, [](std::int64_t) {},
        [&](std::int32_t channel, const SecondEntry& e) {
            // Equal keys still count as ordered; only a step back in time within one channel calls
            // for the second pass.
            ordered = ordered && e.key >= last[channel];
            last[channel] = e.key;
            takeFirsts(minutes->firsts[channel], e);
        });
    if (!read) return nullptr;
    if (!ordered) {
        // The clock was set back within the section: from its sorted seconds.
        SectionSeconds seconds[kStoreChannels];
        // Passes no counter, so the entries already counted in the first pass are not counted
        // twice.
        if (!Read(source, seconds, nullptr)) return nullptr;
        minutes = std::make_shared<Minutes>();
        for (std::int32_t c = 0; c < kStoreChannels; ++c) {
            for (const SecondEntry& e : seconds[c]) takeFirsts(minutes->firsts[c], e);
        }
    }
    for (auto& firsts : minutes->firsts) firsts.shrink_to_fit();
    platform::MutexLock lock(m_mutex);
    Section& section = m_sections[source.path];
    // Looked at again because another thread may have stored this section meanwhile. With the same
    // stamp its loaded seconds are kept; with another they go together with the old minutes.
    if (!(section.stamp == *stamp)) {
        m_recentSeconds.remove(source.path);
        section = Section{};
    }
    section.stamp = *stamp;
    section.minutes = minutes;
    return minutes;
}

// One read fills every channel, so asking for the next channel of the same section is answered
// from memory.
std::shared_ptr<const SectionSeconds> TimeIndexCache::Seconds(const TimeIndexSource& source,
                                                              std::int32_t channel) {
    if (channel < 0 || channel >= kStoreChannels) return nullptr;
    const std::optional<Stamp> stamp = StampOf(source);
    if (!stamp) return nullptr;
    {
        platform::MutexLock lock(m_mutex);
        const auto it = m_sections.find(source.path);
        if (it != m_sections.end() && it->second.stamp == *stamp &&
            it->second.seconds[channel] != nullptr) {
            // A hit also moves the section to the front, so sections in use are the last to be
            // dropped.
            KeepSeconds(source.path);
            return it->second.seconds[channel];
        }
    }
    SectionSeconds seconds[kStoreChannels];
    if (!Read(source, seconds, nullptr)) return nullptr;
    platform::MutexLock lock(m_mutex);
    Section& section = m_sections[source.path];
    if (!(section.stamp == *stamp)) section = Section{};  // the minutes are read again
    section.stamp = *stamp;
    for (std::int32_t c = 0; c < kStoreChannels; ++c) {
        // A channel without seconds gets an empty list and not a null pointer, so it counts as
        // loaded and does not cause another read.
        section.seconds[c] = std::make_shared<const SectionSeconds>(std::move(seconds[c]));
    }
    KeepSeconds(source.path);
    return section.seconds[channel];
}

// Called with m_mutex held. The front of the list is the latest use; removing the path first keeps
// it from being listed twice.
void TimeIndexCache::KeepSeconds(const std::string& path) {
    m_recentSeconds.remove(path);
    m_recentSeconds.push_front(path);
    // A ninth section pushes out the seconds of the one unused for longest. Its minutes and stamp
    // stay, and callers that still hold a shared list keep it alive.
    while (m_recentSeconds.size() > kRecentSections) {
        const auto it = m_sections.find(m_recentSeconds.back());
        if (it != m_sections.end()) {
            for (auto& s : it->second.seconds) s.reset();
        }
        m_recentSeconds.pop_back();
    }
}

// Forgets every section whose path is not among the sources, both in the map and in the list of
// recent use, so the two stay in step.
void TimeIndexCache::Retain(const std::vector<TimeIndexSource>& sources) {
    std::unordered_set<std::string> keep;
    for (const TimeIndexSource& source : sources) keep.insert(source.path);
    platform::MutexLock lock(m_mutex);
    for (auto it = m_sections.begin(); it != m_sections.end();) {
        // erase returns the following element, so the iterator stays valid while entries are
        // removed.
        it = keep.count(it->first) != 0 ? std::next(it) : m_sections.erase(it);
    }
    m_recentSeconds.remove_if([&](const std::string& path) { return keep.count(path) == 0; });
}
