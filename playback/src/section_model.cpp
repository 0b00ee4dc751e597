/*
 * Turns the store's section summaries into display rows, and the start times of those rows into a
 * tree. ReadSectionEntries asks the store index by index and has MakeSectionEntry format what it
 * gets; MakeDateTree then passes the rows to DateTree::Add. The store index links both: a row
 * holds it plus one, a tree node as it is.
 */
#include "section_model.h"

#include <algorithm>
#include <cstdio>

#include "hub/messages.h"

namespace playback {

SectionListEntry MakeSectionEntry(std::int32_t index, const SectionSummary& summary) {
    SectionListEntry entry;
    char text[64];
    const StoreTime& s = summary.start;
    const StoreTime& e = summary.end;
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", s.year, s.month, s.day);
    entry.date = text;
    entry.number = index + 1;
    for (std::int32_t c = 0; c < kStoreChannels; ++c) {
        if (summary.hasFrames[c] == 0) continue;
        // The comma goes in before every channel but the first found, so frames in channels 0 and
        // 2 give "1,3".
        if (!entry.channels.empty()) entry.channels += ',';
        entry.channels += std::to_string(c + 1);
    }
    std::snprintf(text, sizeof text, "%02d:%02d:%02d - %02d:%02d:%02d", s.hour, s.minute, s.second,
                  e.hour, e.minute, e.second);
    entry.timeRange = text;
    entry.name = "Section" + std::to_string(entry.number);
    entry.start = s;
    return entry;
}

std::vector<SectionListEntry> ReadSectionEntries(const StoreAsk& ask) {
    std::vector<SectionListEntry> entries;
    const auto count = static_cast<std::int32_t>(ask(OBJ_MSG_GET_SECTION_COUNT, 0));
    for (std::int32_t i = 0; i < count; ++i) {
        const auto* summary =
            reinterpret_cast<const SectionSummary*>(ask(OBJ_MSG_GET_SECTION_SUMMARY, i));
        // A skipped section leaves a gap in the numbers: if index 1 has no summary, the rows are
        // numbered 1 and 3.
        if (summary == nullptr) continue;
        entries.push_back(MakeSectionEntry(i, *summary));
    }
    return entries;
}

void DateTree::Add(const StoreTime& start, std::int32_t section) {
    auto day = std::find_if(m_days.begin(), m_days.end(), [&](const Day& d) {
        return d.year == start.year && d.month == start.month && d.day == start.day;
    });
    if (day == m_days.end()) {
        m_days.push_back(Day{start.year, start.month, start.day, section, {}});
        // push_back invalidates the iterator, so it is taken anew.
        day = m_days.end() - 1;
    }
    auto hour = std::find_if(day->hours.begin(), day->hours.end(),
                             [&](const Hour& h) { return h.hour == start.hour; });
    if (hour == day->hours.end()) {
        day->hours.push_back(Hour{start.hour, section, {}});
        hour = day->hours.end() - 1;
    }
    bool shared = false;
    for (Minute& m : hour->minutes) {
        if (m.minute == start.minute) {
            // Marks the earlier nodes too: after starts at 10:00:05 and 10:00:40 both are shared.
            m.shared = true;
            shared = true;
        }
    }
    hour->minutes.push_back(Minute{start.minute, start.second, section, shared});
}

DateTree MakeDateTree(const std::vector<SectionListEntry>& entries) {
    DateTree tree;
    // Uses the number, not the row's position, which differs once a section was skipped.
    for (const SectionListEntry& entry : entries) tree.Add(entry.start, entry.number - 1);
    return tree;
}

}  // namespace playback
