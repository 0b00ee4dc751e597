// Room for new sections on disks that are small beside them: the ring
// recycles the oldest sections (never the one just closed) until the new
// one fits, a section is never larger than half of what its disk holds,
// "disk full" comes only when nothing can be recycled, and a path the
// operator removed from the list is never written again. The disks are
// fakes whose free space is what the files on them leave.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store_test_util.h"

namespace {

namespace fs = std::filesystem;
using storetest::CheckPassed;
using storetest::MakeFrame;
using storetest::MakePayload;
using storetest::MakeTime;
using storetest::Told;

constexpr std::uint64_t kMiB = 1 << 20;

// A recorder whose storage paths are small fake disks, without a reserve.
// Frames come one second of camera time apart, with a sound block each.
class SmallDisks {
public:
    explicit SmallDisks(const std::vector<std::uint64_t>& sizesMiB) {
        std::string info = "[Base]\nTotal=" + std::to_string(sizesMiB.size()) +
                           "\nCurIndex=0\nSectionID=0\nReserveSize=0.0\n";
        probe.SetVolume(dir.path(), 1, 100.0);
        for (std::size_t i = 0; i < sizesMiB.size(); ++i) {
            paths.push_back(dir.path() / ("disk" + std::to_string(i)));
            fs::create_directories(paths.back());
            probe.SetSmallVolume(paths.back(), 10 + i, sizesMiB[i] * kMiB);
            info += "[Path" + std::to_string(i) + "]\nPath=" + paths.back().string() + "\n";
        }
        std::ofstream(dir.path() / "DiskInfo.txt") << info;
        Restart();
    }
    void Restart() {
        recorder.reset();
        recorder = std::make_unique<StreamRecorder>(dir.path(), probe);
        recorder->SetClock([this] { return now; });
        recorder->SetDataFileSizeProvider([this] { return presize; });
        recorder->Start(false);
    }
    DiskManager& Disks() { return recorder->GetDiskManager(); }

    // 0 staged, -1 refused.
    std::int32_t Frame(std::uint32_t length = 64 << 10) {
        const auto payload = MakePayload(0, seq, length);
        const std::int32_t result = recorder->StageVideo(0, MakeFrame(payload, true, now));
        recorder->StageAudio(0, storetest::MakeAudioBlock(MakePayload(0, seq, 320), now));
        recorder->WriteAllPending();
        ++seq;
        now = MakeTime(10 + seq / 3600, seq / 60 % 60, seq % 60);
        return result;
    }
    // The next frame begins a section; with full, the disks count as full.
    std::int32_t NextSection(bool full) {
        Disks().RefreshDrives();
        Disks().SetDiskFull(full);
        recorder->WithVideo([](VideoStreamWriter& w) { w.ForceSwitch(); });
        return Frame();
    }
    // As the hub records: a new section when the writer asks for one, the
    // disks full when no path has the margin (always, on disks this small).
    std::int32_t RecordedFrame() {
        if (recorder->CheckNewSection() == 1) {
            Disks().RefreshDrives();
            recorder->CheckDiskSpace();
        }
        return Frame();
    }
    std::int32_t Current() {
        return recorder->WithVideo([](VideoStreamWriter& w) { return w.CurrentIndex(); });
    }
    SectionRecord Video(std::int32_t i) {
        return recorder->WithVideo([i](VideoStreamWriter& w) { return w.Section(i); });
    }
    SectionRecord Audio(std::int32_t i) {
        return recorder->WithAudio([i](AudioStreamWriter& w) { return w.Section(i); });
    }
    std::int32_t Sections() {
        return recorder->WithVideo([](VideoStreamWriter& w) { return w.SectionCount(); });
    }
    std::uint64_t DataSize(std::int32_t i) {
        const fs::path file = fs::path(Video(i).folder) / ("CBF_V" + std::to_string(i) + ".mdt");
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        return error ? 0 : size;
    }
    std::string StopAndCheck() {
        recorder->Stop();
        return storetest::RunDumper("check " + dir.path().string() + " --payloads");
    }

