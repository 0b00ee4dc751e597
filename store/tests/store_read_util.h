#pragma once
// Recordings for the read side's tests: four channels recorded through the
// write side's own API, with the deterministic payloads of store_test_util.h
// so every frame read back can be checked byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/playback_store.h"
#include "store/store_files.h"
#include "store/store_records.h"
#include "store/store_time.h"
#include "store_test_util.h"

namespace storetest {

// Every `keyEvery`-th frame of a channel is a key frame; frames are `stepMs`
// apart, the four channels staged in turn at each step. The clock follows
// the frames, and a section is switched whenever the writer asks for one.
struct Recording {
    explicit Recording(Rig& target) : rig(target) {}

    void Run(const StoreTime& start, std::int32_t steps, std::int32_t stepMs, std::int32_t keyEvery,
             std::uint32_t length = 0) {
        std::int64_t ms = 0;
        for (std::int32_t i = 0; i < steps; ++i, ms += stepMs) {
            const StoreTime t = Add(start, ms);
            rig.now = t;
            if (rig.recorder->CheckNewSection() == 1) rig.recorder->CheckDiskSpace();
            for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
                const bool key = seq[ch] % static_cast<std::uint32_t>(keyEvery) == 0;
                const std::uint32_t n = length != 0 ? length : PayloadLength(ch, seq[ch]);
                EXPECT_EQ(rig.Stage(ch, seq[ch], key, t, n), 0);
                lengths[ch].push_back(n);
                ++seq[ch];
            }
            rig.recorder->WriteAllPending();
        }
    }

    // A time `ms` after t (calendar arithmetic on the fields).
    static StoreTime Add(const StoreTime& t, std::int64_t ms) {
        const std::int64_t total = CalendarSeconds(t) * 1000 + t.millisecond + ms;
        const time_t seconds = static_cast<time_t>(total / 1000);
        std::tm out{};
        gmtime_r(&seconds, &out);
        return StoreTime{static_cast<std::uint16_t>(out.tm_year + 1900),
                         static_cast<std::uint16_t>(out.tm_mon + 1),
                         static_cast<std::uint16_t>(out.tm_mday),
                         static_cast<std::uint16_t>(out.tm_hour),
                         static_cast<std::uint16_t>(out.tm_min),
                         static_cast<std::uint16_t>(out.tm_sec),
                         static_cast<std::uint16_t>(total % 1000)};
    }

    Rig& rig;
    std::uint32_t seq[kStoreChannels] = {};
    std::vector<std::uint32_t> lengths[kStoreChannels];
};

// The sequence number a payload of the channel carries, or -1 when the
// payload is not exactly what was recorded for it.
inline std::int64_t CheckedSequence(const StoreFrame& frame, std::int32_t channel,
                                    const std::vector<std::uint32_t>& lengths) {
    if (frame.payload == nullptr || frame.record.payloadLength < 8) return -1;
    std::uint32_t head[2];
    std::memcpy(head, frame.payload, sizeof head);
    if (head[0] != static_cast<std::uint32_t>(channel) || head[1] >= lengths.size()) return -1;
    if (frame.record.payloadLength != lengths[head[1]]) return -1;
    const auto expected = MakePayload(channel, head[1], frame.record.payloadLength);
    if (std::memcmp(expected.data(), frame.payload, expected.size()) != 0) return -1;
    return head[1];
}

inline void Patch(const std::filesystem::path& file, std::int64_t offset, const void* bytes,
                  std::size_t n) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(offset);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}

template <typename T>
void PatchValue(const std::filesystem::path& file, std::int64_t offset, T value) {
    Patch(file, offset, &value, sizeof value);
}

// A copy of the store in one folder, opened as an imported folder; the
// section records name the copy as their folder.
inline std::filesystem::path CopyStore(const Rig& rig, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(rig.RecordFolder())) {
        std::filesystem::copy_file(entry.path(), to / entry.path().filename());
    }
    for (const char* stream : {"CBF_V", "CBF_A"}) {
        const std::filesystem::path list = to / (std::string(stream) + ".sct");
        std::filesystem::copy_file(rig.ListFile(stream), list);
        char folder[kSectionFolderBytes] = {};
        std::strncpy(folder, to.c_str(), sizeof folder - 1);
        Patch(list, 40 + offsetof(SectionRecord, folder), folder, sizeof folder);
    }
    return to;
}

inline bool SameSecondAs(const StoreTime& a, const StoreTime& b) {
    return SameSecond(a, b);
}

// A second in which a channel has a key frame among the records the video
// list counts: its section, and the time of its first key frame there.
struct KeySecond {
    std::int32_t section;
    StoreTime time;
};

// Those seconds of the channel, read from the video list and the index
// files alone (the time indexes are not read).
inline std::vector<KeySecond> CountedKeySeconds(const std::filesystem::path& listFile,
                                                std::int32_t channel) {
    std::vector<KeySecond> out;
    SectionFile list;
    if (!list.Open(listFile.string(), false)) return out;
    const auto header = list.ReadHeader();
    if (!header) return out;
    const std::vector<SectionRecord> sections =
        ReadSectionRecords(list, *header, listFile.string());
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const SectionRecord& r = sections[s];
        const std::filesystem::path idt =
            std::filesystem::path(r.folder) / ("CBF_V" + std::to_string(s) + ".idt");
        const std::vector<std::uint8_t> bytes = ReadBytes(idt);
        const std::size_t n = std::min<std::size_t>(std::max(r.recordCount, 0),
                                                    bytes.size() / sizeof(VideoIndexRecord));
        for (std::size_t i = 0; i < n; ++i) {
            VideoIndexRecord v;
            std::memcpy(&v, bytes.data() + i * sizeof v, sizeof v);
            if (v.channel != channel || v.keyFlag == 0) continue;
            const bool same = !out.empty() && out.back().section == static_cast<std::int32_t>(s) &&
                              SameSecond(out.back().time, v.time);
            if (!same) out.push_back(KeySecond{static_cast<std::int32_t>(s), v.time});
        }
    }
    return out;
}

// How many of them the time search of a store opened afresh finds: the key
// frame of the second (on the channel, in that second and section), and a
// jump to the second that selects its section at its position.
inline std::size_t FoundByTimeSearch(const std::filesystem::path& installFolder,
                                     const std::vector<KeySecond>& seconds, std::int32_t channel) {
    PlaybackStore store(installFolder);
    store.OpenStore(nullptr);
    store.BuildTimeTree(channel);
    std::size_t found = 0;
    for (const KeySecond& k : seconds) {
        StoreTime t = k.time;
        t.millisecond = 0;
        const StoreFrame* frame = store.KeyFrameAt(channel, t);
        if (frame == nullptr || frame->record.channel != channel ||
            !SameSecond(frame->record.time, t))
            continue;
        const std::uint32_t position = store.SeekAllToTime(channel, t);
        const StoreTime* start = store.StartTime();
        if (store.Video().Selected() != k.section || start == nullptr ||
            position != static_cast<std::uint32_t>(std::max(DurationMs(*start, t), 0)))
            continue;
        ++found;
    }
    return found;
}

}  // namespace storetest
