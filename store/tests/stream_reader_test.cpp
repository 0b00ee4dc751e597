// Stream readers and the playback store over recordings made by the write
// side: every frame comes back byte for byte and in order, and damaged copies
// (a table of corruptions) yield only frames that are exactly what was
// recorded, never a read past a buffer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/playback_store.h"
#include "store/store_log.h"
#include "store_read_util.h"

namespace {

namespace fs = std::filesystem;
using storetest::CheckedSequence;
using storetest::CopyStore;
using storetest::MakePayload;
using storetest::MakeTime;
using storetest::Patch;
using storetest::PatchValue;
using storetest::Recording;
using storetest::Rig;
using storetest::TempDir;

constexpr std::int32_t kSteps = 100;
constexpr std::int32_t kStepMs = 40;
constexpr std::int32_t kAudioBlocks = 12;

// One recorded section: 100 frames per channel 40 ms apart, a key frame
// every 10th, and audio blocks on channel 1.
struct Recorded {
    Recorded() : rig(8u << 20), recording(rig) {
        rig.recorder->Start(false);
        recording.Run(MakeTime(10, 0, 0, 0), kSteps, kStepMs, 10);
        for (std::uint32_t i = 0; i < kAudioBlocks; ++i) {
            EXPECT_EQ(rig.Audio(1, i, Recording::Add(MakeTime(10, 0, 0, 0), i * 320), 320), 0);
        }
        rig.recorder->Stop();
    }
    Rig rig;
    Recording recording;
};

struct ReadBack {
    std::int32_t frames = 0;
    std::int32_t badFrames = 0;  // not exactly what was recorded
    std::vector<std::int64_t> sequences[kStoreChannels];
    std::int32_t audioBlocks = 0;
    std::int32_t badAudio = 0;
};

ReadBack ReadEverything(PlaybackStore& store, const Recording& recording) {
    ReadBack r;
    store.SelectSection(0);
    store.GetDuration();
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        for (const StoreFrame* f = store.FirstFrame(ch); f != nullptr; f = store.NextFrame(ch)) {
            const std::int64_t seq = CheckedSequence(*f, ch, recording.lengths[ch]);
            if (seq < 0 || f->record.channel != ch) {
                ++r.badFrames;
            } else {
                r.sequences[ch].push_back(seq);
            }
            ++r.frames;
        }
    }
    const std::uint32_t end = static_cast<std::uint32_t>(std::max(store.GetDuration(), 0));
    for (const AudioBlock* b = store.NextAudioUntil(1, end); b != nullptr;
         b = store.NextAudioUntil(1, end)) {
        std::uint32_t head[2];
        std::memcpy(head, b->data, sizeof head);
        const auto expected = MakePayload(1, head[1], b->record.payloadLength);
        if (head[0] != 1 || b->record.channel != 1 ||
            std::memcmp(expected.data(), b->data, expected.size()) != 0) {
            ++r.badAudio;
        }
        ++r.audioBlocks;
    }
    return r;
}

TEST(StreamReader, EveryFrameWrittenIsReadBackInOrderWithItsPosition) {
    Recorded recorded;
    PlaybackStore store(recorded.rig.dir.path());
    store.OpenStore(nullptr);
    ASSERT_EQ(store.SectionCount(), 1);
    const SectionSummary* summary = store.Summary(0);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->channelCount, 4);
    EXPECT_EQ(summary->start.second, 0);
    store.SelectSection(0);
    EXPECT_EQ(store.GetDuration(), (kSteps - 1) * kStepMs);
    EXPECT_FLOAT_EQ(*store.FrameRate(2), 25.0f);

    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        std::int32_t expected = 0;
        for (const StoreFrame* f = store.FirstFrame(ch); f != nullptr; f = store.NextFrame(ch)) {
            ASSERT_EQ(CheckedSequence(*f, ch, recorded.recording.lengths[ch]), expected);
            EXPECT_EQ(f->positionMs, static_cast<std::uint32_t>(expected * kStepMs));
            EXPECT_EQ(f->record.keyFlag != 0, expected % 10 == 0);
            ++expected;
        }
        EXPECT_EQ(expected, kSteps) << "channel " << ch;
    }
    const ReadBack all = ReadEverything(store, recorded.recording);
    EXPECT_EQ(all.audioBlocks, kAudioBlocks);
    EXPECT_EQ(all.badAudio, 0);
    EXPECT_EQ(store.HasAudio(1), 1);
    EXPECT_EQ(store.HasAudio(2), 0);
}

