// The time search keeps only each section's minutes and reads a section's
// index from the second a seek asks for: these tests hold both to what the
// full reading gives. The day, hour, minute and second lists and the key
// frame of every second match an index of every second of every time index;
// a section whose time index changes after its minutes were read is read
// again; and a seek by time, on an intact or a damaged index, returns the
// same frames as a seek over the section's whole index.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "store/playback_store.h"
#include "store/store_files.h"
#include "store_read_util.h"

namespace {

namespace fs = std::filesystem;
using storetest::CheckedSequence;
using storetest::CopyStore;
using storetest::MakeTime;
using storetest::PatchValue;
using storetest::Recording;
using storetest::Rig;
using storetest::TempDir;

SysTime Sys(std::uint32_t key) {
    const KeyTime t = DecodeSecondKey(key);
    return SysTime{t.year, t.month, 0, t.day, t.hour, t.minute, t.second, 0};
}

std::vector<std::string> Texts(const std::vector<SecondEntry>& entries) {
    std::vector<std::string> out;
    for (const SecondEntry& e : entries) {
        const KeyTime t = DecodeSecondKey(e.key);
        out.push_back(std::to_string(t.day) + " " + std::to_string(t.hour) + ":" +
                      std::to_string(t.minute) + ":" + std::to_string(t.second));
    }
    return out;
}

std::vector<std::string> Texts(IndexedList* list) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const auto* item = static_cast<const TimeQueryItem*>(list->GetAt(i));
        out.push_back(std::to_string(item->day) + " " + std::to_string(item->hour) + ":" +
                      std::to_string(item->minute) + ":" + std::to_string(item->second));
    }
    return out;
}

// Every second of every section's time index, oldest section first, as one
// index of seconds: what the time search answered from before it kept minutes.
SecondIndex EverySecond(const Rig& rig, std::int32_t channel) {
    SectionFile list;
    EXPECT_TRUE(list.Open(rig.ListFile().string(), false));
    const auto header = list.ReadHeader();
    const std::vector<SectionRecord> sections =
        ReadSectionRecords(list, *header, rig.ListFile().string());
    const auto n = static_cast<std::int32_t>(sections.size());
    SecondIndex index;
    for (std::int32_t k = header->oldestIndex; k < header->oldestIndex + n; ++k) {
        const std::int32_t s = k % n;
        PlainFile file;
        const fs::path tmt = rig.RecordFolder() / ("CBF_TTree" + std::to_string(s) + ".tmt");
        if (!file.Open(tmt.string(), PlainFile::kModeRead)) continue;
        TimeIndexHeader th{};
        file.ReadAt(&th, sizeof th, 0);
        for (std::int32_t j = 0; j < th.entryCount; ++j) {
            TimeIndexEntry e{};
            file.ReadAt(&e, sizeof e, 40 + 68 * std::int64_t{j});
            const TimeIndexChannel& t = e.channels[channel];
            if (t.keyOrdinal == -1 || t.recordNumber < 0 ||
                t.recordNumber >= sections[static_cast<std::size_t>(s)].recordCount) {
                continue;
            }
            index.Add(SecondEntry{SecondKey(e.time), s, t.recordNumber, t.dataOffset});
        }
    }
    index.Finish();
    return index;
}

// Recording runs made in one go: the recorder started before and stopped after.
struct Run {
    StoreTime start;
    std::int32_t steps, stepMs, keyEvery;
    std::uint32_t length;
};
void RecordRuns(Rig& rig, Recording& recording, std::initializer_list<Run> runs) {
    rig.recorder->Start(false);
    for (const Run& run : runs) {
        recording.Run(run.start, run.steps, run.stepMs, run.keyEvery, run.length);
    }
    rig.recorder->Stop();
}

