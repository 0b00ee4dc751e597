// The recording on disks that fail it: a file system filled by another
// program (a real, small ext4 file system on a loop device), a recording
// folder taken away while it is written, a folder that cannot be read. The
// writer must go on where it can, pause where it cannot, go on by itself
// when it can again, tell the operator once, and leave a store that the
// independent reader finds consistent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/store_files.h"
#include "store/store_log.h"
#include "store_read_util.h"
#include "store_test_util.h"
#include "test_support/child_process.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;
using storetest::CheckPassed;
using storetest::MakeFrame;
using storetest::MakePayload;
using storetest::MakeTime;
using storetest::StoreSinks;
using storetest::TempDir;
using storetest::Told;

// A fresh ext4 file system in an image file, mounted on a folder of the
// test's own. Mounting needs the administrator: elsewhere the test is skipped.
class LoopVolume {
public:
    static std::unique_ptr<LoopVolume> Make(const fs::path& base, int sizeMiB) {
        auto volume = std::unique_ptr<LoopVolume>(new LoopVolume(base));
        int status = -1;
        std::string errors;
        const std::string image = volume->m_image.string();
        testsupport::RunProgram({"/usr/bin/truncate", "-s", std::to_string(sizeMiB) + "M", image},
                                30, &status, &errors);
        if (status != 0) return nullptr;
        // No blocks kept for the administrator: the test runs as one.
        testsupport::RunProgram({"/sbin/mkfs.ext4", "-q", "-F", "-m", "0", image}, 60, &status,
                                &errors);
        if (status != 0) return nullptr;
        fs::create_directories(volume->m_root);
        testsupport::RunProgram({"/bin/mount", "-o", "loop", image, volume->m_root.string()}, 30,
                                &status, &errors);
        if (status != 0) return nullptr;
        volume->m_mounted = true;
        return volume;
    }
    ~LoopVolume() {
        if (m_mounted) ::umount2(m_root.c_str(), MNT_DETACH);
        std::error_code error;
        fs::remove(m_image, error);
    }
    const fs::path& Root() const { return m_root; }
    // The disk goes as the operator takes it away while it is in use
    // (umount -l), and comes back.
    void Unmount() {
        ASSERT_EQ(::umount2(m_root.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        m_mounted = false;
    }
    void Mount() {
        int status = -1;
        std::string errors;
        testsupport::RunProgram({"/bin/mount", "-o", "loop", m_image.string(), m_root.string()}, 30,
                                &status, &errors);
        ASSERT_EQ(status, 0) << errors;
        m_mounted = true;
    }

    // Another program takes all the room but `leaveBytes`.
    void Fill(std::uint64_t leaveBytes = 0) {
        Free();
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(m_root.c_str(), &vfs), 0);
        const std::uint64_t room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::uint64_t size = room > leaveBytes ? room - leaveBytes : 0;
        // The file system's own blocks for the filler's extents take a little
        // of the room: step down until it fits.
        while (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
            size -= std::min<std::uint64_t>(size, 64 << 10);
        }
        ::close(fd);
    }
    void Free() {
        std::error_code error;
        fs::remove(Filler(), error);
        ::sync();
    }

private:
    explicit LoopVolume(const fs::path& base)
        : m_image(base / "volume.img"), m_root(base / "volume") {}
    fs::path Filler() const { return m_root / "filler.bin"; }

    fs::path m_image;
    fs::path m_root;
    bool m_mounted = false;
};

// A recorder whose only storage path is a folder the test gives, with no
// reserve, measured on the real disks.
struct DiskRig {
    // threaded: the recorder's writer thread writes and syncs, as in the program.
    DiskRig(const fs::path& storage, std::uint64_t presizeBytes, bool threaded = false)
        : withThread(threaded) {
        testsupport::WriteBytes(dir.path() / "DiskInfo.txt",
                                "[Base]\nTotal=1\nCurIndex=0\nSectionID=0\nReserveSize=0.0\n"
                                "[Path0]\nPath=" +
                                    storage.string() + "\n");
        Restart(presizeBytes);
    }
    // A new recorder on the same folder, as after a restart of the program.
    void Restart(std::uint64_t presizeBytes) {
        recorder.reset();
        recorder = std::make_unique<StreamRecorder>(dir.path());
        recorder->SetClock([this] { return now; });
        recorder->SetDataFileSizeProvider([presizeBytes] { return presizeBytes; });
        recorder->Start(withThread);
    }

    // Stages and writes one key frame on channel 0: 0 staged, -1 refused.
    std::int32_t Frame(std::uint32_t length = 30000) {
        const auto payload = MakePayload(0, seq, length);
        const std::int32_t result = recorder->StageVideo(0, MakeFrame(payload, true, now));
        if (!withThread) recorder->WriteAllPending();
        ++seq;
        now.millisecond = static_cast<std::uint16_t>((now.millisecond + 40) % 1000);
        if (now.millisecond == 0) ++now.second;
        return result;
    }
    // Frames until one is refused; false when none was within `limit`.
    bool FramesUntilRefused(int limit = 2000) {
        for (int i = 0; i < limit; ++i) {
            if (Frame() != 0) return true;
        }
        return false;
    }
    std::int32_t Current() {
        return recorder->WithVideo([](VideoStreamWriter& w) { return w.CurrentIndex(); });
    }
    std::int32_t Sections() {
        return recorder->WithVideo([](VideoStreamWriter& w) { return w.SectionCount(); });
    }
    // The next frame begins a section (the margin of the disk-full check is
    // more than this whole file system holds, so it is not asked).
    void NextSection() {
        recorder->WithVideo([](VideoStreamWriter& w) { w.ForceSwitch(); });
        ASSERT_EQ(Frame(), 0);
    }
    // The independent reader's verdict on the store, after the recorder stopped.
    std::string StopAndCheck() {
        recorder->Stop();
        return storetest::RunDumper("check " + dir.path().string() + " --payloads");
    }

