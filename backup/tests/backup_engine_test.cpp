// The backup's copy engine: folders that playback opens like a store, the
// choice of sections across daily runs and a wrapping ring, the grouping by
// size, and failures that leave nothing half-written under a final name.

#include "backup_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "store/playback_store.h"
#include "store/store_time.h"
#include "store/stream_writer.h"
#include "store_read_util.h"

namespace {

namespace fs = std::filesystem;
using storetest::CheckedSequence;
using storetest::MakeTime;
using storetest::Recording;
using storetest::Rig;
using storetest::TempDir;

std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

StoreTime At(int day, int h, int m = 0) {
    return MakeTime(h, m, 0, 0, day);
}

SectionRecord Section(const StoreTime& start, const StoreTime& end, const fs::path& folder) {
    SectionRecord r{};
    r.startTime = start;
    r.endTime = end;
    std::strncpy(r.folder, folder.c_str(), sizeof r.folder - 1);
    return r;
}

// A recording of several sections (small data files roll the section over);
// the last one is still being written.
struct Recorded {
    Recorded() : rig(256u << 10), recording(rig) {
        rig.recorder->Start(false);
        recording.Run(MakeTime(10, 0, 0, 0), 120, 40, 10);
        for (std::uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(rig.Audio(1, i, Recording::Add(MakeTime(10, 0, 0, 0), i * 320), 320), 0);
        }
    }
    ~Recorded() { rig.recorder->Stop(); }
    Rig rig;
    Recording recording;
};

TEST(BackupFolders, OpenInPlaybackAndFindEveryFrameByTime) {
    Recorded rec;
    backup::SourceList video, audio;
    ASSERT_TRUE(backup::LoadSourceList(rec.rig.ListFile("CBF_V"), kVideoStreamName, &video));
    ASSERT_TRUE(backup::LoadSourceList(rec.rig.ListFile("CBF_A"), kAudioStreamName, &audio));
    ASSERT_GE(video.records.size(), 3u);
    const std::int32_t current = video.header->currentIndex;

    const auto chosen = backup::SelectFinished(video, std::nullopt, MakeTime(14, 0, 0));
    EXPECT_EQ(chosen.size(), video.records.size() - 1);
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), current), 0);

    TempDir dest;
    backup::BackupEngine engine;
    const auto groups = backup::GroupSections(video, audio, chosen,
                                              backup::SelectOverlappingAudio(audio, video, chosen));
    ASSERT_EQ(groups.size(), 1u);
    const auto result = engine.Run(video, audio, groups, dest.path());
    ASSERT_TRUE(result.ok) << result.error;
    const fs::path folder = dest.path() / groups[0].name;
    EXPECT_EQ(groups[0].name, backup::FolderName(video.records[chosen[0]].startTime));

    // Every copied file equals its source; the time index stays the video's.
    for (std::size_t m = 0; m < chosen.size(); ++m) {
        const fs::path src = video.records[chosen[m]].folder;
        const std::string n = std::to_string(chosen[m]), k = std::to_string(m);
        for (const auto& [from, to] : std::map<std::string, std::string>{
                 {"CBF_V" + n + ".idt", "CBF_V" + k + ".idt"},
                 {"CBF_V" + n + ".mdt", "CBF_V" + k + ".mdt"},
                 {"CBF_TTree" + n + ".tmt", "CBF_TTree" + k + ".tmt"}}) {
            EXPECT_EQ(Bytes(src / from), Bytes(folder / to)) << to;
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "CBF_V0.mdt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }

    // The folder's list, read byte by byte.
    const std::string list = Bytes(folder / "CBF_V.sct");
    ASSERT_EQ(list.size(), 40 + 340 * chosen.size());
    std::int32_t head[5];
    std::memcpy(head, list.data(), sizeof head);
    EXPECT_EQ(head[0], static_cast<std::int32_t>(chosen.size()));
    EXPECT_EQ(head[1], static_cast<std::int32_t>(chosen.size()));
    EXPECT_EQ(head[2], 0x40000000);
    EXPECT_EQ(head[3], 0);
    EXPECT_EQ(head[4], 0);
    for (std::size_t m = 0; m < chosen.size(); ++m) {
        const char* raw = list.data() + 40 + 340 * m;
        EXPECT_EQ(raw[336], 1);
        EXPECT_STREQ(raw + 80, folder.c_str());
    }

    // The original disk's time indexes are gone (recycled): the folder's own
    // must serve. Playback over the folder: every frame recorded in the copied
    // sections comes back exactly, and every key frame is found by its time.
    for (std::int32_t p : chosen) {
        fs::remove(fs::path(video.records[p].folder) / ("CBF_TTree" + std::to_string(p) + ".tmt"));
    }
    PlaybackStore store(rec.rig.dir.path());
    store.OpenStore(folder.c_str());
    ASSERT_EQ(store.SectionCount(), static_cast<std::int32_t>(chosen.size()));
    std::vector<std::int64_t> copied, expected;
    std::vector<StoreTime> keyTimes;
    for (std::int32_t m = 0; m < store.SectionCount(); ++m) {
        store.SelectSection(m);
        store.GetDuration();
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
            for (const StoreFrame* f = store.FirstFrame(ch); f != nullptr;
                 f = store.NextFrame(ch)) {
                copied.push_back(CheckedSequence(*f, ch, rec.recording.lengths[ch]) * 4 + ch);
                if (ch == 0 && f->record.keyFlag != 0) keyTimes.push_back(f->record.time);
            }
        }
    }
    store.BuildTimeTree(0);
    ASSERT_FALSE(keyTimes.empty());
    for (const StoreTime& t : keyTimes) {
        const StoreFrame* key = store.KeyFrameAt(0, t);
        ASSERT_NE(key, nullptr) << t.minute << ":" << t.second << "." << t.millisecond;
        EXPECT_TRUE(SameSecond(key->record.time, t));
        EXPECT_GE(CheckedSequence(*key, 0, rec.recording.lengths[0]), 0);
    }
    // The same sections read from the recording itself.
    PlaybackStore original(rec.rig.dir.path());
    original.OpenStore(nullptr);
    for (std::int32_t p : chosen) {
        original.SelectSection(p - original.Video().Oldest());
        original.GetDuration();
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
            for (const StoreFrame* f = original.FirstFrame(ch); f != nullptr;
                 f = original.NextFrame(ch)) {
                expected.push_back(CheckedSequence(*f, ch, rec.recording.lengths[ch]) * 4 + ch);
            }
        }
    }
    EXPECT_EQ(copied, expected);
    EXPECT_GE(copied.size(), 200u);
    EXPECT_EQ(std::count_if(copied.begin(), copied.end(), [](std::int64_t v) { return v < 0; }), 0);
}

