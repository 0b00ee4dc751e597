// The container writer, checked by reading every file it makes with ffprobe.

#include "codec/container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "library.h"
#include "test_support.h"

namespace vidforge {
namespace {

// Time moves only when it is read, 40 ms a reading, which is one frame at 25 frames per second.
// The encoder gets rising times without the test having to wait.
std::int64_t g_nowMs = 0;
std::int64_t FakeClock() {
    return g_nowMs += 40;
}

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Returns one packet per picture and appends its key flag to keys, so that both lists share an
// index. After a failure the list ends early, which the container test notices by comparing its
// size with the frame count.
std::vector<std::vector<std::uint8_t>> EncodeVideo(LibCodecId codec, int count,
                                                   std::vector<int>* keys) {
    // The encoder receives a bare pointer to the binding. Declared first, the binding is destroyed
    // last and outlives the encoder.
    auto x264 = X264Binding::Load(X264Binding::SystemFolders());
    VideoEncoder encoder(x264.get(), &FakeClock);
    EncoderSettings settings;
    settings.gopFrames = 12;
    // MJPEG is fed planar 4:2:2 and the other codecs packed YUYV. The same condition picks the
    // picture generator in the loop, and the two must change together: a mismatch would make the
    // encoder read the bytes in the wrong layout.
    if (codec == LibCodecId::Mjpeg) settings.inputFormat = LibPixelFormat::Yuvj422p;
    EXPECT_EQ(encoder.Open(codec, kWidth, kHeight, settings), 1);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> output(kWidth * kHeight * 4);
    for (int i = 0; i < count; ++i) {
        const auto picture = codec == LibCodecId::Mjpeg
                                 ? codec_test::MakeYuv422pPicture(kWidth, kHeight, i)
                                 : codec_test::MakeYuyvPicture(kWidth, kHeight, i);
        std::int32_t key = 1;
        const int bytes = encoder.Encode(picture.data(), output.data(),
                                         static_cast<int>(output.size()), &key, 80);
        EXPECT_GT(bytes, 0);
        // EXPECT_GT records the failure but goes on, so the loop has to stop here: a negative
        // count would make an invalid iterator range below.
        if (bytes <= 0) break;
        frames.emplace_back(output.begin(), output.begin() + bytes);
        keys->push_back(key);
    }
    return frames;
}

// Encoded audio packets covering 'seconds' of a tone.
std::vector<std::vector<std::uint8_t>> EncodeAudio(LibCodecId codec, int sampleRate, int bitRate,
                                                   double seconds) {
    AudioEncoder encoder;
    EXPECT_EQ(encoder.Open(codec, sampleRate, 1, bitRate), 0);
    // MP2 gets whole frames so that each call returns a packet; with 160 samples most calls would
    // return 0 and fail the check below.
    const int block = codec == LibCodecId::Mp2 ? 1152 : 160;
    const int total = static_cast<int>(seconds * sampleRate);
    const auto tone = codec_test::MakeTone(total, sampleRate, 440.0, 6000.0);
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::uint8_t> output(8192);
    // Only whole blocks are coded and a shorter tail is dropped. Two seconds of MP2 are 96000
    // samples, giving 83 packets and leaving out 384 samples, or 8 ms. Two seconds at 8 kHz divide
    // evenly into 100 packets of 160.
    for (int at = 0; at + block <= total; at += block) {
        const int bytes = encoder.Encode(tone.data() + at, output.data(), block);
        EXPECT_GT(bytes, 0);
        if (bytes > 0) packets.emplace_back(output.begin(), output.begin() + bytes);
    }
    return packets;
}

// Parsing stops at the first character that is not part of a number, so text of several lines
// gives its first line's value. Text without a number gives 0.
double AsSeconds(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

// One clip to write and what ffprobe should say about it. The names are those the reader reports,
// which can differ from the codec written. In the table frames / framesPerSecond comes to 2
// seconds for each clip, for example 15 / 7.5, whatever its rate.
struct ClipCase {
    const char* file;
    LibCodecId video;
    const char* videoName;
    float framesPerSecond;
    int frames;
    LibCodecId audio;  // None: no audio stream
    const char* audioName;
    int sampleRate;
    int bitRate;
    const char* formatName;
};

// One test per container, so that they run side by side.
const ClipCase kClipCases[] = {
    {"clip.avi", LibCodecId::Mjpeg, "mjpeg", 25.0f, 50, LibCodecId::PcmMulaw, "pcm_mulaw", 8000,
     64000, "avi"},
    {"rate.avi", LibCodecId::Mpeg4, "mpeg4", 12.5f, 25, LibCodecId::None, "", 0, 0, "avi"},
    // MP4 files carry MPEG-1 audio under one object type that readers
    // report as mp3.
    {"clip.mp4", LibCodecId::Mpeg4, "mpeg4", 25.0f, 50, LibCodecId::Mp2, "mp3", 48000, 128000,
     "mov,mp4,m4a,3gp,3g2,mj2"},
    {"rate.mp4", LibCodecId::H264, "h264", 7.5f, 15, LibCodecId::Mp2, "mp3", 48000, 128000,
     "mov,mp4,m4a,3gp,3g2,mj2"},
    {"clip.mov", LibCodecId::H264, "h264", 25.0f, 50, LibCodecId::PcmMulaw, "pcm_mulaw", 8000,
     64000, "mov,mp4,m4a,3gp,3g2,mj2"},
    {"clip.3gp", LibCodecId::Mpeg4, "mpeg4", 25.0f, 50, LibCodecId::None, "", 0, 0,
     "mov,mp4,m4a,3gp,3g2,mj2"},
    {"clip.mpg", LibCodecId::Mpeg2Video, "mpeg2video", 25.0f, 50, LibCodecId::Mp2, "mp2", 48000,
     128000, "mpeg"},
};

// Failures name the file rather than dumping the case's bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.file;
}

// Adds nothing to the base class; it only gives the parameterised test a suite name.
class EveryContainer : public testing::TestWithParam<ClipCase> {};

TEST_P(EveryContainer, ReadsBackWithItsStreamsFramesAndDurations) {
    const ClipCase& c = GetParam();
    codec_test::TempFolder folder;
    const auto path = folder / c.file;
    const double seconds = c.frames / c.framesPerSecond;
    std::vector<int> keys;
    const auto video = EncodeVideo(c.video, c.frames, &keys);
    ASSERT_EQ(static_cast<int>(video.size()), c.frames);
    // The calls follow a fixed order: Open, the stream descriptions, WriteHeader, the frames,
    // Close. The container is chosen by the path's extension, so the file names in the table
    // matter.
    ContainerWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str()));
    ASSERT_TRUE(writer.SetVideoInfo(kWidth, kHeight, c.video, c.framesPerSecond));
    if (c.audio != LibCodecId::None) {
        // Here the channel count comes first and the codec last, unlike in AudioEncoder::Open.
        ASSERT_TRUE(writer.SetAudioInfo(1, c.sampleRate, c.bitRate, c.audio));
    }
    ASSERT_TRUE(writer.WriteHeader());
    const auto audio = c.audio == LibCodecId::None
                           ? std::vector<std::vector<std::uint8_t>>{}
                           : EncodeAudio(c.audio, c.sampleRate, c.bitRate, seconds);
    // Sound and pictures interleaved the way a recorder delivers them.
    std::size_t audioAt = 0;
    for (int i = 0; i < c.frames; ++i) {
        const auto& f = video[static_cast<std::size_t>(i)];
        // A written frame returns its running number starting at 1, so a skipped or repeated count
        // shows at the frame where it happens.
        ASSERT_EQ(writer.WriteVideoFrame(f.data(), static_cast<int>(f.size()),
                                         keys[static_cast<std::size_t>(i)] == 1),
                  i + 1);
        // The number of packets due after this picture, worked out from the running total so that
        // rounding does not add up. With 83 packets and 50 frames it is 1 after the first picture,
        // 3 after the second and 83 after the last, so no packet is left unwritten. Without audio
        // it stays 0.
        const std::size_t audioDue =
            audio.size() * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(c.frames);
        for (; audioAt < audioDue; ++audioAt) {
            ASSERT_TRUE(writer.WriteAudioFrame(audio[audioAt].data(),
                                               static_cast<int>(audio[audioAt].size())));
        }
    }
    // The file has to be finished before ffprobe opens it; the checks below read it from disk.
    writer.Close();