TEST(TimeSearchMinutes, ListsAndKeyFramesMatchAnIndexOfEverySecond) {
    // Sections of about 45 s, so minutes are split between sections, then the
    // clock set back by a minute and a half: seconds held by two sections.
    Rig rig(720u << 10);
    Recording recording(rig);
    RecordRuns(rig, recording,
               {{MakeTime(23, 58, 10), 4 * 200, 250, 4, 1000},
                {MakeTime(23, 59, 50), 4 * 40, 250, 4, 1000}});
    PlaybackStore store(rig.dir.path());
    store.OpenStore(nullptr);
    ASSERT_GE(store.SectionCount(), 4);
    for (const std::int32_t channel : {0, 3}) {
        SCOPED_TRACE(channel);
        const SecondIndex reference = EverySecond(rig, channel);
        ASSERT_GT(reference.Size(), 200u);
        store.BuildTimeTree(channel);
        std::set<std::uint32_t> keys;
        for (const SecondEntry& day : reference.Level(SecondIndex::kDays, reference.First()->key))
            for (const SecondEntry& hour : reference.Level(SecondIndex::kHours, day.key))
                for (const SecondEntry& minute : reference.Level(SecondIndex::kMinutes, hour.key))
                    for (const SecondEntry& s : reference.Level(SecondIndex::kSeconds, minute.key))
                        keys.insert(s.key);
        ASSERT_GE(keys.size(), 200u);
        for (const std::uint32_t key : keys) {
            for (const std::int32_t level : {1, 2, 3, 5}) {
                EXPECT_EQ(Texts(store.Query(level, Sys(key), channel)),
                          Texts(reference.Level(level, key)))
                    << level << " " << Texts({SecondEntry{key, 0, 0, 0}})[0];
            }
            // The key frame of the second: the one of the oldest section holding it.
            const auto expected = reference.Find(key);
            ASSERT_TRUE(expected);
            const KeyTime t = DecodeSecondKey(key);
            const StoreTime time{t.year, t.month, t.day, t.hour, t.minute, t.second, 0};
            const StoreFrame* frame = store.KeyFrameAt(channel, time);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->record.dataOffset, expected->dataOffset);
            EXPECT_TRUE(SameSecond(frame->record.time, time));
            EXPECT_GE(CheckedSequence(*frame, channel, recording.lengths[channel]), 0);
        }
        // A minute without recordings has no seconds.
        EXPECT_EQ(store.Query(5, SysTime{2009, 3, 0, 6, 0, 5, 0, 0}, channel), nullptr);
    }
}

TEST(TimeSearchMinutes, ASectionChangedAfterItsMinutesWereReadIsReadAgain) {
    Rig rig(8u << 20);
    Recording recording(rig);
    RecordRuns(rig, recording, {{MakeTime(10, 0, 0), 2 * 50, 500, 2, 64}});
    PlaybackStore store(rig.dir.path());
    store.OpenStore(nullptr);
    store.BuildTimeTree(0);
    EXPECT_EQ(Texts(store.Query(3, Sys(SecondKey(MakeTime(10, 0, 0))), 0)),
              (std::vector<std::string>{"5 10:0:0"}));

    // The recording goes on in the same section.
    RecordRuns(rig, recording, {{MakeTime(10, 1, 30), 2 * 60, 500, 2, 64}});
    store.OpenStore(nullptr);
    ASSERT_EQ(store.SectionCount(), 1);
    store.BuildTimeTree(0);
    EXPECT_EQ(Texts(store.Query(3, Sys(SecondKey(MakeTime(10, 0, 0))), 0)),
              (std::vector<std::string>{"5 10:0:0", "5 10:1:30", "5 10:2:0"}));
    EXPECT_EQ(Texts(store.Query(5, Sys(SecondKey(MakeTime(10, 2, 0))), 0)).size(), 30u);
    EXPECT_NE(store.KeyFrameAt(0, MakeTime(10, 2, 10)), nullptr);

    // The time index rewritten in place (same size, a later modification
    // time): channel 0 no longer has key frames in minute 10:01.
    const fs::path tmt = rig.RecordFolder() / "CBF_TTree0.tmt";
    PlainFile file;
    ASSERT_TRUE(file.Open(tmt.string(), PlainFile::kModeRead));
    TimeIndexHeader header{};
    file.ReadAt(&header, sizeof header, 0);
    for (std::int32_t j = 0; j < header.entryCount; ++j) {
        TimeIndexEntry e{};
        file.ReadAt(&e, sizeof e, 40 + 68 * std::int64_t{j});
        if (e.time.minute == 1) PatchValue<std::int32_t>(tmt, 40 + 68 * std::int64_t{j} + 20, -1);
    }
    file.Close();
    fs::last_write_time(tmt, fs::last_write_time(tmt) + std::chrono::seconds(2));
    store.BuildTimeTree(0);
    EXPECT_EQ(Texts(store.Query(3, Sys(SecondKey(MakeTime(10, 0, 0))), 0)),
              (std::vector<std::string>{"5 10:0:0", "5 10:2:0"}));
    EXPECT_EQ(store.KeyFrameAt(0, MakeTime(10, 1, 40)), nullptr);
    // Channel 1 keeps its key frames there.
    store.BuildTimeTree(1);
    EXPECT_NE(store.KeyFrameAt(1, MakeTime(10, 1, 40)), nullptr);
}

