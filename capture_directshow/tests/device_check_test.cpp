// The out-of-process device check with the real probe program, built over
// synthetic devices: a copy of the probe runs in each test's own folder, with
// its devices described in the file beside it.
#include "device_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

#include "ds_video_cap.h"
#include "synthetic_setups.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace capture {
namespace {

using namespace std::chrono_literals;

void Ignore(std::int32_t, CaptureFrameBuffer*, std::int32_t, std::int32_t) {}

std::vector<std::int32_t> FileWords(const std::filesystem::path& path) {
    const std::string bytes = testsupport::ReadBytes(path);
    std::vector<std::int32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    EXPECT_EQ(bytes.size() % 4, 0u);
    return words;
}

class DeviceCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(PROBE_PROGRAM, probe);
        std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
    }
    // The devices the probe (and, through Lister, the module) sees.
    void Devices(const std::string& text) {
        testsupport::WriteBytes(folder / kSyntheticSetupsFile, text);
    }
    DeviceLister Lister(const std::string& text) const {
        return [text] {
            std::vector<DeviceCandidate> out;
            const auto setups = ParseSyntheticSetups(text);
            for (const SyntheticSetup& setup : setups.value())
                out.push_back(SyntheticCandidate(setup));
            return out;
        };
    }
    std::unique_ptr<ProbeChecker> Checker(std::chrono::milliseconds timeout = 20000ms,
                                          const std::filesystem::path& program = {}) {
        ProbeCheckOptions options;
        options.probe = program.empty() ? probe : program;
        options.statusFile = status;
        options.probeTimeout = timeout;
        options.trace = [this](const std::string& line) { traces.push_back(line); };
        return std::make_unique<ProbeChecker>(std::move(options));
    }
    static void Run(DeviceChecker& checker, std::vector<bool> retest, bool recheck) {
        checker.Start(retest, recheck);
        checker.WaitForFinished();
        checker.LoadStatusInfo();
    }
    int RunProbe(const std::vector<std::string>& devices) {
        std::vector<std::string> argv{probe.string()};
        argv.insert(argv.end(), devices.begin(), devices.end());
        testsupport::ChildProcess child(argv);
        return child.Wait(20000);
    }

    testsupport::TempFolder folder{"probe-"};
    std::filesystem::path probe = folder / kProbeProgramName;
    std::filesystem::path status = folder / kStatusFileName;
    std::vector<std::string> traces;
};

const char* const kTwoGood =
    "name=A format=YUYV size=64x48\n"
    "name=B format=YUYV size=64x48\n";
const char* const kFirstAborts =
    "name=A format=YUYV size=64x48 abort-at-streamon\n"
    "name=B format=YUYV size=64x48\n";

TEST_F(DeviceCheckTest, FirstCheckOfTwoGoodDevicesLeavesBothStarted) {
    Devices(kTwoGood);
    auto checker = Checker();
    Run(*checker, {true, true}, false);
    EXPECT_EQ(FileWords(status), (std::vector<std::int32_t>{2, 2, 1, 1}));
    EXPECT_EQ(checker->Status(0), 1);
    EXPECT_EQ(checker->Status(1), 1);
    EXPECT_FALSE(checker->IsChanged());
}