TEST(StreamReader, KeyFramesSeeksAndDueByTimeFetches) {
    Recorded recorded;
    PlaybackStore store(recorded.rig.dir.path());
    store.OpenStore(nullptr);
    store.SelectSection(0);
    store.GetDuration();
    const auto& lengths = recorded.recording.lengths[3];

    // Key frames step by ten frames, forwards and back.
    ASSERT_NE(store.FirstFrame(3), nullptr);
    EXPECT_EQ(CheckedSequence(*store.NextKeyFrame(3), 3, lengths), 10);
    EXPECT_EQ(CheckedSequence(*store.NextKeyFrame(3), 3, lengths), 20);
    EXPECT_EQ(CheckedSequence(*store.PrevKeyFrame(3), 3, lengths), 10);
    EXPECT_EQ(CheckedSequence(*store.LastFrame(3), 3, lengths), 90);

    // A seek goes to the key frame of the position's second: 2.5 s -> 2.0 s.
    store.SeekAll(2500, false);
    const StoreFrame* f = store.NextFrameUntil(3, 2500);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CheckedSequence(*f, 3, lengths), 50);
    EXPECT_EQ(f->positionMs, 2000u);

    // A frame due later is held and handed out once, when the clock reaches it.
    EXPECT_EQ(store.NextFrameUntil(3, 2039), nullptr);
    EXPECT_EQ(store.NextDueTime(), 2040u);
    f = store.NextFrameUntil(3, 2040);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CheckedSequence(*f, 3, lengths), 51);
    EXPECT_EQ(CheckedSequence(*store.NextFrameUntil(3, 5000), 3, lengths), 52);

    // Past the duration nothing is read.
    EXPECT_EQ(store.NextKeyFrameUntil(3, 100000), nullptr);
    store.SeekAll(0, false);
    EXPECT_EQ(CheckedSequence(*store.NextKeyFrameUntil(3, 400), 3, lengths), 10);

    // The last frame of a channel, held because not yet due, still comes.
    store.SeekAll(3900, false);  // the key frame of second 3: frame 80
    std::int32_t delivered = 0;
    for (std::uint32_t clock = 3600; clock <= 4000; ++clock) {
        if (store.NextFrameUntil(3, clock) != nullptr) ++delivered;
    }
    EXPECT_EQ(delivered, 20);  // frames 80..99

    // Audio goes by proportion of its section's duration: half way is block 6 of 12.
    store.SeekAudio(static_cast<std::uint32_t>(store.Audio().Duration() / 2));
    const AudioBlock* block = store.NextAudioUntil(1, 3960);
    ASSERT_NE(block, nullptr);
    std::uint32_t head[2];
    std::memcpy(head, block->data, sizeof head);
    EXPECT_EQ(head[1], 6u);

    // Previews read a key frame of any section by ordinal.
    const KeyFrameRequest request{0, 2, 3};
    EXPECT_EQ(CheckedSequence(*store.ReadKeyFrame(request), 2, recorded.recording.lengths[2]), 30);
    EXPECT_EQ(store.ReadKeyFrame(KeyFrameRequest{0, 2, 10}), nullptr);
    EXPECT_EQ(store.ReadKeyFrame(KeyFrameRequest{0, 9, 0}), nullptr);
}

// ------------------------------------------------------------- corruption

std::vector<VideoIndexRecord> ReadIndex(const fs::path& file) {
    const auto bytes = storetest::ReadBytes(file);
    std::vector<VideoIndexRecord> records(bytes.size() / sizeof(VideoIndexRecord));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(VideoIndexRecord));
    return records;
}

// A named pipe where a store file should be: opening it for reading would
// wait for a writer that never comes.
void ReplaceWithFifo(const fs::path& file) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

