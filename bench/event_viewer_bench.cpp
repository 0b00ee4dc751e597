// The event log viewer's load and filter of 30 days of 20,000 lines each,
// against `grep -F ALARM` over the same files in the same run. Prints both
// times, their ratio and the memory the loaded rows hold.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_log_rows.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace eventviewer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDays = 30;
constexpr int kLinesPerDay = 20000;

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
            const int kind = (i * 7 + day) % 5;
            std::snprintf(line, sizeof line, "2024/04/%.2d %.2d:%.2d:%.2d;  %.2d;  %s%s;\r\n", day,
                          i / 3600 % 24, i / 60 % 60, i % 60, i % 16 + 1, kCategories[kind],
                          kTexts[kind]);
            bytes += line;
        }
        std::ofstream(folder / DayFileName({2024, 4, day}), std::ios::binary) << bytes;
    }
}

// Runs grep over the day files; its counts go to a file beside them and
// their sum to `matched`, so that a grep that did not run shows.
double GrepSeconds(const fs::path& folder, std::size_t& matched) {
    std::vector<std::string> args = {"/usr/bin/grep", "-F", "-c", "ALARM"};
    for (int day = 1; day <= kDays; ++day)
        args.push_back((folder / DayFileName({2024, 4, day})).string());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const fs::path counts = folder / "grep-counts";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, counts.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "grep did not run through (status %d)\n", status);
        std::exit(1);
    }
    matched = 0;
    std::ifstream in(counts);
    for (std::string line; std::getline(in, line);)
        matched += std::strtoul(line.substr(line.rfind(':') + 1).c_str(), nullptr, 10);
    return seconds;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/event-viewer-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path folder = pattern;
    WriteDays(folder);

    const std::atomic<bool> stop{false};
    const auto loadStart = Clock::now();
    EventLogRows rows = LoadEventLog(folder, {2024, 4, 1}, {2024, 4, 30}, stop);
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
    std::printf("ratio viewer / grep    %.2f\n", (load + filter) / grep);
    std::printf("memory of the rows     %.1f MiB (%.0f bytes a row)\n", bytes / 1048576.0,
                rows.empty() ? 0.0 : static_cast<double>(bytes) / rows.size());
    fs::remove_all(folder);
    return 0;
}
