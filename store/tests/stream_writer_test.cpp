// Stream writers: section rules, rotation and reuse, the time index, tail
// recovery and the files they leave, checked by the independent reader.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "hub/interface_values.h"
#include "platform/atomic_file.h"
#include "store/store_files.h"
#include "store_test_util.h"

namespace {

using storetest::CheckPassed;
using storetest::MakeTime;
using storetest::ReadBytes;
using storetest::Rig;
using storetest::RunDumper;

// Puts bytes read earlier back in place of the file, as a new file.
bool PutBack(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    return platform::ReplaceFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Asserting on the dumper's text checks what has reached the disk, not what the writer holds in
// memory. The kind picks the format: "sct" for a section list, "tmt" for a time index.
std::string Dump(const char* kind, const std::filesystem::path& path) {
    return RunDumper(std::string(kind) + " " + path.string());
}

// Two key frames of 300 and 200 bytes on channel 2 are followed through the index file, the data
// file and the section list, whose figures must all agree.
TEST(StreamWriter, FirstFrameCreatesSectionZeroUnderRecord) {
    Rig rig;
    rig.recorder->Start(false);
    ASSERT_EQ(rig.Video(2, 0, true, MakeTime(10, 0, 0, 0), 300), 0);
    ASSERT_EQ(rig.Video(2, 1, true, MakeTime(10, 0, 0, 40), 200), 0);
    rig.recorder->Stop();

    const auto index = ReadBytes(rig.RecordFolder() / "CBF_V0.idt");
    ASSERT_EQ(index.size(), 2u * 56u);
    // Record 1: channel 2, 200 bytes at offset 300, key ordinal 1.
    const std::uint8_t expected[56] = {2,    0, 0,  0, 200, 0, 0,    0, 0x2c, 1, 0, 0, 0x60, 1,
                                       0x20, 1, 16, 0, 0,   0, 3,    0, 0,    0, 0, 0, 0,    0,
                                       1,    0, 0,  0, 1,   0, 0xd9, 7, 3,    0, 5, 0, 10,   0,
                                       0,    0, 0,  0, 40,  0, 0,    0, 0,    0, 0, 0, 0,    0};
    // The comparison covers all 56 bytes, so the zero bytes are part of the format as well.
    // Little-endian fields: offset 8 holds 0x12c = 300, the end of the first payload; offset 28
    // the key ordinal; the time starts at offset 34 with 0x7d9 = 2009 and ends with 40 ms at
    // offset 46.
    EXPECT_EQ(std::memcmp(index.data() + 56, expected, 56), 0);
    // Only 500 payload bytes were written, yet the data file is over a mebibyte long: its length
    // is set ahead and says nothing about how much of it is used. The index and the list tell
    // that.
    EXPECT_EQ(std::filesystem::file_size(rig.RecordFolder() / "CBF_V0.mdt"), (1u << 20) + 1);

    const std::string list = Dump("sct", rig.ListFile());
    EXPECT_NE(list.find("header count=1 count2=1 marker=0x40000000 oldest=0 current=0"),
              std::string::npos)
        << list;
    // Here last=300 is the offset of the last record, not its length, while bytes=500 is the sum
    // of both payloads. The keys and frames lists go by channel, so both frames stand in the third
    // place. The duration is in milliseconds, from the first frame to the last.
    EXPECT_NE(list.find("section 0 last=300 records=2 bytes=500 start=2009-03-05 10:00:00.000 "
                        "end=2009-03-05 10:00:00.040 keys=0,0,2,0 frames=0,0,2,0 duration=40 "
                        "folder=" +
                        rig.RecordFolder().string()),
              std::string::npos)
        << list;
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();

    // The reader notices a payload byte that is not what was recorded.
    std::FILE* data = std::fopen((rig.RecordFolder() / "CBF_V0.mdt").c_str(), "r+b");
    ASSERT_NE(data, nullptr);
    // Offset 350 lies 50 bytes into the second payload, which fills 300 to 499. A byte changed
    // past 500 would be in the unused part of the file and prove nothing about the payloads.
    std::fseek(data, 350, SEEK_SET);
    std::fputc(0x5a, data);
    std::fclose(data);
    EXPECT_NE(rig.Check().find("payload differs"), std::string::npos) << rig.Check();
}

// CheckNewSection answers 0 to stay in the section, 1 when a size or clock rule asks for a new one
// and 2 when a switch is already pending. Cases come in pairs on either side of a limit, so a
// changed comparison shows up.
TEST(StreamWriter, SectionRules) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> act;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"no section yet", [](Rig&) {}, 0},
        {"room left",
         [](Rig& r) {
             r.presize = 100000;
             r.Video(0, 0, true, MakeTime(10, 0, 0), 49000);
             // Exactly at the limit: 50000 bytes used, plus the largest payload so far, 49000,
             // plus the margin of 1000 gives 100000, the size of the data file. Reaching the size
             // is still allowed.
             r.Video(0, 1, false, MakeTime(10, 0, 0), 1000);
         },
         0},
        {"within 1000 bytes of the data file (with the largest payload)",
         [](Rig& r) {
             r.presize = 100000;
             r.Video(0, 0, true, MakeTime(10, 0, 0), 49000);
             r.Video(0, 1, false, MakeTime(10, 0, 0), 1000);
             // One byte more makes 50001 + 49000 + 1000 = 100001, past the 100000 of the data
             // file. The largest payload counts, not the latest one, which is a single byte here.
             r.Video(0, 2, false, MakeTime(10, 0, 0), 1);
         },
         1},
        {"59:59 after the start",
         [](Rig& r) {
             r.Video(0, 0, true, MakeTime(10, 0, 0));
             r.now = MakeTime(10, 59, 59, 999);
         },
         0},
        {"an hour after the start",
         [](Rig& r) {
             r.Video(0, 0, true, MakeTime(10, 0, 0));
             r.now = MakeTime(11, 0, 0);
         },
         1},
        {"clock back by a second",
         [](Rig& r) {
             r.Video(0, 0, true, MakeTime(10, 30, 0, 500));
             // The clock is only 600 ms behind the frame, but it falls in an earlier second. The
             // next case is 400 ms behind within the same second and starts nothing, so the
             // comparison ignores milliseconds.
             r.now = MakeTime(10, 29, 59, 900);
         },
         1},
        {"clock back within the same second",
         [](Rig& r) {
             r.Video(0, 0, true, MakeTime(10, 30, 0, 500));
             r.now = MakeTime(10, 30, 0, 100);
         },
         0},
        {"switch pending",
         [](Rig& r) {
             r.Video(0, 0, true, MakeTime(10, 0, 0));
             r.recorder->CheckDiskSpace();
         },
         2},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case keeps sections, the clock and a pending switch from leaking
        // into the next one.
        Rig rig;
        rig.recorder->Start(false);
        c.act(rig);
        EXPECT_EQ(rig.recorder->CheckNewSection(), c.expected) << c.name;
    }
}