    const bool withThread;
    TempDir dir;
    StoreTime now = MakeTime(10, 0, 0);
    std::uint32_t seq = 0;
    std::unique_ptr<StreamRecorder> recorder;
};

constexpr std::uint64_t kPresize = 4 << 20;

class DiskFault : public ::testing::Test {
protected:
    void SetUp() override {
        volume = LoopVolume::Make(dir.path(), 40);
        if (!volume) GTEST_SKIP() << "no loop-mounted file system on this machine (not root)";
        storage = volume->Root() / "rec";
        fs::create_directories(storage);
    }

    // One section recorded, then another program takes the room.
    void RecordUntilTheDiskIsFull(DiskRig& rig) {
        ASSERT_EQ(rig.Frame(), 0);
        volume->Fill();
        ASSERT_TRUE(rig.FramesUntilRefused());
    }

    StoreSinks sinks;
    TempDir dir;
    std::unique_ptr<LoopVolume> volume;
    fs::path storage;
};

std::vector<std::string> Episode() {
    return {"recording paused: disk full", "recording resumed"};
}

TEST_F(DiskFault, AFullDiskRecyclesTheOldestSectionAtOnce) {
    DiskRig rig(storage, kPresize);
    // An oldest section of a few hundred frames: recycling it gives back
    // room for the index of as many.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(rig.Frame(1000), 0);
    rig.NextSection();
    rig.NextSection();
    ASSERT_EQ(rig.Sections(), 3);

    // Another program takes the room; the index file soon needs a block.
    volume->Fill();
    ASSERT_TRUE(rig.FramesUntilRefused());
    // The next frame goes into the oldest section, recycled.
    ASSERT_EQ(rig.Frame(), 0);
    EXPECT_EQ(rig.Current(), 0);
    EXPECT_EQ(rig.Sections(), 3);
    EXPECT_EQ(Told::Notices(), Episode());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(rig.Frame(), 0) << i << "\n" << Told::Dump();
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

TEST_F(DiskFault, WithNothingToRecycleRecordingWaitsAndGoesOnWhenRoomReturns) {
    DiskRig rig(storage, kPresize);
    RecordUntilTheDiskIsFull(rig);
    // Paused: the section just written is not erased for the next one, and
    // frames are refused without touching the disk.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rig.Frame(), -1);
    EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());
    EXPECT_EQ(rig.Sections(), 1);
    EXPECT_FALSE(fs::exists(storage / "Record" / "CBF_V1.mdt"));

    // Room for less than a section: the attempt a tick allows fails, and
    // what it made of the section is removed again.
    volume->Fill(1 << 20);
    rig.recorder->OnTimer();
    EXPECT_EQ(rig.Frame(), -1);
    EXPECT_EQ(rig.Frame(), -1);
    EXPECT_EQ(rig.Sections(), 1);
    EXPECT_FALSE(fs::exists(storage / "Record" / "CBF_V1.mdt"));
    EXPECT_FALSE(fs::exists(storage / "Record" / "CBF_V1.idt"));
    EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());

    // Room again: the next tick lets the next frame begin a section.
    volume->Free();
    EXPECT_EQ(rig.Frame(), -1);
    rig.recorder->OnTimer();
    ASSERT_EQ(rig.Frame(), 0);
    EXPECT_EQ(rig.Current(), 1);
    // Told once: when it paused and when it went on.
    EXPECT_EQ(Told::Notices(), Episode());
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

TEST_F(DiskFault, ARestartOnAFullDiskPausesAndGoesOnWhenRoomReturns) {
    DiskRig rig(storage, kPresize);
    RecordUntilTheDiskIsFull(rig);
    rig.Restart(kPresize);
    // The section is taken up again until the disk refuses; then recording
    // pauses, and nothing half made is left to keep the disk full.
    ASSERT_TRUE(rig.FramesUntilRefused());
    EXPECT_EQ(rig.Frame(), -1);
    EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());
    for (const auto& entry : fs::directory_iterator(storage / "Record")) {
        if (entry.path().filename() == DiskManager::kStoreMarkerName) continue;
        EXPECT_NE(entry.path().filename().string().find("0."), std::string::npos) << entry.path();
    }
    volume->Free();
    rig.recorder->OnTimer();
    EXPECT_EQ(rig.Frame(), 0);
    EXPECT_EQ(rig.Current(), 1);
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

TEST_F(DiskFault, AFolderWhereNoSectionCanBeMadePausesInsteadOfRetryingEveryFrame) {
    DiskRig rig(storage, kPresize);
    ASSERT_EQ(rig.Frame(), 0);
    // Nothing can be created in the folder, not even by the administrator.
    const std::string folder = (storage / "Record").string();
    int status = -1;
    testsupport::RunProgram({"/usr/bin/chattr", "+i", folder}, 30, &status);
    if (status != 0) GTEST_SKIP() << "chattr is not available here";
    rig.recorder->WithVideo([](VideoStreamWriter& w) { w.ForceSwitch(); });
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rig.Frame(), -1);
    testsupport::RunProgram({"/usr/bin/chattr", "-i", folder}, 30, &status);
    EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());
    EXPECT_EQ(Told::Count("Cannot create section"), 1);
    rig.recorder->OnTimer();
    EXPECT_EQ(rig.Frame(), 0);
    EXPECT_EQ(rig.Current(), 1);
    EXPECT_EQ(Told::Notices().back(), "recording resumed");
}

