// Search by time over a store of several days for four channels, recorded
// through the write side's API: the day, hour, minute and second lists, the
// key frame of a second, seeking every channel to a second, range builds,
// and the build running on a worker while the asking thread waits.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/playback_store.h"
#include "store_read_util.h"

namespace {

using storetest::CheckedSequence;
using storetest::Recording;
using storetest::Rig;

StoreTime At(int day, int h, int m, int s, int ms = 0) {
    return storetest::MakeTime(h, m, s, ms, day);
}

SysTime Sys(int day, int h = 0, int m = 0, int s = 0) {
    return SysTime{2009,
                   3,
                   0,
                   static_cast<std::uint16_t>(day),
                   static_cast<std::uint16_t>(h),
                   static_cast<std::uint16_t>(m),
                   static_cast<std::uint16_t>(s),
                   0};
}

std::vector<std::string> Items(IndexedList* list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (std::int32_t i = 0; i < list->GetCount(); ++i) {
        const auto* item = static_cast<const TimeQueryItem*>(list->GetAt(i));
        char text[40];
        std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d:%02d", item->month, item->day,
                      item->hour, item->minute, item->second);
        out.push_back(text);
    }
    return out;
}

// Three days of one-minute recordings, two a day, and one across midnight:
// four channels, a frame every 500 ms, a key frame every second.
class TimeSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_rig = new Rig(1 << 20);
        s_recording = new Recording(*s_rig);
        s_rig->recorder->Start(false);
        for (int day : {5, 6, 7}) {
            s_recording->Run(At(day, 8, 0, 0), 120, 500, 2, 16);
            s_recording->Run(At(day, 12, 30, 0), 120, 500, 2, 16);
        }
        s_recording->Run(At(7, 23, 59, 30), 120, 500, 2, 16);
        s_rig->recorder->Stop();
    }
    static void TearDownTestSuite() {
        delete s_recording;
        delete s_rig;
    }
    void SetUp() override {
        m_store = std::make_unique<PlaybackStore>(s_rig->dir.path());
        m_store->OpenStore(nullptr);
    }
    const std::vector<std::uint32_t>& Lengths(std::int32_t ch) { return s_recording->lengths[ch]; }

    static Rig* s_rig;
    static Recording* s_recording;
    std::unique_ptr<PlaybackStore> m_store;
};
Rig* TimeSearch::s_rig = nullptr;
Recording* TimeSearch::s_recording = nullptr;

TEST_F(TimeSearch, DaysHoursMinutesAndSecondsOfTheChannel) {
    EXPECT_EQ(m_store->SectionCount(), 7);
    EXPECT_EQ(Items(m_store->BuildTimeTree(2)),
              (std::vector<std::string>{"03-05 08:00:00", "03-06 08:00:00", "03-07 08:00:00",
                                        "03-08 00:00:00"}));
    EXPECT_EQ(Items(m_store->Query(1, Sys(6), 2)).size(), 4u);
    EXPECT_EQ(m_store->Query(1, Sys(9), 2), nullptr);
    EXPECT_EQ(Items(m_store->Query(2, Sys(6, 23), 2)),
              (std::vector<std::string>{"03-06 08:00:00", "03-06 12:30:00"}));
    EXPECT_EQ(Items(m_store->Query(3, Sys(6, 12), 2)),
              (std::vector<std::string>{"03-06 12:30:00"}));
    EXPECT_EQ(m_store->Query(3, Sys(6, 13), 2), nullptr);
    const auto seconds = Items(m_store->Query(5, Sys(6, 12, 30), 2));
    ASSERT_EQ(seconds.size(), 60u);
    EXPECT_EQ(seconds[17], "03-06 12:30:17");
    // Across midnight: the last half minute of the 7th and the first of the 8th.
    EXPECT_EQ(Items(m_store->Query(5, Sys(7, 23, 59), 2)).size(), 30u);
    EXPECT_EQ(Items(m_store->Query(5, Sys(8, 0, 0), 2)).size(), 30u);

    // Every item says which channels recorded in its section.
    auto* list = m_store->Query(5, Sys(6, 12, 30), 2);
    const auto* item = static_cast<const TimeQueryItem*>(list->GetAt(0));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(item->channelPresent[c], 1);

    // Only the channel of the last build has its lists.
    m_store->BuildTimeTree(1);
    EXPECT_EQ(m_store->Query(1, Sys(6), 2), nullptr);
    EXPECT_EQ(Items(m_store->Query(1, Sys(6), 1)).size(), 4u);
}