// The recording copied into dir, damaged there and opened for playback.
std::unique_ptr<PlaybackStore> OpenCopy(const Recorded& recorded, const TempDir& dir,
                                        const std::function<void(const fs::path&)>& damage) {
    const fs::path copy = CopyStore(recorded.rig, dir.path() / "import");
    damage(copy);
    auto store = std::make_unique<PlaybackStore>(dir.path());
    store->OpenStore(copy.c_str());
    return store;
}

TEST(StreamReader, DamagedCopiesYieldOnlyWhatWasRecorded) {
    Recorded recorded;
    const fs::path original = recorded.rig.RecordFolder() / "CBF_V0.idt";
    const std::vector<VideoIndexRecord> index = ReadIndex(original);
    ASSERT_EQ(index.size(), 400u);
    const std::int32_t bytesUsed =
        static_cast<std::int32_t>(index.back().dataOffset + index.back().payloadLength);
    const std::int32_t cut = bytesUsed / 2;
    std::int32_t insideCut = 0;
    for (const auto& r : index)
        insideCut += r.dataOffset + r.payloadLength <= static_cast<std::uint32_t>(cut);

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::int32_t frames;   // frames read back
        std::int32_t skipped;  // index records the reader left out
        std::int32_t audio;
    };
    const auto idt = [](const fs::path& d) { return d / "CBF_V0.idt"; };
    const std::int64_t r = sizeof(VideoIndexRecord);
    const Case cases[] = {
        {"intact", [](const fs::path&) {}, 400, 0, kAudioBlocks},
        {"truncated data file", [&](const fs::path& d) { fs::resize_file(d / "CBF_V0.mdt", cut); },
         insideCut, 400 - insideCut, kAudioBlocks},
        {"lengths past the end and past the next payload",
         [&](const fs::path& d) {
             PatchValue<std::uint32_t>(idt(d), 50 * r + 4, 0xFFFFFFF0u);
             // Within the data, but longer than what was recorded.
             PatchValue<std::uint32_t>(idt(d), 51 * r + 4, index[51].payloadLength + 100);
         },
         398, 2, kAudioBlocks},
        {"channel 7", [&](const fs::path& d) { PatchValue<std::int32_t>(idt(d), 60 * r, 7); }, 399,
         1, kAudioBlocks},
        {"negative channel",
         [&](const fs::path& d) { PatchValue<std::int32_t>(idt(d), 61 * r, -1); }, 399, 1,
         kAudioBlocks},
        {"offsets going backwards",
         [&](const fs::path& d) {
             PatchValue<std::uint32_t>(idt(d), 70 * r + 8, index[69].dataOffset);
         },
         399, 1, kAudioBlocks},
        {"zeroed index tail",
         [&](const fs::path& d) {
             const std::vector<std::uint8_t> zeros(20 * sizeof(VideoIndexRecord), 0);
             Patch(idt(d), 380 * r, zeros.data(), zeros.size());
         },
         380, 20, kAudioBlocks},
        {"index shorter than its count",
         [&](const fs::path& d) { fs::resize_file(idt(d), 300 * r + 20); }, 300, 100, kAudioBlocks},
        {"section list naming a million sections",
         [](const fs::path& d) { PatchValue<std::int32_t>(d / "CBF_V.sct", 4, 1000000); }, 400, 0,
         kAudioBlocks},
        {"audio channel 9 and an audio length past its buffer",
         [](const fs::path& d) {
             PatchValue<std::int32_t>(d / "CBF_A0.idt", 3 * 40 + 24, 9);
             PatchValue<std::uint16_t>(d / "CBF_A0.idt", 4 * 40, 60000);
         },
         400, 0, kAudioBlocks - 2},
        {"a FIFO in place of the audio data file",
         [](const fs::path& d) { ReplaceWithFifo(d / "CBF_A0.mdt"); }, 400, 0, 0},
        {"a FIFO in place of the time index",
         [](const fs::path& d) { ReplaceWithFifo(d / "CBF_TTree0.tmt"); }, 400, 0, kAudioBlocks},
        {"time index naming records that do not exist",
         [](const fs::path& d) {
             for (std::int32_t k = 0; k < 4; ++k)
                 PatchValue<std::int32_t>(d / "CBF_TTree0.tmt", 40 + 68 * k + 20 + 4, 1 << 30);
         },
         400, 0, kAudioBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto opened = OpenCopy(recorded, dir, c.damage);
        PlaybackStore& store = *opened;
        ASSERT_EQ(store.SectionCount(), 1);
        const ReadBack back = ReadEverything(store, recorded.recording);
        EXPECT_EQ(back.badFrames, 0);
        EXPECT_EQ(back.frames, c.frames);
        EXPECT_EQ(store.Video().SkippedRecords(), c.skipped);
        EXPECT_EQ(back.badAudio, 0);
        EXPECT_EQ(back.audioBlocks, c.audio);
        // Per channel, frames come in recording order.
        for (const auto& seqs : back.sequences)
            EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));

        // Key-frame previews and the time search read the same files.
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
            if (const StoreFrame* f = store.ReadFirstKeyFrame(0, ch)) {
                EXPECT_GE(CheckedSequence(*f, ch, recorded.recording.lengths[ch]), 0);
            }
        }
        store.BuildTimeTree(0);
        for (std::int32_t s = 0; s < 4; ++s) {
            if (const StoreFrame* f = store.KeyFrameAt(0, MakeTime(10, 0, s, 0))) {
                EXPECT_GE(CheckedSequence(*f, 0, recorded.recording.lengths[0]), 0);
            }
        }
    }
}