    EXPECT_EQ(codec_test::Probe(path, "format=format_name", ""), c.formatName);
    EXPECT_EQ(
        codec_test::Probe(path, "stream=codec_name,width,height", "v:0"),
        std::string(c.videoName) + "\n" + std::to_string(kWidth) + "\n" + std::to_string(kHeight));
    // nb_read_frames is a count ffprobe makes by reading through the stream, not a number taken
    // from the file's header.
    EXPECT_EQ(codec_test::Probe(path, "stream=nb_read_frames", "v:0", true),
              std::to_string(c.frames));
    // A program stream has no header field for a stream's duration, so for it only the duration of
    // the whole file is checked. The margins follow the frame rate: at 25 frames per second half a
    // frame is 0.02 s, and the 1.5 frames allowed below are 0.06 s.
    if (std::string(c.formatName) != "mpeg") {
        EXPECT_NEAR(AsSeconds(codec_test::Probe(path, "stream=duration", "v:0")), seconds,
                    0.5 / c.framesPerSecond);
    }
    EXPECT_NEAR(AsSeconds(codec_test::Probe(path, "format=duration", "")), seconds,
                1.5 / c.framesPerSecond);
    if (c.audio == LibCodecId::None) {
        EXPECT_EQ(codec_test::Probe(path, "stream=codec_name", "a"), "");
        return;
    }
    EXPECT_EQ(codec_test::Probe(path, "stream=codec_name", "a:0"), c.audioName);
    // Audio timestamps count samples: the sound lasts as long as the pictures.
    const std::string audioEnd = codec_test::Probe(path, "packet=pts_time,duration_time", "a:0");
    // Each packet gives two lines, its time and its duration. The inner search finds the newline
    // between the last two lines, the outer one the newline before them, so both lines of the last
    // packet remain. With a single packet the outer search finds nothing, npos + 1 wraps to 0 and
    // the whole text is kept.
    const auto lastLine = audioEnd.substr(audioEnd.rfind('\n', audioEnd.rfind('\n') - 1) + 1);
    const double lastPts = AsSeconds(lastLine);
    const double lastDuration = AsSeconds(lastLine.substr(lastLine.find('\n') + 1));
    // (An MPEG program stream starts its clock late by its mux delay.)
    const double start = AsSeconds(codec_test::Probe(path, "stream=start_time", "a:0"));
    // The 83 MP2 packets of a two-second clip end at 1.992 s, well within the margin.
    EXPECT_NEAR(lastPts + lastDuration - start, seconds, 0.05);
}