// A section the store is still writing, copied while the writer goes on:
// alone (the store's only section) and with the finished section before it.
// The copy holds the section as far as its list counted it when the copy
// began (the time index, the index and the data copied after that read hold
// at least as much), the independent checker accepts it with every payload,
// and playback reads every counted frame back.
TEST(BackupLive, ASectionStillBeingWrittenIsCopiedAsFarAsItIsCommitted) {
    struct Case {
        const char* name;
        std::uint64_t presize;  // data file size: small ones roll the section over
        bool withFinished;
    } cases[] = {{"the only section", 64u << 20, false}, {"the last of several", 256u << 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.presize);
        Recording recording(rig);
        rig.recorder->Start(false);
        // 0.4 s of frames at a time, each followed by the recorder's timer,
        // which brings the section list up to the records written.
        const auto record = [&](std::int32_t from, std::int32_t chunks) {
            for (std::int32_t k = from; k < from + chunks; ++k) {
                recording.Run(Recording::Add(MakeTime(10, 0, 0, 0), k * 400), 10, 40, 10);
                rig.recorder->OnTimer();
            }
        };
        record(0, 6);
        // The list counts only what a sync of the section's files made sure
        // of, every few ticks: the recording goes on until the list names
        // records in the section being written.
        std::int32_t chunks = 6;
        backup::SourceList video, audio;
        std::int32_t current = -1;
        for (;; ++chunks) {
            ASSERT_TRUE(backup::LoadSourceList(rig.ListFile("CBF_V"), kVideoStreamName, &video));
            current = video.header->currentIndex;
            if (backup::HasRecording(video, current) &&
                (c.withFinished || video.records[current].frameCount[0] >= 10))
                break;
            ASSERT_LT(chunks, 6 + 10 * kSyncEveryFlushes)
                << "the list never counted the section being written";
            record(chunks, 1);
        }
        audio.stream = kAudioStreamName;  // no audio recorded
        EXPECT_FALSE(backup::IsCopyable(video, current));
        std::vector<std::int32_t> chosen{current};
        if (c.withFinished) {
            ASSERT_GE(current, 1);
            chosen.insert(chosen.begin(), current - 1);
        } else {
            ASSERT_EQ(video.records.size(), 1u);
        }

        // The writer goes on while the copy runs.
        std::thread writer([&] { record(chunks, 10); });
        TempDir dest;
        backup::BackupEngine engine;
        const auto groups = backup::GroupSections(video, audio, chosen, {});
        const auto result = engine.Run(video, audio, groups, dest.path());
        writer.join();
        rig.recorder->Stop();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.videoCopied, static_cast<std::int32_t>(chosen.size()));
        const fs::path folder = dest.path() / groups[0].name;

        // The checker reads a store's lists from "RecSection".
        TempDir checked;
        fs::create_directory_symlink(folder, checked.path() / kSectionListFolderName);
        const std::string report =
            storetest::RunDumper("check " + checked.path().string() + " --payloads");
        EXPECT_NE(report.find("\nOK sections=" + std::to_string(chosen.size())), std::string::npos)
            << report;
        EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;

        backup::SourceList copied;
        ASSERT_TRUE(backup::LoadSourceList(folder / "CBF_V.sct", kVideoStreamName, &copied));
        ASSERT_EQ(copied.records.size(), chosen.size());
        // At least what the list counted before the copy; the writer's newer
        // records only as far as the list counted them when it was re-read.
        EXPECT_GE(copied.records.back().recordCount, video.records[current].recordCount);
        // The data file the store sized ahead is copied only as far as the
        // copied index reaches.
        const auto live = static_cast<std::int32_t>(chosen.size()) - 1;
        const std::uint64_t copiedData =
            fs::file_size(folder / ("CBF_V" + std::to_string(live) + ".mdt"));
        EXPECT_GE(copiedData, static_cast<std::uint64_t>(copied.records.back().bytesUsed));
        if (!c.withFinished) {
            EXPECT_LT(copiedData, c.presize / 4);
        }
        PlaybackStore store(rig.dir.path());
        store.OpenStore(folder.c_str());
        ASSERT_EQ(store.SectionCount(), static_cast<std::int32_t>(chosen.size()));
        for (std::int32_t m = 0; m < store.SectionCount(); ++m) {
            store.SelectSection(m);
            store.GetDuration();
            std::int32_t frames = 0;
            for (const StoreFrame* f = store.FirstFrame(0); f != nullptr; f = store.NextFrame(0)) {
                EXPECT_GE(CheckedSequence(*f, 0, recording.lengths[0]), 0);
                ++frames;
            }
            // Playback starts at the section's first key frame (one in ten).
            const std::int32_t counted = copied.records[static_cast<std::size_t>(m)].frameCount[0];
            EXPECT_LE(frames, counted);
            EXPECT_GE(frames, counted - 9);
            if (m == 0) {
                EXPECT_GT(frames, 0);  // a later section may begin just before a key frame
            }
        }
    }
}

