// The backup job: runs on its worker thread with reports that reach the
// owner's thread only when it takes them, the mark of the last section kept
// across daily runs over a wrapping ring, failures that keep the mark, and a
// run stopped by the job's end.

#include "backup_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "store/store_files.h"
#include "store/store_time.h"
#include "store_read_util.h"

namespace {

namespace fs = std::filesystem;
using storetest::Recording;
using storetest::TempDir;

constexpr auto kLimit = std::chrono::seconds(60);  // a failure limit only

std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The owner's thread of the tests: posted calls wait until the test runs them.
class OwnerQueue {
public:
    void Post(std::function<void()> call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }
    // Waits for at least `count` waiting calls.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kLimit, [&] { return m_calls.size() >= count; });
    }
    std::size_t Waiting() {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }
    void RunAll() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(m_mutex);
                if (m_calls.empty()) return;
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            call();
        }
    }
    // Runs calls as they come until `done` holds.
    bool RunUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            WaitFor(1);
            RunAll();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_calls;
};

// An installation whose "RecSection" lists the test writes, with small
// section files in "Record" whose contents name the section they belong to.
struct Installation {
    Installation() {
        fs::create_directories(dir.path() / "RecSection");
        fs::create_directories(Record());
    }
    fs::path Record() const { return dir.path() / "Record"; }

    // Records section `id` at `place` of the stream's ring.
    SectionRecord Put(const char* stream, std::int32_t place, std::int32_t id,
                      const StoreTime& start, std::int64_t lengthMs) {
        SectionRecord r{};
        r.startTime = start;
        r.endTime = Recording::Add(start, lengthMs);
        std::strncpy(r.folder, Record().c_str(), sizeof r.folder - 1);
        const std::string n = std::to_string(place);
        const std::string name = std::string(stream) + " section " + std::to_string(id);
        std::ofstream(Record() / (stream + n + ".idt")) << "index of " << name;
        std::ofstream(Record() / (stream + n + ".mdt")) << "data of " << name;
        if (std::strcmp(stream, kVideoStreamName) == 0) {
            std::ofstream(Record() / (kTimeIndexStem + n + ".tmt")) << "times of " << name;
        }
        auto& ring = rings[stream];
        if (static_cast<std::int32_t>(ring.size()) <= place) ring.resize(place + 1);
        ring[place] = r;
        current[stream] = place;
        Save(stream);
        return r;
    }
    void Save(const std::string& stream) {
        SectionFile file;
        ASSERT_TRUE(file.Open((dir.path() / "RecSection" / (stream + ".sct")).string(), true));
        SectionListHeader header{};
        header.count = header.countAgain = static_cast<std::int32_t>(rings[stream].size());
        header.marker = kSectionListMarker;
        header.currentIndex = current[stream];
        ASSERT_TRUE(file.WriteHeader(header));
        for (std::size_t i = 0; i < rings[stream].size(); ++i) {
            ASSERT_TRUE(file.WriteRecord(rings[stream][i], static_cast<std::int32_t>(i)));
        }
        file.Close();
    }

    TempDir dir;
    std::map<std::string, std::vector<SectionRecord>> rings;
    std::map<std::string, std::int32_t> current;
};

// The sections of a backup folder's list: the data each copied section holds.
std::vector<std::string> CopiedData(const fs::path& folder, const char* stream) {
    std::vector<std::string> data;
    SectionFile file;
    if (!file.Open((folder / (std::string(stream) + ".sct")).string(), false)) return data;
    const auto header = file.ReadHeader();
    if (!header) return data;
    for (std::int32_t m = 0; m < header->countAgain; ++m) {
        data.push_back(Bytes(folder / (stream + std::to_string(m) + ".mdt")));
    }
    return data;
}

