// Network frame source benchmark: grab passes over four channels of 704 x 576
// YUY2 video at 25 pictures per second, each picture encoded as MPEG-4 at the
// server's quality and committed to the rings, against the ffmpeg program's
// mpeg4 encoder on the same pictures with the same quantiser limits, group
// length and bit rate in the same run. Prints the processor time per second
// of video of both and their ratio.
//
// Run: ./net_frame_source_bench [seconds of video, default 10]

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "frame_source.h"
#include "platform/dynlib.h"
#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace {

constexpr int kWidth = 704, kHeight = 576, kFramesPerSecond = 25;
constexpr int kPictures = 12;  // a short loop of video per channel
constexpr std::size_t kBytes = static_cast<std::size_t>(kWidth) * kHeight * 2;

using bench::ChildCpuSeconds;
using bench::CpuSeconds;

// A picture per step of a camera pan: diagonal stripes that shift, a grain
// pattern over them, and a bright bar that walks down the picture.
std::vector<std::vector<std::uint8_t>> MakeVideo(std::uint32_t seed) {
    std::minstd_rand grain(seed);
    std::vector<std::vector<std::uint8_t>> video(kPictures, std::vector<std::uint8_t>(kBytes));
    for (int n = 0; n < kPictures; ++n) {
        std::uint8_t* p = video[static_cast<std::size_t>(n)].data();
        for (int y = 0; y < kHeight; ++y) {
            const bool bar = y / 48 == n;
            for (int x = 0; x < kWidth; ++x, p += 2) {
                const int stripe = ((x + y + 6 * n) / 16) % 2;
                p[0] = bar ? 235 : static_cast<std::uint8_t>(70 + 90 * stripe + grain() % 6);
                p[1] = static_cast<std::uint8_t>(x % 2 == 0 ? 110 + seed % 20 : 140);
            }
        }
    }
    return video;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int passes = seconds * kFramesPerSecond;

    std::string error;
    auto library = platform::DynamicLibrary::Open(VIDFORGE_LIBRARY, &error);
    if (!library) {
        std::fprintf(stderr, "VidForge: %s\n", error.c_str());
        return 1;
    }
    CodecTable codecs{};
    codecs.CreateCodec = library->Function<codec_fn::CreateCodec>("CreateCodec");
    codecs.OpenVideoEncode = library->Function<codec_fn::OpenVideoEncode>("OpenVideoEncode");
    codecs.CloseVideoEncode = library->Function<codec_fn::CloseVideoEncode>("CloseVideoEncode");
    codecs.EncodeFrame = library->Function<codec_fn::EncodeFrame>("EncodeFrame");
    codecs.SetGOP = library->Function<codec_fn::SetGOP>("SetGOP");
    codecs.SetQuality = library->Function<codec_fn::SetQuality>("SetQuality");
    codecs.PixelFormat = library->Function<codec_fn::PixelFormat>("PixelFormat");

    std::vector<std::vector<std::vector<std::uint8_t>>> videos;
    for (int c = 0; c < hostlink::kChannels; ++c) videos.push_back(MakeVideo(17u + c));
    VideoFrame frames[hostlink::kChannels]{};
    std::array<std::int32_t, hostlink::kChannels> codecSlots{};
    for (auto& slot : codecSlots) slot = codecs.CreateCodec();
    hostlink::FrameSource source(&codecs, codecSlots, [&frames](int channel) {
        return static_cast<const VideoFrame*>(&frames[channel]);
    });

    const double start = CpuSeconds();
    for (int pass = 0; pass < passes; ++pass) {
        for (int c = 0; c < hostlink::kChannels; ++c) {
            frames[c].header.width = kWidth;
            frames[c].header.height = kHeight;
            frames[c].header.sequence = static_cast<std::uint32_t>(pass + 1);
            frames[c].data = videos[c][pass % kPictures].data();
        }
        source.GrabPass();
    }
    const double ours = (CpuSeconds() - start) / seconds;

    // The same pictures through the ffmpeg program, one channel after another.
    const testsupport::TempFolder folder("net-bench-");
    const std::filesystem::path raw = folder / "video.yuyv";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int pass = 0; pass < passes; ++pass)
            for (int c = 0; c < hostlink::kChannels; ++c)
                out.write(reinterpret_cast<const char*>(videos[c][pass % kPictures].data()),
                          static_cast<std::streamsize>(kBytes));
    }
    const double before = ChildCpuSeconds();
    int code = -1;
    testsupport::RunProgram({"/usr/bin/ffmpeg",
                             "-v",
                             "error",
                             "-f",
                             "rawvideo",
                             "-pix_fmt",
                             "yuyv422",
                             "-s",
                             "704x576",
                             "-r",
                             "100",
                             "-i",
                             raw.string(),
                             "-c:v",
                             "mpeg4",
                             "-b:v",
                             "512k",
                             "-qmin",
                             "1",
                             "-qmax",
                             "3",
                             "-g",
                             "10",
                             "-threads",
                             "1",
                             "-f",
                             "null",
                             "-"},
                            3600, &code);
    const double theirs = (ChildCpuSeconds() - before) / seconds;
    if (code != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    std::printf("four 704x576 channels, %d s of video at %d fps\n", seconds, kFramesPerSecond);
    std::printf("frame source (encode and commit): %.3f s CPU per s of video\n", ours);
    std::printf("ffmpeg mpeg4 encoder:             %.3f s CPU per s of video\n", theirs);
    std::printf("ratio: %.2f\n", theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