// Copies only what a test names; records the data files it copied.
class RecordingCopier : public backup::FileCopier {
public:
    std::string Copy(const fs::path& from, const fs::path& to,
                     const std::function<void(std::uint64_t)>& chunk) override {
        copies.push_back(to.filename().string());
        if (failOn != 0 && static_cast<int>(copies.size()) == failOn) {
            std::ofstream(to) << "half";
            return "cannot write " + to.string() + ": No space left on device";
        }
        std::ofstream out(to);
        out << from.filename().string();
        fs::resize_file(to, fs::file_size(from));  // sparse: nothing large is written
        if (chunk) chunk(fs::file_size(from) / backup::kProgressChunk);
        return {};
    }
    std::vector<std::string> copies;
    int failOn = 0;
};

// Source sections with sparse data files of the given sizes in MiB.
struct SparseStore {
    explicit SparseStore(const std::vector<double>& mib) {
        video.stream = kVideoStreamName;
        audio.stream = kAudioStreamName;
        video.header = SectionListHeader{};
        video.header->currentIndex = static_cast<std::int32_t>(mib.size());
        audio.header = SectionListHeader{};
        audio.header->currentIndex = -1;
        for (std::size_t i = 0; i < mib.size(); ++i) {
            const int h = static_cast<int>(i);
            video.records.push_back(Section(At(5, h), At(5, h, 50), dir.path()));
            const std::string n = std::to_string(i);
            std::ofstream(dir.path() / ("CBF_V" + n + ".idt")) << "index" << n;
            std::ofstream(dir.path() / ("CBF_TTree" + n + ".tmt")) << "times" << n;
            std::ofstream(dir.path() / ("CBF_V" + n + ".mdt"));
            fs::resize_file(dir.path() / ("CBF_V" + n + ".mdt"),
                            static_cast<std::uintmax_t>(mib[i] * 1048576.0));
            positions.push_back(static_cast<std::int32_t>(i));
        }
        video.records.push_back(Section(At(5, 23), At(5, 23, 30), dir.path()));  // being written
    }
    TempDir dir;
    backup::SourceList video, audio;
    std::vector<std::int32_t> positions;
};

