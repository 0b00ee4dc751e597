// The repair a store gets when it is opened again after a crash or a disk
// error: the current section's tail recovery and the cut-back of closed
// sections, checked byte for byte on every file of both streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "store/store_files.h"
#include "store/store_log.h"
#include "store_read_util.h"
#include "store_test_util.h"

namespace {

namespace fs = std::filesystem;
using storetest::CheckPassed;
using storetest::MakeTime;
using storetest::ReadBytes;
using storetest::Recording;
using storetest::Rig;

constexpr std::int32_t kFrames = 20;  // per section and stream

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes, std::uint64_t hash) {
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

// Every file of the store, folders in the section lists blanked (they name
// the test's own temporary folder): one line per file (name, size, hash),
// and the hash of them all.
struct StoreDigest {
    std::string listing;
    std::uint64_t all = 0xcbf29ce484222325ull;
};

StoreDigest DigestStore(const Rig& rig) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(rig.RecordFolder())) files.push_back(entry);
    files.push_back(rig.ListFile("CBF_V"));
    files.push_back(rig.ListFile("CBF_A"));
    std::sort(files.begin(), files.end());
    StoreDigest digest;
    for (const fs::path& path : files) {
        std::vector<std::uint8_t> bytes = ReadBytes(path);
        if (path.extension() == ".sct") {
            for (std::size_t at = sizeof(SectionListHeader);
                 at + sizeof(SectionRecord) <= bytes.size(); at += sizeof(SectionRecord)) {
                std::fill_n(bytes.begin() +
                                static_cast<std::ptrdiff_t>(at + offsetof(SectionRecord, folder)),
                            kSectionFolderBytes, 0);
            }
        }
        const std::string name = path.filename().string();
        const std::uint64_t hash = Fnv1a(bytes, 0xcbf29ce484222325ull);
        std::ostringstream line;
        line << name << ' ' << bytes.size() << ' ' << std::hex << std::setw(16) << std::setfill('0')
             << hash << '\n';
        digest.listing += line.str();
        digest.all = Fnv1a(std::vector<std::uint8_t>(name.begin(), name.end()), digest.all);
        digest.all = Fnv1a(bytes, digest.all);
    }
    return digest;
}

void SetListCount(const fs::path& list, std::int32_t section,
                  const std::function<void(SectionRecord&)>& change) {
    SectionFile file;
    ASSERT_TRUE(file.Open(list.string(), true));
    const SectionRecord* read = file.ReadRecord(section);
    ASSERT_NE(read, nullptr);
    SectionRecord record = *read;
    change(record);
    ASSERT_TRUE(file.WriteRecord(record, section));
    file.Close();
}