struct JobRig {
    explicit JobRig(Installation& install, backup::FileCopier* copier = nullptr)
        : JobRig(install.dir.path(), copier) {}
    explicit JobRig(const fs::path& installFolder, backup::FileCopier* copier = nullptr) {
        backup::BackupJobHooks hooks;
        hooks.now = [this] { return now; };
        hooks.loadMark = [this]() -> std::optional<std::string> { return kept; };
        hooks.saveMark = [this](const std::string& text) {
            kept = text;
            ++saves;
            return true;
        };
        hooks.post = [this](std::function<void()> call) { owner.Post(std::move(call)); };
        job = std::make_unique<backup::BackupJob>(installFolder, hooks, copier);
        backup::BackupWatcher watcher;
        watcher.started = [this] { ++started; };
        watcher.progress = [this](const std::string& text, int percent) {
            progress.emplace_back(text, percent);
        };
        watcher.finished = [this](const backup::BackupResult& result) {
            results.push_back(result);
        };
        job->SetWatcher(watcher);
    }
    // Runs the owner's calls until the run ends; its result.
    backup::BackupResult Finish() {
        const std::size_t before = results.size();
        EXPECT_TRUE(owner.RunUntil([&] { return results.size() > before; }));
        EXPECT_FALSE(job->Running());
        if (!results.empty()) return results.back();
        backup::BackupResult none;
        none.ok = false;
        none.error = "none";
        return none;
    }

    OwnerQueue owner;
    StoreTime now{};
    std::string kept;
    int saves = 0;
    int started = 0;
    std::vector<std::pair<std::string, int>> progress;
    std::vector<backup::BackupResult> results;
    std::unique_ptr<backup::BackupJob> job;
};

StoreTime Day(int day, int h, int m = 0, int s = 0, int ms = 0) {
    return storetest::MakeTime(h, m, s, ms, day);
}

TEST(BackupJob, DailyRunsKeepTheirMarkAndMissNothingAcrossAWrap) {
    // A ring of seven places (35 hours); a new video section every 5 hours, starting half
    // a second into its second (the kept mark has whole seconds only), with
    // an audio section beside each; a run every day at 03:00.
    Installation install;
    JobRig rig(install);
    TempDir destination;
    rig.job->SetDestination(destination.path().string());
    constexpr int kPlaces = 7;
    constexpr std::int64_t kLengthMs = 5 * 3600000 - 2000;
    const StoreTime first = Day(1, 4, 0, 0, 500);
    auto startOf = [&](int id) { return Recording::Add(first, std::int64_t{id} * 5 * 3600000); };
    int next = 0;
    std::vector<std::string> due;  // data of every section a run should have taken by now
    std::multiset<std::string> copied, copiedAudio;
    for (int day = 2; day <= 5; ++day) {
        rig.now = Day(day, 3);
        while (CalendarSeconds(startOf(next)) <= CalendarSeconds(rig.now)) {
            install.Put(kVideoStreamName, next % kPlaces, next, startOf(next), kLengthMs);
            install.Put(kAudioStreamName, next % kPlaces, next, Recording::Add(startOf(next), 1000),
                        kLengthMs - 2000);
            ++next;
        }
        for (int id = 0; id < next; ++id) {
            const std::string data = "data of CBF_V section " + std::to_string(id);
            const bool ended = CalendarSeconds(Recording::Add(startOf(id), kLengthMs)) <=
                               CalendarSeconds(rig.now) - 3600;
            if (ended && std::find(due.begin(), due.end(), data) == due.end()) due.push_back(data);
        }
        std::set<fs::path> before;
        for (const auto& e : fs::directory_iterator(destination.path())) before.insert(e.path());

        ASSERT_TRUE(rig.job->RunAutomatic(true));
        const backup::BackupResult result = rig.Finish();
        ASSERT_TRUE(result.ok) << result.error;
        for (const auto& e : fs::directory_iterator(destination.path())) {
            if (before.count(e.path()) != 0) continue;
            for (const std::string& d : CopiedData(e.path(), kVideoStreamName)) copied.insert(d);
            for (const std::string& d : CopiedData(e.path(), kAudioStreamName)) {
                copiedAudio.insert(d);
            }
        }
        // The mark is the start of the last section taken, to the second.
        const std::string last = *std::max_element(
            due.begin(), due.end(), [](const std::string& a, const std::string& b) {
                return std::stoi(a.substr(a.rfind(' ') + 1)) <
                       std::stoi(b.substr(b.rfind(' ') + 1));
            });
        EXPECT_EQ(rig.kept, backup::MarkText(startOf(std::stoi(last.substr(last.rfind(' ') + 1)))));
    }
    ASSERT_GT(next, 2 * kPlaces);  // the ring wrapped twice
    std::sort(due.begin(), due.end());
    EXPECT_EQ(std::vector<std::string>(copied.begin(), copied.end()), due);
    // Each copied video section brought the audio recorded beside it.
    for (const std::string& d : copied) {
        const std::string audio = "data of CBF_A" + d.substr(std::string("data of CBF_V").size());
        EXPECT_EQ(copiedAudio.count(audio), 1u) << audio;
    }
}