TEST(StreamReader, MissingOrEmptyStoresYieldNothing) {
    TempDir dir;
    PlaybackStore store(dir.path());
    store.OpenStore(nullptr);
    EXPECT_EQ(store.SectionCount(), 0);
    store.SelectSection(0);
    EXPECT_EQ(store.GetDuration(), 0);
    EXPECT_EQ(store.FirstFrame(0), nullptr);
    EXPECT_EQ(store.NextFrameUntil(0, 100), nullptr);
    EXPECT_EQ(store.FindSectionAt(MakeTime(10, 0, 0)), -1);
    EXPECT_EQ(store.SeekToTime(MakeTime(10, 0, 0)), 0u);
    EXPECT_NE(store.BuildTimeTree(0), nullptr);
    EXPECT_EQ(store.BuildTimeTree(0)->GetCount(), 0);
    EXPECT_EQ(store.Query(1, SysTime{2009, 3, 0, 5, 10, 0, 0, 0}, 0), nullptr);
    EXPECT_EQ(store.FirstFrame(-1), nullptr);
    EXPECT_EQ(store.FirstFrame(4), nullptr);

    // A section list too short for its header, and one whose section files are gone.
    std::ofstream(dir.path() / "CBF_V.sct") << "short";
    store.OpenStore(dir.path().c_str());
    EXPECT_EQ(store.SectionCount(), 0);
    // Section lists that are a FIFO or a folder are no store.
    ReplaceWithFifo(dir.path() / "CBF_V.sct");
    fs::create_directory(dir.path() / "CBF_A.sct");
    store.OpenStore(dir.path().c_str());
    EXPECT_EQ(store.SectionCount(), 0);
    Recorded recorded;
    fs::remove(recorded.rig.RecordFolder() / "CBF_V0.mdt");
    PlaybackStore gone(recorded.rig.dir.path());
    gone.OpenStore(nullptr);
    ASSERT_EQ(gone.SectionCount(), 1);
    gone.SelectSection(0);
    EXPECT_EQ(gone.FirstFrame(0), nullptr);
    EXPECT_EQ(gone.ReadFirstKeyFrame(0, 0), nullptr);
}

}  // namespace