TEST_F(TimeSearch, KeyFrameOfASecondAndSeekingEveryChannelThere) {
    m_store->BuildTimeTree(2);
    const StoreFrame* frame = m_store->KeyFrameAt(2, At(6, 12, 30, 17));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->record.channel, 2);
    EXPECT_NE(frame->record.keyFlag, 0);
    EXPECT_TRUE(storetest::SameSecondAs(frame->record.time, At(6, 12, 30, 17)));
    EXPECT_GE(CheckedSequence(*frame, 2, Lengths(2)), 0);
    EXPECT_EQ(m_store->KeyFrameAt(2, At(6, 12, 31, 17)), nullptr);

    // Unknown second: nothing moves.
    m_store->SelectSection(0);
    const StoreTime before = *m_store->StartTime();
    EXPECT_EQ(m_store->SeekAllToTime(2, At(6, 9, 0, 0)), 0u);
    EXPECT_TRUE(storetest::SameSecondAs(*m_store->StartTime(), before));

    // Every channel goes to the key frame of that second.
    EXPECT_EQ(m_store->SeekAllToTime(2, At(6, 12, 30, 17, 0)), 17000u);
    m_store->GetDuration();
    for (std::int32_t ch = 0; ch < 4; ++ch) {
        const StoreFrame* f = m_store->NextFrameUntil(ch, 17000);
        ASSERT_NE(f, nullptr) << ch;
        EXPECT_TRUE(storetest::SameSecondAs(f->record.time, At(6, 12, 30, 17))) << ch;
        EXPECT_EQ(f->record.time.millisecond, 0);
        EXPECT_EQ(f->positionMs, 17000u);
        EXPECT_GE(CheckedSequence(*f, ch, Lengths(ch)), 0);
        // The next frame is half a second later.
        EXPECT_EQ(m_store->NextFrameUntil(ch, 17499), nullptr);
        EXPECT_EQ(m_store->NextFrameUntil(ch, 17500)->record.time.millisecond, 500);
    }

    // By time without the tree: the section holding the time, then its key frame.
    const std::int32_t ring = m_store->FindSectionAt(At(7, 8, 0, 10, 700));
    EXPECT_EQ(ring, m_store->Video().Oldest() + 4);
    EXPECT_EQ(m_store->SeekToTime(At(7, 8, 0, 10, 700)), 10700u);
    const StoreFrame* f = m_store->NextFrame(3);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(storetest::SameSecondAs(f->record.time, At(7, 8, 0, 10)));
    EXPECT_EQ(m_store->FindSectionAt(At(7, 9, 0, 0)), -1);
    EXPECT_EQ(m_store->SeekToTime(At(7, 9, 0, 0)), 0u);
}

TEST_F(TimeSearch, RangeBuildsTakeSectionsByTheirStartDay) {
    // Last day: the newest section starts on the 7th; one day back is the 6th.
    TimeTreeRequest last{0, 0, 1};
    EXPECT_EQ(Items(m_store->BuildTimeTreeRange(last)),
              (std::vector<std::string>{"03-06 08:00:00", "03-07 08:00:00", "03-08 00:00:00"}));
    TimeTreeRequest first{0, 1, 0};
    EXPECT_EQ(Items(m_store->BuildTimeTreeRange(first)),
              (std::vector<std::string>{"03-05 08:00:00"}));
    TimeTreeRequest all{3, 2, 0};
    EXPECT_EQ(Items(m_store->BuildTimeTreeRange(all)).size(), 4u);
}