// Walks the ring through fill, reuse, growth and reuse again. Sections 0 to 9 are recorded at
// 10:00 to 10:09, section 0 again at 10:10, section 10 at 10:11 and section 1 again at 10:12, so
// index order and age order come apart.
TEST(StreamWriter, DiskFullReusesTheOldestSectionWithoutGhosts) {
    Rig rig(64 << 10);
    rig.recorder->Start(false);
    DiskManager& disks = rig.recorder->GetDiskManager();
    std::uint32_t seq = 0;
    // A failed ASSERT inside the lambda leaves only the lambda: the loop goes on, and seq does not
    // advance. Video and audio both get a frame each minute so that their lists rotate together.
    auto record = [&](int minute) {
        const StoreTime t = MakeTime(10, minute, 0);
        ASSERT_EQ(rig.Video(seq % 4, seq, true, t), 0);
        ASSERT_EQ(rig.Audio(seq % 4, seq, t), 0);
        ++seq;
    };
    record(0);
    for (int s = 1; s < 10; ++s) {
        // The check leaves a switch pending, and the next frame carries it out. Nine checks after
        // the first recording therefore give ten sections.
        rig.recorder->CheckDiskSpace();
        record(s);
    }
    ASSERT_EQ(rig.VideoSections(), 10);

    // 5.2 GB free with a 5 GB reserve: room for a section, not for the margin.
    rig.probe.SetVolume(rig.dir.path(), 1, 5.2);
    // The order matters: the changed volume is read in by the refresh, and the check then decides
    // on the refreshed figures.
    disks.RefreshDrives();
    rig.recorder->CheckDiskSpace();
    EXPECT_TRUE(disks.IsDiskFull());
    // The switch happens with the next staged frame: the list records section
    // 0 cleared (and synced) before its files are truncated.
    ASSERT_EQ(rig.Stage(0, seq, true, MakeTime(10, 10, 0)), 0);
    const std::string list = Dump("sct", rig.ListFile());
    EXPECT_NE(list.find("oldest=1 current=0"), std::string::npos) << list;
    // Counts cleared; the moment of reuse stands as the start until the first frame.
    EXPECT_NE(list.find("section 0 last=0 records=0 bytes=0 start=2009-03-05 10:00:00.000 "
                        "end=0000-00-00 00:00:00.000 keys=0,0,0,0 frames=0,0,0,0"),
              std::string::npos)
        << list;
    EXPECT_EQ(std::filesystem::file_size(rig.RecordFolder() / "CBF_V0.idt"), 0u);
    EXPECT_NE(Dump("tmt", rig.RecordFolder() / "CBF_TTree0.tmt").find("tmt count=0"),
              std::string::npos);
    // Until here the new frame was only staged, which is why the dump could show section 0 with no
    // records. Writing it now gives the section its first record.
    rig.recorder->WriteAllPending();
    ++seq;
    ASSERT_EQ(rig.Audio(0, seq, MakeTime(10, 10, 0)), 0);
    EXPECT_EQ(rig.VideoCurrent(), 0);
    EXPECT_EQ(rig.AudioCurrent(), 0);
    // Section 0 held one video record before. A count of 2 here would mean that the old one
    // survived the reuse.
    const SectionRecord reused = rig.VideoSection(0);
    EXPECT_EQ(reused.recordCount, 1);
    EXPECT_EQ(
        reused.frameCount[0] + reused.frameCount[1] + reused.frameCount[2] + reused.frameCount[3],
        1);

    // Room again: a section is appended behind the ring position ...
    rig.probe.SetVolume(rig.dir.path(), 1, 100.0);
    disks.RefreshDrives();
    rig.recorder->CheckDiskSpace();
    EXPECT_FALSE(disks.IsDiskFull());
    record(11);
    EXPECT_EQ(rig.VideoCurrent(), 10);
    EXPECT_EQ(rig.AudioCurrent(), 10);
    // ... and when full again, the oldest recording (section 1) is reused,
    // not the section after the current one (section 0, recorded at 10:10).
    rig.probe.SetVolume(rig.dir.path(), 1, 5.2);
    disks.RefreshDrives();
    rig.recorder->CheckDiskSpace();
    record(12);
    EXPECT_EQ(rig.VideoCurrent(), 1);
    EXPECT_EQ(rig.AudioCurrent(), 1);
    // Reusing section 1 moves the oldest mark on to section 2, recorded at 10:02.
    EXPECT_EQ(rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.Header().oldestIndex; }),
              2);
    rig.recorder->Stop();
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

