// Search by time over stores of 1 hour, 1 day and 7 days of four channels,
// recorded through the store's own writer into a temporary folder (small
// payloads, 2 frames per second per channel, a key frame every second).
// For each size it prints the time-tree build time and the memory the
// second indexes hold, and the seek latency to a second's key frame (seek
// every channel there and read the frame) and to the exact frame of a time
// (then step to it), averaged over random times, with the growth against
// the 1-hour store.
//
//   store_read_bench [folder]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/playback_store.h"
#include "store/store_time.h"
#include "store/stream_recorder.h"
#include "test_support/temp_folder.h"

namespace {

constexpr int kChannels = 4;
constexpr int kFramesPerSecond = 2;
constexpr int kSeeks = 200;
constexpr std::uint32_t kPayloadBytes = 64;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

StoreTime AddMs(const StoreTime& t, std::int64_t ms) {
    const std::int64_t total = CalendarSeconds(t) * 1000 + t.millisecond + ms;
    const time_t seconds = static_cast<time_t>(total / 1000);
    std::tm out{};
    gmtime_r(&seconds, &out);
    return StoreTime{
        static_cast<std::uint16_t>(out.tm_year + 1900), static_cast<std::uint16_t>(out.tm_mon + 1),
        static_cast<std::uint16_t>(out.tm_mday),        static_cast<std::uint16_t>(out.tm_hour),
        static_cast<std::uint16_t>(out.tm_min),         static_cast<std::uint16_t>(out.tm_sec),
        static_cast<std::uint16_t>(total % 1000)};
}

// Records from `fromS` to `toS` seconds after the start.
void Record(StreamRecorder& recorder, StoreTime& clock, const StoreTime& start, std::int64_t fromS,
            std::int64_t toS) {
    std::vector<std::uint8_t> payload(kPayloadBytes, 0x5a);
    recorder.Start(false);
    recorder.SetClock([&clock] { return clock; });
    const std::int64_t stepMs = 1000 / kFramesPerSecond;
    for (std::int64_t ms = fromS * 1000; ms < toS * 1000; ms += stepMs) {
        clock = AddMs(start, ms);
        if (recorder.CheckNewSection() == 1) recorder.CheckDiskSpace();
        for (int ch = 0; ch < kChannels; ++ch) {
            StoreFrame frame{};
            frame.record.payloadLength = kPayloadBytes;
            frame.record.width = 352;
            frame.record.height = 288;
            frame.record.codec = 3;
            frame.record.keyFlag = ms % 1000 == 0 ? 1 : 0;
            frame.record.gopPosition = frame.record.keyFlag ? 0 : 1;
            frame.record.time = clock;
            frame.payload = payload.data();
            recorder.StageVideo(ch, frame);
        }
        recorder.WriteAllPending();
    }
    recorder.Stop();
}

struct Figures {
    double buildMs;
    std::size_t entries;
    std::size_t bytes;
    double keySeekMs;
    double frameSeekMs;
    double worstKeySeekMs;
};

Figures Measure(const std::filesystem::path& folder, const StoreTime& start, std::int64_t seconds) {
    Figures f{};
    PlaybackStore store(folder);
    store.OpenStore(nullptr);
    double t0 = Now();
    store.BuildTimeTree(0);
    f.buildMs = (Now() - t0) * 1000;
    f.entries = store.TimeIndexEntries();
    f.bytes = store.TimeIndexBytes();

    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> pick(0, seconds * 1000 - 1);
    double keyTotal = 0;
    double frameTotal = 0;
    for (int i = 0; i < kSeeks; ++i) {
        const StoreTime target = AddMs(start, pick(random));
        StoreTime second = target;
        second.millisecond = 0;
        // The key frame of the second: every channel moved there, the frame read.
        t0 = Now();
        store.SeekAllToTime(0, second);
        const StoreFrame* key = store.NextFrame(0);
        const double keyMs = (Now() - t0) * 1000;
        keyTotal += keyMs;
        f.worstKeySeekMs = std::max(f.worstKeySeekMs, keyMs);
        if (key == nullptr || !SameSecond(key->record.time, target)) {
            std::fprintf(stderr, "seek %d found no key frame\n", i);
        }
        // The exact frame of the time: from its key frame, step to it.
        t0 = Now();
        store.SeekAllToTime(0, second);
        const StoreFrame* frame = store.NextFrame(0);
        while (frame != nullptr && CompareSeconds(frame->record.time, target) == 0 &&
               frame->record.time.millisecond + 1000 / kFramesPerSecond <= target.millisecond) {
            frame = store.NextFrame(0);
        }
        frameTotal += (Now() - t0) * 1000;
    }
    f.keySeekMs = keyTotal / kSeeks;
    f.frameSeekMs = frameTotal / kSeeks;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const testsupport::TempFolder temp(
        "store_read_bench_", argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path());
    const std::filesystem::path& folder = temp.Path();
    const StoreTime start{2009, 3, 5, 0, 0, 0, 0};
    StoreTime clock = start;
    {
        StreamRecorder recorder(folder);
        recorder.SetDataFileSizeProvider([] { return std::uint64_t{4} << 20; });
        struct Size {
            const char* name;
            std::int64_t seconds;
        };
        const Size sizes[] = {{"1 hour", 3600}, {"1 day", 86400}, {"7 days", 7 * 86400}};
        std::printf("store of 4 channels, %d frames/s each, a key frame every second\n",
                    kFramesPerSecond);
        std::printf("%-8s %10s %10s %10s %12s %12s %12s\n", "size", "build ms", "entries",
                    "index MB", "key seek ms", "frame ms", "worst key ms");
        std::int64_t recorded = 0;
        Figures first{};
        for (const Size& size : sizes) {
            const double t0 = Now();
            Record(recorder, clock, start, recorded, size.seconds);
            recorded = size.seconds;
            std::fprintf(stderr, "recorded %s in %.1f s\n", size.name, Now() - t0);
            const Figures f = Measure(folder, start, size.seconds);
            if (size.seconds == 3600) first = f;
            std::printf("%-8s %10.1f %10zu %10.2f %12.3f %12.3f %12.3f\n", size.name, f.buildMs,
                        f.entries, f.bytes / 1048576.0, f.keySeekMs, f.frameSeekMs,
                        f.worstKeySeekMs);
            if (size.seconds != 3600) {
                std::printf(
                    "         growth against 1 hour: build x%.1f, memory x%.1f, key seek "
                    "x%.2f, frame seek x%.2f\n",
                    f.buildMs / first.buildMs,
                    static_cast<double>(f.bytes) / static_cast<double>(first.bytes),
                    f.keySeekMs / first.keySeekMs, f.frameSeekMs / first.frameSeekMs);
            }
        }
    }
    return 0;
}