// Without a real small disk: folders taken away or unreadable.
// Whether the folder is empty (a mount point with nothing mounted on it).
bool Bare(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(folder, error) && fs::is_empty(folder, error);
}

// The storage path is a mount point whose disk goes while recording and
// comes back; then the same with the recorder restarted while it is away.
// Nothing is written into the folder left there, the operator is told once,
// the recording of the disk keeps its list records, and recording goes on
// there when the disk is back.
TEST_F(DiskFault, AStoreWhoseDiskIsNotMountedIsNotWrittenAndGoesOnWhenItIsBack) {
    // Room for the disk-full margin, so that no section is recycled.
    fs::create_directories(dir.path() / "large");
    const std::unique_ptr<LoopVolume> large = LoopVolume::Make(dir.path() / "large", 700);
    ASSERT_TRUE(large);
    const fs::path root = large->Root();
    DiskRig rig(root, kPresize);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(rig.Frame(), 0);
    ASSERT_TRUE(fs::exists(root / "Record" / DiskManager::kStoreMarkerName));
    // The only path: the recording pauses, told as every pause is.
    const std::string notMounted = "recording paused: " + root.string() + " is not mounted";

    large->Unmount();
    // Within a sync interval of ticks the writer finds its files gone with
    // their disk; the frames after that are refused.
    int refused = 0;
    for (int tick = 0; tick < 3 * kSyncEveryFlushes; ++tick) {
        rig.recorder->OnTimer();
        refused += rig.Frame() != 0;
    }
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(Bare(root));
    EXPECT_EQ(Told::Notices(), std::vector<std::string>{notMounted}) << Told::Dump();
    EXPECT_EQ(Told::States(),
              std::vector<std::string>{"paused: " + root.string() + " is not mounted"});
    EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());
    // The disk that is away has no room to show, whatever the folder left
    // there is on.
    rig.recorder->GetDiskManager().RefreshDrives();
    EXPECT_EQ(rig.recorder->GetDiskManager().SumFree(), 0.0f);
    const std::int32_t kept =
        rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.Section(0).recordCount; });
    EXPECT_GE(kept, 10);

    large->Mount();
    rig.recorder->OnTimer();
    ASSERT_EQ(rig.Frame(), 0) << Told::Dump();
    EXPECT_EQ(rig.Current(), 1);
    EXPECT_EQ(Told::Notices().back(), "recording resumed");
    EXPECT_EQ(Told::States().back(), "resumed");
    EXPECT_EQ(
        rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.Section(0).recordCount; }),
        kept);

    // Away while the recorder starts: the section lists name its recordings.
    rig.recorder->Stop();
    large->Unmount();
    rig.Restart(kPresize);
    EXPECT_EQ(rig.Frame(), -1);
    EXPECT_EQ(rig.Frame(), -1);
    EXPECT_TRUE(Bare(root));
    const std::vector<std::string> notices = Told::Notices();
    EXPECT_EQ(notices.back(), notMounted);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), notMounted), 2) << Told::Dump();
    large->Mount();
    rig.recorder->OnTimer();
    ASSERT_EQ(rig.Frame(), 0) << Told::Dump();
    EXPECT_EQ(rig.Current(), 2) << Told::Dump();
    EXPECT_EQ(
        rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.Section(0).recordCount; }),
        kept);
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

// A first start on an empty storage path makes the store there.
TEST_F(DiskFault, AFirstStartOnAnEmptyPathMakesTheStore) {
    DiskRig rig(volume->Root(), kPresize);
    ASSERT_EQ(rig.Frame(), 0);
    EXPECT_TRUE(fs::exists(volume->Root() / "Record" / DiskManager::kStoreMarkerName));
    EXPECT_TRUE(Told::Notices().empty());
}

// The operator removes the store folder while the recorder is off: at the
// next start it is made again on the same disk, and recording goes on there.
TEST_F(DiskFault, AStoreFolderRemovedWhileTheRecorderIsOffIsMadeAgainOnItsDisk) {
    DiskRig rig(storage, kPresize);
    // Sound too: the stream that opens second finds the folder made again.
    const auto sound = [&rig] {
        const auto payload = MakePayload(0, rig.seq, 320);
        AudioBlock block{};
        block.record.payloadLength = 320;
        block.record.time = rig.now;
        block.record.sampleRate = 8000;
        block.record.rate = 16;
        block.data = payload.data();
        const std::int32_t result = rig.recorder->StageAudio(0, block);
        rig.recorder->WriteAllPending();
        return result;
    };
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(rig.Frame(), 0);
        ASSERT_EQ(sound(), 0);
    }
    rig.recorder->Stop();
    fs::remove_all(storage / "Record");
    rig.Restart(kPresize);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(rig.Frame(), 0) << Told::Dump();
        ASSERT_EQ(sound(), 0) << Told::Dump();
    }
    EXPECT_TRUE(fs::exists(storage / "Record" / DiskManager::kStoreMarkerName));
    for (const std::string& notice : Told::Notices())
        EXPECT_EQ(notice.find("not mounted"), std::string::npos) << Told::Dump();
    EXPECT_FALSE(rig.recorder->GetDiskManager().IsPaused());
    const std::string verdict = rig.StopAndCheck();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

