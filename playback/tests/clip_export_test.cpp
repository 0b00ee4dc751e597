// Clip export of a marked segment, the written files read back by ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hub/codec_table.h"
#include "replay_harness.h"
#include "store/store_records.h"
#include "test_support/child_process.h"

using replaytest::CodedFrames;
using replaytest::Harness;

namespace {

// Frames are recorded 40 ms apart, which is 25 frames/s, and the expected frame counts below
// follow from it: a segment from 0 to 1000 ms takes in 1000 / 40 + 1 = 26 frames, because the
// frames at both ends count.
constexpr std::uint32_t kStepMs = 40;
// Compared with EXPECT_EQ as the whole text of the box, so a further line, such as the one about
// pictures left out, makes these tests fail.
const std::string kComplete = "Backup Complete";

// "codec,width,height,frames" of the file's video stream.
std::string Probe(const std::filesystem::path& file) {
    // With -count_frames ffprobe reads the stream through and counts, so the last field is the
    // number of frames really in the file and not a figure taken from its header.
    std::string out = testsupport::RunProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0",
         file.string()},
        60);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The trailing line end is gone by now, so callers can compare the text exactly.
    return out;
}

// Frame i is stored at firstMs + i * 40 ms and flagged as a key frame when i is a multiple of gop.
// The flag is computed here, not read from the coded data, so gop has to be the interval that
// MakeFrames was given and must not be 0. Example: 25 frames from 1000 ms end at 1960 ms.
void RecordAll(Harness& harness, std::int32_t channel, std::int32_t codec, const CodedFrames& coded,
               int gop, std::uint32_t firstMs, std::int32_t jpegType = 0) {
    for (std::size_t i = 0; i < coded.frames.size(); ++i)
        harness.Record(channel, firstMs + static_cast<std::uint32_t>(i) * kStepMs, codec,
                       coded.width, coded.height, i % gop == 0, coded.frames[i], jpegType);
}

// Marks start..end on the engine's clock.
void Mark(playback::PlaybackEngine& engine, std::uint32_t start, std::uint32_t end) {
    // SetSegment takes no time of its own but marks the engine's current clock, so each clock has
    // to be set before its mark: 0 marks the start, 1 the end. The clock is left at the end, so an
    // export called next does not find it at the segment's start.
    engine.SetClock(start);
    engine.SetSegment(0);
    engine.SetClock(end);
    engine.SetSegment(1);
}

TEST(ClipExport, RecorderMjpegBecomesMpeg4AndTheClipEndsAtTheSegmentEnd) {
    Harness harness;
    RecordAll(harness, 2, CODEC_MJPEG_REC, replaytest::MakeFrames("mjpeg", 50, 176, 144, 1), 1, 0,
              1);
    harness.Finish();
    // The recording holds channel 2 only, so the harness is given that channel before Engine() is
    // called; the export would otherwise look for video on a channel without any.
    harness.firstChannel = 2;
    auto& engine = harness.Engine();
    Mark(engine, 0, 1000);
    const auto clip = harness.Folder() / "clip.avi";
    engine.ExportClip(clip.string());
    // Frames 0 .. 1000 ms: the one at the end is the last.
    EXPECT_EQ(Probe(clip), "mpeg4,176,144,26");
    // A second file belongs to a change of picture size; here the size stays the same.
    EXPECT_FALSE(std::filesystem::exists(harness.Folder() / "clip-1.avi"));
    // Fatal on purpose, since the next lines index the first box.
    ASSERT_EQ(harness.Boxes().size(), 1u);
    EXPECT_EQ(harness.Boxes()[0].second, kComplete);
    // The first text of the box reads "Warning" even after a success, so it is the icon that tells
    // the outcomes apart.
    EXPECT_EQ(harness.Boxes()[0].first, "Warning");
    EXPECT_EQ(harness.BoxIcons()[0], playback::BoxIcon::Information);
}