namespace {

// A section record whose times are damaged: its span comes from the first and
// last records of its index, never from the damaged fields; with the index
// gone as well, the section has nothing to play.
TEST(StreamReader, ASectionWithDamagedTimesTakesThemFromItsIndex) {
    Recorded recorded;
    constexpr std::int64_t kRecord = sizeof(SectionListHeader);  // the first section's record
    const auto sct = [](const fs::path& d) { return d / "CBF_V.sct"; };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool indexKept;
    };
    const Case cases[] = {
        {"end in year 65535",
         [&](const fs::path& d) {
             PatchValue<std::uint16_t>(sct(d), kRecord + offsetof(SectionRecord, endTime), 65535);
         },
         true},
        {"end before the start",
         [&](const fs::path& d) {
             PatchValue<std::uint16_t>(sct(d), kRecord + offsetof(SectionRecord, endTime), 2001);
         },
         true},
        {"start zeroed",
         [&](const fs::path& d) {
             const StoreTime zero{};
             Patch(sct(d), kRecord + offsetof(SectionRecord, startTime), &zero, sizeof zero);
         },
         true},
        {"end in year 65535 and the index emptied",
         [&](const fs::path& d) {
             PatchValue<std::uint16_t>(sct(d), kRecord + offsetof(SectionRecord, endTime), 65535);
             fs::resize_file(d / "CBF_V0.idt", 0);
         },
         false},
    };
    TempDir intactDir;
    const auto opened = OpenCopy(recorded, intactDir, [](const fs::path&) {});
    PlaybackStore& intact = *opened;
    intact.SelectSection(0);
    const std::int32_t duration = intact.GetDuration();
    ASSERT_GT(duration, 0);
    const SectionSummary expected = *intact.Summary(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto damaged = OpenCopy(recorded, dir, c.damage);
        PlaybackStore& store = *damaged;
        ASSERT_EQ(store.SectionCount(), 1);
        store.SelectSection(0);
        const SectionSummary& summary = *store.Summary(0);
        if (c.indexKept) {
            EXPECT_EQ(store.GetDuration(), duration);
            EXPECT_EQ(std::memcmp(&summary.start, &expected.start, sizeof(StoreTime)), 0);
            EXPECT_EQ(std::memcmp(&summary.end, &expected.end, sizeof(StoreTime)), 0);
            EXPECT_EQ(ReadEverything(store, recorded.recording).frames, 400);
        } else {
            EXPECT_EQ(store.Video().Duration(), 0);
            EXPECT_EQ(summary.channelCount, 0);
            EXPECT_EQ(ReadEverything(store, recorded.recording).frames, 0);
        }
    }
}

}  // namespace

namespace {

std::vector<std::string>& ToldLines() {
    static std::vector<std::string> lines;
    return lines;
}

void KeepLine(const std::string& line) {
    ToldLines().push_back(line);
}

// A camera that sends no sound leaves the audio stream's section without a
// record: reading it is silent, and it plays as nothing. A section record
// whose times are garbage is still told, records or not.
TEST(StreamReader, AnEmptySectionIsReadSilentlyAndDamageIsStillTold) {
    Rig rig(8u << 20);
    Recording recording(rig);
    rig.recorder->Start(false);
    recording.Run(MakeTime(10, 0, 0, 0), 50, kStepMs, 10);  // no audio at all
    // The audio stream follows the video's section within a minute of ticks.
    for (int tick = 0; tick <= 60; ++tick) rig.recorder->OnTimer();
    rig.recorder->Stop();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool told;
    };
    constexpr std::int64_t kRecord = sizeof(SectionListHeader);
    const auto endYear = kRecord + offsetof(SectionRecord, endTime);
    const Case cases[] = {
        {"audio section never written", [](const fs::path&) {}, false},
        {"its start time unset",
         [&](const fs::path& d) {
             const StoreTime zero{};
             Patch(d / "CBF_A.sct", kRecord + offsetof(SectionRecord, startTime), &zero,
                   sizeof zero);
         },
         false},
        {"its end in year 65535",
         [&](const fs::path& d) { PatchValue<std::uint16_t>(d / "CBF_A.sct", endYear, 65535); },
         true},
        {"video end in year 65535",
         [&](const fs::path& d) { PatchValue<std::uint16_t>(d / "CBF_V.sct", endYear, 65535); },
         true},
    };
    SetStoreLogSink(KeepLine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToldLines().clear();
        TempDir dir;
        const fs::path copy = CopyStore(rig, dir.path() / "import");
        c.damage(copy);
        PlaybackStore store(dir.path());
        store.OpenStore(copy.c_str());
        ASSERT_EQ(store.SectionCount(), 1);
        ASSERT_GE(store.Audio().Count(), 1);
        store.SelectSection(0);
        EXPECT_EQ(store.HasAudio(1), 0);
        EXPECT_EQ(store.NextAudioUntil(1, 100000), nullptr);
        std::int32_t frames = 0;
        for (const StoreFrame* f = store.FirstFrame(0); f != nullptr; f = store.NextFrame(0)) {
            ++frames;
        }
        EXPECT_EQ(frames, 50);
        std::string said;
        for (const std::string& line : ToldLines()) said += line + "\n";
        EXPECT_EQ(said.find("damaged") != std::string::npos, c.told) << said;
    }
    SetStoreLogSink(nullptr);
}

}  // namespace