TEST(BackupGrouping, FoldersStayBelowTheLimit) {
    struct Case {
        std::vector<double> mib;
        std::vector<std::size_t> perFolder;
    } cases[] = {
        {{3000, 1500, 500}, {1, 2}},
        {{5000, 10}, {1, 1}},
        {{1500, 1500, 1500}, {2, 1}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SparseStore s(c.mib);
        const auto groups = backup::GroupSections(s.video, s.audio, s.positions, {});
        std::vector<std::size_t> sizes;
        for (const auto& g : groups) sizes.push_back(g.video.size());
        EXPECT_EQ(sizes, c.perFolder) << c.mib.size() << " sections";
        TempDir dest;
        RecordingCopier copier;
        backup::BackupEngine engine(&copier);
        ASSERT_TRUE(engine.Run(s.video, s.audio, groups, dest.path()).ok);
        EXPECT_EQ(static_cast<std::size_t>(
                      std::distance(fs::directory_iterator(dest.path()), fs::directory_iterator())),
                  groups.size());
    }
}

TEST(BackupCopy, RerunRefreshesIndexesAndKeepsCompleteData) {
    SparseStore s({3000, 1500});
    TempDir dest;
    RecordingCopier copier;
    backup::BackupEngine engine(&copier);
    const auto groups = backup::GroupSections(s.video, s.audio, s.positions, {});
    ASSERT_TRUE(engine.Run(s.video, s.audio, groups, dest.path()).ok);
    // The time index first, then the index, then the data: the order in
    // which a section the store still writes stays whole.
    EXPECT_EQ(copier.copies, (std::vector<std::string>{"CBF_TTree0.tmt.part", "CBF_V0.idt.part",
                                                       "CBF_V0.mdt.part", "CBF_TTree0.tmt.part",
                                                       "CBF_V0.idt.part", "CBF_V0.mdt.part"}));
    // A data file cut short by an earlier run is replaced; a complete one kept.
    const fs::path second = dest.path() / groups[1].name / "CBF_V0.mdt";
    fs::resize_file(second, 4096);
    copier.copies.clear();
    ASSERT_TRUE(engine.Run(s.video, s.audio, groups, dest.path()).ok);
    EXPECT_EQ(copier.copies, (std::vector<std::string>{"CBF_TTree0.tmt.part", "CBF_V0.idt.part",
                                                       "CBF_TTree0.tmt.part", "CBF_V0.idt.part",
                                                       "CBF_V0.mdt.part"}));
    EXPECT_EQ(fs::file_size(second), 1500ull << 20);
}

TEST(BackupCopy, FailuresAreReportedAndLeaveNothingHalfWritten) {
    SparseStore s({10, 10});
    s.video.records[1] = Section(At(5, 1), At(5, 1, 50), s.dir.path());
    const auto groups = backup::GroupSections(s.video, s.audio, s.positions, {});
    ASSERT_EQ(groups.size(), 1u);

    // The destination is gone (a file stands where its folder should be).
    TempDir dest;
    std::ofstream(dest.path() / "unplugged") << "x";
    backup::BackupEngine plain;
    auto result = plain.Run(s.video, s.audio, groups, dest.path() / "unplugged" / "inner");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Not a directory"), std::string::npos) << result.error;
    EXPECT_EQ(result.videoCopied, 0);
    EXPECT_FALSE(result.lastCopiedStart);

    // The disk fills while the second section's data file is written.
    RecordingCopier copier;
    copier.failOn = 6;
    backup::BackupEngine engine(&copier);
    result = engine.Run(s.video, s.audio, groups, dest.path());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("No space left"), std::string::npos) << result.error;
    EXPECT_EQ(result.videoCopied, 1);
    const fs::path folder = dest.path() / groups[0].name;
    EXPECT_FALSE(fs::exists(folder / "CBF_V1.mdt"));
    EXPECT_FALSE(fs::exists(folder / "CBF_V1.mdt.part"));
    SectionFile list;
    ASSERT_TRUE(list.Open((folder / "CBF_V.sct").string(), false));
    EXPECT_EQ(list.ReadHeader()->countAgain, 1);
    EXPECT_EQ(list.GetLength(), 40 + 340);
}