// GoogleTest allows only letters, digits and underscores in these names, so clip.avi becomes
// clip_avi. File names in the table must stay distinct after this replacement.
INSTANTIATE_TEST_SUITE_P(ContainerWriter, EveryContainer, testing::ValuesIn(kClipCases),
                         [](const testing::TestParamInfo<ClipCase>& clip) {
                             std::string name = clip.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(ContainerWriter, UnknownExtensionFallsBackToMpeg) {
    codec_test::TempFolder folder;
    ContainerWriter writer;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(writer.Open((folder / "clip.unknownext").c_str()));
    // Compares the whole captured text, so Open may print nothing else to stdout here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not deduce output format from file extension: using MPEG.\n");
    std::vector<int> keys;
    const auto video = EncodeVideo(LibCodecId::Mpeg2Video, 10, &keys);
    ASSERT_TRUE(writer.SetVideoInfo(kWidth, kHeight, LibCodecId::Mpeg2Video, 25.0f));
    ASSERT_TRUE(writer.WriteHeader());
    for (std::size_t i = 0; i < video.size(); ++i) {
        writer.WriteVideoFrame(video[i].data(), static_cast<int>(video[i].size()), keys[i] == 1);
    }
    writer.Close();
    EXPECT_EQ(codec_test::Probe(folder / "clip.unknownext", "format=format_name", ""), "mpeg");
}

// An exported clip is private to the user whatever the umask, and a link in
// its place is not written through.
TEST(ContainerWriter, ClipsArePrivateAndNeverWrittenThroughALink) {
    codec_test::TempFolder folder;
    // With the mask cleared, the mode found below is the one the writer asked for and not one the
    // umask has trimmed. The mask belongs to the whole process and is put back right after the
    // clip is closed.
    const mode_t umask = ::umask(0);
    {
        ContainerWriter writer;
        ASSERT_TRUE(writer.Open((folder / "clip.avi").c_str()));
        ASSERT_TRUE(writer.SetVideoInfo(kWidth, kHeight, LibCodecId::Mpeg2Video, 25.0f));
        ASSERT_TRUE(writer.WriteHeader());
        writer.Close();
    }
    ::umask(umask);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "clip.avi").c_str(), &status), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so nothing beyond the owner's read
    // and write may be set.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // The link points to a file that does not exist. Writing through it would create target.avi,
    // which the last check would find.
    std::filesystem::create_symlink(folder / "target.avi", folder / "linked.avi");
    ContainerWriter writer;
    ASSERT_TRUE(writer.Open((folder / "linked.avi").c_str()));
    ASSERT_TRUE(writer.SetVideoInfo(kWidth, kHeight, LibCodecId::Mpeg2Video, 25.0f));
    testing::internal::CaptureStderr();
    // The refusal comes from WriteHeader and not from Open, which has just accepted the path: the
    // file is created only with the header.
    EXPECT_FALSE(writer.WriteHeader());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(folder / "target.avi"));
}