TEST(ClipExport, ASizeChangeStartsANumberedFile) {
    Harness harness;
    RecordAll(harness, 0, CODEC_H264, replaytest::MakeFrames("h264", 25, 176, 144, 5), 5, 0);
    // The first run ends at 960 ms and this one starts at 1000 ms with a key frame, so there is no
    // gap in time and the picture size is all that changes at the border.
    RecordAll(harness, 0, CODEC_H264, replaytest::MakeFrames("h264", 25, 96, 64, 5), 5, 1000);
    harness.Finish();
    auto& engine = harness.Engine();
    // 1960 ms is the time of the last small frame. The end counts as part of the segment, so the
    // second file gets its full 25 frames.
    Mark(engine, 0, 1960);
    engine.ExportClip((harness.Folder() / "clip.avi").string());
    EXPECT_EQ(Probe(harness.Folder() / "clip.avi"), "h264,176,144,25");
    EXPECT_EQ(Probe(harness.Folder() / "clip-1.avi"), "h264,96,64,25");
    // Two files were written, yet the operator is told once.
    ASSERT_EQ(harness.Boxes().size(), 1u);
    EXPECT_EQ(harness.Boxes()[0].second, kComplete);
}

TEST(ClipExport, SegmentsAndFoldersThatCannotGiveAClip) {
    struct Case {
        const char* name;
        std::uint32_t start, end;
        const char* folder;  // below the test folder
        const char* message;
        bool written;
    };
    // The two middle cases sit on either side of the limit: 1199 - 200 = 999 ms is refused, 1200 -
    // 200 = 1000 ms is accepted.
    const Case cases[] = {
        {"no segment", 0, 0, ".",
         "Before output a video clip file, please use <Set Segment> to mark your target video "
         "segment first !",
         false},
        {"999 ms", 200, 1199, ".", "Video segment duration must be longer than 1 second !", false},
        {"1000 ms", 200, 1200, ".", "Backup Complete", true},
        {"a folder that is not there", 200, 1200, "missing", "Backup Failed\nThe clip file", false},
    };
    // Coded once and recorded into a new harness for each case. The 40 frames reach 1560 ms, past
    // the latest end marked.
    const CodedFrames coded = replaytest::MakeFrames("mpeg4", 40, 96, 64, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        RecordAll(harness, 0, CODEC_MP4V_ES, coded, 5, 0);
        harness.Finish();
        auto& engine = harness.Engine();
        // An end of 0 means that nothing is marked at all, so the engine still has the segment
        // state it started with.
        if (c.end != 0) Mark(engine, c.start, c.end);
        const auto clip = harness.Folder() / c.folder / "clip.avi";
        engine.ExportClip(clip.string());
        const auto boxes = harness.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        // rfind with position 0 can match only at the start, so this tests a prefix; the failure
        // text may go on after it with details.
        EXPECT_EQ(boxes[0].second.rfind(c.message, 0), 0u) << boxes[0].second;
        EXPECT_EQ(std::filesystem::exists(clip), c.written);
        if (c.written) {
            // Codec and size only; the number of frames is left open here.
            EXPECT_EQ(Probe(clip).rfind("mpeg4,96,64,", 0), 0u);
        }
    }
}

// "frame rate,frames,duration" of the file's video: the rate as ffprobe gives
// it ("25/1"), the duration in seconds.
std::string ProbeTiming(const std::filesystem::path& file) {
    std::string out = testsupport::RunProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=avg_frame_rate,nb_read_frames:format=duration", "-of",
         "csv=p=0:nk=1", file.string()},
        60);
    // The stream's fields and the format's duration come on separate lines. Turning line ends into
    // commas joins them: "25/1,250", then "10.000000", become "25/1,250,10.000000," and the loop
    // after this drops the last comma.
    for (char& c : out)
        if (c == '\n') c = ',';
    while (!out.empty() && (out.back() == ',' || out.back() == '\r')) out.pop_back();
    return out;
}