TEST(BackupJob, AFailedRunIsReportedAndKeepsTheMark) {
    Installation install;
    install.Put(kVideoStreamName, 0, 0, Day(1, 4), 3600000);
    install.Put(kVideoStreamName, 1, 1, Day(1, 5), 3600000);
    install.Put(kVideoStreamName, 2, 2, Day(1, 6), 3600000);  // being written
    JobRig rig(install);
    rig.now = Day(1, 12);

    // A destination that refuses new folders: read-only for its owner, or,
    // for a user whom permissions do not stop, a file system that takes none.
    TempDir readOnly;
    fs::path refusing = readOnly.path() / "backup";
    ::chmod(readOnly.path().c_str(), 0500);
    if (::access(readOnly.path().c_str(), W_OK) == 0) refusing = "/sys/movara-backup";
    rig.job->SetDestination(refusing.string());
    ASSERT_TRUE(rig.job->RunAutomatic(true));
    backup::BackupResult result = rig.Finish();
    ::chmod(readOnly.path().c_str(), 0700);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("cannot create folder"), std::string::npos) << result.error;
    EXPECT_EQ(rig.job->LastError(), result.error);
    EXPECT_EQ(rig.saves, 0);
    EXPECT_EQ(rig.kept, "");

    // A destination without room for the sections: nothing starts.
    TempDir destination;
    rig.job->SetDestination(destination.path().string());
    const fs::path data = install.Record() / "CBF_V1.mdt";
    const auto size = fs::file_size(data);
    fs::resize_file(data, fs::space(destination.path()).available + (1ull << 30));  // sparse
    EXPECT_FALSE(rig.job->RunAutomatic(true));
    EXPECT_EQ(rig.job->LastError().rfind("not enough room: ", 0), 0u) << rig.job->LastError();
    EXPECT_NE(rig.job->LastError().find(" MiB free in " + destination.path().string()),
              std::string::npos)
        << rig.job->LastError();
    EXPECT_FALSE(rig.job->Running());
    fs::resize_file(data, size);

    // The next run into a working folder takes the same sections.
    ASSERT_TRUE(rig.job->RunAutomatic(true));
    result = rig.Finish();
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.folders.size(), 1u);
    EXPECT_EQ(CopiedData(destination.path() / result.folders[0].name, kVideoStreamName),
              (std::vector<std::string>{"data of CBF_V section 0", "data of CBF_V section 1"}));
    EXPECT_EQ(rig.kept, "2009-03-01-05-00-00");
}

TEST(BackupJob, StartsAreRefusedWithoutAFolderOrWhileARunGoes) {
    Installation install;
    install.Put(kVideoStreamName, 0, 0, Day(1, 4), 3600000);
    install.Put(kVideoStreamName, 1, 1, Day(1, 5), 3600000);
    JobRig rig(install);
    rig.now = Day(1, 12);
    EXPECT_FALSE(rig.job->RunAutomatic(true));
    EXPECT_FALSE(rig.job->LastError().empty());
    EXPECT_EQ(rig.started, 0);

    // A relative folder (an Auto-Backup folder kept from before) would land
    // wherever the recorder was started.
    rig.job->SetDestination("relbk");
    EXPECT_FALSE(rig.job->RunAutomatic(true));
    EXPECT_EQ(rig.job->LastError(), "the backup folder relbk is not a full path");
    EXPECT_FALSE(rig.job->RunManual({0}, "relbk"));
    EXPECT_EQ(rig.job->LastError(), "the backup folder relbk is not a full path");
    EXPECT_EQ(rig.started, 0);

    TempDir destination;
    rig.job->SetDestination(destination.path().string());
    ASSERT_TRUE(rig.job->RunAutomatic(true));
    EXPECT_TRUE(rig.job->Running());
    EXPECT_FALSE(rig.job->RunManual({0}, destination.path().string()));
    EXPECT_FALSE(rig.job->RunAutomatic(false));
    EXPECT_TRUE(rig.Finish().ok);
    EXPECT_EQ(rig.started, 1);
}