// A store left by a crash or a lost write, opened again: the files and the
// counts as the repair leaves them, then after one more frame and block
// (recording goes on from the repaired state) and a clean stop.
TEST(SectionRepair, DamagedSectionsAreRepairedToTheSameBytes) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> damage;
        // Records of sections 0 and 1 after the repair: video, then sound.
        std::int32_t video[2];
        std::int32_t audio[2];
        std::uint64_t repaired;  // hash of the store after the repair
        std::uint64_t stopped;   // and after one more frame and a stop
        // Whether the reader finds the store whole afterwards: records of a
        // closed section beyond its list count are left as they are (only
        // the current section's tail is taken back), and so is the list.
        bool whole = true;
    };
    const auto file = [](Rig& rig, const char* name) { return rig.RecordFolder() / name; };
    const Case cases[] = {
        {"undamaged",
         [](Rig&) {},
         {20, 20},
         {20, 20},
         0xeb57e42250720cd1ull,
         0xd8a7f8b5037e26b1ull},
        {"torn last record",
         [&](Rig& rig) {
             fs::resize_file(file(rig, "CBF_V1.idt"), kFrames * sizeof(VideoIndexRecord) - 10);
             fs::resize_file(file(rig, "CBF_A1.idt"), kFrames * sizeof(AudioIndexRecord) - 7);
         },
         {20, 19},
         {20, 19},
         0x87c98c3491cd5e60ull,
         0xac4b530bfda138b1ull},
        {"index longer than data",
         [&](Rig& rig) {
             SectionFile list;
             ASSERT_TRUE(list.Open(rig.ListFile().string(), false));
             const std::int32_t used = list.ReadRecord(1)->bytesUsed;
             list.Close();
             fs::resize_file(file(rig, "CBF_V1.mdt"), static_cast<std::uintmax_t>(used) - 1);
             fs::resize_file(file(rig, "CBF_A1.mdt"), 20 * 320 - 321);
         },
         {20, 19},
         {20, 18},
         0x452ea980f419ebf7ull,
         0xc0245d19f1f97cedull},
        {"data longer than index",
         [&](Rig& rig) {
             fs::resize_file(file(rig, "CBF_V1.idt"), 16 * sizeof(VideoIndexRecord));
             fs::resize_file(file(rig, "CBF_A1.mdt"), 20 * 320 + 500);
             fs::resize_file(file(rig, "CBF_A1.idt"), 17 * sizeof(AudioIndexRecord));
         },
         {20, 16},
         {20, 17},
         0xdee2624d8d7f8f3cull,
         0x6c42da4af071d2beull},
        {"list behind the index",
         [&](Rig& rig) {
             SetListCount(rig.ListFile("CBF_V"), 1, [](SectionRecord& r) { r.recordCount = 12; });
             SetListCount(rig.ListFile("CBF_A"), 1, [](SectionRecord& r) { r.recordCount = 12; });
         },
         {20, 20},
         {20, 20},
         0xeb57e42250720cd1ull,
         0xd8a7f8b5037e26b1ull},
        {"damaged record below the list count",
         [&](Rig& rig) {
             std::vector<std::uint8_t> index = ReadBytes(file(rig, "CBF_V1.idt"));
             index[5 * sizeof(VideoIndexRecord)] = 9;  // channel 9
             std::FILE* out = std::fopen(file(rig, "CBF_V1.idt").c_str(), "r+b");
             ASSERT_NE(out, nullptr);
             ASSERT_EQ(std::fwrite(index.data(), 1, index.size(), out), index.size());
             std::fclose(out);
         },
         {20, 5},
         {20, 20},
         0x12fb43ac5b799287ull,
         0x287813ce68eb94abull},
        {"closed section shorter than its list count",
         [&](Rig& rig) {
             fs::resize_file(file(rig, "CBF_V0.idt"), 13 * sizeof(VideoIndexRecord));
             fs::resize_file(file(rig, "CBF_A0.idt"), 7 * sizeof(AudioIndexRecord) + 3);
         },
         {13, 20},
         {7, 20},
         0xb89c730a9b4e4a21ull,
         0x2ae537071f7a70b7ull},
        {"closed section longer than its list count",
         [&](Rig& rig) {
             SetListCount(rig.ListFile("CBF_V"), 0, [](SectionRecord& r) { r.recordCount = 11; });
             SetListCount(rig.ListFile("CBF_A"), 0, [](SectionRecord& r) { r.recordCount = 9; });
         },
         {11, 20},
         {9, 20},
         0xa919e253553eaa91ull,
         0x243fc16c1e8df74dull,
         false},
        {"reused section with its old content",
         [&](Rig& rig) {
             const auto reused = [](SectionRecord& r) {
                 r.recordCount = 0;
                 r.startTime = MakeTime(11, 0, 0);
             };
             SetListCount(rig.ListFile("CBF_V"), 1, reused);
             SetListCount(rig.ListFile("CBF_A"), 1, reused);
         },
         {20, 0},
         {20, 0},
         0xa9d35f22b1d86ed7ull,
         0x2f412f2f430dd569ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(1 << 20);
        rig.recorder->Start(false);
        std::uint32_t seq = 0;
        // Two sections of 20 frames on two channels, a key frame every
        // second per channel, and 20 sound blocks.
        for (int section = 0; section < 2; ++section) {
            if (section > 0) rig.recorder->CheckDiskSpace();
            for (int i = 0; i < kFrames; ++i, ++seq) {
                const StoreTime time = MakeTime(10, section, i / 4, (i % 4) * 250);
                ASSERT_EQ(rig.Video(i % 2, seq, i % 4 < 2, time), 0);
                ASSERT_EQ(rig.Audio(i % 2, seq, time), 0);
            }
        }
        ASSERT_TRUE(rig.recorder->Stop());
        c.damage(rig);

        rig.recorder->Start(false);
        const std::int32_t audio0 =
            rig.recorder->WithAudio([](AudioStreamWriter& w) { return w.Section(0).recordCount; });
        const std::int32_t audio1 =
            rig.recorder->WithAudio([](AudioStreamWriter& w) { return w.Section(1).recordCount; });
        EXPECT_EQ(rig.VideoSection(0).recordCount, c.video[0]);
        EXPECT_EQ(rig.VideoSection(1).recordCount, c.video[1]);
        EXPECT_EQ(audio0, c.audio[0]);
        EXPECT_EQ(audio1, c.audio[1]);
        const StoreDigest repaired = DigestStore(rig);
        EXPECT_EQ(repaired.all, c.repaired) << std::hex << repaired.all << "\n" << repaired.listing;

        const StoreTime later = MakeTime(10, 1, 30);
        ASSERT_EQ(rig.Video(0, seq, true, later), 0);
        ASSERT_EQ(rig.Audio(0, seq, later), 0);
        ASSERT_TRUE(rig.recorder->Stop());
        const StoreDigest stopped = DigestStore(rig);
        EXPECT_EQ(stopped.all, c.stopped) << std::hex << stopped.all << "\n" << stopped.listing;
        const std::string verdict = rig.Check();
        EXPECT_EQ(CheckPassed(verdict), c.whole) << verdict;
    }
}