// Fast play skips frames and a seek moves the read position, so both are done before the export to
// show that neither affects the frames or the rate written.
TEST(ClipExport, TheClipKeepsTheRecordedRateAfterFastPlayAndASeek) {
    // 10 s at 25 frames/s, a key frame each second.
    Harness harness;
    RecordAll(harness, 0, CODEC_MP4V_ES, replaytest::MakeFrames("mpeg4", 250, 96, 64, 25), 25, 0);
    harness.Finish();
    auto& engine = harness.Engine();
    engine.Play();
    for (int i = 0; i < 3; ++i) engine.Faster();
    // Each press doubles the speed, so three presses from x1 give x8.
    ASSERT_EQ(engine.Speed(), 8);
    harness.Advance(700);  // 5.6 s of recording, its key frames shown
    engine.Seek(2000);
    // A seek finishes on its own time; the test goes on only once its pictures have landed.
    ASSERT_TRUE(harness.WaitLanded());
    harness.Advance(100);
    engine.Pause();
    // 9960 ms is the time of frame 249, the last. The clip's duration comes out as 10 s and not
    // 9.96 s because the last frame lasts a step too.
    Mark(engine, 0, 9960);
    const auto clip = harness.Folder() / "clip.avi";
    engine.ExportClip(clip.string());
    ASSERT_EQ(harness.Boxes().size(), 1u);
    EXPECT_EQ(harness.Boxes()[0].second, kComplete);
    // 250 frames recorded 40 ms apart: 25 frames/s, 10 s of clip.
    EXPECT_EQ(ProbeTiming(clip), "25/1,250,10.000000");
}

// Rewrites every record of a channel's video index with change.
void PatchIndex(const std::filesystem::path& index,
                const std::function<void(VideoIndexRecord&)>& change) {
    // Opened for reading and writing together, which keeps the contents; writing alone would empty
    // the file first.
    std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    // A fatal failure in this helper leaves only the helper, and the calling test runs on, already
    // marked as failed.
    ASSERT_EQ(bytes.size() % sizeof(VideoIndexRecord), 0u);
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(VideoIndexRecord)) {
        VideoIndexRecord record;
        // Copied out and back because a position in a char buffer need not be aligned for the
        // record.
        std::memcpy(&record, bytes.data() + at, sizeof record);
        // The callback may also just look: some callers collect offsets here, and the bytes then
        // go back unchanged.
        change(record);
        std::memcpy(bytes.data() + at, &record, sizeof record);
    }
    // Reading left the shared file position at the end, so without this the records would be
    // appended instead of replaced.
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ClipExport, ADamagedRecordingNeverEndsInBackupComplete) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::int32_t recordedChannel;
        // Handed to Finish with the recording's folder, so the files are damaged before the engine
        // is created.
        std::function<void(const fs::path&)> damage;
        const char* message;  // the box's text begins so
        playback::BoxIcon icon;
        bool written;  // a clip file is left
    };
    const Case cases[] = {
        {"intact", 0, [](const fs::path&) {}, "Backup Complete", playback::BoxIcon::Information,
         true},
        {"data file deleted", 0, [](const fs::path& d) { fs::remove(d / "CBF_V0.mdt"); },
         "Backup Failed\nThe clip file", playback::BoxIcon::Critical, false},
        {"data file emptied", 0, [](const fs::path& d) { fs::resize_file(d / "CBF_V0.mdt", 0); },
         "Backup Failed\nThe clip file", playback::BoxIcon::Critical, false},
        {"every index record rejected", 0,
         [](const fs::path& d) {
             PatchIndex(d / "CBF_V0.idt", [](VideoIndexRecord& r) { r.channel = 7; });
         },
         "Backup Failed\nThe clip file", playback::BoxIcon::Critical, false},
        {"no video of the exported channel", 1, [](const fs::path&) {},
         "Backup Failed\nThe clip file", playback::BoxIcon::Critical, false},
        {"data file cut after 2 s", 0,
         [](const fs::path& d) {
             // The data file ends at the payload of the frame at 2 s.
             std::uint32_t cut = 0;
             // This pass changes nothing; it only looks up where the payload of the frame at 2 s
             // begins.
             PatchIndex(d / "CBF_V0.idt", [&](VideoIndexRecord& r) {
                 if (r.time.second == 2 && r.time.millisecond == 0) cut = r.dataOffset;
             });
             // An offset of 0 would mean the frame was not found, and cutting there would silently
             // repeat the case of the emptied file.
             ASSERT_NE(cut, 0u);
             fs::resize_file(d / "CBF_V0.mdt", cut);
         },
         "The clip file", playback::BoxIcon::Warning, true},
    };
    const CodedFrames coded = replaytest::MakeFrames("mpeg4", 100, 96, 64, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        RecordAll(harness, c.recordedChannel, CODEC_MP4V_ES, coded, 5, 0);
        harness.Finish(c.damage);
        auto& engine = harness.Engine();
        Mark(engine, 200, 3800);
        const auto clip = harness.Folder() / "clip.avi";
        engine.ExportClip(clip.string());
        const auto boxes = harness.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].second.rfind(c.message, 0), 0u) << boxes[0].second;
        EXPECT_EQ(harness.BoxIcons()[0], c.icon);
        EXPECT_EQ(fs::exists(clip), c.written);
        // When no clip is written, the box has to name the path that was asked for.
        if (c.icon == playback::BoxIcon::Critical) {
            EXPECT_NE(boxes[0].second.find(clip.string()), std::string::npos) << boxes[0].second;
        }
        if (c.icon == playback::BoxIcon::Warning) {
            // The frames up to the cut, at 25 frames/s, of the 3.6 s marked.
            const std::string probed = Probe(clip);
            const int frames = std::stoi(probed.substr(probed.rfind(',') + 1));
            // The bounds are loose but telling: the frames from 200 to 1960 ms are 45, while the
            // whole segment would give (3800 - 200) / 40 + 1 = 91.
            EXPECT_GT(frames, 10);
            EXPECT_LT(frames, 70);
            char held[64];
            // Built from the frames counted in the file, so the box is held to what was really
            // written: 45 frames would read as 1.8 s.
            std::snprintf(held, sizeof held, "The clip holds %.1f s of the 3.6 s marked.",
                          frames / 25.0);
            EXPECT_NE(boxes[0].second.find(held), std::string::npos) << boxes[0].second;
        }
    }
}

