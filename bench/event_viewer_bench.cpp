// The event log viewer's load and filter of 30 days of 20,000 lines each,
// against `grep -F ALARM` over the same files in the same run. Prints both
// times, their ratio and the memory the loaded rows hold.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "event_log_rows.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace eventviewer;
using Clock = std::chrono::steady_clock;

namespace {

// Doubles as the highest day number written in April 2024. The load range in main ends at a
// literal 30, so the two must change together.
constexpr int kDays = 30;
constexpr int kLinesPerDay = 20000;

// Paired with kTexts by index. Each entry is padded to 12 characters so the texts start in the
// same column, and only entry 0 holds the word ALARM that both searches look for.
const char* const kCategories[] = {"ALARM;      ", "OPERATION;  ", "NETWORK;    ", "SYSTEM;     ",
                                   "EVENT;      "};
const char* const kTexts[] = {"Alarm(motion on the gate)", "Start Record",
                              "Remote Login(ID:guest IP:192.168.1.20)", "Login(admin)",
                              "Video Loss"};

void WriteDays(const fs::path& folder) {
    for (int day = 1; day <= kDays; ++day) {
        std::string bytes;
        for (int i = 0; i < kLinesPerDay; ++i) {
            char line[160];
            // 7 and 5 share no factor, so any five lines in a row hit all five kinds: day 1 starts
            // 1, 3, 0, 2, 4. That gives 4,000 ALARM lines a day and 120,000 over the 30 days.
            const int kind = (i * 7 + day) % 5;
            // One line per second from midnight: i = 3661 gives 01:01:01 and number 14. The
            // longest line is 80 characters, well within the buffer.
            std::snprintf(line, sizeof line, "2024/04/%.2d %.2d:%.2d:%.2d;  %.2d;  %s%s;\r\n", day,
                          i / 3600 % 24, i / 60 % 60, i % 60, i % 16 + 1, kCategories[kind],
                          kTexts[kind]);
            bytes += line;
        }
        testsupport::WriteBytes(folder / DayFileName({2024, 4, day}), bytes);
    }
}

// Runs grep over the day files; the sum of the counts it prints goes to
// `matched`, so that a grep that did not run shows.
double GrepSeconds(const fs::path& folder, std::size_t& matched) {
    // With -c and several files, grep prints one "path:count" line per file instead of the
    // matching lines, which keeps the output through the pipe small.
    std::vector<std::string> args = {"/usr/bin/grep", "-F", "-c", "ALARM"};
    for (int day = 1; day <= kDays; ++day)
        args.push_back((folder / DayFileName({2024, 4, day})).string());
    const auto start = Clock::now();
    int exitCode = -1;
    const std::string counts = testsupport::RunProgram(args, 600, &exitCode);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // grep also exits with 1 when nothing matches, so a run without a single hit ends here too.
    if (exitCode != 0) {
        std::fprintf(stderr, "grep did not run through (exit code %d)\n", exitCode);
        std::exit(1);
    }
    matched = 0;
    std::istringstream in(counts);
    // The count follows the last colon, so colons within the path do no harm. Without a colon,
    // rfind's npos + 1 wraps to 0 and the whole line is parsed.
    for (std::string line; std::getline(in, line);)
        matched += std::strtoul(line.substr(line.rfind(':') + 1).c_str(), nullptr, 10);
    return seconds;
}

}  // namespace

int main() {
    const testsupport::TempFolder temp("event-viewer-bench-");
    const fs::path& folder = temp.Path();
    WriteDays(folder);

    // Stays false, so neither the load nor the filter is asked to end early.
    const std::atomic<bool> stop{false};
    const auto loadStart = Clock::now();
    EventLogRows rows = LoadEventLog(folder, {2024, 4, 1}, {2024, 4, 30}, stop);
    // One reading both ends the load time and starts the filter time, so no work falls between the
    // two.
    const auto filterStart = Clock::now();
    std::size_t picked = 0;
    FilterEventLog(rows, "ALARM", stop, 2048, [&](std::vector<std::uint32_t>&& batch, std::size_t) {
        picked += batch.size();
    });
    const auto end = Clock::now();
    const double load = std::chrono::duration<double>(filterStart - loadStart).count();
    const double filter = std::chrono::duration<double>(end - filterStart).count();
    std::size_t grepMatched = 0;
    const double grep = GrepSeconds(folder, grepMatched);

    const std::size_t bytes = rows.MemoryBytes();

    std::printf("rows loaded            %zu (ALARM %zu)\n", rows.size(), picked);
    std::printf("viewer load            %.3f s\n", load);
    std::printf("viewer filter (ALARM)  %.3f s\n", filter);
    std::printf("viewer load + filter   %.3f s\n", load + filter);
    std::printf("grep -F ALARM          %.3f s (%zu lines)\n", grep, grepMatched);
    // Above 1 means the viewer took longer than grep.
    std::printf("ratio viewer / grep    %.2f\n", (load + filter) / grep);
    std::printf("memory of the rows     %.1f MiB (%.0f bytes a row)\n", bytes / 1048576.0,
                rows.empty() ? 0.0 : static_cast<double>(bytes) / rows.size());
    return 0;
}