TEST(DiskFaults, ARemovedRecordFolderEndsTheSectionAndTheStoreStaysValid) {
    StoreSinks sinks;
    storetest::Rig rig(64 << 10);
    rig.recorder->Start(false);
    std::uint32_t seq = 0;
    // Sound too: whichever stream notices first, neither list keeps the files.
    auto frame = [&](int second) {
        rig.Audio(0, seq, MakeTime(10, 0, second));
        return rig.Video(0, seq++, true, MakeTime(10, 0, second));
    };
    ASSERT_EQ(frame(0), 0);
    rig.recorder->CheckDiskSpace();
    ASSERT_EQ(frame(1), 0);
    ASSERT_EQ(rig.VideoSections(), 2);

    fs::remove_all(rig.RecordFolder());
    // Within one sync interval of flush ticks the writer notices.
    int second = 2;
    for (int tick = 0; tick < kSyncEveryFlushes && rig.VideoSections() == 2; ++tick) {
        rig.recorder->OnTimer();
        frame(second++);
    }
    EXPECT_TRUE(Told::Said("were removed or moved while recording"));
    ASSERT_EQ(frame(second++), 0);
    EXPECT_EQ(rig.VideoCurrent(), 2);
    EXPECT_TRUE(fs::exists(rig.RecordFolder() / "CBF_V2.idt"));
    // The sections whose files went are recorded empty.
    EXPECT_EQ(rig.VideoSection(0).recordCount, 0);
    EXPECT_EQ(rig.VideoSection(1).recordCount, 0);
    rig.recorder->Stop();
    const std::string verdict = rig.Check();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

TEST(DiskFaults, AFolderThatCannotBeReadIsNotCalledMissing) {
    StoreSinks sinks;
    storetest::Rig rig(64 << 10);
    rig.recorder->Start(false);
    ASSERT_EQ(rig.Video(0, 0, true, MakeTime(10, 0, 0)), 0);
    rig.recorder->Stop();
    // The section's folder is not a folder any more: its files cannot be
    // looked up, which is not the same as their being gone.
    fs::remove_all(rig.RecordFolder());
    testsupport::WriteBytes(rig.RecordFolder(), "not a folder");
    rig.recorder->Start(false);
    EXPECT_TRUE(Told::Said("cannot be read (Not a directory)"));
    EXPECT_FALSE(Told::Said("are missing"));
    // No section can be made there: recording pauses instead of retrying
    // with every frame, and says why.
    EXPECT_EQ(rig.Video(0, 1, true, MakeTime(10, 0, 1)), -1);
    EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());
    ASSERT_FALSE(Told::Notices().empty());
    EXPECT_NE(Told::Notices().front().find("cannot be used"), std::string::npos);
    // The folder back: the next tick lets recording go on.
    fs::remove(rig.RecordFolder());
    rig.recorder->OnTimer();
    EXPECT_EQ(rig.Video(0, 2, true, MakeTime(10, 0, 2)), 0);
    EXPECT_EQ(Told::Notices().back(), "recording resumed");
}

// Holds every write of the data files while closed, as a disk that stops
// answering holds the writes that reach it.
struct DataWriteGate {
    static DataWriteGate& Get() {
        static DataWriteGate gate;
        return gate;
    }
    static void Pass(const std::string& path) {
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".mdt") != 0) return;
        DataWriteGate& g = Get();
        std::unique_lock lock(g.mutex);
        ++g.held;
        g.changed.notify_all();
        g.changed.wait(lock, [&g] { return g.open; });
        --g.held;
    }
    void Set(bool isOpen) {
        std::lock_guard lock(mutex);
        open = isOpen;
        changed.notify_all();
    }
    // Waits (bounded) until a write is held.
    bool WaitHeld() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return held > 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int held = 0;
};

// The gate in place for a test; whatever fails, it opens before the
// recorder stops.
struct DataWriteGateInPlace {
    DataWriteGateInPlace() { SetStoreWriteGate(DataWriteGate::Pass); }
    ~DataWriteGateInPlace() {
        DataWriteGate::Get().Set(true);
        SetStoreWriteGate(nullptr);
    }
    DataWriteGateInPlace(const DataWriteGateInPlace&) = delete;
    DataWriteGateInPlace& operator=(const DataWriteGateInPlace&) = delete;
};

