// The disk manager: "DiskInfo.txt", drives by device, the path choice.

#include "store/disk_manager.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "store/store_log.h"
#include "store_test_util.h"

namespace {

using storetest::FakeDiskSpace;
using storetest::HangingProbe;
using storetest::TempDir;

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DiskManager, MissingFileUsesTheInstallFolder) {
    TempDir dir;
    FakeDiskSpace probe;
    probe.SetVolume(dir.path(), 1, 20.0);
    {
        DiskManager disks(dir.path(), probe);
        disks.Load();
        ASSERT_EQ(disks.Paths().size(), 1u);
        EXPECT_EQ(disks.Paths()[0], dir.path().string());
        EXPECT_EQ(disks.CurIndex(), 0);
        EXPECT_FLOAT_EQ(disks.ReserveSize(), 5.0f);
        EXPECT_EQ(disks.SectionId(), 0);
        EXPECT_EQ(disks.ChoosePath(0.0f), dir.path().string());
    }
    const std::string text = FileText(dir.path() / "DiskInfo.txt");
    EXPECT_NE(text.find("Total = 1"), std::string::npos) << text;
    EXPECT_NE(text.find("ReserveSize = 5.000000"), std::string::npos) << text;
}

TEST(DiskManager, LoadsTotalPathsAndKeepsOtherKeys) {
    TempDir dir;
    {
        std::ofstream info(dir.path() / "DiskInfo.txt");
        info << "[Base]\nTotal = 2\nCurIndex = 1\nSectionID = 17\nReserveSize = 2.5\n"
                "BackupInfo = 2009-03-05-14-30-15\n[Path0]\nPath = /a\n[Path1]\nPath = /b\n"
                "[Path2]\nPath = /c\n[Path3]\nPath = /d\n";
    }
    FakeDiskSpace probe;
    DiskManager disks(dir.path(), probe);
    disks.Load();
    EXPECT_EQ(disks.Paths(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(disks.CurIndex(), 1);
    EXPECT_EQ(disks.SectionId(), 17);
    EXPECT_FLOAT_EQ(disks.ReserveSize(), 2.5f);

    // Saved at once after a change, in the C locale whatever the user's is.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    disks.SetReserveSize(7.25f);
    std::setlocale(LC_NUMERIC, "C");
    (void)previous;
    const std::string text = FileText(dir.path() / "DiskInfo.txt");
    EXPECT_NE(text.find("ReserveSize = 7.250000"), std::string::npos) << text;
    EXPECT_NE(text.find("BackupInfo = 2009-03-05-14-30-15"), std::string::npos) << text;
    EXPECT_NE(text.find("Total = 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Path = /d"), std::string::npos) << text;  // ignored, left alone
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "DiskInfo.txt.tmp"));

    // The backup's mark is read and replaced through the same lock; the paths stay.
    EXPECT_EQ(disks.BackupInfo(), "2009-03-05-14-30-15");
    EXPECT_TRUE(disks.SetBackupInfo("2009-03-06-02-00-00"));
    disks.SetCurIndex(0);
    EXPECT_EQ(disks.BackupInfo(), "2009-03-06-02-00-00");
    EXPECT_NE(FileText(dir.path() / "DiskInfo.txt").find("Path = /b"), std::string::npos);
}