// What the channels read after a seek: per channel the sequence numbers of
// the next frames (-2 for none).
std::vector<std::int64_t> ReadForward(PlaybackStore& store, const Recording& recording,
                                      std::int32_t frames) {
    std::vector<std::int64_t> seen;
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        for (std::int32_t i = 0; i < frames; ++i) {
            const StoreFrame* f = store.NextFrame(ch);
            seen.push_back(f != nullptr ? CheckedSequence(*f, ch, recording.lengths[ch]) : -2);
        }
    }
    return seen;
}

// Then per channel the previous key frame twice and the frame after it.
std::vector<std::int64_t> StepBack(PlaybackStore& store, const Recording& recording) {
    std::vector<std::int64_t> seen;
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        for (std::int32_t i = 0; i < 2; ++i) {
            const StoreFrame* f = store.PrevKeyFrame(ch);
            seen.push_back(f != nullptr ? CheckedSequence(*f, ch, recording.lengths[ch]) : -2);
        }
        const StoreFrame* f = store.NextFrame(ch);
        seen.push_back(f != nullptr ? CheckedSequence(*f, ch, recording.lengths[ch]) : -2);
    }
    return seen;
}

std::vector<std::int64_t> ReadOn(PlaybackStore& store, const Recording& recording,
                                 std::int32_t frames) {
    std::vector<std::int64_t> seen = ReadForward(store, recording, frames);
    const std::vector<std::int64_t> back = StepBack(store, recording);
    seen.insert(seen.end(), back.begin(), back.end());
    return seen;
}

TEST(SeekByTime, FindsTheFramesASeekOverTheWholeSectionFinds) {
    // 90 s at 25 frames/s on four channels, a key frame every second: 9000
    // index records, read by a seek a window at a time.
    Rig rig(8u << 20);
    Recording recording(rig);
    RecordRuns(rig, recording, {{MakeTime(10, 0, 0), 25 * 90, 40, 25, 64}});

    const std::int64_t r = sizeof(VideoIndexRecord);
    const auto idt = [](const fs::path& d) { return d / "CBF_V0.idt"; };
    // Record n of second s, frame f, channel c: ((s - 0) * 25 + f) * 4 + c.
    const auto at = [](int s, int f, int c) { return std::int64_t{(s * 25 + f) * 4 + c}; };
    // A seek to second 37 reads the index from 10 s before it, 16 records
    // early, 1024 records at a time.
    const std::int64_t firstRead = at(37 - 10, 0, 0) - 16;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"intact", [](const fs::path&) {}},
        {"a length past the end right after a key frame",
         [&](const fs::path& d) { PatchValue<std::uint32_t>(idt(d), at(37, 1, 1) * r + 4, ~0u); }},
        {"a key frame on channel 7",
         [&](const fs::path& d) { PatchValue<std::int32_t>(idt(d), at(37, 0, 2) * r, 7); }},
        {"offsets going backwards at the first record read",
         [&](const fs::path& d) { PatchValue<std::uint32_t>(idt(d), firstRead * r + 8, 0); }},
        {"zeroed records across the end of the first window",
         [&](const fs::path& d) {
             const std::vector<std::uint8_t> zeros(40 * sizeof(VideoIndexRecord), 0);
             storetest::Patch(idt(d), (firstRead + 1000) * r, zeros.data(), zeros.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path copy = CopyStore(rig, dir.path() / "import");
        c.damage(copy);
        PlaybackStore seeking(dir.path());  // by the time search's second
        seeking.OpenStore(copy.c_str());
        seeking.BuildTimeTree(0);
        PlaybackStore byTime(dir.path());  // by the time alone
        byTime.OpenStore(copy.c_str());
        PlaybackStore whole(dir.path());  // the section indexed whole, then the position
        whole.OpenStore(copy.c_str());
        ASSERT_EQ(whole.SectionCount(), 1);
        for (const int second : {0, 1, 37, 60, 89}) {
            SCOPED_TRACE(second);
            const StoreTime t = MakeTime(10, 0, second);
            const std::uint32_t position = seeking.SeekAllToTime(0, t);
            EXPECT_EQ(position, static_cast<std::uint32_t>(second) * 1000);
            EXPECT_TRUE(seeking.Video().IsPartlyIndexed());
            EXPECT_EQ(byTime.SeekToTime(t), position);
            EXPECT_TRUE(byTime.Video().IsPartlyIndexed());
            whole.SelectSection(0);
            whole.SeekAll(position, false);
            EXPECT_FALSE(whole.Video().IsPartlyIndexed());
            // 300 frames per channel: past the first window of records.
            const std::vector<std::int64_t> expected = ReadOn(whole, recording, 300);
            EXPECT_EQ(ReadOn(seeking, recording, 300), expected);
            EXPECT_EQ(ReadOn(byTime, recording, 300), expected);
        }
        // Frame rates as the whole section gives them.
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch)
            EXPECT_EQ(*seeking.FrameRate(ch), *whole.FrameRate(ch));
    }
}