    storetest::StoreSinks sinks;  // before the recorder, and gone after it
    storetest::TempDir dir;
    storetest::FakeDiskSpace probe;
    std::vector<fs::path> paths;
    StoreTime now = MakeTime(10, 0, 0);
    std::uint32_t seq = 0;
    std::uint64_t presize = 4 * kMiB;
    std::unique_ptr<StreamRecorder> recorder;
};

// The first section was made smaller than the sections after it (the
// cameras' sizes were not known yet): at the wrap its room is not enough
// for the new size, the section just closed is not recycled for it, and
// the new section takes the room there is rather than stalling.
TEST(SectionRoom, AWrapIntoAFirstSectionSmallerThanTheNewSizeGoesOn) {
    SmallDisks rig({15});
    ASSERT_EQ(rig.Frame(), 0);
    rig.presize = 8 * kMiB;
    ASSERT_EQ(rig.NextSection(false), 0);
    ASSERT_EQ(rig.Frame(), 0);
    const SectionRecord newest = rig.Video(1);
    // Half of what the disk holds: told once, with the size two sections need.
    EXPECT_LT(rig.DataSize(1), 8 * kMiB);
    EXPECT_EQ(Told::Count("holds 15 MiB for the recording, less than two sections of 8 MiB "
                          "need (17 MiB); its sections are made 7 MiB at most"),
              1)
        << Told::Dump();

    ASSERT_EQ(rig.NextSection(true), 0) << Told::Dump();
    EXPECT_EQ(rig.Current(), 0);
    EXPECT_GE(rig.DataSize(0), 4 * kMiB);
    EXPECT_EQ(rig.Video(1).recordCount, newest.recordCount);
    // And on through two more wraps, each into the older section.
    for (const std::int32_t expected : {1, 0}) {
        ASSERT_EQ(rig.NextSection(true), 0) << Told::Dump();
        EXPECT_EQ(rig.Current(), expected);
        EXPECT_EQ(rig.Video(1 - expected).recordCount, 1);
    }
    EXPECT_TRUE(rig.Disks().IsDiskFull());
    EXPECT_TRUE(Told::Notices().empty()) << Told::Dump();
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

// The cases of recycling for room, each on a fresh disk: how many sections
// of which size are recorded, the size the next section wants, what another
// program takes; then what the switch at the wrap does.
TEST(SectionRoom, RecyclingGoesOnUntilTheNewSectionFits) {
    struct Case {
        const char* name;
        std::uint64_t diskMiB;
        std::vector<std::uint64_t> sectionsMiB;  // recorded before the wrap
        std::uint64_t wantedMiB;
        std::uint64_t foreignMiB;  // another program's file on the disk
        std::int32_t extra;        // sections recycled for room after the oldest
        bool recorded;             // false: recording pauses, "disk full"
    };
    const Case cases[] = {
        {"the oldest is enough", 24, {2, 2, 2, 2, 8}, 2, 0, 0, true},
        {"two sections for one", 24, {2, 2, 2, 2, 8}, 8, 2, 1, true},
        {"three sections for one", 24, {2, 2, 2, 2, 8}, 8, 4, 2, true},
        {"nothing more to recycle", 20, {2, 2}, 8, 15, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisks rig({c.diskMiB});
        for (std::size_t i = 0; i < c.sectionsMiB.size(); ++i) {
            rig.presize = c.sectionsMiB[i] * kMiB;
            ASSERT_EQ(i == 0 ? rig.Frame() : rig.NextSection(false), 0) << Told::Dump();
            ASSERT_EQ(rig.Frame(), 0);
        }
        const auto count = static_cast<std::int32_t>(c.sectionsMiB.size());
        ASSERT_EQ(rig.Sections(), count);
        if (c.foreignMiB > 0) {
            std::ofstream(rig.paths[0] / "foreign.bin")
                << std::string(static_cast<std::size_t>(c.foreignMiB * kMiB), 'x');
        }
        std::vector<SectionRecord> before;
        for (std::int32_t i = 0; i < count; ++i) before.push_back(rig.Video(i));
        rig.presize = c.wantedMiB * kMiB;

        const std::int32_t result = rig.NextSection(true);
        if (c.recorded) {
            ASSERT_EQ(result, 0) << Told::Dump();
            EXPECT_EQ(rig.Current(), 0);
            EXPECT_GE(rig.DataSize(0), c.wantedMiB * kMiB) << Told::Dump();
            EXPECT_TRUE(Told::Notices().empty()) << Told::Dump();
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(rig.Disks().IsPaused());
            EXPECT_EQ(Told::Notices(), std::vector<std::string>{"recording paused: disk full"});
            // The slot emptied for the attempt holds no files that keep the
            // disk full.
            EXPECT_FALSE(fs::exists(rig.paths[0] / "Record" / "CBF_V0.mdt"));
            // Room again: the next tick lets the next frame go on there.
            fs::remove(rig.paths[0] / "foreign.bin");
            rig.recorder->OnTimer();
            ASSERT_EQ(rig.Frame(), 0) << Told::Dump();
            EXPECT_EQ(rig.Current(), 0);
            EXPECT_EQ(Told::Notices().back(), "recording resumed");
        }
        // Recycled for room: the oldest after the slot, in order of age, with
        // their sound; every newer section keeps its recording.
        for (std::int32_t i = 1; i <= c.extra; ++i) {
            EXPECT_EQ(rig.Video(i).recordCount, 0) << i;
            EXPECT_EQ(rig.Audio(i).recordCount, 0) << i;
            EXPECT_FALSE(
                fs::exists(rig.paths[0] / "Record" / ("CBF_V" + std::to_string(i) + ".mdt")));
        }
        for (std::int32_t i = c.extra + 1; i < count; ++i) {
            EXPECT_EQ(rig.Video(i).recordCount, before[i].recordCount) << i;
            EXPECT_GT(rig.Audio(i).recordCount, 0) << i;
        }
        EXPECT_EQ(Told::Count("is recycled too"), c.extra) << Told::Dump();
        if (c.extra > 0) {
            // With room again, the next section takes a record recycled for
            // room rather than growing the list.
            rig.presize = 1 * kMiB;
            ASSERT_EQ(rig.NextSection(false), 0);
            EXPECT_EQ(rig.Current(), 1);
            EXPECT_EQ(rig.Sections(), count);
        }
        const std::string verdict = rig.StopAndCheck();
        EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    }
}

// A disk smaller than two sections of the size the cameras want: its
// sections are made smaller (told once, with the size needed), and the
// ring goes round on it without refusing a frame.
TEST(SectionRoom, ADiskSmallerThanASectionRecordsInSmallerSections) {
    SmallDisks rig({6});
    rig.presize = 8 * kMiB;
    int refused = 0;
    for (int i = 0; i < 200; ++i) refused += rig.RecordedFrame() != 0;
    EXPECT_EQ(refused, 0) << Told::Dump();
    EXPECT_EQ(Told::Count("holds 6 MiB for the recording, less than two sections of 8 MiB need "
                          "(17 MiB); its sections are made 2 MiB at most"),
              1)
        << Told::Dump();
    // Two wraps at least: 200 frames of 64 KiB in sections under 3 MiB.
    EXPECT_EQ(rig.Sections(), 2);
    EXPECT_TRUE(Told::Notices().empty()) << Told::Dump();
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

// The operator removed the first path from the list while recording on it:
// the section there ends, the recording goes on on the listed path, and
// recycling takes only sections there. The recordings on the removed path
// keep their records and their files as they were, also across a restart.
TEST(SectionRoom, APathRemovedFromTheListIsNeverWrittenAgain) {
    SmallDisks rig({100, 100});
    rig.presize = 1 * kMiB;
    ASSERT_EQ(rig.Frame(), 0);
    ASSERT_EQ(rig.NextSection(false), 0);
    ASSERT_EQ(rig.Frame(), 0);
    const fs::path removed = rig.paths[0] / "Record";
    ASSERT_EQ(fs::path(rig.Video(1).folder), removed);
    const auto listing = [&removed] {
        std::string text;
        for (const auto& entry : fs::directory_iterator(removed))
            text += entry.path().filename().string() + " " +
                    std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + "\n";
        return text;
    };
    ASSERT_TRUE(rig.Disks().RemovePath(0));

    // The current section is on it: the writer asks for a new one, which
    // goes to the listed path (nothing on it to recycle yet).
    EXPECT_EQ(rig.recorder->CheckNewSection(), 1);
    rig.Disks().RefreshDrives();
    rig.recorder->CheckDiskSpace();
    const auto bytes = storetest::ReadBytes(removed / "CBF_V0.mdt");
    ASSERT_EQ(rig.Frame(), 0);
    EXPECT_EQ(rig.Current(), 2);
    EXPECT_EQ(fs::path(rig.Video(2).folder), rig.paths[1] / "Record");
    // As the sections there were left.
    const SectionRecord kept0 = rig.Video(0);
    const SectionRecord kept1 = rig.Video(1);
    const std::string files = listing();
    ASSERT_EQ(rig.NextSection(false), 0);

    // A restart while the current section is on the listed path; then the
    // disks full: the oldest section on a listed path is recycled (2), not
    // the oldest of all (0).
    rig.recorder->Stop();
    rig.Restart();
    ASSERT_EQ(rig.NextSection(true), 0) << Told::Dump();
    EXPECT_EQ(rig.Current(), 2);
    ASSERT_EQ(rig.NextSection(true), 0) << Told::Dump();
    EXPECT_EQ(rig.Current(), 3);
    EXPECT_EQ(fs::path(rig.Audio(3).folder), rig.paths[1] / "Record");
    EXPECT_EQ(rig.Video(0).recordCount, kept0.recordCount);
    EXPECT_EQ(rig.Video(1).recordCount, kept1.recordCount);
    EXPECT_EQ(listing(), files);
    EXPECT_EQ(storetest::ReadBytes(removed / "CBF_V0.mdt"), bytes);
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    EXPECT_EQ(listing(), files);
}

// A restart whose current section is on a removed path begins a new
// section on a listed path with the first frame; with nothing on a listed
// path to recycle and no room, recording pauses for a full disk.
TEST(SectionRoom, ARestartOnARemovedPathGoesOnOnAListedOne) {
    SmallDisks rig({100, 4});
    rig.presize = 1 * kMiB;
    ASSERT_EQ(rig.Frame(), 0);
    const fs::path removed = rig.paths[0] / "Record";
    rig.recorder->Stop();
    ASSERT_TRUE(rig.Disks().RemovePath(0));
    const auto bytes = storetest::ReadBytes(removed / "CBF_V0.idt");
    rig.Restart();
    ASSERT_EQ(rig.Frame(), 0) << Told::Dump();
    EXPECT_EQ(rig.Current(), 1);
    EXPECT_EQ(fs::path(rig.Video(1).folder), rig.paths[1] / "Record");
    // The small listed disk fills; the only section on a listed path is the
    // newest, and the removed path's section is not taken.
    std::ofstream(rig.paths[1] / "foreign.bin") << std::string(2 * kMiB + kMiB / 2, 'x');
    EXPECT_EQ(rig.NextSection(true), -1);
    EXPECT_EQ(Told::Notices(), std::vector<std::string>{"recording paused: disk full"});
    EXPECT_EQ(storetest::ReadBytes(removed / "CBF_V0.idt"), bytes);
    EXPECT_GT(rig.Video(0).recordCount, 0);
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

}  // namespace