TEST_F(DeviceCheckTest, ProbeThatDiesIsResumedAfterTheDeviceAndThatDeviceIsRefused) {
    Devices(kFirstAborts);
    ASSERT_TRUE(WriteStatusFile(status, 2, nullptr));
    // One run alone: it dies on device 0 and leaves it at -1.
    const int died = RunProbe({"0", "1"});
    ASSERT_TRUE(WIFSIGNALED(died));
    EXPECT_EQ(FileWords(status), (std::vector<std::int32_t>{2, 1, -1}));
    // The next run resumes after it and tests device 1 only (device 0 would kill it again).
    const int resumed = RunProbe({"0 1"});
    ASSERT_TRUE(WIFEXITED(resumed));
    EXPECT_EQ(FileWords(status), (std::vector<std::int32_t>{2, 2, -1, 1}));

    // The capture object's check does the same through its checker, and
    // refuses the device the probe died on.
    auto checker = Checker();
    DSVideoCap cap(Lister(kFirstAborts), nullptr, nullptr, Ignore, std::move(checker));
    ChannelMapRecord map{};
    for (int i = 0; i < 4; ++i) map.Channel[i] = -1, map.SizeIndex[i] = -1;
    map.Channel[0] = 0;
    map.Channel[1] = 1;
    cap.SetChannelMap(map);
    EXPECT_EQ(cap.StartMapped(), -1);
    EXPECT_EQ(cap.AppliedMap().StartResult[0], kStartRefused);
    EXPECT_EQ(cap.AppliedMap().StartResult[1], kStartOk);
    EXPECT_EQ(FileWords(status), (std::vector<std::int32_t>{2, 2, -1, 1}));
    cap.StopMapped();
}

TEST_F(DeviceCheckTest, RecheckTestsOnlyTheMarkedDevicesAndKeepsTheOthers) {
    Devices(kTwoGood);
    auto checker = Checker();
    Run(*checker, {true, true}, false);
    ASSERT_EQ(checker->Status(0), 1);
    // Device 0 would now kill the probe: a re-check of device 1 must not touch it.
    Devices(kFirstAborts);
    checker->Start({false, true}, true);
    EXPECT_EQ(checker->ProbeArguments(), std::vector<std::string>{"1"});
    checker->WaitForFinished();
    checker->LoadStatusInfo();
    EXPECT_EQ(FileWords(status), (std::vector<std::int32_t>{2, 2, 1, 1}));
    EXPECT_EQ(checker->Status(0), 1);
    EXPECT_EQ(checker->Status(1), 1);
}

TEST_F(DeviceCheckTest, HungProbeIsEndedAndItsDeviceFails) {
    Devices(
        "name=A format=YUYV size=64x48 hang-at-streamon\n"
        "name=B format=YUYV size=64x48 fail=streamon\n");
    auto checker = Checker(2000ms);
    Run(*checker, {true, true}, false);
    EXPECT_EQ(checker->Status(0), kStatusUntested);
    EXPECT_EQ(checker->Status(1), kStartStreamOn);
    EXPECT_FALSE(checker->IsChanged());
}

TEST_F(DeviceCheckTest, DeviceCountsThatDisagreeEndTheCheck) {
    struct Case {
        const char* what;
        std::vector<bool> moduleDevices;
        bool changed;
        std::vector<std::int32_t> statuses;
    };
    const Case cases[] = {
        // The probe finds fewer: it is started a bounded number of times and
        // the device it never reaches stays untested.
        {"probe sees fewer", {true, true, true}, false, {1, 1, kStatusUntested}},
        {"probe sees more", {true}, true, {1}},
    };
    Devices(kTwoGood);
    for (const Case& c : cases) {
        auto checker = Checker();
        Run(*checker, c.moduleDevices, false);
        EXPECT_EQ(checker->IsChanged(), c.changed) << c.what;
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            EXPECT_EQ(checker->Status(static_cast<std::int32_t>(i)), c.statuses[i]) << c.what;
    }
}

// Five capture nodes, the second of which never starts streaming.
const char* const kFiveOneFailing =
    "name=A format=YUYV size=64x48\n"
    "name=B format=YUYV size=64x48 fail=streamon\n"
    "name=C format=YUYV size=64x48\n"
    "name=D format=YUYV size=64x48\n"
    "name=E format=YUYV size=64x48\n";