// A crash between recording the reuse in the list and truncating the files
// leaves the old recording in the files of a section the list names empty.
TEST(StreamWriter, RecoveryDoesNotTakeBackAReusedSectionsOldContent) {
    Rig rig(64 << 10);
    rig.recorder->Start(false);
    ASSERT_EQ(rig.Video(0, 0, true, MakeTime(8, 0, 0)), 0);
    ASSERT_EQ(rig.Video(0, 1, true, MakeTime(8, 0, 1)), 0);
    rig.recorder->CheckDiskSpace();
    // This frame goes to section 1, which leaves section 0 as the older one, with two complete
    // records to be saved below.
    ASSERT_EQ(rig.Video(0, 2, true, MakeTime(9, 0, 0)), 0);
    rig.recorder->Stop();
    const auto oldIndex = ReadBytes(rig.RecordFolder() / "CBF_V0.idt");
    const auto oldData = ReadBytes(rig.RecordFolder() / "CBF_V0.mdt");

    rig.probe.SetVolume(rig.dir.path(), 1, 1.0);
    rig.recorder->Start(false);
    rig.recorder->GetDiskManager().RefreshDrives();
    rig.recorder->CheckDiskSpace();
    // The clock moves to the time of the new frame, so the reused section starts at 10:00:00 while
    // the saved index still says 08:00:00 and 08:00:01.
    rig.now = MakeTime(10, 0, 0);
    ASSERT_EQ(rig.Stage(0, 3, true, MakeTime(10, 0, 0)), 0);  // reuses section 0
    rig.recorder->Stop();
    // Back to the moment after the list was synced: old files, empty record.
    ASSERT_TRUE(PutBack(rig.RecordFolder() / "CBF_V0.idt", oldIndex));
    ASSERT_TRUE(PutBack(rig.RecordFolder() / "CBF_V0.mdt", oldData));
    SectionFile list;
    ASSERT_TRUE(list.Open(rig.ListFile().string(), true));
    SectionRecord cleared = *list.ReadRecord(0);
    // Only the count is set back; the rest of the record stays as the reuse left it. The files
    // must be closed by the stop before they are replaced, or the running writer would still be at
    // work on them.
    cleared.recordCount = 0;
    ASSERT_TRUE(list.WriteRecord(cleared, 0));
    list.Close();

    rig.recorder->Start(false);
    EXPECT_EQ(rig.VideoCurrent(), 0);
    EXPECT_EQ(rig.VideoSection(0).recordCount, 0);
    // The two old records, 112 bytes, are whole and in order, so nothing in their shape gives them
    // away. The empty index shows that the start dropped them instead of taking them in as a tail.
    EXPECT_EQ(std::filesystem::file_size(rig.RecordFolder() / "CBF_V0.idt"), 0u);
    ASSERT_EQ(rig.Video(0, 4, true, MakeTime(10, 0, 1)), 0);
    rig.recorder->Stop();
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

TEST(StreamWriter, RestartContinuesTheCurrentSection) {
    Rig rig;
    rig.recorder->Start(false);
    for (std::uint32_t seq = 0; seq < 6; ++seq) {
        // Each frame is one second after the last, and every third is a key frame: 0 and 3 before
        // the restart, 6 and 9 after it. The time index must therefore also be continued, not
        // begun anew.
        rig.Video(seq % 4, seq, seq % 3 == 0, MakeTime(10, 0, seq));
        rig.Audio(seq % 4, seq, MakeTime(10, 0, seq));
    }
    rig.recorder->Stop();
    rig.recorder->Start(false);
    for (std::uint32_t seq = 6; seq < 10; ++seq) {
        rig.Video(seq % 4, seq, seq % 3 == 0, MakeTime(10, 0, seq));
        rig.Audio(seq % 4, seq, MakeTime(10, 0, seq));
    }
    rig.recorder->Stop();
    EXPECT_EQ(rig.VideoSections(), 0);  // closed: the list is empty in memory
    const std::string list = Dump("sct", rig.ListFile());
    EXPECT_NE(list.find("header count=1"), std::string::npos) << list;
    EXPECT_NE(list.find("records=10"), std::string::npos) << list;
    const std::string audio = Dump("sct", rig.ListFile("CBF_A"));
    EXPECT_NE(audio.find("records=10"), std::string::npos) << audio;
    // Key seconds 0, 3, 6 and 9, each once.
    const std::string times = Dump("tmt", rig.RecordFolder() / "CBF_TTree0.tmt");
    EXPECT_NE(times.find("tmt count=4"), std::string::npos) << times;
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

TEST(StreamWriter, TimeIndexNamesTheRecordsAsWritten) {
    Rig rig;
    rig.recorder->Start(false);
    // Four channels staged before the writer runs: records 0..3 are channels 2, 0, 3, 1.
    const std::int32_t order[] = {2, 0, 3, 1};
    // Staging alone assigns no record number. The four frames, 10 ms apart, stay within one
    // second, and so share one time index entry.
    for (std::int32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(rig.Stage(order[i], 0, true, MakeTime(10, 0, 0, 10 * i), 100 + i), 0);
    }
    rig.recorder->WriteAllPending();
    ASSERT_EQ(rig.Video(1, 1, true, MakeTime(10, 0, 1, 500), 50), 0);
    rig.recorder->Stop();
    const std::string times = Dump("tmt", rig.RecordFolder() / "CBF_TTree0.tmt");
    EXPECT_NE(times.find("tmt count=2"), std::string::npos) << times;
    // Each channel reads key ordinal/record/offset. Payloads of 100, 101, 102 and 103 bytes in
    // staging order put channel 2 at 0, channel 0 at 100, channel 3 at 201 and channel 1 at 303.
    EXPECT_NE(times.find("entry 0 section=0 time=2009-03-05 10:00:00.000 c0=0/1/100 c1=0/3/303 "
                         "c2=0/0/0 c3=0/2/201"),
              std::string::npos)
        << times;
    // A channel without a key frame in that second has ordinal -1. Channel 1 has its second key
    // frame, ordinal 1, as record 4 at 100 + 101 + 102 + 103 = 406.
    EXPECT_NE(times.find("entry 1 section=0 time=2009-03-05 10:00:01.500 c0=-1/0/0 c1=1/4/406"),
              std::string::npos)
        << times;
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

TEST(StreamWriter, RefusesBlocksItCannotHold) {
    Rig rig;
    rig.recorder->Start(false);
    EXPECT_EQ(rig.Video(0, 0, true, MakeTime(10, 0, 0), kMaxVideoPayloadBytes + 1), -1);
    EXPECT_EQ(rig.Video(4, 0, true, MakeTime(10, 0, 0), 100), -1);
    StoreFrame empty = storetest::MakeFrame({}, true, MakeTime(10, 0, 0));
    std::uint8_t byte = 0;
    // The payload pointer is made valid so that the length of zero is the only reason left to
    // refuse the frame.
    empty.payload = &byte;
    EXPECT_EQ(rig.recorder->StageVideo(0, empty), -1);
    // Refusal comes before any section is created, so bad input leaves no empty section behind.
    EXPECT_EQ(rig.VideoSections(), 0);
    // A large key frame well above the nominal 200000-byte slot is kept.
    EXPECT_EQ(rig.Video(0, 1, true, MakeTime(10, 0, 0), 600000), 0);
    EXPECT_EQ(rig.Audio(0, 0, MakeTime(10, 0, 0), kMaxAudioPayloadBytes + 1), -1);
    rig.recorder->Stop();
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

// A crash leaves index records after the saved count. They are validated and
// taken in; the first bad one ends the section.
TEST(StreamWriter, TailRecoveryTakesInValidRecordsOnly) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>& index)> damage;
        std::int32_t expected;
    };
    // Overwrites one 4-byte field of a 56-byte index record: offset 0 is the channel, 4 the
    // length, 8 the place in the data file and 28 the key ordinal.
    auto patch = [](std::vector<std::uint8_t>& index, int record, int offset, std::int32_t value) {
        std::memcpy(index.data() + record * 56 + offset, &value, sizeof value);
    };
    const Case cases[] = {
        {"clean tail", [](auto&) {}, 20},
        {"channel 7", [&](auto& idx) { patch(idx, 15, 0, 7); }, 15},
        {"length past the data file", [&](auto& idx) { patch(idx, 15, 4, 0x7ffffff0); }, 15},
        {"offset going back", [&](auto& idx) { patch(idx, 15, 8, 0); }, 15},
        {"time going back", [&](auto& idx) { idx[15 * 56 + 34] = 0xd8; }, 15},
        {"wrong key ordinal", [&](auto& idx) { patch(idx, 16, 28, 9); }, 16},
        {"zeroed tail", [](auto& idx) { std::fill(idx.begin() + 15 * 56, idx.end(), 0); }, 15},
        {"torn last record", [](auto& idx) { idx.resize(idx.size() - 10); }, 19},
        {"damage below the saved count", [&](auto& idx) { patch(idx, 5, 0, 9); }, 5},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.recorder->Start(false);
        for (std::uint32_t seq = 0; seq < 20; ++seq) {
            // Frames 0-3, 8-11 and 16-19 are key frames. Record 15 is not one, so the key ordinal
            // case damages record 16, channel 0's third key frame, whose right ordinal is 2.
            rig.Video(seq % 4, seq, seq % 8 < 4, MakeTime(10, 0, seq / 4, seq * 10));
        }
        rig.recorder->Stop();

        // The section list as the last flush left it: 12 records.
        SectionFile list;
        ASSERT_TRUE(list.Open(rig.ListFile().string(), true));
        SectionRecord saved = *list.ReadRecord(0);
        // The clean stop saved all 20 records, so the count is set back by hand. Records 12 to 19
        // become the tail to validate; the case that damages record 5 shows that records below the
        // saved count are checked too.
        saved.recordCount = 12;
        ASSERT_TRUE(list.WriteRecord(saved, 0));
        list.Close();
        const auto indexPath = rig.RecordFolder() / "CBF_V0.idt";
        auto index = ReadBytes(indexPath);
        c.damage(index);
        ASSERT_TRUE(PutBack(indexPath, index));

        rig.recorder->Start(false);
        EXPECT_EQ(rig.VideoSection(0).recordCount, c.expected) << c.name;
        // Recording goes on right after the recovered records.
        EXPECT_EQ(rig.Video(1, 100, true, MakeTime(10, 0, 9)), 0) << c.name;
        rig.recorder->Stop();
        // Rejected records and torn bytes must be cut off, not just left uncounted. With the last
        // record torn, 1110 bytes hold 19 whole records and 46 spare bytes; after one more frame
        // the file is 20 * 56 = 1120 bytes.
        EXPECT_EQ(std::filesystem::file_size(indexPath), (c.expected + 1) * 56u) << c.name;
        EXPECT_TRUE(CheckPassed(rig.Check())) << c.name << "\n" << rig.Check();
    }
}

TEST(StreamWriter, MissingCurrentSectionStartsANewOne) {
    Rig rig;
    rig.recorder->Start(false);
    for (std::uint32_t seq = 0; seq < 3; ++seq) rig.Video(0, seq, true, MakeTime(10, 0, seq));
    rig.recorder->Stop();
    std::filesystem::remove(rig.RecordFolder() / "CBF_V0.idt");

    rig.recorder->Start(false);
    // The start itself leaves the switch pending, before any frame arrives, so the next frame
    // cannot go into a section whose index is gone.
    EXPECT_EQ(rig.recorder->CheckNewSection(), 2);
    ASSERT_EQ(rig.Video(0, 3, true, MakeTime(10, 0, 3)), 0);
    EXPECT_EQ(rig.VideoCurrent(), 1);
    EXPECT_EQ(rig.VideoSection(0).recordCount, 3);  // not re-created under its count
    EXPECT_FALSE(std::filesystem::exists(rig.RecordFolder() / "CBF_V0.idt"));
    rig.recorder->Stop();
}

TEST(StreamWriter, AudioCatchesUpWithVideoSections) {
    Rig rig(64 << 10);
    rig.recorder->Start(false);
    ASSERT_EQ(rig.Video(0, 0, true, MakeTime(10, 0, 0)), 0);
    ASSERT_EQ(rig.Audio(0, 0, MakeTime(10, 0, 0)), 0);
    // Two video sections begin while no audio arrives, and the recorder
    // stops before the audio list followed.
    rig.recorder->CheckDiskSpace();
    ASSERT_EQ(rig.Video(0, 1, true, MakeTime(10, 1, 0)), 0);
    // ForceSwitch reaches the video writer only. Video moves on to section 2 while audio still
    // stands at section 0.
    rig.recorder->WithVideo([](VideoStreamWriter& w) {
        w.ForceSwitch();
        return 0;
    });
    ASSERT_EQ(rig.Video(0, 2, true, MakeTime(10, 2, 0)), 0);
    rig.recorder->Stop();
    rig.recorder->Start(false);
    ASSERT_EQ(rig.Audio(0, 1, MakeTime(10, 2, 1)), 0);
    EXPECT_EQ(rig.VideoCurrent(), 2);
    EXPECT_EQ(rig.AudioCurrent(), 2);
    // One audio frame brings the list from one section to three: section 1 is added although it
    // has no audio, so that a section number means the same in both lists.
    EXPECT_EQ(rig.recorder->WithAudio([](AudioStreamWriter& w) { return w.SectionCount(); }), 3);
    rig.recorder->Stop();
    EXPECT_TRUE(CheckPassed(rig.Check())) << rig.Check();
}

// The result is a sum over the sources, reduced in some cases. The sizes in the expectations are
// 64, 128 and 256 MiB.
TEST(StreamWriter, DataFileSizes) {
    DataFileSizeInputs twoCameras{};
    twoCameras.frameRate = 15;
    twoCameras.sourceCount = 2;
    twoCameras.sources[0] = {1, 352};
    twoCameras.sources[1] = {1, 704};
    DataFileSizeInputs typeOne{};
    typeOne.recordType = RECORD_ON_MOTION;
    typeOne.sourceCount = 3;
    DataFileSizeInputs mixed{};
    mixed.frameRate = 7;
    mixed.sourceCount = 4;
    mixed.sources[0] = {2, 1920};
    mixed.sources[1] = {2, -1};
    mixed.sources[2] = {3, 720};  // a board source adds nothing
    mixed.sources[3] = {1, 320};
    EXPECT_EQ(ComputeDataFileSize(twoCameras), (134217728u + 134217728u) / 2);
    // With this record type each source counts a flat 64 MiB, though rate and source entries are
    // all zero: 3 * 64 = 192 MiB.
    EXPECT_EQ(ComputeDataFileSize(typeOne), 3u * 67108864u);
    // 256 + 128 + 64 = 448 MiB, a quarter of which is 112 MiB. The source with width -1 still
    // counts, with 128 MiB.
    EXPECT_EQ(ComputeDataFileSize(mixed), (268435456u + 134217728u + 67108864u) / 4);
    // With no sources at all the size is 256 MiB, not zero, so a data file can still be made.
    EXPECT_EQ(ComputeDataFileSize(DataFileSizeInputs{}), 268435456u);
}

}  // namespace
