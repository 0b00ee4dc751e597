// Video effects benchmark: four channels of 704 x 576 YUY2 video at 25 frames
// per second through motion detection (plain and masked), the noise filter
// and the deinterlacer, each against a plain memcpy of the same pictures in
// the same run. Prints the processor time per second of video and the ratio
// to the copy.
//
// Run: ./effects_bench [seconds of video, default 20]

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "cpu_features.h"
#include "motion_detector.h"
#include "noise_filter.h"
#include "pixel_kernels.h"

namespace {

constexpr int kWidth = 704, kHeight = 576, kChannels = 4, kFramesPerSecond = 25;
constexpr int kPicturesPerChannel = 12;  // a short loop of video per channel
constexpr std::size_t kBytes = static_cast<std::size_t>(kWidth) * kHeight * 2;

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// A still scene with a little sensor noise and a square that moves.
std::vector<std::vector<std::uint8_t>> MakeVideo(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> scene(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i)
        scene[i] = static_cast<std::uint8_t>((i / 2) % kWidth / 3 + (i % 2) * 60 + random() % 8);
    std::vector<std::vector<std::uint8_t>> video;
    for (int n = 0; n < kPicturesPerChannel; ++n) {
        std::vector<std::uint8_t> picture = scene;
        for (std::size_t i = 0; i < kBytes; i += 7)
            picture[i] = static_cast<std::uint8_t>(picture[i] + random() % 5);
        for (int y = 200; y < 264; ++y)
            for (int x = 40 * n; x < 40 * n + 64; ++x) picture[(y * kWidth + x) * 2] = 240;
        video.push_back(std::move(picture));
    }
    return video;
}

struct Videos {
    std::vector<std::vector<std::vector<std::uint8_t>>> channels;
    std::vector<std::uint8_t> work = std::vector<std::uint8_t>(kBytes);
};

// Runs `step` on every picture of `seconds` of video of every channel, each
// picture first copied into the work buffer as the frame loop's decoder
// would leave it; returns processor seconds.
double Run(Videos& videos, int seconds,
           const std::function<void(int channel, int frame, std::uint8_t* picture)>& step) {
    const double start = CpuSeconds();
    for (int frame = 1; frame <= seconds * kFramesPerSecond; ++frame)
        for (int channel = 0; channel < kChannels; ++channel) {
            const auto& source = videos.channels[channel][frame % kPicturesPerChannel];
            std::memcpy(videos.work.data(), source.data(), kBytes);
            step(channel, frame, videos.work.data());
        }
    return CpuSeconds() - start;
}

void Report(const char* name, double seconds, double copySeconds, int videoSeconds) {
    const double perSecond = seconds / videoSeconds * 1000;
    std::printf("%-22s %8.2f ms CPU per second of video, %6.2f x the copy\n", name, perSecond,
                seconds / copySeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::uint32_t features = effects::ProcessorFeatures();
    std::printf("%d channels of %dx%d at %d fps, %d s of video; feature word 0x%X\n", kChannels,
                kWidth, kHeight, kFramesPerSecond, seconds, features);

    Videos videos;
    for (int channel = 0; channel < kChannels; ++channel)
        videos.channels.push_back(MakeVideo(static_cast<std::uint32_t>(channel + 1)));

    // The same pictures copied once more: what every effect is measured against.
    std::vector<std::uint8_t> copy(kBytes);
    const double copySeconds = Run(videos, seconds, [&](int, int, std::uint8_t* picture) {
        std::memcpy(copy.data(), picture, kBytes);
    });
    const double baseSeconds = Run(videos, seconds, [](int, int, std::uint8_t*) {});
    const double copyOnly = copySeconds - baseSeconds;
    std::printf("%-22s %8.2f ms CPU per second of video (volatile check %d)\n", "memcpy",
                copyOnly / seconds * 1000, copy[kBytes / 2]);

    for (const bool masked : {false, true}) {
        effects::MotionDetector detector;
        int moving = 0;
        for (int channel = 0; channel < kChannels; ++channel) {
            detector.Resize(channel, kWidth, kHeight);
            detector.SetMaskMode(channel, masked);
        }
        const double total = Run(videos, seconds, [&](int channel, int frame, std::uint8_t* p) {
            moving += detector.Detect({channel, p, frame, 50, kWidth, kHeight}) == 1;
        });
        Report(masked ? "motion (masked)" : "motion (plain)", total - baseSeconds, copyOnly,
               seconds);
        std::printf("%-22s %d evaluations found motion\n", "", moving);
    }

    effects::NoiseFilter filter(features);
    for (int channel = 0; channel < kChannels; ++channel) filter.Resize(channel, kWidth, kHeight);
    const double filtered = Run(videos, seconds, [&](int channel, int frame, std::uint8_t* p) {
        filter.Filter({channel, p, frame, kWidth, kHeight});
    });
    Report("noise filter", filtered - baseSeconds, copyOnly, seconds);

    std::vector<std::vector<std::uint8_t>> accumulated;
    for (int channel = 0; channel < kChannels; ++channel)
        accumulated.push_back(videos.channels[channel][0]);
    const double plainFilter = Run(videos, seconds, [&](int channel, int, std::uint8_t* p) {
        effects::BlendPlain(p, accumulated[channel].data(), kBytes, 5, 5);
    });
    const double vectorFilter = Run(videos, seconds, [&](int channel, int, std::uint8_t* p) {
        effects::BlendSse2(p, accumulated[channel].data(), kBytes, 5, 5);
    });
    Report("  blend kernel, plain", plainFilter - baseSeconds, copyOnly, seconds);
    Report("  blend kernel, sse2", vectorFilter - baseSeconds, copyOnly, seconds);

    const double plainDeinterlace = Run(videos, seconds, [](int, int, std::uint8_t* p) {
        effects::DeinterlacePlain(p, kWidth, kHeight);
    });
    const double vectorDeinterlace = Run(videos, seconds, [](int, int, std::uint8_t* p) {
        effects::DeinterlaceSse2(p, kWidth, kHeight);
    });
    Report("deinterlace, plain", plainDeinterlace - baseSeconds, copyOnly, seconds);
    Report("deinterlace, sse2", vectorDeinterlace - baseSeconds, copyOnly, seconds);
    return 0;
}
