// Byte layouts of the store's records and the file classes that write them.

#include "store/store_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/store_files.h"
#include "store/store_time.h"
#include "store_test_util.h"

namespace {

using storetest::MakeTime;
using storetest::ReadBytes;
using storetest::RunDumper;
using storetest::TempDir;

// Pins the store's on-disk format by comparing raw bytes with hand-written hex, then checks the
// file classes that write it. Record tests fill a struct, copy its memory with BytesOf and compare
// it with what Hex parses. File tests write through SectionFile, PlainFile or TimeIndexFile in a
// temporary folder; where content matters they close the file, then read it back as plain bytes,
// through the Python dumper, or both. The dumper decodes the layout on its own, so changing a
// record means changing the struct, the hex and the dumper together.
std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Digits are taken two at a time, so a space may stand only between whole bytes: "d907
        // 0300" gives d9 07 03 00. stoi throws on a pair that does not start with a hex digit,
        // which fails the test.
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Copies the object representation, padding included, so T must be trivially copyable and the
// expected hex must account for every byte of sizeof(T).
template <typename T>
std::vector<std::uint8_t> BytesOf(const T& value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// 2009-03-05 14:30:15.250
const char* kTimeHex = "d907 0300 0500 0e00 1e00 0f00 fa00";

// Numbers appear low byte first: width 352 is 0x0160, written 6001. Each record starts
// value-initialized, so fields and gaps the test leaves alone compare as zeros.
TEST(StoreRecords, GoldenBytesOfEveryRecord) {
    const StoreTime t = MakeTime(14, 30, 15, 250);

    VideoIndexRecord video{};
    video.channel = 2;
    video.payloadLength = 0x1234;
    video.dataOffset = 0x10;
    video.width = 352;
    video.height = 288;
    video.always16 = 16;
    video.codec = 3;
    video.gopPosition = 0;
    video.keyOrdinal = 5;
    video.keyFlag = 1;
    video.time = t;
    video.headerByte37 = 0x7f;
    video.jpegType = 1;
    EXPECT_EQ(BytesOf(video), Hex(std::string("02000000 34120000 10000000 6001 2001 1000 0000 "
                                              "03000000 00 000000 05000000 01 00 ") +
                                  kTimeHex + " 7f 000000 01000000"));

    // Only block.record is compared, because AudioBlock also carries a pointer to the payload,
    // which has no fixed bytes. The record takes 40 bytes and begins with a 16-bit payload length:
    // 640 is 0x0280, written 8002.
    AudioBlock block{};
    block.record.payloadLength = 640;
    block.record.time = t;
    block.record.dataOffset = 0x20;
    block.record.codec = 1003;
    block.record.channel = 1;
    block.record.sampleRate = 8000;
    block.record.rate = 8;
    block.record.extra = 16;
    EXPECT_EQ(BytesOf(block.record), Hex(std::string("8002 ") + kTimeHex +
                                         " 20000000 eb030000 01000000 401f0000 08000000 10000000"));

    FrameHeader frame{};
    frame.keyFrame = 1;
    frame.dataLength = 1000;
    frame.width = 720;
    frame.height = 576;
    frame.time = t;
    frame.codec = 5;
    frame.jpegType = 2;
    // The digits in these reserved names are byte offsets in the 52-byte header, and each value
    // repeats its offset, so a shifted field shows up in the comparison.
    frame.reserved36 = 0x36;
    frame.reserved37 = 0x37;
    frame.reserved40 = 0x40;
    frame.gopIndex = 3;
    frame.sequence = 77;
    EXPECT_EQ(BytesOf(frame), Hex(std::string("01 000000 e8030000 d002 4002 ") + kTimeHex +
                                  " 0000 05000000 02000000 36 37 0000 40000000 03 000000 "
                                  "4d000000"));

    TimeIndexEntry entry{};
    entry.sectionIndex = 7;
    entry.time = t;
    entry.channels[0] = {3, 40, 0x100};
    // A first value of -1 marks a channel without a key frame in this second. Zero cannot serve,
    // since it is a valid value, as channel 3 shows.
    entry.channels[1] = {-1, 0, 0};
    entry.channels[2] = {-1, 0, 0};
    entry.channels[3] = {0, 2, 0x80};
    EXPECT_EQ(BytesOf(entry), Hex(std::string("07000000 ") + kTimeHex +
                                  " 0000 03000000 28000000 00010000 ffffffff 00000000 00000000 "
                                  "ffffffff 00000000 00000000 00000000 02000000 80000000"));

    BookmarkRecord bookmark{};
    std::strcpy(bookmark.mark, "door");
    // SysTime has a day of the week between month and day (4 is Thursday), so it takes 16 bytes
    // where StoreTime takes 14. It begins at byte 40, after the zero-padded mark.
    bookmark.time = SysTime{2009, 3, 4, 5, 14, 30, 15, 250};
    std::vector<std::uint8_t> expected = Hex("646f6f72");
    expected.resize(40, 0);
    const auto tail = Hex("d907 0300 0400 0500 0e00 1e00 0f00 fa00");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(BytesOf(bookmark), expected);
}

TEST(StoreRecords, SectionListFileBytes) {
    TempDir dir;
    const std::string path = (dir.path() / "CBF_V.sct").string();
    SectionFile file;
    ASSERT_TRUE(file.Open(path, true));
    SectionListHeader header{2, 2, kSectionListMarker, 1, 0, {}};
    std::memset(header.zero, 0xee, sizeof header.zero);  // the zero block is always written as 0
    SectionRecord record{};
    record.lastOffset = 0x300;
    record.recordCount = 9;
    record.bytesUsed = 0x400;
    record.startTime = MakeTime(10, 0, 0);
    record.endTime = MakeTime(10, 5, 0, 500);
    record.keyCount[0] = 1;
    record.keyCount[3] = 2;
    record.durationMs = 300500;
    record.frameCount[0] = 4;
    record.frameCount[3] = 5;
    std::strcpy(record.folder, "/srv/dvr/Record");
    record.backedUp = 1;
    ASSERT_TRUE(file.WriteHeader(header));
    // Index 1 is written while index 0 is skipped, which shows that a record's place depends on
    // its index alone: 40 header bytes + 1 * 340 = offset 380.
    ASSERT_TRUE(file.WriteRecord(record, 1));
    file.Close();

    const auto bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 40u + 2 * 340u);
    std::vector<std::uint8_t> expected = Hex("02000000 02000000 00000040 01000000 00000000");
    expected.resize(40 + 340, 0);  // zero block, then record 0 never written: a hole of zeros
    auto rec =
        Hex("00030000 09000000 00000000 00040000 d907 0300 0500 0a00 0000 0000 0000 "
            "d907 0300 0500 0a00 0500 0000 f401 01000000 00000000 00000000 02000000 "
            "d4950400 04000000 00000000 00000000 05000000");
    const auto folder = Hex("2f7372762f6476722f5265636f7264");
    rec.insert(rec.end(), folder.begin(), folder.end());
    // The folder text starts at byte 80 of the record and zeros follow it up to byte 336, where
    // backedUp is stored; three more zeros complete the 340 bytes.
    rec.resize(336, 0);
    rec.push_back(1);
    rec.resize(340, 0);
    expected.insert(expected.end(), rec.begin(), rec.end());
    EXPECT_EQ(bytes, expected);

    const std::string dump = RunDumper("sct " + path);
    EXPECT_NE(dump.find("header count=2 count2=2 marker=0x40000000 oldest=1 current=0"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("section 1 last=768 records=9 bytes=1024 start=2009-03-05 10:00:00.000 "
                        "end=2009-03-05 10:05:00.500 keys=1,0,0,2 frames=4,0,0,5 duration=300500 "
                        "folder=/srv/dvr/Record backedup=1"),
              std::string::npos)
        << dump;
}

TEST(StoreRecords, SecondKeyAndDurations) {
    // The key counts years from 2000 and gives every month 31 days: 44640 minutes a month, 535680
    // a year. Month and day are used as they stand, not reduced by one. Keys therefore jump at the
    // end of shorter months, and their difference is no measure of elapsed time there.
    EXPECT_EQ(
        SecondKey(MakeTime(14, 30, 15)),
        static_cast<std::uint32_t>(((9 * 535680) + 3 * 44640 + 5 * 1440 + 14 * 60 + 30) * 60 + 15));
    EXPECT_EQ(SecondKey(MakeTime(14, 30, 15)), 297786615u);
    // Before 2000 the key wraps modulo 2^32 and still moves by one per second.
    const StoreTime early{1998, 1, 1, 0, 0, 0, 0};
    StoreTime next = early;
    next.second = 1;
    // Two years before 2000 gives (-2 * 535680 + 44640 + 1440) * 60 = -61516800, which is
    // 4233450496 modulo 2^32.
    EXPECT_EQ(SecondKey(early), 4233450496u);
    EXPECT_EQ(SecondKey(next), SecondKey(early) + 1);

    struct Case {
        StoreTime start, end;
        std::int32_t ms;
    };
    // Unlike SecondKey, DurationMs follows the real calendar. The cases cover milliseconds that
    // borrow from the seconds (3600000 - 250), an empty span, a month's end, and 29 February 2008,
    // which makes 28 February to 1 March two days.
    const Case cases[] = {
        {MakeTime(10, 0, 0, 500), MakeTime(11, 0, 0, 250), 3599750},
        {MakeTime(10, 0, 0, 500), MakeTime(10, 0, 0, 500), 0},
        {MakeTime(23, 59, 59, 0, 31), StoreTime{2009, 4, 1, 0, 0, 1, 0}, 2000},
        {StoreTime{2008, 2, 28, 12, 0, 0, 0}, StoreTime{2008, 3, 1, 12, 0, 0, 0}, 2 * 86400000},
    };
    for (const Case& c : cases) EXPECT_EQ(DurationMs(c.start, c.end), c.ms);
}

TEST(StoreFiles, PresizedDataFileReservesRealSpace) {
    TempDir dir;
    PlainFile file;
    const std::string path = (dir.path() / "CBF_V0.mdt").string();
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(file.Presize(64 << 20));
    // Presize leaves the file one byte longer than the size asked for.
    EXPECT_EQ(file.GetLength(), (64 << 20) + 1);
    file.Close();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (64 << 20) + 1);
    // Allocated blocks, not a sparse hole that reads back as zeros.
    EXPECT_GE(static_cast<std::int64_t>(st.st_blocks) * 512, std::int64_t{64} << 20);
}

TEST(StoreFiles, OpenForReadingNeverCreatesAndEmptyListHasNoHeader) {
    TempDir dir;
    const std::string path = (dir.path() / "CBF_A.sct").string();
    SectionFile file;
    EXPECT_FALSE(file.Open(path, false));
    EXPECT_TRUE(PlainFile::IsFileMissing(path));
    // The second argument allows creation. The file now exists but is empty, so the header and
    // record 0 are reported as absent instead of being read as zeros.
    ASSERT_TRUE(file.Open(path, true));
    EXPECT_FALSE(PlainFile::IsFileMissing(path));
    EXPECT_FALSE(file.ReadHeader().has_value());
    EXPECT_EQ(file.ReadRecord(0), nullptr);

    PlainFile plain;
    EXPECT_FALSE(plain.Open(path, 4));  // modes other than 1, 2 and 8 are refused
    ASSERT_TRUE(plain.Open(path, PlainFile::kModeRead));
    // The file has length 0, so even offset 0 is already at its end.
    EXPECT_FALSE(plain.SeekWithin(0));  // at or after the stored length
}

TEST(StoreFiles, TimeIndexKeepsFirstAndLastSecond) {
    TempDir dir;
    const std::string path = (dir.path() / "CBF_TTree3.tmt").string();
    TimeIndexFile index;
    ASSERT_TRUE(index.Open(path, true));
    index.SetSection(3);
    index.Reset();
    index.ClearHeader();
    // Seconds s1, s2, s3; within s2 the first key frame of each channel wins.
    ASSERT_TRUE(index.AddKeyFrame(0, MakeTime(10, 0, 1, 100), 0, 0, 0));
    ASSERT_TRUE(index.AddKeyFrame(1, MakeTime(10, 0, 2, 40), 0, 1, 500));
    // Channel 1 already has a key frame in second 2, so this one is dropped and the entry keeps
    // 0/1/500. Channel 3 still joins the same entry, whose time stays that of the second's first
    // key frame, 10:00:02.040.
    ASSERT_TRUE(index.AddKeyFrame(1, MakeTime(10, 0, 2, 80), 1, 2, 900));
    ASSERT_TRUE(index.AddKeyFrame(3, MakeTime(10, 0, 2, 90), 0, 3, 1300));
    ASSERT_TRUE(index.AddKeyFrame(0, MakeTime(10, 0, 3, 0), 1, 4, 1700));
    // No later key frame follows to end the third second, so it is finished explicitly before the
    // header, whose count of 3 includes it, is written.
    ASSERT_TRUE(index.FinishSecond());
    ASSERT_TRUE(index.WriteHeader());
    index.Close();

    const std::string dump = RunDumper("tmt " + path);
    EXPECT_NE(dump.find("tmt count=3 four=4"), std::string::npos) << dump;
    EXPECT_NE(dump.find("entry 0 section=3 time=2009-03-05 10:00:01.100 c0=0/0/0 c1=-1/0/0 "
                        "c2=-1/0/0 c3=-1/0/0"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("entry 1 section=3 time=2009-03-05 10:00:02.040 c0=-1/0/0 c1=0/1/500 "
                        "c2=-1/0/0 c3=0/3/1300"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("entry 2 section=3 time=2009-03-05 10:00:03.000 c0=1/4/1700"),
              std::string::npos)
        << dump;
    // The 40-byte header and three 68-byte entries make 244 bytes: five key frames in three
    // seconds, one entry per second.
    EXPECT_EQ(ReadBytes(path).size(), 40u + 3 * 68u);
}

}  // namespace