// MJPEG pictures that cannot be decoded (payloads overwritten with zeros):
// each is left out and the clip goes on; when none of a file's pictures can
// be converted there is no clip and the box says why.
TEST(ClipExport, AnMjpegPictureThatCannotBeConvertedIsLeftOut) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<bool(const VideoIndexRecord&)> damaged;
        const char* probed;   // the clip as ffprobe reads it; empty: no clip
        const char* message;  // the box's text
    };
    // The segment ends at 2500 ms, between the frames at 2480 and 2520 ms, and the one at 2520 ms
    // is still taken in. That makes frames 0 to 63, 64 pictures, of which 63 remain when one is
    // left out. The %s is filled in by the test below.
    const Case cases[] = {
        {"the picture at 1 s",
         [](const VideoIndexRecord& r) { return r.time.second == 1 && r.time.millisecond == 0; },
         "mpeg4,176,144,63",
         "Backup Complete\nPictures that could not be converted and were left out: 1"},
        {"every picture", [](const VideoIndexRecord&) { return true; }, "",
         "Backup Failed\nThe clip file %s was not written: none of its 64 MJPEG pictures could "
         "be converted (the recorded MJPEG picture at 0.0 s of the segment could not be "
         "decoded)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        RecordAll(harness, 0, CODEC_MJPEG_REC, replaytest::MakeFrames("mjpeg", 75, 176, 144, 1), 1,
                  0, 1);
        harness.Finish([&](const fs::path& d) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
            PatchIndex(d / "CBF_V0.idt", [&](VideoIndexRecord& r) {
                if (c.damaged(r)) spans.emplace_back(r.dataOffset, r.payloadLength);
            });
            // Without this a condition that matches no record would leave the recording intact.
            ASSERT_FALSE(spans.empty());
            std::fstream data(d / "CBF_V0.mdt", std::ios::in | std::ios::out | std::ios::binary);
            for (const auto& [offset, length] : spans) {
                data.seekp(offset);
                // As many zeros as the payload was long, so the offsets of the other pictures
                // still hold.
                const std::string zeros(length, '\0');
                data.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            }
        });
        auto& engine = harness.Engine();
        Mark(engine, 0, 2500);
        const auto clip = harness.Folder() / "clip.avi";
        testing::internal::CaptureStderr();
        engine.ExportClip(clip.string());
        const std::string said = testing::internal::GetCapturedStderr();
        // The media library's description of the file it writes is not the
        // operator's business.
        EXPECT_EQ(said.find("Output #0"), std::string::npos) << said;
        std::string message = c.message;
        if (const std::size_t at = message.find("%s"); at != std::string::npos)
            message.replace(at, 2, clip.string());
        const auto boxes = harness.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].second, message);
        // A clip with pictures left out gets the warning icon although its text begins with
        // "Backup Complete"; the information icon is for a full clip.
        EXPECT_EQ(harness.BoxIcons()[0],
                  *c.probed != '\0' ? playback::BoxIcon::Warning : playback::BoxIcon::Critical);
        EXPECT_EQ(fs::exists(clip), *c.probed != '\0');
        if (*c.probed != '\0') {
            EXPECT_EQ(Probe(clip), c.probed);
        }
        // The gap left by a picture must not be taken for the start of a new file.
        EXPECT_FALSE(fs::exists(harness.Folder() / "clip-1.avi"));
    }
}

