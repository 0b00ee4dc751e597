// The running recorder and its settings files: a change the operator
// confirms in the settings window is on disk when the window closes, so a
// SIGKILL right after it loses nothing; and a settings or list file the
// recorder cannot read, or can read only in part, is left exactly as it is
// while the recorder starts with defaults or what stands whole, and says
// which file and why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "host/host_controller.h"
#include "hub/messages.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/host_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the recorder run in a process of its own finds its installation,
// and the port it is to set.
constexpr const char* kChildRoot = "MOVARA_SETTINGS_CHILD_ROOT";
constexpr const char* kChildPort = "MOVARA_SETTINGS_CHILD_PORT";

QDialog* VisibleSettingsWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() &&
            dialog->findChild<QLineEdit*>("ctl4053") != nullptr)
            return dialog;
    }
    return nullptr;
}

// Run only by the test below, as a process of its own that it then kills:
// the recorder starts, the operator types a port in the settings window and
// presses OK, and the process says so and waits.
TEST(RecorderSettingsChild, DISABLED_ConfirmsAPortAndWaitsToBeKilled) {
    const char* root = std::getenv(kChildRoot);
    const char* port = std::getenv(kChildPort);
    ASSERT_TRUE(root != nullptr && port != nullptr);
    HostOptions options;
    options.installationFolder = fs::path(root) / "inst";
    options.documentsFolder = root;
    options.closeMainDialog = [] {};
    HostController host(options);
    host.StartUp();
    ASSERT_TRUE(host.Started());
    host.RouteViaHub(OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE);
    QDialog* window = nullptr;
    ASSERT_TRUE(
        hosttest::WaitFor([&] { return (window = VisibleSettingsWindow()) != nullptr; }, 20s));
    window->findChild<QLineEdit*>("ctl4053")->setText(port);
    window->findChild<QPushButton*>("ctl1")->click();
    std::printf("CONFIRMED\n");
    std::fflush(stdout);
    hosttest::WaitFor([] { return false; }, 120s);
}

TEST(RecorderSettings, AChangeConfirmedInTheSettingsWindowSurvivesASigkill) {
    hosttest::Installation installation;
    hosttest::WriteOwnPortConfig(installation);
    const std::string port = std::to_string(testsupport::FreePort());
    setenv(kChildRoot, installation.Root().c_str(), 1);
    setenv(kChildPort, port.c_str(), 1);
    {
        testsupport::ChildProcess child({fs::read_symlink("/proc/self/exe").string(),
                                         "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=RecorderSettingsChild.*"});
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (line != "CONFIRMED" && std::chrono::steady_clock::now() < deadline)
            line = child.ReadLine(1000);
        ASSERT_EQ(line, "CONFIRMED");
        child.Kill();
    }
    unsetenv(kChildRoot);
    unsetenv(kChildPort);
    for (const char* program : {"Guardrun", "ZAVO"})
        for (pid_t pid : hosttest::ProcessesOf(installation.Folder() / program)) kill(pid, SIGKILL);

    HostController host(hosttest::RecorderOptions(installation));
    host.StartUp();
    ASSERT_TRUE(host.Started());
    const auto* stored = reinterpret_cast<const std::int32_t*>(
        host.RouteViaHub(OID_SETTING_AGENT, OBJ_MSG_GET_PORT_SETTING));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::to_string(*stored), port);
    host.TearDown();
}

// What stands in place of a settings or list file, as the file system shows
// it: its kind, its bytes, where a link points.
struct Standing {
    fs::file_type type;
    std::string bytes;
    fs::path target;
    bool operator==(const Standing&) const = default;
};

Standing StandingAt(const fs::path& path) {
    Standing standing{fs::symlink_status(path).type(), {}, {}};
    if (standing.type == fs::file_type::regular) standing.bytes = testsupport::ReadBytes(path);
    if (standing.type == fs::file_type::symlink) standing.target = fs::read_symlink(path);
    return standing;
}

struct BadFile {
    const char* name;  // the file of the installation
    const char* kind;
    std::function<void(const fs::path&)> make;
    const char* reason;  // as the recorder names it; null: it names nothing
};

void PrintTo(const BadFile& row, std::ostream* out) {
    *out << row.name << " " << row.kind;
}

class RecorderBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(RecorderBadFile, IsLeftAsItIsAndNamedWhileTheRecorderStartsWithDefaults) {
    const BadFile& row = GetParam();
    hosttest::Installation installation;
    if (std::string(row.name) != "Config.txt") hosttest::WriteOwnPortConfig(installation);
    const fs::path path = installation.Folder() / row.name;
    row.make(path);
    const Standing before = StandingAt(path);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    HostController host(hosttest::RecorderOptions(installation));
    host.StartUp();
    const auto startUp = std::chrono::steady_clock::now() - start;
    const bool started = host.Started();
    host.TearDown();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(started);
    // A file that blocks its reader (a FIFO, a link loop) must not hold the
    // start-up. Such a block never ends, so the bound only tells a blocked
    // start from a slow one on a busy machine: it is no measure of speed.
    EXPECT_LT(startUp, 60s);
    EXPECT_TRUE(StandingAt(path) == before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".bad")));
    if (row.reason != nullptr) {
        // Refused whole, or read but for what is damaged.
        const bool refused =
            said.find(path.string() + " cannot be read (" + row.reason) != std::string::npos;
        const bool damaged =
            said.find(path.string() + " is damaged (" + row.reason) != std::string::npos;
        EXPECT_TRUE(refused || damaged) << said;
    }
}

void DanglingLink(const fs::path& path) {
    fs::create_symlink(path.parent_path() / "gone", path);
}
void LinkLoop(const fs::path& path) {
    fs::create_symlink(path, path);
}
void Fifo(const fs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}
void Folder(const fs::path& path) {
    fs::create_directory(path);
}
// Just beyond what the recorder reads of a settings file (16 MiB).
void Huge(const fs::path& path) {
    testsupport::WriteBytes(path, std::string("[Schedule]\nTotal = 0\n"));
    fs::resize_file(path, std::uintmax_t{17} << 20);
}
void NulBytes(const fs::path& path) {
    testsupport::WriteBytes(path, std::string("[Base]\nTotal = 1\n\0\0\0\n", 21));
}
void CutInHalf(const fs::path& path) {
    testsupport::WriteBytes(path, std::string("[Base]\nVSource = 1\n[VSource1-0]\nType = 2\nNa"));
}
void ScheduleCutInALine(const fs::path& path) {
    testsupport::WriteBytes(path, std::string("[Schedule]\nTotal = 2\n[S0]\nStartTime = 1/1/1/1/1\n"
                                              "EndTime = 1/1/1/1/2\n[S1]\nNa"));
}
void CountedPathMissing(const fs::path& path) {
    testsupport::WriteBytes(
        path, "[Base]\nTotal = 2\n[Path0]\nPath = " + path.parent_path().string() + "\n");
}
void CountedRulesMissing(const fs::path& path) {
    testsupport::WriteBytes(path, std::string("\x03\0\0\0", 4) + std::string(1000, 'r'));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecorderBadFile,
    ::testing::Values(BadFile{"Config.txt", "dangling link", DanglingLink, "it is a symbolic link"},
                      BadFile{"Config.txt", "cut in half", CutInHalf,
                              "its last line \"Na\" in [VSource1-0] is cut off and left out"},
                      BadFile{"alarm.txt", "cut in half", CountedRulesMissing,
                              "its 1004 bytes do not hold the 3 rules it counts; 1 whole rules"},
                      BadFile{"alarm.txt", "folder", Folder, "it is a folder"},
                      BadFile{"Schedule.txt", "huge", Huge, "it holds 17825792 bytes"},
                      BadFile{"Schedule.txt", "cut in half", ScheduleCutInALine,
                              "its last line \"Na\" in [S1] is cut off and left out; it counts 2 "
                              "schedules but 1 of them, from [S1]"},
                      BadFile{"DiskInfo.txt", "counted path missing", CountedPathMissing,
                              "it counts 2 paths but 1 of them is missing"},
                      BadFile{"Schedule.txt", "link loop", LinkLoop, "it is a symbolic link"},
                      BadFile{"DiskInfo.txt", "fifo", Fifo, "it is a FIFO"},
                      BadFile{"DiskInfo.txt", "NUL bytes", NulBytes, "it is damaged: a NUL"},
                      BadFile{"mail.txt", "fifo", Fifo, "it is a FIFO"},
                      BadFile{"mail.txt", "NUL bytes", NulBytes, "it is damaged: a NUL"},
                      BadFile{"Config.key", "fifo", Fifo, nullptr}),
    [](const ::testing::TestParamInfo<BadFile>& param) {
        std::string name = std::string(param.param.name) + "_" + param.param.kind;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
