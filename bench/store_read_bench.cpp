// Search by time over stores of 1, 7 and 30 days of four channels at 25
// frames per second (a key frame every second, hour-long sections), laid out
// byte for byte as the writer lays them out, in a temporary folder.
//
// Every section has its section record and its time index (one entry per
// second), so the time-tree build sees the whole store. The index and data
// files (about 20 MB of index per section) are written for 24 sections spread
// evenly over the store, the newest among them, and the seeks go to random
// seconds of those sections: a seek touches one section only, so its cost
// does not depend on which sections the store holds besides it, and a month
// of them all would need 15 GB of disk.
//
// For each size it prints the time-tree build (first build, from the files,
// and a second build of the same store), what the time search holds, and
// the seek to a second's key frame (every channel seeked there by time, the
// channel's frame read): median, 99th percentile and worst.
//
//   store_read_bench [folder] [seeks per size]
//
// With STORE_READ_BENCH_KEEP set, the stores stay in the folder (each size in
// a folder of its own, laid out as a recorder's installation folder), to be
// opened by a recorder.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "store/playback_store.h"
#include "store/store_records.h"
#include "store/store_time.h"
#include "test_support/temp_folder.h"

namespace {

constexpr int kChannels = 4;
constexpr int kFramesPerSecond = 25;
constexpr int kSectionSeconds = 3600;
constexpr int kFullSections = 24;  // sections with their index and data files
constexpr std::uint32_t kPayloadBytes = 32;
constexpr std::int32_t kRecordsPerSecond = kFramesPerSecond * kChannels;
constexpr std::int32_t kSectionRecords = kSectionSeconds * kRecordsPerSecond;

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

template <typename T>
void WriteFile(const std::filesystem::path& path, const std::vector<T>& items,
               const void* head = nullptr, std::size_t headBytes = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (head != nullptr) out.write(static_cast<const char*>(head), std::streamsize(headBytes));
    out.write(reinterpret_cast<const char*>(items.data()),
              static_cast<std::streamsize>(items.size() * sizeof(T)));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Record n of a section: second n / 100, frame n / 4 % 25 of it, channel n % 4.
VideoIndexRecord IndexRecord(const StoreTime& start, std::int32_t n) {
    const std::int32_t second = n / kRecordsPerSecond;
    const std::int32_t frame = n / kChannels % kFramesPerSecond;
    VideoIndexRecord r{};
    r.channel = n % kChannels;
    r.payloadLength = kPayloadBytes;
    r.dataOffset = static_cast<std::uint32_t>(n) * kPayloadBytes;
    r.width = 352;
    r.height = 288;
    r.always16 = kVideoIndexMarker16;
    r.codec = 3;
    r.gopPosition = static_cast<std::uint8_t>(frame);
    r.keyFlag = frame == 0 ? 1 : 0;
    r.keyOrdinal = frame == 0 ? second : 0;
    r.time = AddMs(start, std::int64_t{second} * 1000 + frame * (1000 / kFramesPerSecond));
    return r;
}

// A store of `sections` hour-long sections from `start`; the sections in
// `full` get their index and data files.
void MakeStore(const std::filesystem::path& install, const StoreTime& start, std::int32_t sections,
               const std::vector<std::int32_t>& full) {
    const std::filesystem::path folder = install / kRecordFolderName;
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(install / kSectionListFolderName);
    std::vector<SectionRecord> records(static_cast<std::size_t>(sections));
    std::vector<TimeIndexEntry> entries(kSectionSeconds);
    std::vector<VideoIndexRecord> index;
    const std::vector<std::uint8_t> data(std::size_t{kSectionRecords} * kPayloadBytes, 0x5a);
    for (std::int32_t s = 0; s < sections; ++s) {
        const StoreTime first = AddMs(start, std::int64_t{s} * kSectionSeconds * 1000);
        SectionRecord& r = records[static_cast<std::size_t>(s)];
        r.recordCount = kSectionRecords;
        r.bytesUsed = kSectionRecords * static_cast<std::int32_t>(kPayloadBytes);
        r.lastOffset =
            (kSectionRecords - kRecordsPerSecond) * static_cast<std::int32_t>(kPayloadBytes);
        r.startTime = first;
        r.endTime = IndexRecord(first, kSectionRecords - 1).time;
        r.durationMs = DurationMs(r.startTime, r.endTime);
        for (int c = 0; c < kChannels; ++c) {
            r.keyCount[c] = kSectionSeconds;
            r.frameCount[c] = kSectionSeconds * kFramesPerSecond;
        }
        std::strncpy(r.folder, folder.c_str(), sizeof r.folder - 1);
        for (std::int32_t second = 0; second < kSectionSeconds; ++second) {
            TimeIndexEntry& e = entries[static_cast<std::size_t>(second)];
            e.sectionIndex = s;
            e.time = AddMs(first, std::int64_t{second} * 1000);
            for (int c = 0; c < kChannels; ++c) {
                const std::int32_t n = second * kRecordsPerSecond + c;
                e.channels[c] =
                    TimeIndexChannel{second, n, static_cast<std::uint32_t>(n) * kPayloadBytes};
            }
        }
        TimeIndexHeader header{};
        header.entryCount = kSectionSeconds;
        header.four = 4;
        const std::string number = std::to_string(s);
        WriteFile(folder / (std::string(kTimeIndexStem) + number + ".tmt"), entries, &header,
                  sizeof header);
        if (std::find(full.begin(), full.end(), s) == full.end()) continue;
        index.resize(kSectionRecords);
        for (std::int32_t n = 0; n < kSectionRecords; ++n) {
            index[static_cast<std::size_t>(n)] = IndexRecord(first, n);
        }
        WriteFile(folder / (std::string(kVideoStreamName) + number + ".idt"), index);
        WriteFile(folder / (std::string(kVideoStreamName) + number + ".mdt"), data);
    }
    SectionListHeader header{};
    header.count = header.countAgain = sections;
    header.marker = kSectionListMarker;
    header.oldestIndex = 0;
    header.currentIndex = sections - 1;
    WriteFile(install / kSectionListFolderName / (std::string(kVideoStreamName) + ".sct"), records,
              &header, sizeof header);
}

struct Figures {
    double firstBuildMs = 0;
    double firstBuildCpuMs = 0;  // processor time, less sensitive to a loaded machine
    double againBuildMs = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double worstMs = 0;
    int missed = 0;
};

Figures Measure(const std::filesystem::path& install, const StoreTime& start,
                const std::vector<std::int32_t>& full, int seeks) {
    Figures f{};
    PlaybackStore store(install);
    store.OpenStore(nullptr);
    double t0 = Now();
    const double cpu0 = bench::CpuSeconds();
    store.BuildTimeTree(0);
    f.firstBuildMs = (Now() - t0) * 1000;
    f.firstBuildCpuMs = (bench::CpuSeconds() - cpu0) * 1000;
    t0 = Now();
    store.BuildTimeTree(0);
    f.againBuildMs = (Now() - t0) * 1000;
    f.entries = store.TimeIndexEntries();
    f.bytes = store.TimeIndexBytes();

    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pickSection(0, full.size() - 1);
    std::uniform_int_distribution<std::int64_t> pickMs(0, std::int64_t{kSectionSeconds} * 1000 - 1);
    std::vector<double> times;
    for (int i = 0; i < seeks; ++i) {
        const std::int64_t sectionMs =
            std::int64_t{full[pickSection(random)]} * kSectionSeconds * 1000;
        StoreTime second = AddMs(start, sectionMs + pickMs(random));
        second.millisecond = 0;
        t0 = Now();
        store.SeekAllToTime(0, second);
        const StoreFrame* key = store.NextFrame(0);
        times.push_back((Now() - t0) * 1000);
        if (key == nullptr || !SameSecond(key->record.time, second) || key->record.keyFlag == 0) {
            ++f.missed;
        }
    }
    std::sort(times.begin(), times.end());
    f.medianMs = times[times.size() / 2];
    f.p99Ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    f.worstMs = times.back();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = std::getenv("STORE_READ_BENCH_KEEP") != nullptr;
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path();
    const testsupport::TempFolder temp("store_read_bench_", root);
    const std::filesystem::path where = keep && !root.empty() ? root : temp.Path();
    const int seeks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    const StoreTime start{2009, 3, 5, 0, 0, 0, 0};
    struct Size {
        const char* name;
        std::int32_t days;
    };
    const Size sizes[] = {{"1 day", 1}, {"7 days", 7}, {"30 days", 30}};
    std::printf("stores of 4 channels, %d frames/s each, a key frame every second, %d s sections\n",
                kFramesPerSecond, kSectionSeconds);
    std::printf("%-8s %9s %12s %8s %12s %10s %9s %10s %9s %9s %8s\n", "size", "sections",
                "1st build ms", "(CPU)", "2nd build ms", "entries", "held MB", "seek med",
                "seek p99", "worst", "missed");
    for (const Size& size : sizes) {
        const std::int32_t sections = size.days * 24;
        std::vector<std::int32_t> full;
        for (std::int32_t k = 0; k < kFullSections; ++k) {
            full.push_back((k + 1) * sections / kFullSections - 1);
        }
        const std::filesystem::path install = where / std::to_string(size.days);
        const double t0 = Now();
        MakeStore(install, start, sections, full);
        std::fprintf(stderr, "wrote %s in %.1f s\n", size.name, Now() - t0);
        const Figures f = Measure(install, start, full, seeks);
        std::printf("%-8s %9d %12.1f %8.1f %12.1f %10zu %9.2f %10.3f %9.3f %9.3f %8d\n", size.name,
                    sections, f.firstBuildMs, f.firstBuildCpuMs, f.againBuildMs, f.entries,
                    f.bytes / 1048576.0, f.medianMs, f.p99Ms, f.worstMs, f.missed);
        std::fflush(stdout);
        if (!keep) std::filesystem::remove_all(install);
    }
    return 0;
}