namespace {

// ------------------------------------------------- a section being recorded

// A section played while it is still being recorded: four channels 40 ms
// apart with a key frame every 10th, and a sound block on channel 1 every
// 10th step. Only Sync makes what was written durable and counted in the
// section lists, as the writer's periodic sync does.
struct LiveSection {
    LiveSection() : rig(8u << 20), recording(rig) { rig.recorder->Start(false); }
    ~LiveSection() { rig.recorder->Stop(); }

    void Record(std::int32_t steps) {
        const StoreTime start = MakeTime(10, 0, 0, 0);
        for (std::int32_t i = 0; i < steps; ++i, ++step) {
            const StoreTime t = Recording::Add(start, std::int64_t{step} * kStepMs);
            recording.Run(t, 1, kStepMs, 10);
            if (step % 10 == 0) {
                EXPECT_EQ(rig.Audio(1, step / 10, t, 320), 0);
            }
        }
    }
    void Sync() {
        EXPECT_TRUE(rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.Commit(); }));
        EXPECT_TRUE(rig.recorder->WithAudio([](AudioStreamWriter& w) { return w.Commit(); }));
    }
    std::int64_t Sequence(const StoreFrame* frame, std::int32_t channel) const {
        return frame != nullptr ? CheckedSequence(*frame, channel, recording.lengths[channel]) : -1;
    }

    Rig rig;
    Recording recording;
    std::int32_t step = 0;
};

// The sound blocks handed out until none is due by the clock.
std::vector<std::uint32_t> AudioUntil(PlaybackStore& store, std::uint32_t clock) {
    std::vector<std::uint32_t> blocks;
    for (const AudioBlock* b = store.NextAudioUntil(1, clock); b != nullptr;
         b = store.NextAudioUntil(1, clock)) {
        std::uint32_t head[2];
        std::memcpy(head, b->data, sizeof head);
        const auto expected = MakePayload(1, head[1], b->record.payloadLength);
        EXPECT_EQ(std::memcmp(expected.data(), b->data, expected.size()), 0);
        blocks.push_back(head[1]);
    }
    return blocks;
}