// What the store logged while a test ran.
std::vector<std::string>& Logged() {
    static std::vector<std::string> lines;
    return lines;
}

bool LoggedPart(const std::string& part) {
    return std::any_of(Logged().begin(), Logged().end(), [&part](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// A disk that went between the sync of the section list and the sync of the
// time index kept the list's count and a time index short of it: the
// seconds with key frames among the records the list counts must all be
// found by the time search again once the store has been opened, in a closed
// section as in the current one. A time index that names them all is left
// as it is.
TEST(SectionRepair, ATimeIndexShortOfTheListIsRebuiltAtOpen) {
    struct Case {
        const char* name;
        std::int32_t section;   // 0 closed, 1 current
        std::int32_t keyEvery;  // frames per channel from one key frame to the next (4 a second)
        std::function<void(const fs::path& tmt)> damage;  // none: intact
    };
    const auto setCount = [](const fs::path& tmt, std::int32_t less) {
        std::int32_t count = 0;
        std::FILE* file = std::fopen(tmt.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fread(&count, sizeof count, 1, file), 1u);
        count = less < 0 ? 0 : count - less;
        std::fseek(file, 0, SEEK_SET);
        ASSERT_EQ(std::fwrite(&count, sizeof count, 1, file), 1u);
        std::fclose(file);
    };
    const auto shortBy = [&](std::int32_t n) {
        return [&setCount, n](const fs::path& tmt) { setCount(tmt, n); };
    };
    // The count names three entries more than the file holds.
    const auto entriesLost = [](const fs::path& tmt) {
        fs::resize_file(tmt, fs::file_size(tmt) - 3 * sizeof(TimeIndexEntry));
    };
    const Case cases[] = {
        {"closed, intact, one key frame a second", 0, 4, {}},
        {"closed, intact, two key frames a second", 0, 2, {}},
        {"closed, count short by one second", 0, 2, shortBy(1)},
        {"closed, count short by six seconds", 0, 4, shortBy(6)},
        {"closed, count zero", 0, 2, shortBy(-1)},
        {"closed, emptied", 0, 2, [](const fs::path& tmt) { fs::resize_file(tmt, 0); }},
        {"closed, missing", 0, 2, [](const fs::path& tmt) { fs::remove(tmt); }},
        {"closed, entries lost behind the count", 0, 2, entriesLost},
        {"current, intact", 1, 2, {}},
        {"current, count short by six seconds", 1, 4, shortBy(6)},
        {"current, emptied", 1, 2, [](const fs::path& tmt) { fs::resize_file(tmt, 0); }},
    };
    SetStoreLogSink([](const std::string& line) { Logged().push_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logged().clear();
        Rig rig(1 << 20);
        Recording recording(rig);
        // Two sections of 20 s, four channels, four frames a second each.
        rig.recorder->Start(false);
        recording.Run(MakeTime(10, 0, 0), 4 * 20, 250, c.keyEvery, 64);
        rig.recorder->CheckDiskSpace();
        recording.Run(MakeTime(10, 1, 0), 4 * 20, 250, c.keyEvery, 64);
        ASSERT_TRUE(rig.recorder->Stop());
        ASSERT_EQ(rig.VideoSections(), 0);

        const fs::path tmt =
            rig.RecordFolder() / ("CBF_TTree" + std::to_string(c.section) + ".tmt");
        const bool damaged = static_cast<bool>(c.damage);
        if (damaged) c.damage(tmt);
        const std::vector<std::uint8_t> before =
            fs::exists(tmt) ? ReadBytes(tmt) : std::vector<std::uint8_t>{};
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
            const auto seconds = storetest::CountedKeySeconds(rig.ListFile(), ch);
            ASSERT_EQ(seconds.size(), 40u);
            const std::size_t found = storetest::FoundByTimeSearch(rig.dir.path(), seconds, ch);
            if (damaged)
                EXPECT_LT(found, seconds.size()) << ch;
            else
                EXPECT_EQ(found, seconds.size()) << ch;
        }

        rig.recorder->Start(false);
        // A closed section's intact time index is left as it is.
        EXPECT_EQ(LoggedPart("time index of section 0 of CBF_V"), damaged && c.section == 0);
        if (c.section == 0 && !damaged) {
            EXPECT_EQ(ReadBytes(tmt), before);
        }
        EXPECT_EQ(rig.VideoSection(0).recordCount, 320);
        EXPECT_EQ(rig.VideoSection(1).recordCount, 320);
        ASSERT_TRUE(rig.recorder->Stop());
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
            const auto seconds = storetest::CountedKeySeconds(rig.ListFile(), ch);
            EXPECT_EQ(storetest::FoundByTimeSearch(rig.dir.path(), seconds, ch), seconds.size())
                << ch;
        }
        const std::string verdict = rig.Check();
        EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    }
    SetStoreLogSink(nullptr);
}

}  // namespace