// "WxH" the clip's AVI header declares for its video (the stream format's
// picture header), which players take before they decode anything.
std::string HeaderSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::size_t at = bytes.find("strf");
    // After "strf" come a 4-byte chunk size and the picture header, whose own size field takes 4
    // bytes more: width is at 12, height at 16, and 20 bytes must be there to read both.
    if (at == std::string::npos || at + 20 > bytes.size()) return "no stream format";
    std::int32_t width = 0, height = 0;
    std::memcpy(&width, bytes.data() + at + 12, sizeof width);
    std::memcpy(&height, bytes.data() + at + 16, sizeof height);
    return std::to_string(width) + "x" + std::to_string(height);
}

TEST(ClipExport, TheClipTakesItsSizeFromThePicturesNotFromADamagedIndex) {
    struct Case {
        const char* name;
        std::int32_t codec;
        const char* ffmpegCodec;
        std::uint16_t width, height;  // in every index record
        const char* probed;
    };
    // 65535 is the most the 16-bit fields hold and 16 is far below the real size, so the index
    // errs in both directions while the pictures stay 176x144.
    const Case cases[] = {
        {"MPEG-4 indexed as 65535x65535", CODEC_MP4V_ES, "mpeg4", 65535, 65535, "mpeg4,176,144,26"},
        {"H.264 indexed as 16x16", CODEC_H264, "h264", 16, 16, "h264,176,144,26"},
        {"recorder MJPEG indexed as 16x16", CODEC_MJPEG_REC, "mjpeg", 16, 16, "mpeg4,176,144,26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        RecordAll(harness, 0, c.codec, replaytest::MakeFrames(c.ffmpegCodec, 30, 176, 144, 5), 5, 0,
                  c.codec == CODEC_MJPEG_REC ? 1 : 0);
        harness.Finish([&](const std::filesystem::path& d) {
            PatchIndex(d / "CBF_V0.idt", [&](VideoIndexRecord& r) {
                r.width = c.width;
                r.height = c.height;
            });
        });
        auto& engine = harness.Engine();
        Mark(engine, 0, 1000);
        const auto clip = harness.Folder() / "clip.avi";
        engine.ExportClip(clip.string());
        EXPECT_EQ(Probe(clip), c.probed);
        // Checked apart from Probe, whose size can come from the coded pictures and so could hide
        // a wrong header.
        EXPECT_EQ(HeaderSize(clip), "176x144");
        ASSERT_EQ(harness.Boxes().size(), 1u);
        EXPECT_EQ(harness.Boxes()[0].second, kComplete);
    }
}

}  // namespace