TEST(BackupCopy, AudioGoesWithTheVideoItOverlapsAndLeavesTheTimeIndexAlone) {
    SparseStore s({1, 1});
    TempDir audioDir;
    std::ofstream(audioDir.path() / "CBF_A0.idt") << "audio index";
    std::ofstream(audioDir.path() / "CBF_A0.mdt") << "audio data";
    std::ofstream(audioDir.path() / "CBF_TTree0.tmt") << "unrelated";
    s.audio.records = {Section(At(5, 1, 10), At(5, 1, 20), audioDir.path()),  // with video 1
                       Section(At(5, 3), At(5, 4), audioDir.path())};         // with none
    const auto audio = backup::SelectOverlappingAudio(s.audio, s.video, s.positions);
    EXPECT_EQ(audio, std::vector<std::int32_t>{0});
    const auto groups = backup::GroupSections(s.video, s.audio, s.positions, audio);
    ASSERT_EQ(groups.size(), 1u);
    TempDir dest;
    backup::BackupEngine engine;
    const auto result = engine.Run(s.video, s.audio, groups, dest.path());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.audioCopied, 1);
    const fs::path folder = dest.path() / groups[0].name;
    EXPECT_EQ(Bytes(folder / "CBF_TTree0.tmt"), "times0");
    EXPECT_EQ(Bytes(folder / "CBF_TTree1.tmt"), "times1");
    EXPECT_EQ(Bytes(folder / "CBF_A0.mdt"), "audio data");
}

TEST(BackupSelection, DailyRunsOverAWrappingRingMissNothing) {
    // A ring of 6 places, a section every 5 hours; a run every day at 03:00
    // remembers the start of the last section it copied.
    TempDir dir;
    constexpr int kPlaces = 6;
    backup::SourceList ring;
    ring.stream = kVideoStreamName;
    ring.header = SectionListHeader{};
    std::optional<StoreTime> last;
    std::multiset<std::int64_t> copied;
    std::vector<std::int64_t> recorded;
    int next = 0;
    auto startOf = [](int i) { return Recording::Add(At(1, 4), std::int64_t{i} * 5 * 3600000); };
    for (int day = 1; day <= 4; ++day) {
        const StoreTime now = At(day + 1, 3);
        // Record every section that has begun by now; the newest is being written.
        while (CalendarSeconds(startOf(next)) <= CalendarSeconds(now)) {
            const int place = next % kPlaces;
            SectionRecord r = Section(
                startOf(next), Recording::Add(startOf(next), 5 * 3600000 - 1000), dir.path());
            if (static_cast<int>(ring.records.size()) <= place) ring.records.resize(place + 1);
            ring.records[place] = r;
            ring.header->currentIndex = place;
            ++next;
        }
        for (std::int32_t p : backup::SelectFinished(ring, last, now)) {
            copied.insert(CalendarSeconds(ring.records[p].startTime));
            last = ring.records[p].startTime;
        }
        for (int i = 0; i < next; ++i) {
            const StoreTime end = Recording::Add(startOf(i), 5 * 3600000 - 1000);
            if (CalendarSeconds(end) <= CalendarSeconds(now) - 3600 &&
                std::find(recorded.begin(), recorded.end(), CalendarSeconds(startOf(i))) ==
                    recorded.end()) {
                recorded.push_back(CalendarSeconds(startOf(i)));
            }
        }
    }
    ASSERT_GT(next, kPlaces);  // the ring wrapped
    EXPECT_EQ(std::vector<std::int64_t>(copied.begin(), copied.end()), recorded);
}

