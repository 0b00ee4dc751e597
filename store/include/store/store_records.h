#pragma once
// The byte layouts of the recording store's files. Every record here is
// written to disk exactly as laid out (little-endian, natural alignment, no
// pointers); the static_asserts pin each size and offset. A store written by
// one build is read by any other.
//
// Files of a stream ("CBF_V" video, "CBF_A" audio):
//   <folder>/<stream>.sct          section list: SectionListHeader, then SectionRecord i
//                                  at 40 + 340 * i
//   <section folder>/<stream><i>.idt  index: VideoIndexRecord (56) or AudioIndexRecord (40)
//   <section folder>/<stream><i>.mdt  payloads back to back from offset 0
//   <section folder>/CBF_TTree<i>.tmt time index (video only): TimeIndexHeader, then
//                                  TimeIndexEntry k at 40 + 68 * k

#include <cstddef>
#include <cstdint>

#include "hub/frame_records.h"

inline constexpr const char* kVideoStreamName = "CBF_V";
inline constexpr const char* kAudioStreamName = "CBF_A";
inline constexpr const char* kTimeIndexStem = "CBF_TTree";
inline constexpr const char* kRecordFolderName = "Record";
inline constexpr const char* kSectionListFolderName = "RecSection";

inline constexpr std::int32_t kStoreChannels = 4;
inline constexpr std::int32_t kSectionListMarker = 0x40000000;

struct SectionListHeader {
    std::int32_t count;  // written equal to countAgain; readers use countAgain
    std::int32_t countAgain;
    std::int32_t marker;        // kSectionListMarker, never read
    std::int32_t oldestIndex;   // next section to reuse when the disks are full
    std::int32_t currentIndex;  // section being written
    std::uint8_t zero[20];
};
static_assert(sizeof(SectionListHeader) == 40);
static_assert(offsetof(SectionListHeader, countAgain) == 4 &&
              offsetof(SectionListHeader, marker) == 8);
static_assert(offsetof(SectionListHeader, oldestIndex) == 12 &&
              offsetof(SectionListHeader, currentIndex) == 16);

inline constexpr std::size_t kSectionFolderBytes = 256;

struct SectionRecord {
    std::int32_t lastOffset;   // video: offset of the last key frame; audio: of the last record
    std::int32_t recordCount;  // index records in the section's .idt
    std::int32_t reserved;     // 0
    std::int32_t bytesUsed;    // data-file bytes used
    StoreTime startTime;       // first frame (block) of the section
    StoreTime endTime;         // last frame (block) written
    std::int32_t keyCount[kStoreChannels];    // video: key frames; audio: records
    std::int32_t durationMs;                  // as computed by the last loader
    std::int32_t frameCount[kStoreChannels];  // video: frames; audio: records
    char folder[kSectionFolderBytes];         // storage folder, zero-terminated
    std::uint8_t backedUp;                    // set by the backup module
    std::uint8_t pad[3];
};
static_assert(sizeof(SectionRecord) == 340);
static_assert(offsetof(SectionRecord, recordCount) == 4 && offsetof(SectionRecord, reserved) == 8);
static_assert(offsetof(SectionRecord, bytesUsed) == 12 && offsetof(SectionRecord, startTime) == 16);
static_assert(offsetof(SectionRecord, endTime) == 30 && offsetof(SectionRecord, keyCount) == 44);
static_assert(offsetof(SectionRecord, durationMs) == 60 &&
              offsetof(SectionRecord, frameCount) == 64);
static_assert(offsetof(SectionRecord, folder) == 80 && offsetof(SectionRecord, backedUp) == 336);

inline constexpr std::uint16_t kVideoIndexMarker16 = 16;

struct VideoIndexRecord {
    std::int32_t channel;         // 0..3
    std::uint32_t payloadLength;  // bytes
    std::uint32_t dataOffset;     // offset of the payload in the .mdt
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t always16;  // kVideoIndexMarker16
    std::uint8_t pad18[2];
    std::int32_t codec;        // MediaCodecId 1..5
    std::uint8_t gopPosition;  // 0 = key frame
    std::uint8_t pad25[3];
    std::int32_t keyOrdinal;  // key frames: ordinal among the channel's key frames
    std::uint8_t keyFlag;     // non-zero for a key frame
    std::uint8_t pad33;
    StoreTime time;             // capture time
    std::uint8_t headerByte37;  // FrameHeader byte 37, kept as received
    std::uint8_t pad49[3];
    std::int32_t jpegType;
};
static_assert(sizeof(VideoIndexRecord) == 56);
static_assert(offsetof(VideoIndexRecord, payloadLength) == 4 &&
              offsetof(VideoIndexRecord, dataOffset) == 8);
static_assert(offsetof(VideoIndexRecord, width) == 12 && offsetof(VideoIndexRecord, height) == 14);
static_assert(offsetof(VideoIndexRecord, always16) == 16 &&
              offsetof(VideoIndexRecord, codec) == 20);
static_assert(offsetof(VideoIndexRecord, gopPosition) == 24 &&
              offsetof(VideoIndexRecord, keyOrdinal) == 28);
static_assert(offsetof(VideoIndexRecord, keyFlag) == 32 && offsetof(VideoIndexRecord, time) == 34);
static_assert(offsetof(VideoIndexRecord, headerByte37) == 48 &&
              offsetof(VideoIndexRecord, jpegType) == 52);

struct TimeIndexHeader {
    std::int32_t entryCount;
    std::int32_t four;  // always 4
    std::uint8_t zero[32];
};
static_assert(sizeof(TimeIndexHeader) == 40);

struct TimeIndexChannel {
    std::int32_t keyOrdinal;    // -1 when the channel has no key frame in that second
    std::int32_t recordNumber;  // position of the key frame in the .idt
    std::uint32_t dataOffset;   // its offset in the .mdt
};
static_assert(sizeof(TimeIndexChannel) == 12);

struct TimeIndexEntry {
    std::int32_t sectionIndex;  // absolute section index
    StoreTime time;             // first key frame of that second (any channel)
    std::uint8_t pad[2];
    TimeIndexChannel channels[kStoreChannels];
};
static_assert(sizeof(TimeIndexEntry) == 68);
static_assert(offsetof(TimeIndexEntry, time) == 4 && offsetof(TimeIndexEntry, channels) == 20);

// A video frame on its way into the store and out of it (memory only: shared
// by the modules of one build, never written as a whole).
struct StoreFrame {
    VideoIndexRecord record;
    const std::uint8_t* payload;  // lent by the caller while staging
    std::uint8_t headerByte36;    // FrameHeader byte 36 (not kept in the files)
    std::int32_t headerWord40;    // FrameHeader word 40 (not kept in the files)
    std::uint32_t positionMs;     // reader side: position from the section start
};

// Windows-style calendar time with a day-of-week word (16 bytes). Distinct
// from StoreTime so that one is never passed for the other.
struct SysTime {
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t dayOfWeek;  // not used
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t millisecond;
};
static_assert(sizeof(SysTime) == 16 && offsetof(SysTime, day) == 6);

inline constexpr std::size_t kBookmarkMarkBytes = 40;

// One entry of "bookmark.txt" (after its int32 count).
struct BookmarkRecord {
    char mark[kBookmarkMarkBytes];  // zero-terminated, at most 39 bytes of text
    SysTime time;
};
static_assert(sizeof(BookmarkRecord) == 56 && offsetof(BookmarkRecord, time) == 40);