// Polls (bounded) until the condition holds.
template <typename F>
bool Within(std::chrono::seconds limit, F condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string PresentLine(const std::string& verdict, const std::string& key) {
    const std::string head = "present " + key + " ";
    const std::size_t at = verdict.find(head);
    if (at == std::string::npos) return {};
    const std::size_t end = verdict.find('\n', at);
    return verdict.substr(at + head.size(), end - at - head.size());
}

// The store in memory when it can be (/dev/shm): a sync of a busy disk
// never takes long enough to pass for a stalled one.
std::unique_ptr<storetest::Rig> RigInMemory() {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    auto rig = std::make_unique<storetest::Rig>(1 << 20);
    if (before != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    return rig;
}

TEST(DiskFaults, AWriteThatDoesNotReturnIsToldOnceAndRecordingGoesOnAfterIt) {
    StoreSinks sinks;
    const std::unique_ptr<storetest::Rig> rigHolder = RigInMemory();
    storetest::Rig& rig = *rigHolder;
    rig.recorder->SetStallBound(std::chrono::milliseconds(1000));
    rig.recorder->Start(true);
    DataWriteGateInPlace guard;
    std::uint32_t seq = 0;
    std::vector<std::uint32_t> staged;
    // One frame on channel 0 every 40 ms of camera time: kept when its slot
    // took it, else dropped as for a busy channel.
    auto frame = [&] {
        const StoreTime time = MakeTime(10, 0, static_cast<int>(seq / 25), (seq % 25) * 40);
        if (rig.recorder->IsVideoSlotFree(0) && rig.Stage(0, seq, seq % 25 == 0, time) == 0)
            staged.push_back(seq);
        ++seq;
    };
    auto written = [&] {
        return rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.RecordCount(); });
    };
    for (int i = 0; i < 10; ++i) frame();
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return written() == 10; }));

    DataWriteGate::Get().Set(false);
    frame();
    ASSERT_TRUE(DataWriteGate::Get().WaitHeld());
    // While the disk does not answer the channel's queue fills, then frames
    // are dropped.
    for (int i = 0; i < 200; ++i) frame();
    EXPECT_EQ(staged.size(), 10u + kStagedBlocksPerChannel);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [] { return !Told::Notices().empty(); }));
    EXPECT_EQ(Told::Notices(),
              std::vector<std::string>{"recording paused: the disk does not answer"});

    DataWriteGate::Get().Set(true);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [] { return Told::Notices().size() == 2; }));
    for (int i = 0; i < 10; ++i) frame();
    const auto all = static_cast<std::int32_t>(staged.size());
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return written() == all; }));
    rig.recorder->Stop();
    EXPECT_EQ(Told::Notices(),
              (std::vector<std::string>{"recording paused: the disk does not answer",
                                        "recording resumed"}));
    // Every frame the queue took is stored; only those dropped while the
    // disk did not answer are missing.
    const std::string verdict = rig.Check();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    std::string expected;
    for (const std::uint32_t s : staged)
        expected += (expected.empty() ? "" : ",") + std::to_string(s);
    EXPECT_EQ(PresentLine(verdict, "v0"), expected);
}

// A stop while the disk holds the writer thread (SIGTERM during a stall)
// does not wait for the disk: it ends within its bound, says what was lost,
// and the recorder records no more; the store is whole once the disk answers.
TEST(DiskFaults, AStopWhileTheDiskHoldsTheWriterEndsWithinItsBound) {
    StoreSinks sinks;
    const std::unique_ptr<storetest::Rig> rigHolder = RigInMemory();
    storetest::Rig& rig = *rigHolder;
    rig.recorder->Start(true);
    DataWriteGateInPlace guard;
    auto written = [&] {
        return rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.RecordCount(); });
    };
    std::uint32_t seq = 0;
    auto frame = [&] {
        const StoreTime time = MakeTime(10, 0, static_cast<int>(seq / 25), (seq % 25) * 40);
        const std::int32_t result = rig.Stage(0, seq, seq % 25 == 0, time);
        ++seq;
        return result;
    };
    for (int i = 0; i < 10; ++i) ASSERT_EQ(frame(), 0);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return written() == 10; }));
    DataWriteGate::Get().Set(false);
    ASSERT_EQ(frame(), 0);
    ASSERT_TRUE(DataWriteGate::Get().WaitHeld());
    for (int i = 0; i < 5; ++i) ASSERT_EQ(frame(), 0);

    auto stop = std::async(std::launch::async, [&rig] { return rig.recorder->Stop(); });
    // Well beyond the bound, so that a loaded machine does not fail it; an
    // unbounded wait never returns while the gate is shut.
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(stop.get());
    EXPECT_EQ(Told::Count("did not end within 1000 ms of the stop"), 1) << Told::Dump();
    // The batch held by the disk and the five behind it.
    EXPECT_TRUE(Told::Said("6 video blocks and 0 sound blocks queued and not written are lost"))
        << Told::Dump();
    EXPECT_FALSE(rig.recorder->IsOpen());
    EXPECT_EQ(frame(), -1);
    // Started again while the thread is still held: nothing starts, nothing waits.
    rig.recorder->Start(true);
    EXPECT_FALSE(rig.recorder->IsOpen());

    DataWriteGate::Get().Set(true);
    rig.recorder.reset();
    const std::string verdict = rig.Check();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

