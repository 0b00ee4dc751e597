// A section list that cannot be read (cut short, emptied, zeroed,
// overwritten, or not a file at all) is kept aside and taken back from the
// section files: every frame recorded before is listed again and read back
// byte for byte, the recording goes on after it, and the operator is told.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/playback_store.h"
#include "store/store_log.h"
#include "store_test_util.h"

namespace {

namespace fs = std::filesystem;
using storetest::CheckPassed;
using storetest::MakePayload;
using storetest::MakeTime;
using storetest::PayloadLength;
using storetest::ReadBytes;
using storetest::Rig;

std::mutex g_noticeMutex;
std::vector<std::string> g_notices;

void KeepNotice(const std::string& text) {
    std::lock_guard lock(g_noticeMutex);
    g_notices.push_back(text);
}

std::vector<std::string> TakeNotices() {
    std::lock_guard lock(g_noticeMutex);
    return std::exchange(g_notices, {});
}

// The sequence number of a frame recorded by the rig, -1 when its payload
// is not exactly what was recorded for it.
std::int64_t CheckedSequenceOf(const StoreFrame& frame, std::int32_t channel) {
    if (frame.payload == nullptr || frame.record.payloadLength < 8) return -1;
    std::uint32_t head[2];
    std::memcpy(head, frame.payload, sizeof head);
    if (head[0] != static_cast<std::uint32_t>(channel) ||
        frame.record.payloadLength != PayloadLength(channel, head[1]))
        return -1;
    const auto expected = MakePayload(channel, head[1], frame.record.payloadLength);
    if (std::memcmp(expected.data(), frame.payload, expected.size()) != 0) return -1;
    return head[1];
}

constexpr std::int32_t kFramesPerSection = 30;  // two cameras, both streams

// Two sections of frames on channels 0 and 1 (a key frame every fourth)
// with a sound block for each, from sequence number `seq` on.
void RecordSections(Rig& rig, int sections, int firstMinute, std::uint32_t& seq) {
    for (int s = 0; s < sections; ++s) {
        rig.recorder->CheckDiskSpace();  // each section its own
        for (int i = 0; i < kFramesPerSection; ++i, ++seq) {
            const StoreTime time = MakeTime(10, firstMinute + s, i / 3, (i % 3) * 300);
            ASSERT_EQ(rig.Video(i % 2, seq, i % 4 < 2, time), 0);
            ASSERT_EQ(rig.Audio(i % 2, seq, time), 0);
        }
    }
}

// Every frame of channels 0 and 1 in every section, read back through the
// playback store: the sequence numbers in order, -1 for a frame that is not
// exactly what was recorded.
std::vector<std::int64_t> ReadAllFrames(const Rig& rig, std::int32_t* sections) {
    PlaybackStore store(rig.dir.path());
    store.OpenStore(nullptr);
    *sections = store.SectionCount();
    std::vector<std::int64_t> seen;
    for (std::int32_t s = 0; s < *sections; ++s) {
        store.SelectSection(s);
        store.GetDuration();
        for (std::int32_t ch = 0; ch < 2; ++ch) {
            for (const StoreFrame* f = store.FirstFrame(ch); f != nullptr; f = store.NextFrame(ch))
                seen.push_back(CheckedSequenceOf(*f, ch));
        }
    }
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST(SectionListRebuild, ADamagedListIsKeptAsideAndTakenBackFromTheSectionFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool regular;  // what is kept aside is a file with the old bytes
    };
    const auto fill = [](const fs::path& list, const std::function<char(std::size_t)>& byte) {
        const std::size_t n = static_cast<std::size_t>(fs::file_size(list));
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) bytes[i] = byte(i);
        testsupport::WriteBytes(list, bytes);
    };
    const Case cases[] = {
        {"cut to 200 bytes", [](const fs::path& list) { fs::resize_file(list, 200); }, true},
        {"emptied", [](const fs::path& list) { fs::resize_file(list, 0); }, true},
        {"zero bytes", [&](const fs::path& list) { fill(list, [](std::size_t) { return 0; }); },
         true},
        {"random bytes",
         [&](const fs::path& list) {
             std::mt19937 random(7);
             fill(list, [&](std::size_t) { return static_cast<char>(random()); });
         },
         true},
        {"a FIFO",
         [](const fs::path& list) {
             fs::remove(list);
             ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
         },
         false},
        {"a folder",
         [](const fs::path& list) {
             fs::remove(list);
             fs::create_directory(list);
         },
         false},
    };
    SetOperatorNoticeSink(KeepNotice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(1 << 20);
        rig.recorder->Start(false);
        std::uint32_t seq = 0;
        RecordSections(rig, 2, 0, seq);
        ASSERT_TRUE(rig.recorder->Stop());
        const std::uint32_t recorded = seq;
        std::vector<std::vector<std::uint8_t>> sectionFiles;
        for (const char* name : {"CBF_V0.idt", "CBF_V0.mdt", "CBF_V1.idt", "CBF_V1.mdt",
                                 "CBF_A0.idt", "CBF_A0.mdt", "CBF_A1.idt", "CBF_A1.mdt"})
            sectionFiles.push_back(ReadBytes(rig.RecordFolder() / name));
        std::vector<std::vector<std::uint8_t>> damaged;
        for (const char* stream : {"CBF_V", "CBF_A"}) {
            c.damage(rig.ListFile(stream));
            damaged.push_back(c.regular ? ReadBytes(rig.ListFile(stream))
                                        : std::vector<std::uint8_t>{});
        }
        TakeNotices();

        rig.recorder->Start(false);
        // Both lists name both sections again, with every record.
        ASSERT_EQ(rig.VideoSections(), 2);
        for (std::int32_t s = 0; s < 2; ++s) {
            EXPECT_EQ(rig.VideoSection(s).recordCount, kFramesPerSection);
            EXPECT_EQ(rig.VideoSection(s).frameCount[0] + rig.VideoSection(s).frameCount[1],
                      kFramesPerSection);
            EXPECT_EQ(rig.recorder->WithAudio(
                          [s](AudioStreamWriter& w) { return w.Section(s).recordCount; }),
                      kFramesPerSection);
        }
        // The damaged lists are kept aside as they stood.
        for (std::size_t k = 0; k < 2; ++k) {
            const fs::path bad =
                rig.ListFile(k == 0 ? "CBF_V" : "CBF_A").string() + std::string(".bad");
            struct stat st {};
            ASSERT_EQ(::lstat(bad.c_str(), &st), 0);
            if (c.regular) {
                EXPECT_EQ(ReadBytes(bad), damaged[k]);
            } else {
                EXPECT_FALSE(S_ISREG(st.st_mode));
            }
        }
        const std::vector<std::string> notices = TakeNotices();
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_NE(notices[0].find("CBF_V.sct.bad"), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("2 sections of CBF_V with 60 records were taken back"),
                  std::string::npos)
            << notices[0];
        EXPECT_NE(notices[1].find("CBF_A.sct.bad"), std::string::npos) << notices[1];

        // The recording goes on in a new section after them; the old files
        // were only read.
        RecordSections(rig, 1, 5, seq);
        EXPECT_EQ(rig.VideoCurrent(), 2);
        EXPECT_EQ(rig.AudioCurrent(), 2);
        ASSERT_TRUE(rig.recorder->Stop());
        std::size_t k = 0;
        for (const char* name : {"CBF_V0.idt", "CBF_V0.mdt", "CBF_V1.idt", "CBF_V1.mdt",
                                 "CBF_A0.idt", "CBF_A0.mdt", "CBF_A1.idt", "CBF_A1.mdt"})
            EXPECT_EQ(ReadBytes(rig.RecordFolder() / name), sectionFiles[k++]) << name;

        // Every frame, old and new, is read back exactly as recorded.
        std::int32_t sections = 0;
        const std::vector<std::int64_t> frames = ReadAllFrames(rig, &sections);
        EXPECT_EQ(sections, 3);
        std::vector<std::int64_t> expected(seq);
        for (std::uint32_t i = 0; i < seq; ++i) expected[i] = i;
        EXPECT_EQ(frames, expected);
        EXPECT_GT(seq, recorded);
        const std::string verdict = rig.Check();
        EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    }
    SetOperatorNoticeSink(nullptr);
}