TEST(StreamReader, LastFrameAndDurationFollowTheSectionBeingRecorded) {
    LiveSection live;
    live.Record(50);  // frames 0..49, key frames 0..40
    live.Sync();
    live.Record(25);  // 50..74: written, not synced
    PlaybackStore store(live.rig.dir.path());
    store.OpenStore(nullptr);
    ASSERT_EQ(store.SectionCount(), 1);
    store.SelectSection(0);
    EXPECT_EQ(store.GetDuration(), 49 * kStepMs);
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        SCOPED_TRACE(ch);
        // What is written but not synced is never handed out, however it is asked for.
        EXPECT_EQ(live.Sequence(store.LastFrame(ch), ch), 40);
        std::int64_t last = 40;
        while (const StoreFrame* f = store.NextFrame(ch)) last = live.Sequence(f, ch);
        EXPECT_EQ(last, 49);
        EXPECT_EQ(store.NextFrameUntil(ch, 100000 + 1000 * ch), nullptr);
        store.SeekAll(100000, false);
        EXPECT_EQ(live.Sequence(store.NextFrameUntil(ch, 100000), ch), 40);
    }

    live.Sync();      // 50..74 counted
    live.Record(15);  // 75..89, key frame 80: not synced
    EXPECT_EQ(store.GetDuration(), 74 * kStepMs);
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        SCOPED_TRACE(ch);
        const StoreFrame* f = store.LastFrame(ch);
        EXPECT_EQ(live.Sequence(f, ch), 70);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->positionMs, 70u * kStepMs);
        EXPECT_FLOAT_EQ(*store.FrameRate(ch), 25.0f);
    }

    // A seek to the end known takes in what was synced since: the position
    // now lies within the section, at the key frame of its second.
    live.Sync();  // 75..89 counted
    store.SeekAll(74 * kStepMs, false);
    EXPECT_EQ(store.Video().Duration(), 89 * kStepMs);
    std::int64_t last = -1;
    while (const StoreFrame* f = store.NextFrameUntil(2, 89 * kStepMs)) last = live.Sequence(f, 2);
    EXPECT_EQ(last, 89);

    // A section the recording reused (another start) is not taken for more
    // of the one played.
    live.Record(10);
    live.Sync();
    constexpr std::int64_t kHour =
        sizeof(SectionListHeader) + offsetof(SectionRecord, startTime) + offsetof(StoreTime, hour);
    PatchValue<std::uint16_t>(live.rig.ListFile(), kHour, 9);
    EXPECT_EQ(store.GetDuration(), 89 * kStepMs);
    EXPECT_EQ(live.Sequence(store.LastFrame(0), 0), 80);
}

// Playing on at the end of what was known takes in what the recording has
// synced since, pictures and sound, whether the section was read whole or
// from a moment chosen by time.
TEST(StreamReader, PlayingOnAtTheEndTakesInWhatTheRecordingSynced) {
    for (const bool byTime : {false, true}) {
        SCOPED_TRACE(byTime ? "from a moment chosen by time" : "the section read whole");
        LiveSection live;
        live.Record(60);  // frames 0..59, sound blocks 0..5
        live.Sync();
        PlaybackStore store(live.rig.dir.path());
        store.OpenStore(nullptr);
        if (byTime) {
            store.BuildTimeTree(0);
            ASSERT_EQ(store.SeekAllToTime(0, MakeTime(10, 0, 1, 0)), 1000u);
            ASSERT_TRUE(store.Video().IsPartlyIndexed());
        } else {
            store.SelectSection(0);
        }
        EXPECT_EQ(store.GetDuration(), 59 * kStepMs);
        std::vector<std::int64_t> played[kStoreChannels];
        const auto playUntil = [&](std::uint32_t clock) {
            for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
                while (const StoreFrame* f = store.NextFrameUntil(ch, clock))
                    played[ch].push_back(live.Sequence(f, ch));
            }
        };
        std::vector<std::uint32_t> sound = AudioUntil(store, 59 * kStepMs);
        playUntil(2399);
        live.Record(30);  // 60..89
        playUntil(2500);  // nothing synced yet
        for (const auto& frames : played) EXPECT_EQ(frames.back(), 59);
        live.Sync();
        live.Record(5);   // 90..94: not synced
        playUntil(2999);  // the list is read once per second
        for (const auto& frames : played) EXPECT_EQ(frames.back(), 59);
        playUntil(3999);
        EXPECT_EQ(store.GetDuration(), 89 * kStepMs);
        const std::vector<std::uint32_t> more = AudioUntil(store, 89 * kStepMs);
        sound.insert(sound.end(), more.begin(), more.end());

        const std::int64_t first = byTime ? 30 : 0;  // the first key frame of second 1
        for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
            SCOPED_TRACE(ch);
            std::vector<std::int64_t> expected;
            for (std::int64_t s = first; s < 90; ++s) expected.push_back(s);
            EXPECT_EQ(played[ch], expected);
        }
        // Sound goes by proportion: 1 s into the 2 s of sound, block 3 of 6.
        std::vector<std::uint32_t> expectedSound;
        for (std::uint32_t b = byTime ? 3 : 0; b < 9; ++b) expectedSound.push_back(b);
        EXPECT_EQ(sound, expectedSound);
    }
}

}  // namespace
