#pragma once
// Records the store hands to playback and the time search by pointer. They
// stay the store's and are overwritten by its next answer of the same kind.

#include <cstddef>
#include <cstdint>

#include "hub/frame_records.h"
#include "store/store_records.h"

// One section of the store as the section dialogs list it.
struct SectionSummary {
    std::int32_t channelCount;               // channels with frames in the section
    std::uint8_t hasFrames[kStoreChannels];  // 1 when the channel has frames
    StoreTime start;                         // of the first channel found with frames
    StoreTime end;
};
static_assert(sizeof(SectionSummary) == 36 && offsetof(SectionSummary, start) == 8 &&
              offsetof(SectionSummary, end) == 22);

// One node of a time query (a day, hour, minute or second with key frames).
struct TimeQueryItem {
    std::int32_t reserved;
    std::uint8_t channelPresent[kStoreChannels];  // 1 for every channel with frames at that time
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint8_t pad[16];
};
static_assert(sizeof(TimeQueryItem) == 36 && offsetof(TimeQueryItem, year) == 8);

// Argument of the key-frame read by ordinal.
struct KeyFrameRequest {
    std::int32_t section;  // relative to the oldest section
    std::int32_t channel;
    std::int32_t keyOrdinal;
};
static_assert(sizeof(KeyFrameRequest) == 12);

// Argument of the time-tree build over a range of days.
struct TimeTreeRequest {
    std::int32_t channel;
    std::int32_t mode;  // 0 last days, 1 first days, 2 all
    std::int32_t days;
};
static_assert(sizeof(TimeTreeRequest) == 12);