TEST(SeekByTime, ChannelsThatStopOrNeverRecordFindTheSameFrames) {
    // 60 s at 25 frames/s: channels 0 and 1 throughout, channel 2 for the
    // first 20 s, channel 3 not at all.
    Rig rig(8u << 20);
    Recording recording(rig);
    rig.recorder->Start(false);
    for (std::int32_t step = 0; step < 25 * 60; ++step) {
        const StoreTime t = Recording::Add(MakeTime(10, 0, 0), std::int64_t{step} * 40);
        rig.now = t;
        if (rig.recorder->CheckNewSection() == 1) rig.recorder->CheckDiskSpace();
        for (std::int32_t ch = 0; ch < 3; ++ch) {
            if (ch == 2 && step >= 25 * 20) continue;
            const std::uint32_t seq = recording.seq[ch]++;
            EXPECT_EQ(rig.Stage(ch, seq, seq % 25 == 0, t, 64), 0);
            recording.lengths[ch].push_back(64);
        }
        rig.recorder->WriteAllPending();
    }
    rig.recorder->Stop();

    PlaybackStore seeking(rig.dir.path());
    seeking.OpenStore(nullptr);
    seeking.BuildTimeTree(0);
    PlaybackStore whole(rig.dir.path());
    whole.OpenStore(nullptr);
    ASSERT_EQ(whole.SectionCount(), 1);
    for (const int second : {5, 22, 30, 59}) {
        SCOPED_TRACE(second);
        const std::uint32_t position = seeking.SeekAllToTime(0, MakeTime(10, 0, second));
        EXPECT_EQ(position, static_cast<std::uint32_t>(second) * 1000);
        whole.SelectSection(0);
        whole.SeekAll(position, false);
        const std::vector<std::int64_t> forward = ReadForward(whole, recording, 100);
        EXPECT_EQ(ReadForward(seeking, recording, 100), forward);
        // Channel 3 has nothing; channel 2 gives its last key frame once it stopped.
        EXPECT_EQ(forward[300], -2);
        if (second > 20) {
            EXPECT_EQ(forward[200], 19 * 25);
        }
        // While channel 2 records or its last key frame is among the records
        // read, nothing needs the section's whole index.
        if (second < 30) {
            EXPECT_TRUE(seeking.Video().IsPartlyIndexed());
        }
        EXPECT_EQ(StepBack(seeking, recording), StepBack(whole, recording));
    }
}

}  // namespace