// Files of a section number that no list names (another store's, or one that
// cannot be read) are renamed aside when a new section of that number is
// made, never truncated; a list that names nothing takes nothing unreadable in.
TEST(SectionListRebuild, FilesNoListNamesAreKeptAsideNotWrittenOver) {
    SetOperatorNoticeSink(KeepNotice);
    TakeNotices();
    Rig rig(1 << 20);
    fs::create_directories(rig.RecordFolder());
    testsupport::WriteBytes(rig.RecordFolder() / "CBF_V0.idt", "not an index");
    testsupport::WriteBytes(rig.RecordFolder() / "CBF_V0.mdt", "not data");
    testsupport::WriteBytes(rig.RecordFolder() / "CBF_TTree0.tmt", "not a time index");
    rig.recorder->Start(false);
    EXPECT_EQ(rig.VideoSections(), 0);
    std::uint32_t seq = 0;
    RecordSections(rig, 1, 0, seq);
    ASSERT_TRUE(rig.recorder->Stop());
    EXPECT_EQ(testsupport::ReadBytes(rig.RecordFolder() / "CBF_V0.idt.bad"), "not an index");
    EXPECT_EQ(testsupport::ReadBytes(rig.RecordFolder() / "CBF_V0.mdt.bad"), "not data");
    EXPECT_EQ(testsupport::ReadBytes(rig.RecordFolder() / "CBF_TTree0.tmt.bad"),
              "not a time index");
    const std::vector<std::string> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("could not be taken back (its first index record is damaged)"),
              std::string::npos)
        << notices[0];
    EXPECT_NE(notices[1].find("CBF_V0.idt.bad"), std::string::npos) << notices[1];
    const std::string verdict = rig.Check();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    SetOperatorNoticeSink(nullptr);
}

}  // namespace