// A recorder on one storage path (its install folder) whose store folder's
// look-up hangs while the probe holds it: the disk measures, then hangs.
struct HangingStoreRig {
    HangingStoreRig() : probe(std::make_shared<storetest::HangingProbe>()) {
        probe->hanging = dir.path() / kRecordFolderName;
        probe->SetVolume(dir.path(), 1, 100.0);
        recorder = std::make_unique<StreamRecorder>(dir.path(), probe);
        recorder->SetClock([this] { return now; });
        recorder->SetDataFileSizeProvider([] { return std::uint64_t{1} << 20; });
    }
    ~HangingStoreRig() {
        // Whatever failed, the look-up is let go before the recorder goes.
        probe->Hold(false);
        recorder.reset();
    }
    std::int32_t Frame(bool key) {
        const auto payload = MakePayload(0, seq, 2000);
        ++seq;
        return recorder->StageVideo(0, MakeFrame(payload, key, now));
    }
    // Runs Stop on another thread: how long it took, or none when it has
    // not returned within a limit no bounded stop comes near.
    std::optional<std::chrono::milliseconds> TimedStop() {
        const auto begun = std::chrono::steady_clock::now();
        auto stop = std::async(std::launch::async, [this] { return recorder->Stop(); });
        if (stop.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            probe->Hold(false);  // lets it end, so the test can
            return std::nullopt;
        }
        stop.get();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - begun);
    }

    TempDir dir;
    std::shared_ptr<storetest::HangingProbe> probe;
    StoreTime now = MakeTime(10, 0, 0);
    std::uint32_t seq = 0;
    std::unique_ptr<StreamRecorder> recorder;
};

// The store's look-up hangs at a section switch: staging is held no longer
// than the bound, the recording pauses as for a disk that does not answer
// (not as for one that is not mounted, nor made there), the section
// recorded is kept, and the stop ends within its bound.
TEST(DiskFaults, AStoreThatHangsAtASectionSwitchHoldsStagingOnlyForTheBound) {
    StoreSinks sinks;
    HangingStoreRig rig;
    const auto bound = std::chrono::milliseconds(300);
    rig.recorder->GetDiskManager().SetMeasureBound(bound);
    rig.recorder->Start(true);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.Frame(i == 0), 0);

    rig.probe->Hold(true);
    rig.recorder->WithVideo([](VideoStreamWriter& w) { w.ForceSwitch(); });
    const auto begun = std::chrono::steady_clock::now();
    std::future<std::int32_t> staged =
        std::async(std::launch::async, [&rig] { return rig.Frame(true); });
    ASSERT_EQ(staged.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(staged.get(), -1);
    EXPECT_LT(took, 3 * bound);
    EXPECT_EQ(Told::Notices(),
              std::vector<std::string>{"recording paused: the disk does not answer"})
        << Told::Dump();
    EXPECT_EQ(Told::States(), std::vector<std::string>{"paused: the disk does not answer"});
    EXPECT_FALSE(Told::Said("is not mounted"));
    EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());
    EXPECT_EQ(rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.SectionCount(); }), 1);
    // Paused: the next frames are refused at once, the look-up not waited for.
    EXPECT_EQ(rig.Frame(true), -1);

    const std::optional<std::chrono::milliseconds> stop = rig.TimedStop();
    ASSERT_TRUE(stop);
    EXPECT_LT(*stop, 3 * StreamRecorder::kStopBound);
}

// A measuring round waits for a store whose look-up hangs after its disk
// measured (and the bound is longer than any stop): the stop does not wait
// for it.
TEST(DiskFaults, AStopDoesNotWaitForAMeasuringRound) {
    StoreSinks sinks;
    HangingStoreRig rig;
    rig.recorder->Start(true);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.Frame(i == 0), 0);
    rig.recorder->GetDiskManager().SetMeasureBound(std::chrono::seconds(60));
    rig.probe->Hold(true);
    // A path added asks the measuring thread for a round within a second.
    const fs::path other = rig.dir.path() / "other";
    fs::create_directories(other);
    rig.probe->SetVolume(other, 2, 100.0);
    ASSERT_EQ(rig.recorder->GetDiskManager().AddPath(other.string()), 1);
    ASSERT_TRUE(rig.probe->WaitHeld());

    const std::optional<std::chrono::milliseconds> stop = rig.TimedStop();
    ASSERT_TRUE(stop);
    EXPECT_LT(*stop, 3 * StreamRecorder::kStopBound);
    // The round took nothing for an answer.
    EXPECT_FALSE(Told::Said("does not answer")) << Told::Dump();
    rig.recorder->GetDiskManager().SetMeasureBound(std::chrono::milliseconds(300));
}

// A disk that took the writes and then lost them: the error comes back from
// the sync of the section's data and index files (the section list syncs).
struct SyncFault {
    static std::atomic<bool>& On() {
        static std::atomic<bool> on{false};
        return on;
    }
    static int Fail(int fd) {
        if (!On()) return 0;
        std::error_code error;
        const std::string path =
            fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
        const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
        return ext == ".mdt" || ext == ".idt" ? EIO : 0;
    }
    SyncFault() { SetStoreSyncFault(Fail); }
    ~SyncFault() {
        On() = false;
        SetStoreSyncFault(nullptr);
    }
    SyncFault(const SyncFault&) = delete;
    SyncFault& operator=(const SyncFault&) = delete;
};

// The video records the section list on the disk names for a section.
std::int32_t ListedRecords(const storetest::Rig& rig, std::int32_t section) {
    SectionFile list;
    if (!list.Open(rig.ListFile().string(), false)) return -1;
    const SectionRecord* record = list.ReadRecord(section);
    return record != nullptr ? record->recordCount : -1;
}