TEST_F(DeviceCheckTest, WithMoreNodesThanSlotsTheProbeCountsWhatTheModuleHolds) {
    Devices(kFiveOneFailing);
    std::vector<std::int32_t> sent;
    DSVideoCap cap(
        Lister(kFiveOneFailing), nullptr, [&](std::int32_t m) { sent.push_back(m); }, Ignore,
        Checker());
    ASSERT_EQ(cap.Count(), DSVideoCap::kSlots);
    ChannelMapRecord map{};
    for (int d = 0; d < 4; ++d) map.Channel[d] = d, map.SizeIndex[d] = -1;
    cap.SetChannelMap(map);
    EXPECT_EQ(cap.StartMapped(), -1);
    // The probe went as far as the module's devices and no further.
    const std::vector<std::int32_t> checked{4, 4, 1, kStartStreamOn, 1, 1};
    EXPECT_EQ(FileWords(status), checked);
    EXPECT_EQ(cap.AppliedMap().StartResult[1], kStartRefused);

    // The failed device is stopped, then checked again on every tick: it
    // still fails, and no tick reports more devices than the module has.
    for (int tick = 0; tick < 3; ++tick) {
        cap.MonitorTick();
        EXPECT_EQ(cap.AppliedMap().Failed[1], 2) << tick;
    }
    EXPECT_EQ(FileWords(status), checked);
    EXPECT_TRUE(sent.empty());
    for (std::int32_t d : {0, 2, 3}) EXPECT_TRUE(cap.IsRunning(d)) << d;
    EXPECT_TRUE(cap.IsStopped(1));
    cap.StopMapped();
}

TEST_F(DeviceCheckTest, BoardInputsAreLeftToTheBoardModule) {
    // The board's nodes sort before the webcam and would fill every slot.
    std::string nodes;
    for (int input = 0; input < 4; ++input)
        nodes += "name=TW68-" + std::to_string(input) +
                 " format=YUYV size=64x48 standards=ntsc bus=PCI:0000:03:00.0 driver=tw68\n";
    nodes += "name=TW6864 format=YUYV size=64x48 bus=PCI:0000:04:00.0 driver=tw686x\n";
    nodes += "name=Webcam format=YUYV size=64x48 bus=usb-0000:00:14.0-1 driver=uvcvideo\n";
    Devices(nodes);
    DSVideoCap cap(Lister(nodes), nullptr, nullptr, Ignore, Checker());
    ASSERT_EQ(cap.Count(), 1);
    EXPECT_STREQ(cap.DeviceName(0), "Webcam");
    // The probe numbers the devices alike: the webcam is its device 0.
    EXPECT_EQ(cap.StartPoll(0, false), kStartOk);
    EXPECT_EQ(FileWords(status), (std::vector<std::int32_t>{1, 1, 1}));
    cap.StopVideo(0);
}

TEST_F(DeviceCheckTest, StatusFileCountIsBoundedByTheTableAndTheModule) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> words;
        std::int32_t status0;
    };
    const Case cases[] = {
        {"as written", {2, 2, 1, -4}, 1},
        {"count beyond the table", {1000, 2, 1, -4}, kStatusUntested},
        {"negative count", {-3, 2, 1, -4}, kStatusUntested},
        // Clamped to the module's devices, and to what the file holds.
        {"count above the module's", {3, 3, 1, -4, 1}, 1},
        {"statuses cut short", {2, 2, 1}, 1},
    };
    for (const Case& c : cases) {
        // A probe that cannot be started ends the check at once, devices untested.
        auto checker = Checker(20000ms, folder / "NoSuchProbe");
        Run(*checker, {true, true}, false);
        ASSERT_EQ(checker->Status(0), kStatusUntested);
        std::vector<std::uint8_t> bytes(c.words.size() * 4);
        std::memcpy(bytes.data(), c.words.data(), bytes.size());
        testsupport::WriteBytes(status, bytes);
        checker->LoadStatusInfo();
        EXPECT_EQ(checker->Status(0), c.status0) << c.what;
        EXPECT_LT(checker->Status(1), 0) << c.what;
        EXPECT_EQ(checker->Status(2), 0) << c.what;  // never checked
        EXPECT_EQ(checker->Status(kStatusTableSize), kStatusUntested) << c.what;
    }
}

}  // namespace
}  // namespace capture
