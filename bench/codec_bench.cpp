// Codec library cost against the ffmpeg program doing the same work on the
// same input in the same run. Prints the processor time (user and system,
// every thread) per frame for both and their ratio, so that threads and a
// busy machine do not count as speed. Not a test: run it by hand from a
// release build.
//
//   codec_bench [work folder]   (default: a fresh folder under /tmp)

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "library.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

// Number of codec slots encoded in turn. It also sets how often ffmpeg repeats the input file, so
// both sides encode 4 x 100 = 400 pictures.
constexpr int kChannels = 4;
constexpr int kWidth = 704;
constexpr int kHeight = 576;
// Also the number of pictures in the input file. The modulus in BenchEncode relies on the two
// being equal, or it would index past the end of the input.
constexpr int kFramesPerChannel = 100;
constexpr int kDecodeFrames = 100;

// Advanced only by FrameClock, so the time the library sees depends on how often it asks and not
// on how fast the machine is.
std::int64_t g_fakeMs = 0;
// Each call is a frame interval later: the H.264 rate cap never refuses.
std::int64_t FrameClock() {
    // The addition comes before the return: the first call gives 40, the second 80. 40 ms is one
    // frame at 25 per second.
    return g_fakeMs += 40;
}

// Takes the arguments by value because the common options are put in front of them. -nostdin keeps
// ffmpeg off the terminal and -y lets it overwrite a file left in a reused work folder.
bool RunQuiet(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    // Starts as a failure, so a run that never sets an exit code is not taken for a success.
    int exitCode = -1;
    testsupport::RunProgram(args, 3600, &exitCode);
    return exitCode == 0;
}

// Adds user and system time. With 1 s + 2 s in the seconds fields and 250000 + 500000 in the
// microsecond fields the result is 3.75.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's processor time (all its threads).
double OwnCpuSeconds() {
    return CpuSeconds(RUSAGE_SELF);
}