// A damaged DiskInfo.txt gives the paths that stand whole (one that cannot
// be read at all: the install folder), and is never written over by the
// recorder's own saves; the operator's next change of the paths or the
// reserve replaces it and keeps it as ".bad". A last line without its line
// end is no damage.
TEST(DiskManager, ADamagedFileGivesWhatStandsWholeAndIsLeftAsItIs) {
    const std::string good = "[Base]\nTotal = 2\nCurIndex = 1\n[Path0]\nPath = /a\n";
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> paths;  // empty: the install folder
        bool partlyRead;
        const char* reason;  // "" when read whole
    } cases[] = {
        {"no final line end", good + "[Path1]\nPath = /b", {"/a", "/b"}, false, ""},
        {"counts a path it lacks", good, {"/a"}, true, "counts 2 paths but 1 of them is missing"},
        {"cut in a line",
         good + "[Path1]\nPa",
         {"/a"},
         true,
         "its last line \"Pa\" in [Path1] is cut off and left out; it counts 2 paths"},
        {"a path section cut short", good + "[Path1]\n", {"/a"}, true, "counts 2 paths"},
        {"NUL bytes", good + std::string(4, '\0') + "\n", {}, false, "NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "DiskInfo.txt";
        std::ofstream(path, std::ios::binary) << c.bytes;
        FakeDiskSpace probe;
        probe.SetVolume(dir.path(), 1, 20.0);
        const bool damaged = *c.reason != '\0';
        const std::vector<std::string> paths =
            c.paths.empty() ? std::vector<std::string>{dir.path().string()} : c.paths;
        {
            DiskManager disks(dir.path(), probe);
            disks.Load();
            EXPECT_NE(disks.Refusal().find(c.reason), std::string::npos) << disks.Refusal();
            EXPECT_EQ(disks.PartlyRead(), c.partlyRead);
            EXPECT_EQ(disks.Paths(), paths);
            EXPECT_LT(disks.CurIndex(), static_cast<std::int32_t>(paths.size()));
            if (!damaged) continue;
            EXPECT_FALSE(disks.Save());
            EXPECT_FALSE(disks.SetBackupInfo("2009-03-06-02-00-00"));
            EXPECT_EQ(FileText(path), c.bytes);
            disks.SetReserveSize(7.0f);
            EXPECT_TRUE(disks.Refusal().empty());
            EXPECT_FALSE(disks.PartlyRead());
        }
        EXPECT_EQ(FileText(dir.path() / "DiskInfo.txt.bad"), c.bytes);
        const std::string saved = FileText(path);
        EXPECT_NE(saved.find("ReserveSize = 7.0"), std::string::npos) << saved;
        EXPECT_NE(saved.find("Path = " + paths[0]), std::string::npos) << saved;
        EXPECT_EQ(saved.find("Pa\n"), std::string::npos) << saved;
    }
}

TEST(DiskManager, OnePathPerDrive) {
    TempDir dir;
    FakeDiskSpace probe;
    probe.SetVolume(dir.path(), 1, 20.0);
    probe.SetVolume(dir.path() / "d", 2, 20.0);
    probe.SetVolume(dir.path() / "e", 3, 20.0);
    DiskManager disks(dir.path(), probe);
    disks.Load();
    EXPECT_EQ(disks.AddPath((dir.path() / "d" / "rec").string()), 1);
    EXPECT_EQ(disks.AddPath((dir.path() / "d" / "other").string()), -1);  // same drive
    EXPECT_EQ(disks.AddPath((dir.path() / "e").string()), 1);
    EXPECT_EQ(disks.Paths().size(), 3u);
    EXPECT_NE(FileText(dir.path() / "DiskInfo.txt").find("Total = 3"), std::string::npos);
}

