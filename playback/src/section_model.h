#pragma once
// The recorded sections as the section dialogs list them, and the tree of
// their start times by day, hour and minute. Every node of the tree carries
// the index of a section of its own: a minute node the section that starts
// there, a day or hour node the first section below it. Two sections that
// start in the same minute get one minute node each.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/msg_arg.h"
#include "hub/frame_records.h"
#include "store/playback_records.h"

namespace playback {

struct SectionListEntry {
    std::string date;       // "2026/12/16" of the start
    std::int32_t number;    // from 1, in the store's order
    std::string channels;   // "1,3": the channels with frames
    std::string timeRange;  // "10:00:00 - 10:05:00"
    std::string name;       // "Section1"
    std::int32_t kind = 4;
    StoreTime start{};
};

SectionListEntry MakeSectionEntry(std::int32_t index, const SectionSummary& summary);

// Asks the store (message, p1) → answer.
using StoreAsk = std::function<MsgArg(std::int32_t message, MsgArg p1)>;
// One entry per section of the store as it is open now.
std::vector<SectionListEntry> ReadSectionEntries(const StoreAsk& ask);

struct SectionListModel {
    std::vector<SectionListEntry> entries;  // the local recordings
    std::int32_t selected = -1;
    bool momentChosen = false;
    std::uint32_t momentPositionMs = 0;
};

class DateTree {
public:
    struct Minute {
        std::int32_t minute;
        std::int32_t second;
        std::int32_t section;
        bool shared;  // another section starts in the same minute
    };
    struct Hour {
        std::int32_t hour;
        std::int32_t section;
        std::vector<Minute> minutes;
    };
    struct Day {
        std::int32_t year, month, day;
        std::int32_t section;
        std::vector<Hour> hours;
    };

    // Adds the start of a section; days, hours and minutes keep the order
    // in which they were first seen.
    void Add(const StoreTime& start, std::int32_t section);
    void Clear() { m_days.clear(); }
    const std::vector<Day>& Days() const { return m_days; }

private:
    std::vector<Day> m_days;
};

DateTree MakeDateTree(const std::vector<SectionListEntry>& entries);

}  // namespace playback