TEST(BackupSelection, WindowAndTheSectionBeingWritten) {
    TempDir dir;
    backup::SourceList list;
    list.header = SectionListHeader{};
    list.records = {Section(At(4, 1), At(4, 2), dir.path()),        // more than a day ago
                    Section(At(4, 12), At(4, 13), dir.path()),      // yesterday
                    Section(At(5, 11), At(5, 11, 30), dir.path()),  // ended 30 min ago
                    Section(At(3, 1), At(3, 2), dir.path())};  // being written (old slot reused)
    list.header->currentIndex = 3;
    struct Case {
        std::optional<StoreTime> last;
        std::vector<std::int32_t> chosen;
    } cases[] = {
        {std::nullopt, {1}},
        {At(3, 0), {0, 1}},
        {At(4, 12), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backup::SelectFinished(list, c.last, At(5, 12)), c.chosen);
    }
}

// Why an automatic run finds nothing, as its event-log line says.
TEST(BackupSelection, WhyNothingIsTaken) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<SectionRecord> records;  // the last is being written
        std::optional<StoreTime> last;
        std::string reason;
    } cases[] = {
        {"empty store", {}, std::nullopt, "the store holds no recording"},
        {"only the section being recorded",
         {Section(At(5, 1), At(5, 11, 59), dir.path())},
         std::nullopt,
         "only the section being recorded, which is never taken automatically"},
        {"finished 30 minutes ago",
         {Section(At(5, 11), At(5, 11, 30), dir.path()),
          Section(At(5, 11, 30), At(5, 12), dir.path())},
         std::nullopt,
         "no finished section ended more than an hour ago"},
        {"copied before",
         {Section(At(5, 1), At(5, 2), dir.path()), Section(At(5, 2), At(5, 12), dir.path())},
         At(5, 1),
         "nothing new since the last backup of 2009-03-05-01-00-00"},
        {"older than a day",
         {Section(At(3, 1), At(3, 2), dir.path()), Section(At(5, 2), At(5, 12), dir.path())},
         std::nullopt,
         "no finished section started within the last day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backup::SourceList list;
        list.header = SectionListHeader{};
        list.records = c.records;
        for (SectionRecord& r : list.records) r.recordCount = 1;
        list.header->currentIndex = static_cast<std::int32_t>(c.records.size()) - 1;
        EXPECT_TRUE(backup::SelectFinished(list, c.last, At(5, 12)).empty());
        EXPECT_EQ(backup::NothingToCopyReason(list, c.last, At(5, 12)), c.reason);
    }
}

TEST(BackupCopy, FilesArriveExactWithEveryChunkReported) {
    // Within one file system the kernel copies; from another one (a memory
    // file system, where there is one) the data may pass through a buffer.
    struct MemoryFolder {
        MemoryFolder() {
            std::string pattern = "/dev/shm/backup-copy-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
        }
        ~MemoryFolder() {
            std::error_code error;
            if (!path.empty()) fs::remove_all(path, error);
        }
        fs::path path;
    } memory;
    TempDir here;
    std::vector<fs::path> sources = {here.path()};
    if (!memory.path.empty()) sources.push_back(memory.path);
    for (const fs::path& folder : sources) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1000},
                                       std::size_t{3 * 65536 + 5}, std::size_t{(3u << 20) + 17}}) {
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
            const fs::path from = folder / ("source" + std::to_string(size));
            std::ofstream(from, std::ios::binary) << bytes;
            const fs::path to = here.path() / ("copy" + std::to_string(size));
            fs::remove(to);
            std::vector<std::uint64_t> chunks;
            backup::FileCopier copier;
            EXPECT_EQ(copier.Copy(from, to, [&](std::uint64_t done) { chunks.push_back(done); }),
                      "");
            EXPECT_EQ(Bytes(to), bytes) << from;
            EXPECT_EQ(chunks.empty() ? 0 : chunks.back(), size / backup::kProgressChunk) << from;
            EXPECT_TRUE(std::is_sorted(chunks.begin(), chunks.end()));
            struct stat st {};
            ASSERT_EQ(::stat(to.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            // A copy never replaces a file: the engine renames it into place.
            EXPECT_NE(copier.Copy(from, to, {}), "");
        }
    }
}

TEST(BackupProgress, PercentPerChunk) {
    struct Case {
        std::uint64_t size, done;
        int percent;
    } cases[] = {
        {0, 0, 100},        {65535, 0, 100},         {65536, 0, 0},
        {65536, 1, 100},    {5ull << 30, 40960, 50}, {5ull << 30, 81920, 100},
        {5ull << 30, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backup::ProgressPercent(c.size, c.done), c.percent) << c.size << " " << c.done;
    }
}

}  // namespace
