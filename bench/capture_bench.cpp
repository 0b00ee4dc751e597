// Capture benchmark: four synthetic 1280 x 720 devices at 30 frames a second
// through the capture object (capture thread, frame pool, worker step and the
// frame callback, which copies each picture as the hub does), once delivering
// YUY2 and once RGB24 that the module converts into YUY2. Against it,
// libswscale converts the same number of the same pictures into YUY2 in the
// same run, as the devices deliver them: in turn from one source buffer per
// device into one destination per device, at the devices' frame rate (one
// buffer converted over and over without a pause stays in the processor's
// cache, which the frames of four devices arriving 8 ms apart do not). Prints the processor time
// (all threads) per second of video of the four devices for both, and their ratio.
//
// Run: ./capture_bench [seconds per case, default 5]

#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ds_video_cap.h"
#include "synthetic_device.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kDevices = 4;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr int kFramesPerSecond = 30;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::atomic<long> g_frames{0};
std::vector<std::uint8_t> g_copies[kDevices];

// What the hub's callback costs at least: one copy of the picture.
void CopyFrame(std::int32_t channel, CaptureFrameBuffer* frame, std::int32_t size, std::int32_t) {
    if (channel < 0 || channel >= kDevices || size < 4) return;
    g_copies[channel].assign(frame->picture, frame->picture + (size - 4));
    ++g_frames;
}

capture::SyntheticSetup Device(std::uint32_t fourcc, int index) {
    capture::SyntheticSetup setup;
    setup.name = "Bench " + std::to_string(index);
    setup.busInfo = "bench-" + std::to_string(index);
    setup.formats.push_back({fourcc, {{kWidth, kHeight, kWidth, kHeight}}});
    setup.frameIntervalMs = 1000 / kFramesPerSecond;
    setup.stillPicture = true;
    return setup;
}

// One picture as the synthetic device delivers it.
std::vector<std::uint8_t> Picture(std::uint32_t fourcc) {
    auto device = capture::MakeSyntheticDevice(Device(fourcc, 0));
    platform::VideoStep step{};
    device->SetFormat(fourcc, kWidth, kHeight, &step);
    device->StartStreaming(2, &step);
    std::vector<std::uint8_t> picture;
    device->WaitFrame(1000, [&](const platform::VideoSample& sample) {
        picture.assign(sample.data, sample.data + sample.bytesUsed);
    });
    return picture;
}

double CaptureCpu(std::uint32_t fourcc, int seconds, long* frames) {
    std::vector<capture::DeviceCandidate> candidates;
    for (int i = 0; i < kDevices; ++i) {
        const capture::SyntheticSetup setup = Device(fourcc, i);
        candidates.push_back(capture::SyntheticCandidate(setup));
    }
    capture::DSVideoCap cap([&] { return candidates; }, nullptr, nullptr, CopyFrame, nullptr);
    ChannelMapRecord map{};
    for (int i = 0; i < kDevices; ++i) map.Channel[i] = i, map.SizeIndex[i] = -1;
    cap.SetChannelMap(map);
    g_frames = 0;
    const double before = ProcessCpuSeconds();
    if (cap.StartMapped() != 0) {
        std::fprintf(stderr, "the devices did not start\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    cap.StopMapped();
    const double used = ProcessCpuSeconds() - before;
    *frames = g_frames;
    return used;
}

double SwscaleCpu(std::uint32_t fourcc, long frames) {
    const std::vector<std::uint8_t> picture = Picture(fourcc);
    const AVPixelFormat from = fourcc == V4L2_PIX_FMT_BGR24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
    const int bytesPerPixel = fourcc == V4L2_PIX_FMT_BGR24 ? 3 : 2;
    const int w = static_cast<int>(kWidth), h = static_cast<int>(kHeight);
    SwsContext* sws =
        sws_getContext(w, h, from, w, h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<std::vector<std::uint8_t>> sources(kDevices, picture);
    std::vector<std::vector<std::uint8_t>> outs(
        kDevices, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 2));
    const int srcStride[4] = {w * bytesPerPixel};
    const int dstStride[4] = {w * 2};
    const auto interval = std::chrono::microseconds(1000000 / (kDevices * kFramesPerSecond));
    auto next = std::chrono::steady_clock::now();
    const double before = ProcessCpuSeconds();
    for (long i = 0; i < frames; ++i) {
        next += interval;
        std::this_thread::sleep_until(next);
        const std::uint8_t* src[4] = {sources[static_cast<std::size_t>(i % kDevices)].data()};
        std::uint8_t* dst[4] = {outs[static_cast<std::size_t>(i % kDevices)].data()};
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    }
    const double used = ProcessCpuSeconds() - before;
    sws_freeContext(sws);
    return used;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%d devices of %ux%u at %d fps, %d s per case, %u processors\n", kDevices, kWidth,
                kHeight, kFramesPerSecond, seconds,
                std::max(1u, std::thread::hardware_concurrency()));
    const struct {
        const char* name;
        std::uint32_t fourcc;
    } cases[] = {{"YUY2 as delivered", V4L2_PIX_FMT_YUYV}, {"RGB24 converted", V4L2_PIX_FMT_BGR24}};
    for (const auto& c : cases) {
        long frames = 0;
        const double capture = CaptureCpu(c.fourcc, seconds, &frames);
        if (frames == 0) {
            std::printf("%-18s no frames delivered\n", c.name);
            continue;
        }
        const double swscale = SwscaleCpu(c.fourcc, frames);
        // One second of video of all the devices holds this many frames.
        const double perSecond = static_cast<double>(kDevices * kFramesPerSecond) / frames;
        std::printf(
            "%-18s %ld frames: capture %.3f s CPU per s of video, libswscale %.3f s, ratio %.2f\n",
            c.name, frames, capture * perSecond, swscale * perSecond, capture / swscale);
    }
    return 0;
}