const char* const kSyncPaused = "recording paused: the disk of ";

// The sync fails after the writes succeeded: the list counts nothing of
// what the sync should have made durable, the operator is told, recording
// pauses and goes on in a new section once the disk keeps its writes.
// Without the writer thread (the sync at the close of a sync interval) and
// with it (the periodic sync off the stream lock).
TEST(DiskFaults, ASyncThatFailsAfterTheWritesCountsNothingAndPauses) {
    for (const bool withThread : {false, true}) {
        SCOPED_TRACE(withThread ? "with the writer thread" : "without it");
        StoreSinks sinks;
        SyncFault fault;
        const std::unique_ptr<storetest::Rig> rigHolder = RigInMemory();
        storetest::Rig& rig = *rigHolder;
        rig.recorder->Start(withThread);
        std::uint32_t seq = 0;
        // One frame a second of camera time, a key frame each. Without the
        // thread each comes with its tick and every fifth tick syncs; with
        // it they come every 20 ms, and the thread syncs every five seconds.
        auto frame = [&] {
            const StoreTime time =
                MakeTime(10 + static_cast<int>(seq / 3600), static_cast<int>(seq / 60 % 60),
                         static_cast<int>(seq % 60));
            std::int32_t result;
            if (withThread) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                result = rig.Stage(0, seq, true, time);
            } else {
                rig.recorder->OnTimer();
                result = rig.Video(0, seq, true, time);
            }
            ++seq;
            return result;
        };
        auto paused = [] {
            const auto notices = Told::Notices();
            return !notices.empty() && notices.back().rfind(kSyncPaused, 0) == 0;
        };
        // Until a sync made 10 frames durable and the list names them.
        ASSERT_TRUE(Within(std::chrono::seconds(60), [&] {
            EXPECT_EQ(frame(), 0);
            return ListedRecords(rig, 0) >= 10;
        }));

        SyncFault::On() = true;
        ASSERT_TRUE(Within(std::chrono::seconds(60), [&] {
            frame();
            return paused();
        })) << Told::Dump();
        // The disk keeps its writes again (with the thread the path is tried
        // again within a second, and a second failure would be told again).
        SyncFault::On() = false;
        const std::int32_t listed = ListedRecords(rig, 0);
        // Written, but not counted: the sync did not make them durable.
        EXPECT_GT(rig.VideoSection(0).recordCount, listed);
        EXPECT_GE(listed, 10);
        EXPECT_EQ(Told::Notices().size(), 1u);
        EXPECT_TRUE(Told::Said("Recording write failed (sync of section 0 of CBF_V"))
            << Told::Dump();
        if (!withThread) {
            EXPECT_TRUE(rig.recorder->GetDiskManager().IsPaused());
            EXPECT_EQ(frame(), -1);
            // A tick finds the path usable again.
            rig.recorder->OnTimer();
        }
        ASSERT_TRUE(Within(std::chrono::seconds(30),
                           [&] { return !rig.recorder->GetDiskManager().IsPaused(); }));
        // The next frame begins a new section.
        ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return frame() == 0; }));
        EXPECT_EQ(Told::Notices().back(), "recording resumed");
        EXPECT_EQ(rig.VideoCurrent(), 1);
        ASSERT_TRUE(rig.recorder->Stop());
        EXPECT_EQ(ListedRecords(rig, 0), listed);
        EXPECT_GE(ListedRecords(rig, 1), 1);
        const std::string verdict = rig.Check();
        EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    }
}

// A section closed by a switch on the staging thread is synced by the
// writer thread afterwards: once that sync succeeded the list counts all
// its records and its time index all its seconds.
TEST(DiskFaults, ASectionClosedBeforeItsSyncIsCountedWholeOnceSynced) {
    StoreSinks sinks;
    const std::unique_ptr<storetest::Rig> rigHolder = RigInMemory();
    storetest::Rig& rig = *rigHolder;
    rig.recorder->Start(true);
    // Eight seconds of camera time, a key frame each, staged at once.
    for (std::uint32_t seq = 0; seq < 8; ++seq)
        ASSERT_EQ(rig.Stage(0, seq, true, MakeTime(10, 0, static_cast<int>(seq))), 0);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] {
        return rig.recorder->WithVideo([](VideoStreamWriter& w) { return w.RecordCount(); }) == 8;
    }));
    rig.recorder->CheckDiskSpace();
    ASSERT_EQ(rig.Stage(0, 8, true, MakeTime(10, 0, 8)), 0);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return ListedRecords(rig, 0) == 8; }));
    TimeIndexFile times;
    ASSERT_TRUE(times.Open((rig.RecordFolder() / "CBF_TTree0.tmt").string(), false));
    const auto header = times.ReadHeader();
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->entryCount, 8);
    times.Close();
    ASSERT_TRUE(rig.recorder->Stop());
    const std::string verdict = rig.Check();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

