// The recorder: staging and the writer thread, stop, and recycling across
// storage paths whose free space the test controls.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "store/bookmark_list.h"
#include "store/playback_store.h"
#include "store/store_time.h"
#include "store_read_util.h"

namespace {

using storetest::CheckedSequence;
using storetest::CheckPassed;
using storetest::MakeTime;
using storetest::ReadBytes;
using storetest::Rig;

VideoFrame HubFrame(const std::vector<std::uint8_t>& payload, bool key, const StoreTime& time) {
    VideoFrame frame{};
    frame.header.keyFrame = key ? 1 : 0;
    frame.header.dataLength = static_cast<std::uint32_t>(payload.size());
    frame.header.width = 704;
    frame.header.height = 576;
    frame.header.time = time;
    frame.header.codec = 5;
    frame.header.jpegType = 0;
    frame.header.reserved36 = 0x36;
    frame.header.reserved37 = 0x37;
    frame.header.reserved40 = 0x4040;
    frame.header.gopIndex = key ? 0 : 4;
    frame.data = payload.data();
    return frame;
}

// Waits (bounded) until the video writer holds the expected record count.
bool WaitForRecords(Rig& rig, std::int32_t count) {
    for (int i = 0; i < 500; ++i) {
        if (rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.RecordCount(); }) >=
            count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(StreamRecorder, ConvertsHubFrames) {
    const std::vector<std::uint8_t> payload(10, 1);
    const StoreFrame frame =
        StreamRecorder::ConvertFrame(HubFrame(payload, false, MakeTime(9, 0, 0)));
    EXPECT_EQ(frame.record.payloadLength, 10u);
    EXPECT_EQ(frame.record.width, 704);
    EXPECT_EQ(frame.record.height, 576);
    EXPECT_EQ(frame.record.always16, 16);
    EXPECT_EQ(frame.record.codec, 5);
    EXPECT_EQ(frame.record.gopPosition, 4);
    EXPECT_EQ(frame.record.keyFlag, 0);
    EXPECT_EQ(frame.record.headerByte37, 0x37);
    EXPECT_EQ(frame.headerByte36, 0x36);
    EXPECT_EQ(frame.headerWord40, 0x4040);
    EXPECT_EQ(frame.record.time.hour, 9);
    EXPECT_EQ(frame.payload, payload.data());
}

TEST(StreamRecorder, WriteFrameWhileStoppedStartsTheWriterThread) {
    Rig rig;
    const auto payload = storetest::MakePayload(1, 0, 500);
    EXPECT_FALSE(rig.recorder->IsOpen());
    ASSERT_EQ(rig.recorder->WriteFrame(1, HubFrame(payload, true, MakeTime(10, 0, 0))), 0);
    EXPECT_TRUE(rig.recorder->IsOpen());
    EXPECT_TRUE(WaitForRecords(rig, 1));
    rig.recorder->Stop();
    EXPECT_FALSE(rig.recorder->IsOpen());
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

TEST(StreamRecorder, AFreshRecordingIsPrivateToItsUser) {
    // A usual umask would leave new files readable by every local user.
    const mode_t umaskBefore = ::umask(022);
    Rig rig;
    rig.recorder->Start(false);
    ASSERT_EQ(rig.Video(0, 0, true, MakeTime(10, 0, 0)), 0);
    ASSERT_EQ(rig.Audio(0, 0, MakeTime(10, 0, 0)), 0);
    rig.recorder->Stop();
    BookmarkList bookmarks(rig.dir.path() / "bookmark.txt");
    ASSERT_TRUE(bookmarks.Add(BookmarkRecord{}));
    ::umask(umaskBefore);

    const std::pair<std::filesystem::path, mode_t> expected[] = {
        {rig.dir.path() / "RecSection", 0700},
        {rig.ListFile("CBF_V"), 0600},
        {rig.ListFile("CBF_A"), 0600},
        {rig.RecordFolder(), 0700},
        {rig.RecordFolder() / "CBF_V0.idt", 0600},
        {rig.RecordFolder() / "CBF_V0.mdt", 0600},
        {rig.RecordFolder() / "CBF_TTree0.tmt", 0600},
        {rig.RecordFolder() / "CBF_A0.idt", 0600},
        {rig.RecordFolder() / "CBF_A0.mdt", 0600},
        {rig.dir.path() / "bookmark.txt", 0600},
    };
    for (const auto& [path, mode] : expected) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
}

TEST(StreamRecorder, StagedBlocksAreWrittenInOrderAndAFullChannelDrops) {
    Rig rig;
    rig.recorder->Start(false);
    const std::int32_t order[] = {2, 0, 3, 1};
    for (std::int32_t channel : order) {
        ASSERT_EQ(rig.Stage(channel, 0, true, MakeTime(10, 0, 0)), 0);
    }
    // A channel queues blocks while the writer has not taken them, up to its limit.
    for (std::uint32_t seq = 1; seq < kStagedBlocksPerChannel; ++seq) {
        ASSERT_EQ(rig.Stage(2, seq, seq % 10 == 0, MakeTime(10, 0, 0, seq)), 0) << seq;
    }
    EXPECT_FALSE(rig.recorder->IsVideoSlotFree(2));
    EXPECT_TRUE(rig.recorder->IsVideoSlotFree(0));
    // A full channel's frame is dropped and the previous result comes back.
    EXPECT_EQ(rig.Stage(2, 999, false, MakeTime(10, 0, 1)), 0);
    // Stop writes what is staged before it closes.
    rig.recorder->Stop();
    const auto index = ReadBytes(rig.RecordFolder() / "CBF_V0.idt");
    ASSERT_EQ(index.size(), (3u + kStagedBlocksPerChannel) * 56u);
    for (std::size_t i = 0; i < index.size() / 56; ++i) {
        std::int32_t channel;
        std::memcpy(&channel, index.data() + 56 * i, 4);
        EXPECT_EQ(channel, i < 4 ? order[i] : 2) << i;
    }
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

TEST(StreamRecorder, StopJoinsTheThreadAndCloses) {
    Rig rig;
    rig.recorder->Start(true);
    for (std::uint32_t seq = 0; seq < 200; ++seq) {
        const auto payload = storetest::MakePayload(seq % 4, seq, 300);
        rig.recorder->WriteFrame(seq % 4,
                                 HubFrame(payload, seq % 8 == 0, MakeTime(10, 0, seq / 25)));
    }
    rig.recorder->Stop();
    // Stopped: staging is refused (only WriteFrame starts recording again).
    EXPECT_EQ(rig.Stage(0, 999, true, MakeTime(10, 0, 9)), -1);
    rig.recorder->Start(true);
    rig.recorder->Stop();
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

TEST(StreamRecorder, EveryStagedBlockIsWrittenAcrossSectionSwitches) {
    // Small data files: sections switch every few dozen frames, while the
    // writer thread has batches in flight.
    Rig rig(64 << 10);
    rig.now = MakeTime(10, 30, 0);
    rig.recorder->Start(true);
    std::int32_t stagedVideo = 0, stagedAudio = 0, refused = 0;
    for (std::uint32_t seq = 0; seq < 1200; ++seq) {
        const auto channel = static_cast<std::int32_t>(seq % 4);
        const StoreTime time = MakeTime(10, 0, seq / 100, seq * 10 % 1000);
        const auto payload = storetest::MakePayload(channel, seq, 500 + seq % 1500);
        if (rig.recorder->IsVideoSlotFree(channel)) {
            // A free channel always takes the frame, also when it begins a section.
            if (rig.recorder->WriteFrame(channel, HubFrame(payload, seq % 12 < 4, time)) == 0)
                ++stagedVideo;
            else
                ++refused;
        }
        AudioBlock block{};
        block.record.payloadLength = 320;
        block.record.time = time;
        block.record.sampleRate = 8000;
        block.record.rate = 16;
        block.data = payload.data();
        if (rig.recorder->StageAudio(channel, block) == 0)
            ++stagedAudio;
        else
            ++refused;
        if (rig.recorder->CheckNewSection() == 1) rig.recorder->CheckDiskSpace();
    }
    rig.recorder->Stop();

    rig.recorder->Start(false);
    const auto records = [](const StreamWriter& writer) {
        std::int32_t total = 0;
        for (std::int32_t i = 0; i < writer.SectionCount(); ++i)
            total += writer.Section(i).recordCount;
        return total;
    };
    // A new section goes on from each channel's last key frame: those
    // frames stand in both sections. Every frame is there, each time
    // (of a frame of its own) once per section.
    const auto distinctFrames = [](const VideoStreamWriter& writer) {
        std::set<std::int64_t> times;
        for (std::int32_t i = 0; i < writer.SectionCount(); ++i) {
            const auto index = ReadBytes(writer.IndexPath(i));
            const auto n = static_cast<std::size_t>(writer.Section(i).recordCount);
            std::set<std::int64_t> inSection;
            for (std::size_t r = 0; r < n && (r + 1) * 56 <= index.size(); ++r) {
                VideoIndexRecord record;
                std::memcpy(&record, index.data() + 56 * r, sizeof record);
                const std::int64_t ms = CalendarMs(record.time);
                EXPECT_TRUE(inSection.insert(ms).second) << "section " << i;
                times.insert(ms);
            }
        }
        return static_cast<std::int32_t>(times.size());
    };
    EXPECT_GT(rig.VideoSections(), 3);
    EXPECT_EQ(refused, 0);
    EXPECT_GT(stagedVideo, 1000);
    EXPECT_GE(rig.recorder->WithVideo(records), stagedVideo);
    EXPECT_EQ(rig.recorder->WithVideo(distinctFrames), stagedVideo);
    EXPECT_EQ(rig.recorder->WithAudio(records), stagedAudio);
    rig.recorder->Stop();
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

// What the playback side reads of one channel in one section.
struct SectionRun {
    std::int64_t first = -1, last = -1;  // sequences
    bool startsWithKey = false;
    bool consecutive = true;  // every frame exactly as recorded, one after the other
};

// Cameras whose key frames come every 2 s (25 frames per second), each at a
// phase of its own, recorded across section switches: the hour, and a full
// data file. Every picture staged is in the store, read back byte for byte
// by the playback side; each section begins on every channel with a key
// frame, and the next section goes on from the channel's last key frame, so
// no channel loses a picture; the sound goes on into the new sections too.
TEST(StreamRecorder, ASectionSwitchCostsNoPicture) {
    constexpr std::int32_t kStepMs = 40;
    constexpr std::uint32_t kKeyEvery = 50;
    constexpr std::uint32_t kPhase[kStoreChannels] = {0, 13, 26, 41};
    struct Case {
        const char* name;
        std::uint64_t presize;
        StoreTime from;  // of the frames after the first key frames at 10:00:00
        std::int32_t steps;
        std::int32_t sections;  // at least
    };
    const Case cases[] = {
        {"the hour", 256u << 20, MakeTime(10, 59, 50), 500, 2},
        {"a full section", 4u << 20, MakeTime(10, 20, 0), 1000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.presize);
        storetest::Recording recording(rig);
        rig.recorder->Start(false);
        std::int32_t audioStaged = 0;
        const auto stage = [&](const StoreTime& t, bool allKeys) {
            rig.now = t;
            // As the recording path asks before each frame.
            if (rig.recorder->CheckNewSection() == 1) rig.recorder->CheckDiskSpace();
            for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
                const std::uint32_t seq = recording.seq[ch]++;
                const bool key = allKeys || seq % kKeyEvery == kPhase[ch];
                const std::uint32_t n = storetest::PayloadLength(ch, seq);
                recording.lengths[ch].push_back(n);
                EXPECT_EQ(rig.Stage(ch, seq, key, t, n), 0) << ch << " " << seq;
            }
            // Writes what is staged, the pictures too.
            EXPECT_EQ(rig.Audio(1, static_cast<std::uint32_t>(audioStaged), t), 0) << audioStaged;
            ++audioStaged;
        };
        stage(MakeTime(10, 0, 0), true);
        for (std::int32_t i = 0; i < c.steps; ++i)
            stage(storetest::Recording::Add(c.from, static_cast<std::int64_t>(i) * kStepMs), false);
        rig.recorder->Stop();
        ASSERT_TRUE(CheckPassed(rig.Check())) << rig.Check();

        PlaybackStore store(rig.dir.path());
        store.OpenStore(nullptr);
        ASSERT_GE(store.SectionCount(), c.sections);
        std::vector<std::vector<SectionRun>> runs(kStoreChannels);
        std::int32_t audioRead = 0;
        for (std::int32_t s = 0; s < store.SectionCount(); ++s) {
            store.SelectSection(s);
            const std::uint32_t end = static_cast<std::uint32_t>(std::max(store.GetDuration(), 0));
            for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
                SectionRun run;
                for (const StoreFrame* f = store.FirstFrame(ch); f != nullptr;
                     f = store.NextFrame(ch)) {
                    const std::int64_t seq = CheckedSequence(*f, ch, recording.lengths[ch]);
                    if (run.first < 0) {
                        run.first = seq;
                        run.startsWithKey = f->record.keyFlag != 0;
                    } else if (seq != run.last + 1) {
                        run.consecutive = false;
                    }
                    run.last = seq;
                }
                runs[ch].push_back(run);
            }
            for (const AudioBlock* b = store.NextAudioUntil(1, end); b != nullptr;
                 b = store.NextAudioUntil(1, end)) {
                std::uint32_t head[2];
                std::memcpy(head, b->data, sizeof head);
                EXPECT_EQ(head[1], static_cast<std::uint32_t>(audioRead)) << "sound block";
                ++audioRead;
            }
        }
        EXPECT_EQ(audioRead, audioStaged);
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            std::int64_t upTo = -1;  // every sequence up to this one is in the store
            for (std::size_t s = 0; s < runs[ch].size(); ++s) {
                const SectionRun& run = runs[ch][s];
                ASSERT_GE(run.first, 0) << "section " << s;
                EXPECT_TRUE(run.startsWithKey) << "section " << s;
                EXPECT_TRUE(run.consecutive) << "section " << s;
                // The new section goes on from the last key frame, at most a
                // group before the old section's end.
                EXPECT_LE(run.first, upTo + 1) << "section " << s;
                EXPECT_GT(run.first, upTo - static_cast<std::int64_t>(kKeyEvery))
                    << "section " << s;
                upTo = std::max(upTo, run.last);
            }
            EXPECT_EQ(upTo + 1, static_cast<std::int64_t>(recording.seq[ch]));
        }
    }
}

// A channel whose group from its last key frame does not go on into the new
// section begins there at its next key frame: its frames until then are not
// stored (and not counted as failures); the other channels lose nothing.
TEST(StreamRecorder, AGroupThatCannotGoOnWaitsForTheNextKeyFrame) {
    struct Case {
        const char* name;
        std::uint64_t presize;
        std::uint32_t length;   // of channel 1's frames
        bool channelOneStops;   // channel 1 sends nothing for ten seconds before the switch
        bool channelZeroWaits;  // the groups would fill half the new section
    };
    const Case cases[] = {
        {"a camera that stopped sending", 64u << 20, 1000, true, false},
        {"a group larger than is kept", 64u << 20, 6u << 20, false, false},
        {"groups filling half the new section", 2u << 20, 400u << 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.presize);
        rig.recorder->Start(false);
        std::uint32_t seq[2] = {};
        const auto stage = [&](std::int32_t ch, bool key, const StoreTime& t) {
            const std::uint32_t length = ch == 1 ? c.length : 1000;
            const std::int32_t result = rig.Stage(ch, seq[ch]++, key, t, length);
            rig.recorder->WriteAllPending();
            return result;
        };
        // Channel 0 at the hour's first second; channel 1 a group of three frames.
        ASSERT_EQ(stage(0, true, MakeTime(10, 0, 0)), 0);
        for (std::int32_t i = 0; i < 3; ++i)
            ASSERT_EQ(stage(1, i == 0, MakeTime(10, 0, c.channelOneStops ? 1 : 20, i * 40)), 0);
        ASSERT_EQ(stage(0, false, MakeTime(10, 0, 20, 200)), 0);
        rig.recorder->CheckDiskSpace();  // the switch is due
        const StoreTime after = MakeTime(10, 0, 20, 400);
        EXPECT_EQ(stage(0, false, after),
                  c.channelZeroWaits ? StreamRecorder::kWaitsForKeyFrame : 0);
        EXPECT_EQ(stage(1, false, after), StreamRecorder::kWaitsForKeyFrame);
        EXPECT_EQ(stage(1, true, MakeTime(10, 0, 21)), 0);
        EXPECT_EQ(stage(1, false, MakeTime(10, 0, 21, 40)), 0);
        EXPECT_EQ(stage(0, true, MakeTime(10, 0, 22)), 0);
        ASSERT_EQ(rig.VideoSections(), 2);
        rig.recorder->Stop();
        ASSERT_TRUE(CheckPassed(rig.Check())) << rig.Check();

        // The new section: channel 0 from its last key frame (or its next),
        // channel 1 from its next key frame.
        const auto index = ReadBytes(rig.RecordFolder() / "CBF_V1.idt");
        std::vector<std::pair<std::int32_t, bool>> frames;  // channel, key
        for (std::size_t r = 0; (r + 1) * 56 <= index.size(); ++r) {
            VideoIndexRecord record;
            std::memcpy(&record, index.data() + 56 * r, sizeof record);
            frames.emplace_back(record.channel, record.keyFlag != 0);
        }
        const std::vector<std::pair<std::int32_t, bool>> expected =
            c.channelZeroWaits
                ? std::vector<std::pair<std::int32_t, bool>>{{1, true}, {1, false}, {0, true}}
                : std::vector<std::pair<std::int32_t, bool>>{{0, true}, {0, false}, {0, false},
                                                             {1, true}, {1, false}, {0, true}};
        EXPECT_EQ(frames, expected);
    }
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StreamRecorder, RecyclesAcrossTwoPathsAndLeavesForeignFilesAlone) {
    storetest::TempDir install, diskA, diskB;
    {
        std::ofstream info(install.path() / "DiskInfo.txt");
        info << "[Base]\nTotal = 2\nCurIndex = 0\nSectionID = 0\nReserveSize = 5.000000\n"
             << "BackupInfo = 2009-03-05-14-30-15\n[Path0]\nPath = " << diskA.path().string()
             << "\n[Path1]\nPath = " << diskB.path().string() << "\n";
    }
    // Foreign files: another program's folder, and files beside ours.
    std::filesystem::create_directories(diskA.path() / "photos");
    std::filesystem::create_directories(diskB.path() / "Record");
    std::ofstream(diskA.path() / "photos" / "keep.jpg") << "not a recording";
    std::ofstream(diskB.path() / "Record" / "notes.txt") << "user notes";
    std::ofstream(diskB.path() / "Record" / "CBF_V7.idt") << "someone else's file";

    storetest::FakeDiskSpace probe;
    probe.SetVolume(install.path(), 1, 100.0);
    probe.SetVolume(diskA.path(), 2, 50.0);
    probe.SetVolume(diskB.path(), 3, 50.0);
    StreamRecorder recorder(install.path(), probe);
    recorder.SetDataFileSizeProvider([] { return std::uint64_t{64} << 10; });
    DiskManager& disks = recorder.GetDiskManager();
    ASSERT_EQ(disks.Paths().size(), 2u);
    recorder.Start(false);
    std::uint32_t seq = 0;
    auto record = [&](int minute) {
        recorder.CheckDiskSpace();
        const auto payload = storetest::MakePayload(seq % 4, seq, 1000);
        ASSERT_EQ(recorder.StageVideo(seq % 4,
                                      storetest::MakeFrame(payload, true, MakeTime(10, minute, 0))),
                  0);
        recorder.WriteAllPending();
        ++seq;
    };
    auto currentFolder = [&] {
        return recorder.WithVideo(
            [](VideoStreamWriter& w) { return std::string(w.Section(w.CurrentIndex()).folder); });
    };
    record(0);
    record(1);
    EXPECT_EQ(currentFolder(), (diskA.path() / "Record").string());
    // Disk A down to its reserve: the next section goes to disk B.
    probe.SetVolume(diskA.path(), 2, 5.1);
    disks.RefreshDrives();
    record(2);
    EXPECT_EQ(currentFolder(), (diskB.path() / "Record").string());
    EXPECT_EQ(disks.CurIndex(), 1);
    EXPECT_NE(FileText(install.path() / "DiskInfo.txt").find("CurIndex = 1"), std::string::npos);
    record(3);
    // Both disks full: the oldest section (0, on disk A) is reused.
    probe.SetVolume(diskB.path(), 3, 5.1);
    disks.RefreshDrives();
    record(4);
    EXPECT_TRUE(disks.IsDiskFull());
    EXPECT_EQ(recorder.WithVideo([](VideoStreamWriter& w) { return w.CurrentIndex(); }), 0);
    EXPECT_EQ(currentFolder(), (diskA.path() / "Record").string());
    record(5);
    EXPECT_EQ(recorder.WithVideo([](VideoStreamWriter& w) { return w.CurrentIndex(); }), 1);
    EXPECT_EQ(recorder.WithVideo([](VideoStreamWriter& w) { return w.SectionCount(); }), 4);
    recorder.Stop();

    EXPECT_EQ(FileText(diskA.path() / "photos" / "keep.jpg"), "not a recording");
    EXPECT_EQ(FileText(diskB.path() / "Record" / "notes.txt"), "user notes");
    EXPECT_EQ(FileText(diskB.path() / "Record" / "CBF_V7.idt"), "someone else's file");
    const std::string info = FileText(install.path() / "DiskInfo.txt");
    EXPECT_NE(info.find("BackupInfo = 2009-03-05-14-30-15"), std::string::npos) << info;
    const std::string verdict =
        storetest::RunDumper("check " + install.path().string() + " --payloads");
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

}  // namespace
