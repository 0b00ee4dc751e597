// The recorder: staging and the writer thread, stop, and recycling across
// storage paths whose free space the test controls.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "store/bookmark_list.h"
#include "store_test_util.h"

namespace {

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
    EXPECT_GT(rig.VideoSections(), 3);
    EXPECT_EQ(refused, 0);
    EXPECT_GT(stagedVideo, 1000);
    EXPECT_EQ(rig.recorder->WithVideo(records), stagedVideo);
    EXPECT_EQ(rig.recorder->WithAudio(records), stagedAudio);
    rig.recorder->Stop();
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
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