// A disk error left the lists naming records the disk lost: the next start
// cuts them back to the index files, for video and sound alike.
TEST(DiskFaults, AListThatNamesRecordsTheIndexFilesLostIsCutBackAtOpen) {
    StoreSinks sinks;
    storetest::Rig rig(1 << 20);
    rig.recorder->Start(false);
    std::uint32_t seq = 0;
    // Two sections of 40 frames and 40 sound blocks, a key frame each second.
    for (int section = 0; section < 2; ++section) {
        if (section > 0) rig.recorder->CheckDiskSpace();
        for (int i = 0; i < 40; ++i, ++seq) {
            const StoreTime time = MakeTime(10, section, i / 4, (i % 4) * 250);
            ASSERT_EQ(rig.Video(0, seq, i % 4 == 0, time), 0);
            ASSERT_EQ(rig.Audio(0, seq, time), 0);
        }
    }
    rig.recorder->Stop();
    ASSERT_EQ(rig.VideoSections(), 0);  // closed
    // The disk kept only the first 25 video and 13 sound records of section 0.
    fs::resize_file(rig.RecordFolder() / "CBF_V0.idt", 25 * sizeof(VideoIndexRecord));
    fs::resize_file(rig.RecordFolder() / "CBF_A0.idt", 13 * sizeof(AudioIndexRecord));
    const std::string damaged = rig.Check();
    ASSERT_NE(damaged.find("40 records named, 25 in the file"), std::string::npos) << damaged;

    rig.recorder->Start(false);
    EXPECT_TRUE(Told::Said("Section 0 of CBF_V: 40 records saved, 25 recovered")) << Told::Dump();
    EXPECT_TRUE(Told::Said("Section 0 of CBF_A: 40 records saved, 13 recovered")) << Told::Dump();
    const SectionRecord cut = rig.VideoSection(0);
    EXPECT_EQ(cut.recordCount, 25);
    EXPECT_EQ(cut.frameCount[0], 25);
    EXPECT_EQ(cut.keyCount[0], 7);
    EXPECT_EQ(cut.endTime.second, 6);
    EXPECT_EQ(rig.VideoSection(1).recordCount, 40);
    // Recording goes on where it was.
    ASSERT_EQ(rig.Video(0, seq, true, MakeTime(10, 1, 20)), 0);
    EXPECT_EQ(rig.VideoCurrent(), 1);
    rig.recorder->Stop();
    const std::string verdict = rig.Check();
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
    EXPECT_NE(verdict.find("video=66 audio=53"), std::string::npos) << verdict;
}

// The disk goes (umount -l) while the writer thread records, and comes back.
// The section list is synced at once and counts what the section's last
// sync covered; the time index's count, made durable only at the next sync,
// stays short of it. Once the store is opened again every second with key
// frames among the records the list counts is found by the time search.
TEST_F(DiskFault, SecondsRecordedBeforeTheDiskWentAreFoundByTimeOnceTheStoreIsOpenedAgain) {
    // Room for the disk-full margin, so that no section is recycled.
    fs::create_directories(dir.path() / "large");
    const std::unique_ptr<LoopVolume> large = LoopVolume::Make(dir.path() / "large", 700);
    ASSERT_TRUE(large);
    DiskRig rig(large->Root(), kPresize, true);
    const fs::path list = rig.dir.path() / "RecSection" / "CBF_V.sct";
    const auto listed = [&list] {
        SectionFile file;
        if (!file.Open(list.string(), false)) return -1;
        const SectionRecord* record = file.ReadRecord(0);
        return record != nullptr ? record->recordCount : -1;
    };
    // At the camera's pace: 25 frames a second, a key frame each.
    const auto frame = [&rig] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return rig.Frame(3000);
    };
    // A sync made the first frames durable, and more came after it.
    ASSERT_TRUE(Within(std::chrono::seconds(60), [&] {
        EXPECT_EQ(frame(), 0);
        return listed() > 0;
    }));
    for (int i = 0; i < 60; ++i) ASSERT_EQ(frame(), 0);

    large->Unmount();
    // The writer finds its files gone with their disk within a sync interval.
    ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return frame() != 0; })) << Told::Dump();
    large->Mount();
    // A while later (no second is held by both sections), recording goes on
    // in a new section on the disk back; the first one is closed.
    rig.now.second = static_cast<std::uint16_t>(rig.now.second + 5);
    ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return frame() == 0; })) << Told::Dump();
    EXPECT_EQ(rig.Current(), 1);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(frame(), 0);
    ASSERT_TRUE(rig.recorder->Stop());

    const std::vector<storetest::KeySecond> seconds = storetest::CountedKeySeconds(list, 0);
    const auto inFirst =
        std::count_if(seconds.begin(), seconds.end(),
                      [](const storetest::KeySecond& k) { return k.section == 0; });
    ASSERT_GE(inFirst, 4);
    // The time index of the first section names the seconds of its last sync.
    EXPECT_LT(storetest::FoundByTimeSearch(rig.dir.path(), seconds, 0), seconds.size());

    rig.Restart(kPresize);
    EXPECT_TRUE(Told::Said("The time index of section 0 of CBF_V")) << Told::Dump();
    ASSERT_TRUE(rig.recorder->Stop());
    EXPECT_EQ(storetest::CountedKeySeconds(list, 0).size(), seconds.size());
    EXPECT_EQ(storetest::FoundByTimeSearch(rig.dir.path(), seconds, 0), seconds.size());
    const std::string verdict =
        storetest::RunDumper("check " + rig.dir.path().string() + " --payloads");
    EXPECT_TRUE(CheckPassed(verdict)) << verdict;
}

}  // namespace
