// Copying 2 GiB of recorded sections into a backup folder, against cp of the
// same files on the same filesystem in the same run.
// Usage: backup_copy_bench [work folder]  (default: the temporary folder)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup_engine.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

// Writes eight 256 MiB data files, each with a small index and time file, and describes them in an
// in-memory video list, with no audio records. The backup engine copies them first, then cp copies
// the same files into a sibling folder, each run timed up to the end of its own sync. Both rates
// and their ratio are printed, and the exit code is 0 only when both copies succeeded.
int main(int argc, char** argv) {
    const testsupport::TempFolder temp("backup_bench_", argc > 1 ? fs::path(argv[1]) : fs::path());
    const fs::path& work = temp.Path();
    const fs::path source = work / "source";
    fs::create_directories(source);
    constexpr int kSections = 8;
    constexpr std::size_t kSectionBytes = 256u << 20;  // 8 x 256 MiB = 2 GiB
    backup::SourceList video, audio;
    video.stream = kVideoStreamName;
    audio.stream = kAudioStreamName;
    video.header = SectionListHeader{};
    // A negative index names no record, so none of the sections counts as the one being recorded.
    video.header->currentIndex = -1;
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::vector<std::int32_t> positions;
    for (int i = 0; i < kSections; ++i) {
        const std::string n = std::to_string(i);
        std::ofstream data(source / ("CBF_V" + n + ".mdt"), std::ios::binary);
        for (std::size_t done = 0; done < kSectionBytes; done += block.size()) {
            // Stamps each block with its MiB number, 0 to 255 within a section, so no two blocks
            // of one file are alike.
            block[0] = static_cast<char>(done >> 20);
            data.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        testsupport::WriteBytes(source / ("CBF_V" + n + ".idt"), "index");
        testsupport::WriteBytes(source / ("CBF_TTree" + n + ".tmt"), "times");
        SectionRecord r{};
        // Section 3, for example, runs from 03:00 to 03:59, so the sections are in time order and
        // never overlap.
        r.startTime = StoreTime{2026, 1, 1, static_cast<std::uint16_t>(i), 0, 0, 0};
        r.endTime = StoreTime{2026, 1, 1, static_cast<std::uint16_t>(i), 59, 0, 0};
        // The record starts zeroed and its last byte is left alone, so the folder stays
        // terminated.
        std::strncpy(r.folder, source.c_str(), sizeof r.folder - 1);
        video.records.push_back(r);
        positions.push_back(i);
    }
    ::sync();

    using Clock = std::chrono::steady_clock;
    // Grouped before the clock starts, so only the copy is timed.
    const auto groups = backup::GroupSections(video, audio, positions, {});
    backup::BackupEngine engine;
    auto t0 = Clock::now();
    const auto result = engine.Run(video, audio, groups, work / "backup");
    ::sync();
    const double engineS = std::chrono::duration<double>(Clock::now() - t0).count();

    fs::create_directories(work / "cp");
    // Run through a shell because the * must be expanded.
    const std::string command = "cp " + (source / "*").string() + " " + (work / "cp").string();
    t0 = Clock::now();
    int cpStatus = -1;
    testsupport::RunProgram({"/bin/sh", "-c", command}, 3600, &cpStatus);
    ::sync();
    const double cpS = std::chrono::duration<double>(Clock::now() - t0).count();

    const double gib = kSections * static_cast<double>(kSectionBytes) / (1u << 30);
    std::printf("backup: %.2f GiB in %.2f s (%.0f MiB/s), %zu folders, %s\n", gib, engineS,
                gib * 1024 / engineS, groups.size(), result.ok ? "ok" : result.error.c_str());
    std::printf("cp:     %.2f GiB in %.2f s (%.0f MiB/s), status %d\n", gib, cpS, gib * 1024 / cpS,
                cpStatus);
    // Above 1 the engine was slower than cp: 6 s against 4 s prints 1.50.
    std::printf("backup / cp time: %.2f\n", engineS / cpS);
    return result.ok && cpStatus == 0 ? 0 : 1;
}
