// Display benchmark: sixteen panes of 704 x 576 YUY2 video at 25 frames per
// second converted and painted offscreen by the display context, against
// libswscale converting the same pictures alone. Prints the processor time
// (all threads) per second of video for both and their ratio.
//
// Run: QT_QPA_PLATFORM=offscreen ./display_bench [seconds of video, default 4]

#include <time.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "display_context.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 704, kHeight = 576, kChannels = 16, kFramesPerSecond = 25;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double WallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// A different gradient picture per channel.
std::vector<std::uint8_t> Picture(int channel) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 2) {
            std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * kWidth + x) * 2];
            p[0] = static_cast<std::uint8_t>(16 + (x + channel * 13) % 220);
            p[1] = static_cast<std::uint8_t>(16 + (y + channel * 29) % 224);
            p[2] = static_cast<std::uint8_t>(16 + (x + 1 + channel * 13) % 220);
            p[3] = static_cast<std::uint8_t>(240 - (y + x / 4) % 224);
        }
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const int frames = seconds * kFramesPerSecond;

    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<VideoFrame> records(kChannels);
    for (int channel = 0; channel < kChannels; ++channel) {
        pictures.push_back(Picture(channel));
        records[channel].header.width = kWidth;
        records[channel].header.height = kHeight;
        records[channel].data = pictures.back().data();
    }

    // The display: a 4 x 4 layout in a 1408 x 1152 window (each pane at the
    // pictures' own size), RGB32.
    QWidget parent;
    parent.resize(kWidth * 2, kHeight * 2);
    parent.show();
    double displayCpu = 0, displayWall = 0;
    {
        canvas::DisplayContext display(&parent, canvas::kRgb32, nullptr);
        display.SetLayoutMessage(4, true);
        display.Show(true);
        const double cpu0 = ProcessCpuSeconds(), wall0 = WallSeconds();
        for (int frame = 0; frame < frames; ++frame) {
            for (int channel = 0; channel < kChannels; ++channel)
                display.DrawFrame(channel, &records[channel]);
            display.Window()->repaint();  // one presentation per frame time
        }
        displayCpu = ProcessCpuSeconds() - cpu0;
        displayWall = WallSeconds() - wall0;
    }

    // libswscale alone: the same pictures to RGB32 at their own size.
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight,
                                     AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const double cpu1 = ProcessCpuSeconds(), wall1 = WallSeconds();
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < kChannels; ++channel) {
            const std::uint8_t* source[1] = {pictures[channel].data()};
            const int sourceStride[1] = {kWidth * 2};
            std::uint8_t* destination[1] = {out.data()};
            const int destinationStride[1] = {kWidth * 4};
            sws_scale(sws, source, sourceStride, 0, kHeight, destination, destinationStride);
        }
    }
    const double swsCpu = ProcessCpuSeconds() - cpu1;
    const double swsWall = WallSeconds() - wall1;
    sws_freeContext(sws);

    std::printf("16 panes of %dx%d YUY2 at %d fps, %d s of video (%d pictures), %u processors\n",
                kWidth, kHeight, kFramesPerSecond, seconds, frames * kChannels,
                std::max(1u, std::thread::hardware_concurrency()));
    std::printf(
        "display (convert on workers + paint): %.3f s CPU per second of video (wall %.3f)\n",
        displayCpu / seconds, displayWall / seconds);
    std::printf(
        "libswscale convert only:              %.3f s CPU per second of video (wall %.3f)\n",
        swsCpu / seconds, swsWall / seconds);
    std::printf("ratio display / libswscale:           %.2f\n", displayCpu / swsCpu);
    return 0;
}