TEST(BackupJob, ManualChoiceGoesInTimeOrderWithItsAudioAndLeavesTheMark) {
    Installation install;
    // Place 0 was reused last: its section is the newest finished one.
    install.Put(kVideoStreamName, 1, 1, Day(1, 5), 3600000);
    install.Put(kVideoStreamName, 2, 2, Day(1, 6), 3600000);
    install.Put(kVideoStreamName, 0, 3, Day(1, 7), 3600000);
    SectionRecord written = install.Put(kVideoStreamName, 3, 4, Day(1, 8), 3600000);
    written.recordCount = 1;  // being written, with a record committed
    install.rings[kVideoStreamName][3] = written;
    install.Save(kVideoStreamName);
    install.Put(kAudioStreamName, 0, 7, Day(1, 7, 10), 60000);
    install.Put(kAudioStreamName, 1, 8, Day(1, 9), 60000);  // being written
    JobRig rig(install);
    rig.kept = "2009-03-01-06-00-00";
    ASSERT_TRUE(rig.job->LoadSources());

    // Every section with a recording is a row; the one being written says
    // so while the store records.
    for (const bool recording : {false, true}) {
        std::vector<std::pair<std::int32_t, bool>> rows;
        for (const auto& row : rig.job->SizeRows(recording)) {
            rows.emplace_back(row.position, row.stillRecording);
        }
        EXPECT_EQ(rows, (std::vector<std::pair<std::int32_t, bool>>{
                            {0, false}, {1, false}, {2, false}, {3, recording}}));
    }

    TempDir destination;
    // Nothing chosen, or a place without a recording: nothing starts.
    for (const auto& [chosen, refusal] :
         {std::pair{std::vector<std::int32_t>{}, "no section is chosen"},
          std::pair{std::vector<std::int32_t>{0, 9}, "section 10 holds no recording"}}) {
        EXPECT_FALSE(rig.job->RunManual(chosen, destination.path().string()));
        EXPECT_EQ(rig.job->LastError(), refusal);
    }
    EXPECT_EQ(rig.started, 0);
    ASSERT_TRUE(rig.job->RunManual({0, 1, 0}, destination.path().string()));
    const backup::BackupResult result = rig.Finish();
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.folders.size(), 1u);
    EXPECT_EQ(result.folders[0].name, "2009-03-01-05-00-00");
    const fs::path folder = destination.path() / result.folders[0].name;
    EXPECT_EQ(CopiedData(folder, kVideoStreamName),
              (std::vector<std::string>{"data of CBF_V section 1", "data of CBF_V section 3"}));
    EXPECT_EQ(CopiedData(folder, kAudioStreamName),
              std::vector<std::string>{"data of CBF_A section 7"});
    EXPECT_EQ(rig.saves, 0);
    EXPECT_EQ(rig.kept, "2009-03-01-06-00-00");
}

// MiB of a backup folder's section files, each counted in whole KiB, as
// `du --apparent-size -k` adds them up.
double FolderMiB(const fs::path& folder) {
    std::uint64_t kib = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".sct") kib += entry.file_size() / 1024;
    }
    return static_cast<double>(kib) / 1024.0;
}

// The size shown for a section, the figure the room check needs and the
// copy agree, whether the store still records into the section (its data
// file sized far ahead of what it holds) or has finished it.
TEST(BackupJob, TheSizeShownIsWhatTheCopyHolds) {
    constexpr std::uint64_t kPresize = 48u << 20;
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "being written");
        storetest::Rig store(kPresize);
        Recording recording(store);
        store.recorder->Start(false);
        const StoreTime start = storetest::MakeTime(10, 0, 0, 0);
        for (std::int32_t k = 0; k < 8; ++k) {
            recording.Run(Recording::Add(start, k * 400), 10, 40, 10);
            store.recorder->OnTimer();
        }
        for (std::uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(store.Audio(1, i, Recording::Add(start, i * 250), 320), 0);
        }
        store.recorder->OnTimer();
        if (finished) store.recorder->Stop();
        JobRig rig(store.dir.path());
        rig.job->LoadSources();
        const std::vector<backup::SectionSizeItem> rows = rig.job->SizeRows(!finished);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].stillRecording, !finished);
        TempDir destination;
        ASSERT_TRUE(rig.job->RunManual({rows[0].position}, destination.path().string()))
            << rig.job->LastError();
        const backup::BackupResult result = rig.Finish();
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.folders.size(), 1u);
        const double copied = FolderMiB(destination.path() / result.folders[0].name);
        EXPECT_NEAR(rows[0].sizeMiB, copied, 0.005);
        // As the grouping into folders counted it; the room check adds up the same.
        EXPECT_NEAR(result.folders[0].sizeMiB, copied, 0.005);
        EXPECT_LT(rows[0].sizeMiB, 1.0);  // far below the data file the store sized ahead
        if (!finished) store.recorder->Stop();
    }
}

