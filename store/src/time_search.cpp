#include "store/time_search.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kSecondsPerDay = 86400;

// Every first entry of the steps of `step` seconds in [low, high).
std::vector<const SecondEntry*> Steps(const std::vector<SecondEntry>& entries, std::uint64_t low,
                                      std::uint64_t high, std::uint64_t step) {
    std::vector<const SecondEntry*> found;
    const auto byKey = [](const SecondEntry& e, std::uint64_t key) { return e.key < key; };
    auto it = std::lower_bound(entries.begin(), entries.end(), low, byKey);
    while (it != entries.end() && it->key < high) {
        found.push_back(&*it);
        const std::uint64_t next = low + ((it->key - low) / step + 1) * step;
        it = std::lower_bound(it, entries.end(), next, byKey);
    }
    return found;
}

}  // namespace

KeyTime DecodeSecondKey(std::uint32_t key) {
    KeyTime t{};
    t.second = static_cast<std::uint16_t>(key % 60);
    t.minute = static_cast<std::uint16_t>(key / 60 % 60);
    t.hour = static_cast<std::uint16_t>(key / 3600 % 24);
    const std::uint32_t dayNumber = key / kSecondsPerDay;  // (years x 12 + month) x 31 + day
    // Days run 1..31, so day 31 of a month is one whole month unit.
    t.day = static_cast<std::uint16_t>((dayNumber + 30) % 31 + 1);
    const std::uint32_t months = (dayNumber - t.day) / 31;  // years x 12 + month
    t.month = static_cast<std::uint16_t>((months + 11) % 12 + 1);
    t.year = static_cast<std::uint16_t>(2000 + (months - t.month) / 12);
    return t;
}

void SecondIndex::Clear() {
    m_entries.clear();
    m_entries.shrink_to_fit();
}

void SecondIndex::Finish() {
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const SecondEntry& a, const SecondEntry& b) { return a.key < b.key; });
    m_entries.shrink_to_fit();
}

const SecondEntry* SecondIndex::Find(std::uint32_t key) const {
    const auto it =
        std::lower_bound(m_entries.begin(), m_entries.end(), key,
                         [](const SecondEntry& e, std::uint32_t k) { return e.key < k; });
    return it != m_entries.end() && it->key == key ? &*it : nullptr;
}

std::vector<const SecondEntry*> SecondIndex::Level(std::int32_t level, std::uint32_t key) const {
    const std::uint64_t day = key / kSecondsPerDay * std::uint64_t{kSecondsPerDay};
    std::uint64_t low = 0;
    std::uint64_t span = 0;
    std::uint64_t step = 0;
    switch (level) {
        case kDays:
            // Every day, provided the key's day is among them.
            if (Steps(m_entries, day, day + kSecondsPerDay, kSecondsPerDay).empty()) return {};
            return Steps(m_entries, 0, std::uint64_t{1} << 32, kSecondsPerDay);
        case kHours:
            low = day, span = kSecondsPerDay, step = 3600;
            break;
        case kMinutes:
            low = key / 3600 * std::uint64_t{3600}, span = 3600, step = 60;
            break;
        case kSeconds:
            low = key / 60 * std::uint64_t{60}, span = 60, step = 1;
            break;
        default:
            return {};
    }
    return Steps(m_entries, low, low + span, step);
}
