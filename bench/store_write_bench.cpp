// Sustained write of the recording store: four channels of H.264-sized
// frames (2 Mbit/s, 25 fps) and of D1 MJPEG-sized frames (25 fps), written
// as fast as the store takes them into a temporary folder, against dd
// writing the same number of bytes sequentially to the same file system.
// Prints MB/s of both, their ratio and the CPU time per recorded channel.
// Each profile records long enough to write at least 1 GiB of payload
// (unless the media seconds are given), so the figures cover several
// section switches and more than the disk's write cache.
//
//   store_write_bench [folder] [media seconds per profile]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/stream_recorder.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

struct Profile {
    const char* name;
    std::uint32_t keyBytes;    // key frame size
    std::uint32_t otherBytes;  // other frames
    std::int32_t gop;          // frames per group of pictures (1: every frame a key frame)
};

constexpr int kChannels = 4;
constexpr int kFps = 25;
constexpr std::uint64_t kMinimumBytes = std::uint64_t{1} << 30;

// Media seconds after which the profile has written at least kMinimumBytes.
int SecondsForMinimum(const Profile& p) {
    const std::uint64_t keysPerSecond = (kFps + p.gop - 1) / p.gop;
    const std::uint64_t perSecond =
        kChannels * (keysPerSecond * p.keyBytes + (kFps - keysPerSecond) * p.otherBytes);
    return static_cast<int>((kMinimumBytes + perSecond - 1) / perSecond);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double RunDd(const std::filesystem::path& folder, std::uint64_t bytes) {
    const std::string of = "of=" + (folder / "dd.bin").string();
    const std::string count = "count=" + std::to_string((bytes + (1 << 20) - 1) >> 20);
    const std::vector<std::string> argv = {"/usr/bin/dd", "if=/dev/zero",   of,           "bs=1M",
                                           count,         "conv=fdatasync", "status=none"};
    const double start = Now();
    testsupport::RunProgram(argv, 3600);
    const double seconds = Now() - start;
    std::filesystem::remove(folder / "dd.bin");
    return seconds;
}

void Run(const Profile& p, const std::filesystem::path& base, int mediaSeconds) {
    const std::filesystem::path folder = base / p.name;
    std::filesystem::create_directories(folder);
    testsupport::WriteBytes(folder / "DiskInfo.txt",
                            "[Base]\nTotal = 1\nCurIndex = 0\nReserveSize = 1.0\n[Path0]\nPath = " +
                                folder.string() + "\n");
    std::vector<std::uint8_t> keyPayload(p.keyBytes, 0x11), otherPayload(p.otherBytes, 0x22);
    const int frames = mediaSeconds * kFps;
    std::uint64_t bytes = 0;
    int dropped = 0;
    double seconds = 0, cpu = 0;
    std::int32_t sections = 0;
    std::vector<double> stageMs;  // how long each staging call held up the caller
    stageMs.reserve(static_cast<std::size_t>(frames) * kChannels);
    {
        StreamRecorder recorder(folder);
        // Four D1 IP cameras at 25 fps: 512 MiB data files, as the settings would give.
        DataFileSizeInputs sizing{};
        sizing.frameRate = kFps;
        sizing.sourceCount = kChannels;
        for (DataFileSource& source : sizing.sources) source = DataFileSource{2, 720};
        const std::uint64_t presize = ComputeDataFileSize(sizing);
        recorder.SetDataFileSizeProvider([presize] { return presize; });
        recorder.Start(true);
        const double cpuStart = CpuSeconds();
        const double start = Now();
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < kChannels; ++c) {
                const bool key = f % p.gop == 0;
                const auto& payload = key ? keyPayload : otherPayload;
                StoreFrame frame{};
                frame.record.payloadLength = static_cast<std::uint32_t>(payload.size());
                frame.record.width = 720;
                frame.record.height = 576;
                frame.record.keyFlag = key ? 1 : 0;
                frame.record.time = LocalTimeNow();  // stamped as the hub does
                frame.payload = payload.data();
                // Wait for the writer like a paced source would, without spinning hard.
                int waits = 0;
                while (!recorder.IsVideoSlotFree(c) && waits++ < 200000) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                const double stageStart = Now();
                const std::int32_t result = recorder.StageVideo(c, frame);
                stageMs.push_back((Now() - stageStart) * 1000);
                if (result == 0) {
                    bytes += payload.size();
                } else {
                    ++dropped;
                }
            }
            if (recorder.CheckNewSection() == 1) recorder.CheckDiskSpace();
        }
        recorder.Stop();
        seconds = Now() - start;
        cpu = CpuSeconds() - cpuStart;
        recorder.Start(false);
        sections = recorder.WithVideo([](VideoStreamWriter& w) { return w.SectionCount(); });
        recorder.Stop();
    }
    std::filesystem::remove_all(folder / "Record");
    const double ddSeconds = RunDd(folder, bytes);
    const double mb = bytes / 1e6;
    const double storeRate = mb / seconds;
    const double ddRate = ddSeconds > 0 ? mb / ddSeconds : 0;
    const double cpuPerChannelSecond = cpu * 1000 / (kChannels * mediaSeconds);
    std::printf(
        "%-22s %4d s x %d ch: %8.1f MB in %6.2f s = %7.1f MB/s | dd %7.1f MB/s | "
        "store/dd %.2f | CPU %.3f ms per channel-second (%.3f%% of a core per live "
        "channel) | %d sections, %d refused\n",
        p.name, mediaSeconds, kChannels, mb, seconds, storeRate, ddRate,
        ddRate > 0 ? storeRate / ddRate : 0, cpuPerChannelSecond, cpuPerChannelSecond / 10,
        sections, dropped);
    std::sort(stageMs.begin(), stageMs.end());
    if (!stageMs.empty()) {
        std::printf(
            "%-22s staging call: median %.3f ms, 99.9th %.3f ms, max %.1f ms "
            "(the max includes section switches)\n",
            "", stageMs[stageMs.size() / 2], stageMs[stageMs.size() * 999 / 1000], stageMs.back());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int chosenSeconds = argc > 2 ? std::atoi(argv[2]) : 0;
    const testsupport::TempFolder temp(
        "store_bench_", argc > 1 ? std::filesystem::absolute(argv[1]) : std::filesystem::path());
    const std::filesystem::path& folder = temp.Path();
    // 2 Mbit/s at 25 fps: one 40000-byte key frame a second, 24 frames of 8750 bytes.
    const Profile h264{"h264-2mbit-25fps", 40000, 8750, 25};
    // D1 MJPEG at 25 fps: every frame a 40000-byte JPEG.
    const Profile mjpeg{"mjpeg-d1-25fps", 40000, 40000, 1};
    for (const Profile& p : {h264, mjpeg}) {
        Run(p, folder, chosenSeconds > 0 ? chosenSeconds : SecondsForMinimum(p));
    }
    return 0;
}