// Reports many chunks for every data file, without copying anything large.
class ChunkyCopier : public backup::FileCopier {
public:
    std::string Copy(const fs::path& from, const fs::path& to,
                     const std::function<void(std::uint64_t)>& chunk) override {
        std::ofstream(to) << "copied";
        fs::resize_file(to, fs::file_size(from));  // sparse: nothing large is written
        for (std::uint64_t done = 1; chunk && done <= 1000; ++done) chunk(done);
        return {};
    }
};

TEST(BackupJob, ReportsWaitForTheOwnerAndANewerOneReplacesAnOlder) {
    Installation install;
    for (int i = 0; i < 4; ++i) {
        install.Put(kVideoStreamName, i, i, Day(1, 4 + i), 3600000);
        fs::resize_file(install.Record() / ("CBF_V" + std::to_string(i) + ".mdt"), 1000 * 65536);
    }
    install.Put(kVideoStreamName, 4, 4, Day(1, 9), 3600000);
    ChunkyCopier copier;
    JobRig rig(install, &copier);
    rig.now = Day(1, 12);
    TempDir destination;
    rig.job->SetDestination(destination.path().string());
    ASSERT_TRUE(rig.job->RunAutomatic(true));
    // The run ends on its thread; nothing has reached the watcher yet, and
    // what waits is one progress report and the end.
    ASSERT_TRUE(rig.owner.WaitFor(2));
    EXPECT_EQ(rig.owner.Waiting(), 2u);
    EXPECT_TRUE(rig.progress.empty());
    EXPECT_TRUE(rig.results.empty());
    EXPECT_TRUE(rig.job->Running());

    const backup::BackupResult result = rig.Finish();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.videoCopied, 4);
    ASSERT_EQ(rig.progress.size(), 1u);
    EXPECT_EQ(rig.progress[0].second, 100);
    const fs::path folder = destination.path() / result.folders[0].name;
    EXPECT_EQ(rig.progress[0].first, "Copy " + (install.Record() / "CBF_V3.mdt").string() + " to " +
                                         (folder / "CBF_V3.mdt").string());
}

// Copies until told to stop.
class EndlessCopier : public backup::FileCopier {
public:
    std::string Copy(const fs::path&, const fs::path&,
                     const std::function<void(std::uint64_t)>&) override {
        copying = true;
        while (m_stop == nullptr || !m_stop->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopped = true;
        return "stopped";
    }
    std::atomic<bool> copying{false};
    std::atomic<bool> stopped{false};
};

TEST(BackupJob, TheJobsEndStopsARunningCopy) {
    Installation install;
    install.Put(kVideoStreamName, 0, 0, Day(1, 4), 3600000);
    install.Put(kVideoStreamName, 1, 1, Day(1, 5), 3600000);
    EndlessCopier copier;
    {
        JobRig rig(install, &copier);
        rig.now = Day(1, 12);
        TempDir destination;
        rig.job->SetDestination(destination.path().string());
        ASSERT_TRUE(rig.job->RunAutomatic(true));
        const auto end = std::chrono::steady_clock::now() + kLimit;
        while (!copier.copying && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(copier.copying);
        rig.job.reset();
        EXPECT_TRUE(copier.stopped);
        // The end the worker posted reaches nobody.
        rig.owner.RunAll();
        EXPECT_TRUE(rig.results.empty());
        EXPECT_EQ(rig.saves, 0);
    }
}

TEST(BackupJob, MarkTexts) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2009-03-01-05-00-00", true},   {"", false},
        {"2024-02-01 05:00:00", false},  {"2024-13-01-05-00-00", false},
        {"2009-03-01-05-00-00x", false}, {"2009-03-01-24-00-00", false},
    };
    for (const Case& c : cases) {
        const auto mark = backup::ParseMark(c.text);
        EXPECT_EQ(mark.has_value(), c.valid) << c.text;
        if (mark) {
            EXPECT_EQ(backup::MarkText(*mark), c.text);
        }
    }
}

}  // namespace