TEST(ContainerWriter, RefusesWhatTheContainerCannotHoldAndReportsIt) {
    codec_test::TempFolder folder;
    {
        // G.726 has no place in MP4: the header is refused, and so are frames.
        ContainerWriter writer;
        ASSERT_TRUE(writer.Open((folder / "g726.mp4").c_str()));
        ASSERT_TRUE(writer.SetVideoInfo(kWidth, kHeight, LibCodecId::H264, 25.0f));
        // Describing the stream succeeds. Whether the container can hold the codec is decided at
        // WriteHeader, once the streams are known.
        EXPECT_TRUE(writer.SetAudioInfo(1, 8000, 0, LibCodecId::AdpcmG726));
        EXPECT_FALSE(writer.WriteHeader());
        const std::uint8_t data[4] = {0, 0, 0, 1};
        EXPECT_EQ(writer.WriteVideoFrame(data, 4, true), -1);
        writer.Close();
    }
    ContainerWriter writer;
    EXPECT_FALSE(writer.Open(nullptr));
    // A path of 2004 characters is refused by Open itself.
    EXPECT_FALSE(writer.Open(std::string(2000, 'a').append(".avi").c_str()));
    EXPECT_FALSE(writer.WriteHeader()) << "nothing opened";
    ASSERT_TRUE(writer.Open((folder / "x.avi").c_str()));
    EXPECT_FALSE(writer.SetVideoInfo(kWidth, kHeight, LibCodecId::H264, 0.0f));
    EXPECT_FALSE(writer.SetVideoInfo(kWidth, kHeight, LibCodecId::None, 25.0f));
    // The writer takes a valid description after two refused ones, so a refusal does not spoil it.
    ASSERT_TRUE(writer.SetVideoInfo(kWidth, kHeight, LibCodecId::H264, 25.0f));
    EXPECT_FALSE(writer.WriteAudioFrame(reinterpret_cast<const std::uint8_t*>("ab"), 2))
        << "no audio stream";
    // The folder of a missing path cannot be written.
    ContainerWriter missing;
    ASSERT_TRUE(missing.Open((folder / "no" / "such" / "clip.avi").c_str()));
    ASSERT_TRUE(missing.SetVideoInfo(kWidth, kHeight, LibCodecId::Mpeg4, 25.0f));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.WriteHeader());
    // Only the start of the message is compared, since the rest depends on the temporary path.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open '"), std::string::npos);
}

}  // namespace
}  // namespace vidforge
