// A recorder killed with SIGKILL at any moment, and one whose writes fail
// (RLIMIT_FSIZE): what is left on disk, reopened, must be a consistent store
// that lost no more than its last flush interval.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "store_test_util.h"

namespace {

using storetest::CheckPassed;
using storetest::LogEntry;
using storetest::MonotonicNs;
using storetest::RunDumper;
using storetest::TempDir;

void WriteDiskInfo(const std::filesystem::path& install) {
    testsupport::WriteBytes(install / "DiskInfo.txt",
                            "[Base]\nTotal = 1\nCurIndex = 0\nSectionID = 0\nReserveSize = "
                            "0.000000\n[Path0]\nPath = " +
                                install.string() + "\n");
}

// "present v<channel> seq,seq,..." lines of the dumper's check.
std::map<std::string, std::set<std::uint32_t>> PresentSequences(const std::string& verdict) {
    std::map<std::string, std::set<std::uint32_t>> present;
    std::istringstream lines(verdict);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string word, key, list;
        if (!(fields >> word >> key >> list) || word != "present") continue;
        std::istringstream numbers(list);
        std::string number;
        while (std::getline(numbers, number, ',')) present[key].insert(std::stoul(number));
    }
    return present;
}

TEST(StoreCrash, SigkillLosesAtMostTheLastFlushInterval) {
    struct Case {
        const char* mode;
        int delayMs;
    };
    const Case cases[] = {{"record", 0},   {"record", 20},   {"record", 80},   {"record", 250},
                          {"record", 600}, {"record", 1300}, {"record", 6000}, {"ring", 150},
                          {"ring", 700},   {"ring", 1500},   {"ring", 2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " killed after " + std::to_string(c.delayMs) + " ms");
        TempDir dir;
        WriteDiskInfo(dir.path());
        const auto log = dir.path() / "staged.log";
        testsupport::ChildProcess child(
            {STORE_CRASH_CHILD, c.mode, dir.path().string(), log.string()},
            dir.path() / "child.out");
        ASSERT_TRUE(child.Started());
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
        const std::int64_t killNs = MonotonicNs();
        ASSERT_EQ(kill(child.Pid(), SIGKILL), 0);
        const int status = child.Wait(30000);
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Reopening runs the recovery of both streams.
        {
            StreamRecorder recorder(dir.path());
            recorder.Start(false);
            recorder.Stop();
        }
        const std::string verdict = RunDumper("check " + dir.path().string() + " --payloads");
        EXPECT_TRUE(CheckPassed(verdict)) << verdict.substr(0, 2000);
        if (std::string(c.mode) != "record") continue;

        // Every video frame staged more than one flush interval before the
        // kill is in the store.
        const auto present = PresentSequences(verdict);
        const auto bytes = storetest::ReadBytes(log);
        std::size_t checked = 0, missing = 0, staged = bytes.size() / sizeof(LogEntry);
        for (std::size_t i = 0; i < staged; ++i) {
            LogEntry entry;
            std::memcpy(&entry, bytes.data() + i * sizeof entry, sizeof entry);
            const std::string key = (entry.kind == 0 ? "v" : "a") + std::to_string(entry.channel);
            const bool found = present.count(key) != 0 && present.at(key).count(entry.seq) != 0;
            if (!found) ++missing;
            if (entry.monotonicNs > killNs - 1000000000) continue;
            ++checked;
            EXPECT_TRUE(found) << key << " seq " << entry.seq << " staged "
                               << (killNs - entry.monotonicNs) / 1000000 << " ms before the kill";
        }
        std::printf(
            "[ crash    ] %s %d ms: %zu blocks staged, %zu older than 1 s checked, %zu "
            "missing in all\n",
            c.mode, c.delayMs, staged, checked, missing);
    }
}

TEST(StoreCrash, FileSizeLimitFailuresAreReportedWithoutPhantomCounts) {
    TempDir dir;
    WriteDiskInfo(dir.path());
    const auto output = dir.path() / "child.out";
    testsupport::ChildProcess child(
        {STORE_CRASH_CHILD, "fsize", dir.path().string(), "300000", "1200"}, output);
    ASSERT_TRUE(child.Started());
    const int status = child.Wait(120000);
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = testsupport::ReadBytes(output);
    int refused = -1;
    unsigned long long failed = 0;
    const auto at = text.find("refused=");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "refused=%d failed=%llu", &refused, &failed), 2);
    EXPECT_GT(failed, 0u);
    EXPECT_GT(refused, 0);
    EXPECT_NE(text.find("File too large"), std::string::npos) << text.substr(0, 2000);

    const std::string verdict = RunDumper("check " + dir.path().string() + " --payloads");
    EXPECT_TRUE(CheckPassed(verdict)) << verdict.substr(0, 2000);
    // Recording went on in new sections after each failure.
    EXPECT_EQ(verdict.find("OK sections=1 "), std::string::npos)
        << verdict.substr(verdict.rfind("OK"));
    // No data file grew past the limit and every count names real records
    // (the check above); refused frames never reached a count.
    const auto list = RunDumper("sct " + (dir.path() / "RecSection" / "CBF_V.sct").string());
    std::size_t recorded = 0;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        const auto r = line.find(" records=");
        if (line.rfind("section", 0) == 0 && r != std::string::npos) {
            recorded += std::stoul(line.substr(r + 9));
        }
    }
    EXPECT_LE(recorded + static_cast<std::size_t>(refused), 1200u);
    EXPECT_GT(recorded, 0u);
}

// A crash in the middle of a write, wherever it falls: the first write past
// a file size limit ends the recorder (SIGXFSZ). The limits fall inside the
// first section's list record, inside its data file, and later.
TEST(StoreCrash, AKillInsideAWriteLeavesAValidStore) {
    for (const char* limit : {"41", "200", "379", "10000", "70000"}) {
        TempDir dir;
        WriteDiskInfo(dir.path());
        testsupport::ChildProcess child(
            {STORE_CRASH_CHILD, "fsizekill", dir.path().string(), limit, "1200"},
            dir.path() / "child.out");
        ASSERT_TRUE(child.Started()) << limit;
        const int status = child.Wait(120000);
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
            << limit << ": " << status;
        const std::string verdict = RunDumper("check " + dir.path().string() + " --payloads");
        EXPECT_TRUE(CheckPassed(verdict)) << limit << ": " << verdict.substr(0, 2000);
    }
}

}  // namespace