// The processor time of one ffmpeg run, -1 when it failed.
double CpuSecondsOf(const std::vector<std::string>& args) {
    // RUSAGE_CHILDREN accumulates over the children that have ended and been waited for, so the
    // difference leaves out earlier ffmpeg runs. It holds only if RunProgram has waited for the
    // child before it returns.
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    if (!RunQuiet(args)) return -1.0;
    return CpuSeconds(RUSAGE_CHILDREN) - before;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    const std::string bytes = testsupport::ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// ours and theirs: processor seconds for the frames.
void Report(const char* what, int frames, double ours, double theirs) {
    const double ourMs = ours * 1000 / frames;
    // A failed ffmpeg run arrives as -1. It is printed as 0.000 ms with a ratio of 0.00, which
    // therefore means that there is no comparison, not that the library cost nothing.
    const double theirMs = theirs > 0 ? theirs * 1000 / frames : 0.0;
    std::printf("%-34s library %7.3f ms CPU/frame   ffmpeg %7.3f ms CPU/frame   ratio %.2f\n", what,
                ourMs, theirMs, theirMs > 0 ? ourMs / theirMs : 0.0);
}

// Encodes the input on four slots, one picture per slot in turn, then has ffmpeg encode as many
// pictures as one stream. If an encoder does not open, the case ends before anything is timed.
void BenchEncode(vidforge::CodecLibrary& library, const char* name, LibCodecId codec,
                 const std::vector<std::uint8_t>& input, const std::filesystem::path& inputFile,
                 const std::vector<std::string>& ffmpegCodecArgs) {
    const std::size_t pictureBytes = static_cast<std::size_t>(kWidth) * kHeight * 2;
    int slots[kChannels];
    for (int& slot : slots) {
        slot = library.CreateCodec();
        vidforge::CodecSlot& s = *library.Slot(slot);
        // Set before Open, which receives these settings. MJPEG is fed planar pictures, the other
        // codecs the YUY2 input as it is.
        s.settings.inputFormat =
            codec == LibCodecId::Mjpeg ? LibPixelFormat::Yuvj422p : LibPixelFormat::Yuyv422;
        if (s.videoEncoder.Open(codec, kWidth, kHeight, s.settings) != 1) {
            std::printf("%s: encoder unavailable\n", name);
            return;
        }
    }
    std::vector<std::uint8_t> output(pictureBytes * 2);
    // Planar 4:2:2 needs the same room as YUY2: w * h for luma plus two planes of w / 2 * h, again
    // two bytes per pixel.
    std::vector<std::uint8_t> planar(pictureBytes);
    vidforge::Converter toPlanar;
    toPlanar.Open(LibPixelFormat::Yuyv422, LibPixelFormat::Yuvj422p, kWidth, kHeight);
    std::size_t totalBytes = 0;
    const double start = OwnCpuSeconds();
    for (int frame = 0; frame < kFramesPerChannel; ++frame) {
        for (int ch = 0; ch < kChannels; ++ch) {
            // Each channel starts 7 pictures after the one before and wraps round: channel 3 at
            // frame 98 takes (98 + 21) % 100 = 19. Each still encodes all 100 pictures once, so
            // the total work matches ffmpeg's looped input.
            const std::uint8_t* picture =
                &input[((frame + ch * 7) % kFramesPerChannel) * pictureBytes];
            if (codec == LibCodecId::Mjpeg) {
                // The MJPEG encoder takes planar 4:2:2; the conversion is part
                // of the work, as it is for ffmpeg.
                toPlanar.Convert(picture, planar.data(), kWidth, kHeight);
                // One planar buffer serves the four channels because it is refilled right before
                // each MJPEG Encode call.
                picture = planar.data();
            }
            std::int32_t key = 0;
            vidforge::CodecSlot& s = *library.Slot(slots[ch]);
            const int bytes = s.videoEncoder.Encode(
                picture, output.data(), static_cast<int>(output.size()), &key, s.settings.quality);
            if (bytes > 0) totalBytes += static_cast<std::size_t>(bytes);
        }
    }
    const double ours = OwnCpuSeconds() - start;
    // Raw video has no header, so format, size and rate must stand before -i, where ffmpeg applies
    // them to the input. -stream_loop counts repeats after the first pass: 3 gives four passes.
    std::vector<std::string> args = {
        "-f",           "rawvideo",
        "-pix_fmt",     "yuyv422",
        "-s",           std::to_string(kWidth) + "x" + std::to_string(kHeight),
        "-r",           "25",
        "-stream_loop", std::to_string(kChannels - 1),
        "-i",           inputFile.string()};
    args.insert(args.end(), ffmpegCodecArgs.begin(), ffmpegCodecArgs.end());
    // The null muxer discards the encoded pictures, so writing a file does not count against
    // ffmpeg, just as the library's output stays in memory.
    args.insert(args.end(), {"-f", "null", "-"});
    const double theirs = CpuSecondsOf(args);
    char label[96];
    std::snprintf(label, sizeof label, "encode %s 4 x %dx%d", name, kWidth, kHeight);
    Report(label, kChannels * kFramesPerChannel, ours, theirs);
    std::printf("%-34s %.1f kB per picture\n", "",
                totalBytes / 1000.0 / (kChannels * kFramesPerChannel));
}

void BenchDecode(vidforge::CodecLibrary& library, const std::filesystem::path& folder) {
    const auto stream = folder / "hd.h264";
    // Without B-frames the pictures are stored in display order, so the decoder need not hold any
    // back for reordering. There is a key frame at least every 25 pictures.
    if (!RunQuiet({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                   std::to_string(kDecodeFrames), "-c:v", "libx264", "-bf", "0", "-g", "25",
                   "-pix_fmt", "yuv420p", stream.string()})) {
        std::printf("could not make the 1080p stream\n");
        return;
    }
    // The packets are read into memory first, so the library's timing covers decoding and
    // conversion but no file reading. ffmpeg's figure includes reading the file and starting the
    // program.
    std::vector<std::vector<std::uint8_t>> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, stream.c_str(), nullptr, nullptr) < 0) return;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // Copied because av_packet_unref may release the packet's data before the next read.
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);

    const int slot = library.CreateCodec();
    vidforge::CodecSlot& s = *library.Slot(slot);
    if (s.videoDecoder.Open(LibCodecId::H264, 1920, 1080, LibPixelFormat::Yuyv422) != 1) return;
    std::vector<std::uint8_t> picture(1920 * 1080 * 2);
    int decoded = 0;
    const double start = OwnCpuSeconds();
    for (const auto& p : packets) {
        // Decode reports success with 0, unlike the Open calls, which return 1. Only successes are
        // counted, and that count is the divisor for both sides in Report.
        if (s.videoDecoder.Decode(p.data(), picture.data(), static_cast<int>(p.size())) == 0) {
            ++decoded;
        }
    }
    const double ours = OwnCpuSeconds() - start;
    const double theirs = CpuSecondsOf({"-i", stream.string(), "-sws_flags", "fast_bilinear",
                                        "-pix_fmt", "yuyv422", "-f", "null", "-"});
    // A second run with a single decoding thread, since -threads stands before -i. It shows
    // ffmpeg's cost without the overhead of its threads.
    const double theirsOneThread =
        CpuSecondsOf({"-threads", "1", "-i", stream.string(), "-sws_flags", "fast_bilinear",
                      "-pix_fmt", "yuyv422", "-f", "null", "-"});
    Report("decode h264 1920x1080 to YUY2", decoded, ours, theirs);
    Report("  (ffmpeg with one thread)", decoded, ours, theirsOneThread);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    // Declared at this level so that a temporary folder object lives until main ends, as the input
    // file and the 1080p stream are both used from it. It stays empty when a folder is given.
    std::optional<testsupport::TempFolder> fresh;
    if (argc > 1) {
        folder = argv[1];
        std::filesystem::create_directories(folder);
    } else {
        folder = fresh.emplace("codec_bench_").Path();
    }
    const auto inputFile = folder / "channels.yuv";
    if (!RunQuiet(
            {"-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25",
             "-frames:v", std::to_string(kFramesPerChannel), "-pix_fmt", "yuyv422", "-f",
             "rawvideo", inputFile.string()})) {
        std::printf("could not make the input pictures with ffmpeg\n");
        return 1;
    }
    const auto input = ReadAll(inputFile);
    // The library gets the counting clock instead of real time, because the pictures are encoded
    // as fast as possible and not 40 ms apart.
    vidforge::CodecLibrary library(
        vidforge::X264Binding::Load(vidforge::X264Binding::SystemFolders()), &FrameClock);
    std::printf("%d channels x %d pictures each; ffmpeg encodes the same %d pictures in one run\n",
                kChannels, kFramesPerChannel, kChannels * kFramesPerChannel);
    BenchEncode(library, "MJPEG", LibCodecId::Mjpeg, input, inputFile,
                {"-threads", "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"});
    BenchEncode(
        library, "MPEG-4", LibCodecId::Mpeg4, input, inputFile,
        {"-threads", "1", "-c:v", "mpeg4", "-g", "10", "-bf", "0", "-qmin", "1", "-qmax", "5"});
    BenchEncode(
        library, "H.264", LibCodecId::H264, input, inputFile,
        {"-c:v", "libx264", "-qp", "15", "-g", "10", "-bf", "0", "-sc_threshold", "0", "-me_method",
         "hex", "-partitions", "none", "-trellis", "0", "-tune", "zerolatency"});
    BenchDecode(library, folder);
    return 0;
}