TEST_F(TimeSearch, TheBuildRunsOnAWorkerWhileTheAskingThreadWaits) {
    const std::thread::id asking = std::this_thread::get_id();
    std::vector<std::string> progress;
    bool otherThread = false;
    const auto note = [&](const std::string& line) {
        if (std::this_thread::get_id() != asking) otherThread = true;
        progress.push_back(line);
    };
    m_store->SetBuildProgress(BuildProgress{
        [&](bool show) { note(show ? "show" : "hide"); }, [&](const std::string& t) { note(t); },
        [&](std::int32_t n) { note("range " + std::to_string(n)); },
        [&](std::int32_t k) { note("pos " + std::to_string(k)); }});
    IndexedList* nested = reinterpret_cast<IndexedList*>(1);
    m_store->SetBuildWait([&](const std::function<bool()>& done) {
        // The asking thread's own events run here; one of them asks for another build.
        nested = m_store->BuildTimeTree(1);
        while (!done()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    EXPECT_EQ(Items(m_store->BuildTimeTree(0)).size(), 4u);
    EXPECT_FALSE(otherThread);
    EXPECT_EQ(nested, nullptr);
    ASSERT_GE(progress.size(), 5u);
    EXPECT_EQ(progress[0], "show");
    EXPECT_EQ(progress[1], "Create..");
    EXPECT_EQ(progress[2], "pos 0");
    EXPECT_EQ(progress[3], "range 7");
    EXPECT_EQ(progress.back(), "hide");
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Section[6].."), progress.end());
}

}  // namespace

namespace {

TEST_F(TimeSearch, SectionsGoInRingOrderFromTheOldest) {
    // A copy whose ring starts at list position 4 of 7.
    storetest::TempDir dir;
    const auto copy = storetest::CopyStore(*s_rig, dir.path() / "ring");
    storetest::PatchValue<std::int32_t>(copy / "CBF_V.sct", 12, 4);
    PlaybackStore store(dir.path());
    store.OpenStore(copy.c_str());
    ASSERT_EQ(store.SectionCount(), 7);
    EXPECT_EQ(store.Summary(0)->start.day, 7);  // list position 4: the 7th, 08:00
    // Index relative to the oldest -> list position; any int32 is taken modulo the count.
    const std::pair<std::int32_t, std::int32_t> selections[] = {
        {0, 4}, {5, 2}, {-1, 3}, {INT_MAX, 5}, {INT_MIN, 2}};
    for (const auto& [index, position] : selections) {
        store.SelectSection(index);
        EXPECT_EQ(store.Video().Selected(), position) << index;
    }
    // The 6th, 08:00 is list position 2: ring position 4 + 5.
    EXPECT_EQ(store.FindSectionAt(At(6, 8, 0, 30)), 9);
    // The newest section is list position 3 (the 6th, 12:30): the last day back from it.
    TimeTreeRequest last{0, 0, 0};
    EXPECT_EQ(Items(store.BuildTimeTreeRange(last)), (std::vector<std::string>{"03-06 08:00:00"}));
}

TEST(SecondKeys, DecodeToTheTimeTheyWereMadeFrom) {
    const StoreTime times[] = {
        {2009, 3, 5, 14, 30, 15, 0},   {2009, 1, 31, 23, 59, 59, 0}, {2009, 2, 1, 0, 0, 0, 0},
        {2009, 12, 31, 23, 59, 59, 0}, {2010, 1, 1, 0, 0, 0, 0},     {2000, 1, 1, 0, 0, 0, 0},
        {2099, 12, 31, 12, 0, 1, 0},
    };
    for (const StoreTime& t : times) {
        const KeyTime k = DecodeSecondKey(SecondKey(t));
        EXPECT_EQ((std::vector<int>{k.year, k.month, k.day, k.hour, k.minute, k.second}),
                  (std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}));
    }
    // Keys order times: the last second of a month comes before the first of the next.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_LT(SecondKey(times[i]), SecondKey(times[i + 1])) << i;

    // Levels across a month's 31st: the day list holds both days.
    SecondIndex index;
    index.Add(SecondEntry{SecondKey(times[1]), 0, 0, 0});
    index.Add(SecondEntry{SecondKey(times[2]), 1, 0, 0});
    index.Finish();
    EXPECT_EQ(index.Level(SecondIndex::kDays, SecondKey(times[2])).size(), 2u);
    EXPECT_EQ(index.Level(SecondIndex::kHours, SecondKey(times[1])).size(), 1u);
    EXPECT_EQ(index.Level(SecondIndex::kSeconds, SecondKey(times[2])).front().section, 1);
}

}  // namespace