TEST(DiskManager, ChoosesAPathWithRoomAboveTheReserve) {
    struct Case {
        const char* name;
        double freeD, freeE;
        std::int32_t curIndex;
        float margin;
        const char* expected;  // "d", "e" or "" for none
        std::int32_t curAfter;
    };
    const Case cases[] = {
        {"5.2 GB is room for a section", 5.2, 0.0, 0, 0.0f, "d", 0},
        {"but not for the disk-full margin", 5.2, 0.0, 0, 0.46875f, "", 0},
        {"the next path with room takes over", 5.2, 9.0, 0, 0.46875f, "e", 1},
        {"a current index outside the list", 9.0, 9.0, 7, 0.0f, "d", 0},
        {"nothing has room", 1.0, 5.0, 1, 0.0f, "", 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        FakeDiskSpace probe;
        probe.SetVolume(dir.path() / "d", 2, c.freeD);
        probe.SetVolume(dir.path() / "e", 3, c.freeE);
        {
            std::ofstream info(dir.path() / "DiskInfo.txt");
            info << "[Base]\nTotal = 2\nCurIndex = " << c.curIndex
                 << "\nReserveSize = 5.0\n[Path0]\nPath = " << (dir.path() / "d").string()
                 << "\n[Path1]\nPath = " << (dir.path() / "e").string() << "\n";
        }
        DiskManager disks(dir.path(), probe);
        disks.Load();
        const auto chosen = disks.ChoosePath(c.margin);
        const std::string expected =
            *c.expected ? (dir.path() / c.expected).string() : std::string();
        EXPECT_EQ(chosen.value_or(""), expected) << c.name;
        EXPECT_EQ(disks.CurIndex(), c.curAfter) << c.name;
    }
}

TEST(DiskManager, NetworkPathsAndFailedDrives) {
    TempDir dir;
    // A probe whose second drive is a network mount.
    struct NetworkProbe : FakeDiskSpace {
        std::vector<platform::MountEntry> Mounts() override {
            auto mounts = FakeDiskSpace::Mounts();
            for (auto& m : mounts) m.local = m.device != 3;
            return mounts;
        }
    } probe;
    probe.SetVolume(dir.path() / "d", 2, 50.0);
    probe.SetVolume(dir.path() / "n", 3, 500.0);
    DiskManager disks(dir.path(), probe);
    {
        std::ofstream info(dir.path() / "DiskInfo.txt");
        info << "[Base]\nTotal = 2\nCurIndex = 1\n[Path0]\nPath = " << (dir.path() / "d").string()
             << "\n[Path1]\nPath = " << (dir.path() / "n").string() << "\n";
    }
    disks.Load();
    EXPECT_FLOAT_EQ(disks.DriveFree((dir.path() / "n").string()), 0.0f);
    EXPECT_EQ(disks.ChoosePath(0.0f), (dir.path() / "d").string());
    EXPECT_FLOAT_EQ(disks.SumFree(), 50.0f);

    // After a failed write the drive is passed over only while another has room.
    probe.SetVolume(dir.path() / "e", 4, 40.0);
    disks.AddPath((dir.path() / "e").string());
    // The new path is measured by the round it asked for.
    EXPECT_TRUE(disks.TakeMeasureWanted());
    EXPECT_FLOAT_EQ(disks.DriveFree((dir.path() / "e").string()), 0.0f);
    disks.RefreshDrives();
    disks.MarkFailed((dir.path() / "d" / "Record").string());
    EXPECT_EQ(disks.ChoosePath(0.0f), (dir.path() / "e").string());
    disks.MarkFailed((dir.path() / "e" / "Record").string());
    EXPECT_TRUE(disks.ChoosePath(0.0f).has_value());
    disks.RefreshDrives();
    disks.SetCurIndex(0);
    EXPECT_EQ(disks.ChoosePath(0.0f), (dir.path() / "d").string());
}

// The free space shown is that of the file systems the recording uses, each
// once, measured as statvfs measures it, whatever else is mounted.
TEST(DiskManager, FreeSpaceIsThatOfTheRecordingFileSystemsOnly) {
    TempDir dir;
    // The real file systems, plus a memory file system and a pseudo one in
    // the mount table beside them with much room.
    struct MountedBeside : platform::DiskSpaceProbe {
        bool Measure(const std::filesystem::path& folder, platform::VolumeSpace* out) override {
            if (folder == "/fake/shm" || folder == "/fake/cgroup") {
                out->device = folder == "/fake/shm" ? 0xfff01 : 0xfff02;
                out->freeBytes = 64ull << 30;
                out->totalBytes = 64ull << 30;
                return true;
            }
            return platform::SystemDiskSpace().Measure(folder, out);
        }
        std::vector<platform::MountEntry> Mounts() override {
            auto mounts = platform::SystemDiskSpace().Mounts();
            mounts.push_back(platform::MountEntry{"/fake/shm", "tmpfs", 0xfff01, true});
            mounts.push_back(platform::MountEntry{"/fake/cgroup", "cgroup2", 0xfff02, false});
            return mounts;
        }
    } probe;
    // Two storage paths on one file system.
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    {
        std::ofstream info(dir.path() / "DiskInfo.txt");
        info << "[Base]\nTotal = 2\n[Path0]\nPath = " << (dir.path() / "a").string()
             << "\n[Path1]\nPath = " << (dir.path() / "b").string() << "\n";
    }
    DiskManager disks(dir.path(), probe);
    disks.Load();
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    const double expected = static_cast<double>(vfs.f_bavail) * vfs.f_frsize / 1073741824.0;
    // Other writers on the machine change the figure a little between the calls.
    EXPECT_NEAR(disks.SumFree(), expected, 0.05 + expected * 0.001);
}

// A disk whose measurement does not return (a network mount that stopped
// answering) holds neither the getters nor the refresh, and is not used.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

int LinesWith(const std::string& part) {
    std::lock_guard lock(g_linesMutex);
    int n = 0;
    for (const std::string& line : g_lines) n += line.find(part) != std::string::npos;
    return n;
}

// Runs f on another thread: true when it returned within the bound.
template <typename F>
bool Answers(F f) {
    auto done = std::async(std::launch::async, f);
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Two storage paths on disks of their own, d (50 GB free) and h (40 GB, the
// current one); the probe holds the measurement of h, or of the folder
// below it, while the test says. Whatever fails, the measurement is let go
// before the manager goes.
struct TwoDisksOneHanging {
    explicit TwoDisksOneHanging(const std::string& below) {
        probe.hanging = below.empty() ? h : h / below;
        probe.SetVolume(d, 2, 50.0);
        probe.SetVolume(h, 3, 40.0);
        std::ofstream info(dir.path() / "DiskInfo.txt");
        info << "[Base]\nTotal = 2\nCurIndex = 1\nReserveSize = 5.0\n[Path0]\nPath = " << d.string()
             << "\n[Path1]\nPath = " << h.string() << "\n";
    }
    ~TwoDisksOneHanging() { probe.Hold(false); }

    TempDir dir;
    HangingProbe probe;
    const std::filesystem::path d = dir.path() / "d";
    const std::filesystem::path h = dir.path() / "h";
    DiskManager disks{dir.path(), probe};
};

TEST(DiskManager, AMeasurementThatHangsHoldsNothingAndItsPathIsNotUsed) {
    {
        std::lock_guard lock(g_linesMutex);
        g_lines.clear();
    }
    SetStoreLogSink([](const std::string& line) {
        std::lock_guard lock(g_linesMutex);
        g_lines.push_back(line);
    });
    TwoDisksOneHanging rig("");
    const TempDir& dir = rig.dir;
    DiskManager& disks = rig.disks;
    HangingProbe& probe = rig.probe;
    const auto& d = rig.d;
    const auto& h = rig.h;
    disks.SetMeasureBound(std::chrono::milliseconds(200));
    disks.Load();
    EXPECT_EQ(disks.ChoosePath(0.0f), h.string());

    probe.Hold(true);
    auto refresh = std::async(std::launch::async, [&disks] { disks.RefreshDrives(); });
    ASSERT_TRUE(probe.WaitHeld());
    // While the measurement hangs, every getter answers, and so does the
    // settings panel adding a path (on the hanging disk, and on another),
    // however long a measurement may be waited for.
    disks.SetMeasureBound(std::chrono::seconds(60));
    EXPECT_TRUE(Answers([&] {
        disks.IsDiskFull();
        disks.Drives();
        disks.SumFree();
        disks.DriveFree(h.string());
        disks.Paths();
        EXPECT_EQ(disks.AddPath((h / "sub").string()), -1);  // the same drive
        EXPECT_EQ(disks.AddPath((dir.path() / "x").string()), 1);
        EXPECT_TRUE(disks.RemovePath(2));
    }));
    disks.SetMeasureBound(std::chrono::milliseconds(200));
    // The refresh gives up after the bound: the path counts as unusable.
    ASSERT_EQ(refresh.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(disks.ChoosePath(0.0f), d.string());
    EXPECT_FLOAT_EQ(disks.DriveFree(h.string()), 0.0f);
    EXPECT_NEAR(disks.SumFree(), 50.0f, 0.01f);
    // Asked again while it still hangs: no second measurement of it, and
    // no second notice.
    EXPECT_TRUE(Answers([&] { disks.RefreshDrives(); }));
    EXPECT_EQ(probe.Calls(), 2);  // the one at load, the one that hangs
    EXPECT_EQ(LinesWith("does not answer"), 1);

    probe.Hold(false);
    disks.RefreshDrives();
    EXPECT_NEAR(disks.SumFree(), 90.0f, 0.01f);
    EXPECT_FLOAT_EQ(disks.DriveFree(h.string()), 40.0f);
    EXPECT_EQ(LinesWith("answers again"), 1);
    SetStoreLogSink(nullptr);
}

// A measurement that hangs past the manager's life keeps the probe it
// measures with: the probe goes only when the measurement ends.
TEST(DiskManager, AMeasurementThatOutlivesTheManagerKeepsItsProbe) {
    TempDir dir;
    auto probe = std::make_shared<HangingProbe>();
    const auto h = dir.path() / "h";
    probe->hanging = h;
    probe->SetVolume(h, 3, 40.0);
    {
        std::ofstream info(dir.path() / "DiskInfo.txt");
        info << "[Base]\nTotal = 1\nCurIndex = 0\n[Path0]\nPath = " << h.string() << "\n";
    }
    {
        DiskManager disks(dir.path(), probe);
        disks.SetMeasureBound(std::chrono::milliseconds(100));
        disks.Load();
        probe->Hold(true);
        disks.RefreshDrives();  // gives up after the bound
        ASSERT_TRUE(probe->WaitHeld());
    }
    const std::weak_ptr<HangingProbe> kept = probe;
    HangingProbe* const held = probe.get();
    probe.reset();
    ASSERT_FALSE(kept.expired());
    held->Hold(false);  // still there: the worker keeps it
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!kept.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(kept.expired());
}

// No thread can be started for a measurement (the process is at its
// thread limit): the round counts the path as failed, and a later round
// that can start one measures it.
TEST(DiskManager, AMeasurementWithoutAThreadFailsThatRoundOnly) {
    TempDir dir;
    FakeDiskSpace probe;
    const auto d = dir.path() / "d";
    probe.SetVolume(d, 2, 50.0);
    {
        std::ofstream info(dir.path() / "DiskInfo.txt");
        info << "[Base]\nTotal = 1\nCurIndex = 0\nReserveSize = 5.0\n[Path0]\nPath = " << d.string()
             << "\n";
    }
    DiskManager disks(dir.path(), probe);
    struct NoThreads {
        NoThreads() {
            DiskManager::SetWorkerStarter([](std::function<void()>) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            });
        }
        ~NoThreads() { DiskManager::SetWorkerStarter(nullptr); }
    };
    {
        NoThreads none;
        disks.Load();
        EXPECT_FLOAT_EQ(disks.DriveFree(d.string()), 0.0f);
        EXPECT_EQ(disks.ChoosePath(0.0f), std::nullopt);
        // Twice: the first failure leaves nothing behind that the second trips on.
        disks.RefreshDrives();
        EXPECT_EQ(disks.AddPath((dir.path() / "e").string()), 1);
    }
    disks.RefreshDrives();
    EXPECT_FLOAT_EQ(disks.DriveFree(d.string()), 50.0f);
    EXPECT_EQ(disks.ChoosePath(0.0f), d.string());
}

// A disk that measures and then hangs in the look-up of its store (the
// marker, the folder, its file system): the look-up gives up after the
// bound and the disk counts as not answering, neither "not mounted" nor
// "here". Its path is not chosen and not waited for again while the look-up
// still hangs; a look-up that answers gives it back. A round that waits for
// such a disk gives up at once when rounds are interrupted (the recorder's
// stop), and publishes nothing.
TEST(DiskManager, AStoreLookUpThatHangsAfterTheDiskMeasuredCountsAsNoAnswer) {
    storetest::StoreSinks sinks;
    TwoDisksOneHanging rig(kRecordFolderName);
    DiskManager& disks = rig.disks;
    HangingProbe& probe = rig.probe;
    const auto& d = rig.d;
    const auto& h = rig.h;
    const auto bound = std::chrono::milliseconds(300);
    disks.SetMeasureBound(bound);
    disks.Load();
    ASSERT_EQ(disks.CheckStore(h.string()), DiskManager::StoreState::kHere);
    ASSERT_EQ(disks.ChoosePath(0.0f), h.string());

    probe.Hold(true);
    const auto begun = std::chrono::steady_clock::now();
    std::future<DiskManager::StoreState> check =
        std::async(std::launch::async, [&] { return disks.CheckStore(h.string()); });
    ASSERT_EQ(check.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(check.get(), DiskManager::StoreState::kNoAnswer);
    EXPECT_LT(took, 3 * bound);
    EXPECT_EQ(storetest::Told::Count("the disk of " + h.string() + " does not answer"), 1)
        << storetest::Told::Dump();
    EXPECT_FALSE(disks.StoreFoundUnmounted((h / "Record").string()));
    EXPECT_TRUE(disks.StoreFoundSilent((h / "Record").string()));
    // Another path has room: no pause.
    EXPECT_TRUE(storetest::Told::Notices().empty()) << storetest::Told::Dump();
    EXPECT_EQ(disks.ChoosePath(0.0f), d.string());
    EXPECT_FLOAT_EQ(disks.DriveFree(h.string()), 0.0f);
    // Its drive measures, its store still hangs: no second look-up, no wait
    // (a bound no test outlasts), no second notice; the path stays unused.
    const int calls = probe.Calls();
    disks.SetMeasureBound(std::chrono::seconds(60));
    EXPECT_TRUE(Answers([&] {
        EXPECT_EQ(disks.CheckStore(h.string()), DiskManager::StoreState::kNoAnswer);
        disks.RefreshDrives();
    }));
    EXPECT_EQ(probe.Calls(), calls);
    EXPECT_EQ(storetest::Told::Count("does not answer"), 1);
    EXPECT_FLOAT_EQ(disks.DriveFree(h.string()), 0.0f);

    // It answers: the next round gives the path back.
    probe.Hold(false);
    disks.SetMeasureBound(bound);
    ASSERT_TRUE(Answers([&] {
        while (disks.StoreFoundSilent((h / "Record").string())) disks.RefreshDrives();
    }));
    EXPECT_FLOAT_EQ(disks.DriveFree(h.string()), 40.0f);
    EXPECT_EQ(storetest::Told::Count("the disk of " + h.string() + " answers again"), 1);

    // A round that waits for the store's look-up (a bound no test outlasts)
    // ends when rounds are interrupted, and takes nothing for an answer.
    disks.SetMeasureBound(std::chrono::seconds(60));
    probe.Hold(true);
    auto round = std::async(std::launch::async, [&] { disks.RefreshDrives(); });
    ASSERT_TRUE(probe.WaitHeld());
    disks.SetRoundsInterrupted(true);
    ASSERT_EQ(round.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    disks.SetRoundsInterrupted(false);
    EXPECT_FALSE(disks.StoreFoundSilent((h / "Record").string()));
    EXPECT_FLOAT_EQ(disks.DriveFree(h.string()), 40.0f);
    EXPECT_EQ(storetest::Told::Count("does not answer"), 1);
    // The interrupted refresh is asked for again.
    EXPECT_TRUE(disks.TakeMeasureWanted());
    probe.Hold(false);
    disks.SetMeasureBound(bound);
}

// A store folder that is gone when the recorder starts, while the section
// lists name recordings in it: made again when the file system there is the
// one its store was on when last seen (the operator removed the folder while
// the recorder was off), else the path's disk is not mounted. The file
// system's identity is kept in DiskInfo.txt from the run that saw the store.
// The same identity decides for a folder of section files without a marker
// (files an older build left in the bare mount point while the disk was
// away): only with no identity kept is it taken for a store from before the
// marker.
TEST(DiskManager, AStoreFolderGoneAtStartIsMadeAgainOnlyOnItsOwnFileSystem) {
    struct IdProbe : FakeDiskSpace {
        bool Measure(const std::filesystem::path& folder, platform::VolumeSpace* out) override {
            const bool ok = FakeDiskSpace::Measure(folder, out);
            out->fileSystemId = id;
            return ok;
        }
        std::atomic<std::uint64_t> id{0};
    };
    struct Case {
        const char* what;
        bool seenBefore;  // an earlier run saw the store (its marker) there
        bool filesLeft;   // the folder holds section files but no marker
        std::uint64_t idNow;
        DiskManager::StoreState expected;
    };
    constexpr std::uint64_t kDisk = 0x8a61f00dcafe0042ull;
    using State = DiskManager::StoreState;
    const Case cases[] = {
        {"removed on its own file system", true, false, kDisk, State::kHere},
        {"another file system mounted there", true, false, 0x77, State::kNotMounted},
        {"nothing kept by an earlier run", false, false, kDisk, State::kNotMounted},
        {"a file system without identity", true, false, 0, State::kNotMounted},
        {"files left in the bare mount point", true, true, 0x77, State::kNotMounted},
        {"files without marker on its own disk", true, true, kDisk, State::kHere},
        {"files from before marker and identity", false, true, kDisk, State::kHere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::filesystem::path path = dir.path() / "disk";
        const std::filesystem::path folder = path / "Record";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / DiskManager::kStoreMarkerName) << "store\n";
        {
            std::ofstream info(dir.path() / "DiskInfo.txt");
            info << "[Base]\nTotal = 1\nCurIndex = 0\n[Path0]\nPath = " << path.string() << "\n";
        }
        IdProbe probe;
        probe.SetVolume(dir.path(), 1, 50.0);
        probe.id = kDisk;
        if (c.seenBefore) {
            DiskManager earlier(dir.path(), probe);
            earlier.Load();
            ASSERT_EQ(earlier.CheckStore(path.string()), DiskManager::StoreState::kHere);
            EXPECT_NE(FileText(dir.path() / "DiskInfo.txt").find("DiskId = 8a61f00dcafe0042"),
                      std::string::npos);
        }
        std::filesystem::remove_all(folder);
        if (c.filesLeft) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "CBF_V0.dat") << "recorded";
        }
        probe.id = c.idNow;
        DiskManager disks(dir.path(), probe);
        disks.Load();
        disks.KnowStore(folder.string());
        EXPECT_EQ(disks.CheckStore(path.string()), c.expected);
        EXPECT_EQ(disks.ChoosePath(0.0f).has_value(), c.expected == State::kHere);
        // The store's marker is written only where the store is taken.
        EXPECT_EQ(std::filesystem::exists(folder / DiskManager::kStoreMarkerName),
                  c.filesLeft && c.expected == State::kHere);
        if (c.filesLeft) {
            EXPECT_EQ(FileText(folder / "CBF_V0.dat"), "recorded");
        }
    }
}
}  // namespace
