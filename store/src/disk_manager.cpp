#include "store/disk_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/atomic_file.h"
#include "store/store_files.h"
#include "store/store_log.h"
#include "store/store_records.h"

namespace {

// Every "GB" of the recorder (the free space of the status bar and of the
// Record page, the retention) is 1024^3 bytes.
constexpr double kBytesPerGb = 1073741824.0;
// More paths than this in the file are taken for a damaged count.
constexpr std::int32_t kMaxPaths = 1000;

// "%f" without the locale: a user-interface locale must not turn the point
// into a comma in the file.
std::string FormatGb(float value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

float ParseGb(const char* text, float fallback) {
    float value = fallback;
    const char* end = text + std::char_traits<char>::length(text);
    while (text < end && *text == ' ') ++text;
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() ? value : fallback;
}

std::int32_t ParseInt(const char* text, std::int32_t fallback) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value < INT32_MIN || value > INT32_MAX) return fallback;
    return static_cast<std::int32_t>(value);
}

// A file system identity in DiskInfo.txt: 16 hexadecimal digits; 0 (none)
// for anything else.
std::string FormatDiskId(std::uint64_t id) {
    char buffer[17];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, id, 16);
    return std::string(16 - static_cast<std::size_t>(result.ptr - buffer), '0') +
           std::string(buffer, result.ptr);
}

std::uint64_t ParseDiskId(const char* text) {
    std::uint64_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto result = std::from_chars(text, end, value, 16);
    return result.ec == std::errc() && result.ptr == end && end - text == 16 ? value : 0;
}

std::string StoreFolderOf(const std::string& path) {
    return (std::filesystem::path(path) / kRecordFolderName).lexically_normal().string();
}

}  // namespace

// What the look-up of a store folder found on its disk.
struct DiskManager::StoreFacts {
    int markerError = 0;             // 0: the marker is there
    std::uint64_t markerDevice = 0;  // the device of the marker (by StoreMade: of the folder)
    bool pathThere = false;
    std::uint64_t pathDevice = 0;
    std::uint64_t fileSystemId = 0;  // of the folder's file system; 0 unknown
    bool holdsFiles = false;         // the folder is a directory with entries in it
};

// One worker's disk work and what it found.
struct DiskManager::Job {
    bool done = false;
    bool ok = false;
    platform::VolumeSpace space;
    StoreFacts facts;
};

// The disk work running, one per key (a path measured, a store looked up):
// work that hangs is waited for again, never run twice at once.
struct DiskManager::Measurer {
    explicit Measurer(std::shared_ptr<platform::DiskSpaceProbe> p) : probe(std::move(p)) {}

    // The job running under the key, or a new one started on a worker of
    // its own; none was running when *started. A job that could not get a
    // worker is done and failed (this call's own, not the map's).
    std::shared_ptr<Job> StartLocked(const std::shared_ptr<Measurer>& self, const std::string& key,
                                     std::function<void(Job&)> work, bool* started)
        REQUIRES(mutex) {
        std::shared_ptr<Job> job = running[key];
        *started = !job;
        if (job) return job;
        job = std::make_shared<Job>();
        running[key] = job;
        try {
            StartWorker([self, key, job, work = std::move(work)] {
                Job found;
                work(found);
                platform::MutexLock done(self->mutex);
                *job = found;
                job->done = true;
                const auto it = self->running.find(key);
                if (it != self->running.end() && it->second == job) self->running.erase(it);
                self->changed.notify_all();
            });
        } catch (const std::system_error&) {
            job->done = true;
            running.erase(key);
        }
        return job;
    }
    // Waits for the job up to the deadline; a round's wait ends as well
    // when rounds are interrupted.
    Wait WaitLocked(platform::MutexLock& lock, const Job& job,
                    std::chrono::steady_clock::time_point deadline, bool inRound) REQUIRES(mutex) {
        while (!job.done) {
            if (inRound && interrupted) return Wait::kInterrupted;
            if (lock.WaitUntil(changed, deadline) == std::cv_status::timeout) break;
        }
        return job.done ? Wait::kDone : Wait::kNoAnswer;
    }

    // Shared with the workers: one that hangs keeps it after the manager is gone.
    const std::shared_ptr<platform::DiskSpaceProbe> probe;
    platform::Mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::shared_ptr<Job>> running GUARDED_BY(mutex);
    bool interrupted GUARDED_BY(mutex) = false;
};

DiskManager::DiskManager(std::filesystem::path installFolder, platform::DiskSpaceProbe& probe)
    : DiskManager(std::move(installFolder),
                  // Not owned: the caller's probe outlives every measurement.
                  std::shared_ptr<platform::DiskSpaceProbe>(std::shared_ptr<void>(), &probe)) {}

DiskManager::DiskManager(std::filesystem::path installFolder,
                         std::shared_ptr<platform::DiskSpaceProbe> probe)
    : m_installFolder(std::move(installFolder)),
      m_probe(*probe),
      m_measurer(std::make_shared<Measurer>(std::move(probe))) {}

DiskManager::~DiskManager() {
    SaveFile(false);
    // Measurements that are still running are given the bound to end (the
    // probe may go with the manager); one that hangs longer is left behind.
    Measurer& m = *m_measurer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_measureBoundMs.load());
    platform::MutexLock lock(m.mutex);
    while (!m.running.empty()) {
        if (lock.WaitUntil(m.changed, deadline) == std::cv_status::timeout) break;
    }
}

namespace {
DiskManager::WorkerStarter g_workerStarter = nullptr;
}  // namespace

void DiskManager::SetWorkerStarter(WorkerStarter starter) {
    g_workerStarter = starter;
}

void DiskManager::StartWorker(std::function<void()> work) {
    if (g_workerStarter != nullptr) {
        g_workerStarter(std::move(work));
        return;
    }
    std::thread(std::move(work)).detach();
}

void DiskManager::SetMeasureBound(std::chrono::milliseconds bound) {
    m_measureBoundMs = bound.count();
}

void DiskManager::SetRoundsInterrupted(bool interrupted) {
    platform::MutexLock lock(m_measurer->mutex);
    m_measurer->interrupted = interrupted;
    m_measurer->changed.notify_all();
}

DiskManager::Wait DiskManager::RunBounded(const std::string& key, std::function<void(Job&)> work,
                                          bool inRound, bool skipRunning, Job* out) {
    const std::shared_ptr<Measurer> measurer = m_measurer;
    Measurer& m = *measurer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_measureBoundMs.load());
    platform::MutexLock lock(m.mutex);
    bool started = false;
    const std::shared_ptr<Job> job = m.StartLocked(measurer, key, std::move(work), &started);
    if (!started && skipRunning && !job->done) return Wait::kNoAnswer;
    const Wait wait = m.WaitLocked(lock, *job, deadline, inRound);
    if (wait == Wait::kDone) *out = *job;
    return wait;
}

std::vector<DiskManager::Measurement> DiskManager::MeasureAll(const std::vector<std::string>& paths,
                                                              bool* interrupted) {
    const std::shared_ptr<Measurer> measurer = m_measurer;
    Measurer& m = *measurer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_measureBoundMs.load());
    std::vector<std::shared_ptr<Job>> jobs;
    platform::MutexLock lock(m.mutex);
    for (const std::string& path : paths) {
        bool started = false;
        jobs.push_back(m.StartLocked(
            measurer, path,
            [probe = m.probe, path](Job& job) { job.ok = probe->Measure(path, &job.space); },
            &started));
    }
    *interrupted = false;
    std::vector<Measurement> results(paths.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Wait wait = m.WaitLocked(lock, *jobs[i], deadline, true);
        if (wait == Wait::kInterrupted) {
            *interrupted = true;
            return {};
        }
        if (wait == Wait::kNoAnswer) {
            results[i].answer = Answer::kNoAnswer;
        } else if (jobs[i]->ok) {
            results[i].answer = Answer::kMeasured;
            results[i].space = jobs[i]->space;
        }
    }
    return results;
}

void DiskManager::Load() {
    {
        platform::MutexLock file(m_fileMutex);
        platform::MutexLock lock(m_mutex);
        const std::string path = InfoFilePath().string();
        m_paths.clear();
        const bool read = m_config.OpenOwnFile(path.c_str());
        m_refusal = m_config.Refusal();
        std::string damage = m_config.Damage();
        const std::int32_t total = read ? ParseInt(m_config.GetString("Base", "Total", "0"), 0) : 0;
        if (read) {
            m_curIndex = ParseInt(m_config.GetString("Base", "CurIndex", "0"), 0);
            m_sectionId = ParseInt(m_config.GetString("Base", "SectionID", "0"), 0);
            m_reserveGb =
                ParseGb(m_config.GetString("Base", "ReserveSize", "5.0"), kDefaultReserveGb);
            // Every path the file counts has its section; one that lost its
            // end with the end of the file is left out.
            std::int32_t missing = 0;
            for (std::int32_t i = 0; i < total && i < kMaxPaths; ++i) {
                const std::string section = "Path" + std::to_string(i);
                if (m_config.HasKey(section.c_str(), "Path")) {
                    m_paths.emplace_back(m_config.GetString(section.c_str(), "Path", ""));
                    const std::uint64_t disk =
                        ParseDiskId(m_config.GetString(section.c_str(), "DiskId", ""));
                    if (disk != 0) m_storeDisks[StoreFolderOf(m_paths.back())] = disk;
                } else {
                    ++missing;
                }
            }
            if (missing > 0)
                damage += std::string(damage.empty() ? "" : "; ") + "it counts " +
                          std::to_string(total) + " paths but " + std::to_string(missing) +
                          (missing == 1 ? " of them is" : " of them are") + " missing and left out";
        }
        m_partlyRead = !damage.empty();
        if (m_partlyRead) m_refusal = damage;
        if (!read || (m_partlyRead && m_paths.empty())) m_paths.push_back(m_installFolder.string());
        if (!read || (m_partlyRead && m_curIndex >= static_cast<std::int32_t>(m_paths.size())))
            m_curIndex = 0;
        m_config.Close();
        // The store module also puts it into the event log and on the screen.
        if (!m_refusal.empty())
            StoreLog(m_partlyRead ? platform::DamagedFileNotice(path, m_refusal)
                                  : platform::RefusedFileNotice(path, m_refusal));
    }
    FillDrives();
}

bool DiskManager::Save() {
    return SaveFile(false);
}

std::string DiskManager::Refusal() const {
    platform::MutexLock lock(m_mutex);
    return m_refusal;
}

bool DiskManager::PartlyRead() const {
    platform::MutexLock lock(m_mutex);
    return m_partlyRead;
}

std::string DiskManager::BackupInfo() const {
    platform::MutexLock file(m_fileMutex);
    ConfigFile config;
    if (!config.OpenFile(InfoFilePath().string().c_str(), true, false)) return {};
    std::string text = config.GetString("Base", "BackupInfo", "");
    config.Close();
    return text;
}

bool DiskManager::SetBackupInfo(const std::string& text) {
    platform::MutexLock file(m_fileMutex);
    const std::string path = InfoFilePath().string();
    if (!Refusal().empty()) return false;  // left as it is
    m_config.OpenFile(path.c_str(), true, false);
    bool ok = m_config.SetString("Base", "BackupInfo", text.c_str());
    ok = m_config.Save(true) && ok;
    m_config.Close();
    if (!ok) StoreLog("Could not save " + path);
    return ok;
}

bool DiskManager::SaveFile(bool operatorChange) {
    // Under the file's own lock, the figures taken under the manager's: the
    // getters never wait for the file, and saves are written in turn.
    platform::MutexLock file(m_fileMutex);
    const std::string path = InfoFilePath().string();
    std::vector<std::string> paths;
    std::vector<std::uint64_t> disks;
    std::int32_t curIndex = 0;
    std::int32_t sectionId = 0;
    float reserveGb = 0;
    bool replacesRefused = false;
    {
        platform::MutexLock lock(m_mutex);
        m_saveWanted = false;
        // A file that could not be read is left as it is until the operator
        // changes the paths or the reserve; then it is kept as "<name>.bad".
        if (!m_refusal.empty() && !operatorChange) return false;
        replacesRefused = !m_refusal.empty();
        paths = m_paths;
        for (const std::string& storagePath : paths) {
            const auto disk = m_storeDisks.find(StoreFolderOf(storagePath));
            disks.push_back(disk != m_storeDisks.end() ? disk->second : 0);
        }
        curIndex = m_curIndex;
        sectionId = m_sectionId;
        reserveGb = m_reserveGb;
    }
    // Nothing of a file that was not read whole is taken over.
    m_config.OpenFile(path.c_str(), true, false);
    if (replacesRefused) m_config.Close();
    bool ok = m_config.SetString("Base", "Total", std::to_string(paths.size()).c_str());
    ok = m_config.SetString("Base", "CurIndex", std::to_string(curIndex).c_str()) && ok;
    ok = m_config.SetString("Base", "SectionID", std::to_string(sectionId).c_str()) && ok;
    ok = m_config.SetString("Base", "ReserveSize", FormatGb(reserveGb).c_str()) && ok;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string section = "Path" + std::to_string(i);
        ok = m_config.SetString(section.c_str(), "Path", paths[i].c_str()) && ok;
        // Where its store lives, so that a store folder removed while the
        // recorder is off is told from a disk that is not mounted.
        const std::string disk = disks[i] != 0 ? FormatDiskId(disks[i]) : std::string();
        ok = m_config.SetString(section.c_str(), "DiskId", disk.c_str()) && ok;
    }
    ok = m_config.Save(true, replacesRefused) && ok;
    m_config.Close();
    if (!ok) StoreLog("Could not save " + path);
    if (ok && replacesRefused) {
        StoreLog(path + " was replaced by the operator's change; the old file is kept as " +
                 platform::BadFilePath(path).string());
        platform::MutexLock lock(m_mutex);
        m_refusal.clear();
        m_partlyRead = false;
    }
    return ok;
}

void DiskManager::SaveIfWanted() {
    {
        platform::MutexLock lock(m_mutex);
        if (!m_saveWanted) return;
    }
    SaveFile(false);
}

void DiskManager::FillDrives() {
    const std::vector<platform::MountEntry> mounts = m_probe.Mounts();
    {
        platform::MutexLock lock(m_mutex);
        std::vector<DriveRow> rows;
        for (const platform::MountEntry& mount : mounts) {
            DriveRow row;
            row.root = mount.mountPoint;
            row.device = mount.device;
            row.local = mount.local;
            // The last figures stand until the new ones are in.
            for (const DriveRow& old : m_drives) {
                if (old.device == row.device && old.root == row.root) row = old;
            }
            rows.push_back(row);
        }
        m_drives = std::move(rows);
    }
    MeasureDrives();
}

void DiskManager::RefreshDrives() {
    {
        platform::MutexLock lock(m_mutex);
        m_failedDevices.clear();
    }
    // An interrupted round is asked for again.
    if (!MeasureDrives()) m_measureWanted = true;
}

bool DiskManager::MeasureDrives() {
    if (!MeasureDriveSpace()) return false;
    // Then whether each path's store is on its disk: those that answered.
    std::vector<std::string> paths;
    {
        platform::MutexLock lock(m_mutex);
        for (const std::string& path : m_paths) {
            if (!path.empty() && m_silent.count(path) == 0 && m_pathDevices.count(path) != 0)
                paths.push_back(path);
        }
    }
    for (const std::string& path : paths) {
        if (!CheckStoreIn(path, true)) return false;
    }
    return true;
}

bool DiskManager::MeasureDriveSpace() {
    // The storage paths first (their devices), then the local rows' roots.
    std::vector<std::string> targets;
    std::size_t pathCount = 0;
    {
        platform::MutexLock lock(m_mutex);
        for (const std::string& path : m_paths) {
            if (!path.empty()) targets.push_back(path);
        }
        pathCount = targets.size();
        for (const DriveRow& row : m_drives) {
            if (row.local) targets.push_back(row.root);
        }
    }
    bool interrupted = false;
    const std::vector<Measurement> results = MeasureAll(targets, &interrupted);
    if (interrupted) return false;
    platform::MutexLock lock(m_mutex);
    std::map<std::string, Measurement> byRoot;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        NoteAnswerLocked(targets[i], results[i].answer);
        if (i < pathCount) {
            if (results[i].answer == Answer::kMeasured)
                m_pathDevices[targets[i]] = results[i].space.device;
            else
                m_pathDevices.erase(targets[i]);
        }
        byRoot.emplace(targets[i], results[i]);
    }
    // A storage path on a file system the mount table does not show under its
    // device number (btrfs subvolumes report their own) still gets a row.
    // So does one whose device number the system gave to it after a file
    // system that went away had it: that one's row measured elsewhere.
    const auto live = [&byRoot](const DriveRow& row) {
        const auto it = byRoot.find(row.root);
        return it == byRoot.end() ||
               (it->second.answer == Answer::kMeasured && it->second.space.device == row.device);
    };
    for (std::size_t i = 0; i < pathCount; ++i) {
        if (results[i].answer != Answer::kMeasured) continue;
        bool known = false;
        for (const DriveRow& row : m_drives)
            known = known || (row.device == results[i].space.device && live(row));
        if (!known) {
            DriveRow row;
            row.root = targets[i];
            row.device = results[i].space.device;
            row.local = true;
            m_drives.push_back(row);
        }
    }
    for (DriveRow& row : m_drives) {
        const auto it = byRoot.find(row.root);
        // A row that came in while this round measured keeps its figures.
        if (row.local && it == byRoot.end()) continue;
        row.freeGb = 0;
        row.totalGb = 0;
        row.freeBytes = 0;
        if (!row.local || it->second.answer != Answer::kMeasured ||
            it->second.space.device != row.device)
            continue;
        const platform::VolumeSpace& space = it->second.space;
        row.freeBytes = space.freeBytes;
        row.freeGb = static_cast<float>(space.freeBytes / kBytesPerGb);
        row.totalGb = static_cast<float>(space.totalBytes / kBytesPerGb);
    }
    return true;
}

void DiskManager::NoteAnswerLocked(const std::string& path, Answer answer) {
    if (answer == Answer::kNoAnswer) {
        if (m_silent.insert(path).second) {
            StoreLog("the disk of " + path + " does not answer (its free space could not be " +
                     "measured within " + std::to_string(m_measureBoundMs.load()) +
                     " ms): it is not used until it answers");
        }
    } else if (m_silent.erase(path) != 0) {
        StoreLog("the disk of " + path + " answers again");
    }
}

std::optional<std::uint64_t> DiskManager::DeviceOfLocked(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const auto exact = m_pathDevices.find(path);
    if (exact != m_pathDevices.end()) return exact->second;
    // A folder under a storage path (a section's "Record" folder) is on its drive.
    std::optional<std::uint64_t> device;
    std::size_t longest = 0;
    for (const auto& [root, rootDevice] : m_pathDevices) {
        if (root.size() < longest || path.size() <= root.size() || path.rfind(root, 0) != 0)
            continue;
        if (root.back() != '/' && path[root.size()] != '/') continue;
        longest = root.size();
        device = rootDevice;
    }
    return device;
}

std::int32_t DiskManager::AddPath(const std::string& folder) {
    // The new folder's file system as the mount table names it: the caller
    // (the settings panel) never waits for a disk. It is measured with the
    // next round, which MeasureWanted asks for.
    const std::vector<platform::MountEntry> mounts = m_probe.Mounts();
    const std::optional<std::uint64_t> device = MountedDeviceOf(mounts, folder);
    std::vector<std::string> paths;
    {
        platform::MutexLock lock(m_mutex);
        paths = m_paths;
    }
    // A path whose disk gave no measurement (one that hangs) is on the file
    // system the mount table names for it.
    std::map<std::string, std::optional<std::uint64_t>> mounted;
    for (const std::string& path : paths) mounted[path] = MountedDeviceOf(mounts, path);
    {
        platform::MutexLock lock(m_mutex);
        for (const std::string& path : m_paths) {
            if (path == folder) return -1;
            auto other = DeviceOfLocked(path);
            if (!other) {
                const auto it = mounted.find(path);
                if (it != mounted.end()) other = it->second;
            }
            if (device && other && *device == *other) return -1;
        }
        m_paths.push_back(folder);
        if (device) m_pathDevices[folder] = *device;
    }
    m_measureWanted = true;
    SaveFile(true);
    return 1;
}

std::optional<std::uint64_t> DiskManager::MountedDeviceOf(
    const std::vector<platform::MountEntry>& mounts, const std::string& folder) {
    const std::string path = std::filesystem::path(folder).lexically_normal().string();
    std::optional<std::uint64_t> device;
    std::size_t longest = 0;
    for (const platform::MountEntry& mount : mounts) {
        const std::string& root = mount.mountPoint;
        if (root.empty() || root.size() < longest || path.rfind(root, 0) != 0) continue;
        if (path.size() > root.size() && root.back() != '/' && path[root.size()] != '/') continue;
        longest = root.size();
        device = mount.device;
    }
    return device;
}

bool DiskManager::RemovePath(std::int32_t index) {
    platform::MutexLock lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_paths.size()) return false;
    m_pathDevices.erase(m_paths[index]);
    m_paths.erase(m_paths.begin() + index);
    // A path before the current one moves it down with the list.
    if (index <= m_curIndex) m_curIndex = std::max(0, m_curIndex - 1);
    lock.Unlock();
    SaveFile(true);
    return true;
}

float DiskManager::DriveFree(const std::string& path) {
    platform::MutexLock lock(m_mutex);
    return DriveFreeLocked(path, false);
}

DiskManager::StoreState DiskManager::CheckStore(const std::string& path) {
    return CheckStoreIn(path, false).value_or(StoreState::kNoAnswer);
}

std::optional<DiskManager::StoreState> DiskManager::CheckStoreIn(const std::string& path,
                                                                 bool inRound) {
    if (path.empty()) return StoreState::kUnreadable;
    const std::string folder = StoreFolderOf(path);
    bool silent = false;
    {
        platform::MutexLock lock(m_mutex);
        silent = m_silentStores.count(folder) != 0;
    }
    // Every look-up of the disk on a worker: one that measures and then
    // hangs holds the caller no longer than the bound, and one that still
    // hangs since it was found silent not at all.
    Job found;
    const Wait wait = RunBounded(
        "store:" + folder,
        [probe = m_measurer->probe, path, folder](Job& job) {
            StoreFacts& f = job.facts;
            struct stat st {};
            f.markerError = ::stat((folder + "/" + kStoreMarkerName).c_str(), &st) == 0 ? 0 : errno;
            f.markerDevice = st.st_dev;
            struct stat pathStat {};
            f.pathThere = ::stat(path.c_str(), &pathStat) == 0;
            f.pathDevice = pathStat.st_dev;
            // The file system the store folder is on, or would be made on now.
            platform::VolumeSpace here;
            f.fileSystemId = probe->Measure(folder, &here) ? here.fileSystemId : 0;
            std::error_code error;
            f.holdsFiles = f.markerError == ENOENT &&
                           std::filesystem::is_directory(folder, error) &&
                           !std::filesystem::is_empty(folder, error) && !error;
        },
        inRound, silent, &found);
    if (wait == Wait::kInterrupted) return std::nullopt;
    if (wait == Wait::kNoAnswer) {
        NoteStore(path, folder, StoreState::kNoAnswer, std::nullopt);
        return StoreState::kNoAnswer;
    }
    NoteStoreAnswers(path, folder);
    const StoreFacts& facts = found.facts;
    if (facts.markerError == 0) {
        NoteStore(path, folder, StoreState::kHere, facts.markerDevice);
        RememberStoreDisk(folder, facts.fileSystemId);
        return StoreState::kHere;
    }
    if (facts.markerError != ENOENT) return StoreState::kUnreadable;
    std::optional<bool> sameDevice;  // as the store seen in this run
    std::optional<bool> sameDisk;    // as the store's disk kept by an earlier run
    bool known = false;              // the lists name recordings there
    {
        platform::MutexLock lock(m_mutex);
        const auto seen = m_storeDevices.find(folder);
        if (seen != m_storeDevices.end())
            sameDevice = facts.pathThere && facts.pathDevice == seen->second;
        const auto disk = m_storeDisks.find(folder);
        if (disk != m_storeDisks.end()) sameDisk = facts.fileSystemId == disk->second;
        known = m_knownStores.count(folder) != 0;
    }
    // A store made before its folder had a marker holds section files; but
    // files left in a bare mount point (by a build that wrote there while
    // the disk was away) are not the store: the identity of the disk the
    // store was seen on decides first.
    if (facts.holdsFiles) {
        if (sameDevice.value_or(sameDisk.value_or(true))) {
            const std::optional<bool> made = StoreMadeIn(path, inRound);
            if (!made) return std::nullopt;
            return *made ? StoreState::kHere : StoreState::kNoAnswer;
        }
        NoteStore(path, folder, StoreState::kNotMounted, std::nullopt);
        return StoreState::kNotMounted;
    }
    StoreState state = StoreState::kHere;
    if (sameDevice)
        state = *sameDevice ? StoreState::kHere : StoreState::kNotMounted;
    else if (known)
        // Seen in an earlier run only: its folder was removed on its own
        // disk when that file system is the one there now.
        state = sameDisk.value_or(false) ? StoreState::kHere : StoreState::kNotMounted;
    NoteStore(path, folder, state, std::nullopt);
    return state;
}

void DiskManager::NoteStoreAnswers(const std::string& path, const std::string& folder) {
    platform::MutexLock lock(m_mutex);
    if (m_silentStores.erase(folder) == 0) return;
    if (m_pauseEpisode && !m_stallEpisode && m_episodeReason == kNoAnswerReason)
        m_episodeReasonOver = true;
    StoreLog("the disk of " + path + " answers again");
}

void DiskManager::NoteStore(const std::string& path, const std::string& folder, StoreState state,
                            std::optional<std::uint64_t> device) {
    std::string episode;
    std::string notice;
    {
        platform::MutexLock lock(m_mutex);
        if (device) m_storeDevices[folder] = *device;
        if (state == StoreState::kNoAnswer) {
            if (!m_silentStores.insert(folder).second) return;
            StoreLog("the disk of " + path + " does not answer (its store could not be " +
                     "looked up within " + std::to_string(m_measureBoundMs.load()) +
                     " ms): it is not used until it answers");
            // As for a disk that is not mounted: the recording's pause when
            // no other path can take it.
            if (!ChoosePathLocked(0.0f)) episode = BeginEpisodeLocked(kNoAnswerReason);
        } else if (state == StoreState::kNotMounted) {
            if (!m_unmounted.insert(folder).second) return;
            // When no other path can take the recording, this is the notice
            // of the recording's pause, in the words every pause is told in
            // (the screen shows the pause from them); else, or when the
            // recording was paused already, it names the path alone.
            const std::string what = path + " is not mounted";
            if (!ChoosePathLocked(0.0f)) episode = BeginEpisodeLocked(what);
            if (episode.empty()) notice = what + ": recording paused on it";
        } else if (m_unmounted.erase(folder) != 0) {
            // A paused recording says so itself when it goes on there; a
            // pause for another cause from here on is told as such.
            if (m_pauseEpisode && m_episodeReason == path + " is not mounted")
                m_episodeReasonOver = true;
            StoreLog(path + " is mounted again: recording goes on on it when it is chosen");
        }
    }
    if (!episode.empty()) RecordingPaused(episode);
    if (!notice.empty()) RecordingNotice(true, notice);
    SaveIfWanted();
}

void DiskManager::KnowStore(const std::string& sectionFolder) {
    const std::string folder = std::filesystem::path(sectionFolder).lexically_normal().string();
    platform::MutexLock lock(m_mutex);
    m_knownStores.insert(folder);
}

bool DiskManager::StoreFoundUnmounted(const std::string& sectionFolder) const {
    const std::string folder = std::filesystem::path(sectionFolder).lexically_normal().string();
    platform::MutexLock lock(m_mutex);
    return m_unmounted.count(folder) != 0;
}

bool DiskManager::StoreFoundSilent(const std::string& sectionFolder) const {
    const std::string folder = std::filesystem::path(sectionFolder).lexically_normal().string();
    platform::MutexLock lock(m_mutex);
    return m_silentStores.count(folder) != 0;
}

bool DiskManager::StoreMade(const std::string& path) {
    return StoreMadeIn(path, false).value_or(false);
}

std::optional<bool> DiskManager::StoreMadeIn(const std::string& path, bool inRound) {
    const std::string folder = StoreFolderOf(path);
    Job made;
    const Wait wait = RunBounded(
        "mark:" + folder,
        [probe = m_measurer->probe, folder](Job& job) {
            const std::string marker = folder + "/" + kStoreMarkerName;
            struct stat st {};
            if (::stat(marker.c_str(), &st) != 0) {
                const int fd =
                    ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (fd >= 0) {
                    static const char kText[] =
                        "The recordings of this store are in this folder.\n";
                    // Durable at once: a disk error soon after must not leave it empty.
                    if (::write(fd, kText, sizeof kText - 1) < 0 || SyncFileData(fd) != 0)
                        StoreLog("Cannot write " + marker + ": " + std::strerror(errno));
                    ::close(fd);
                } else {
                    StoreLog("Cannot make " + marker + ": " + std::strerror(errno));
                }
                if (::stat(folder.c_str(), &st) != 0) return;
            }
            job.ok = true;
            job.facts.markerDevice = st.st_dev;
            platform::VolumeSpace space;
            job.facts.fileSystemId = probe->Measure(folder, &space) ? space.fileSystemId : 0;
        },
        inRound, false, &made);
    if (wait == Wait::kInterrupted) return std::nullopt;
    if (wait == Wait::kNoAnswer) {
        NoteStore(path, folder, StoreState::kNoAnswer, std::nullopt);
        return false;
    }
    NoteStoreAnswers(path, folder);
    if (!made.ok) return true;  // the disk answered; the files made next say what fails
    {
        platform::MutexLock lock(m_mutex);
        m_storeDevices[folder] = made.facts.markerDevice;
        m_knownStores.insert(folder);
    }
    RememberStoreDisk(folder, made.facts.fileSystemId);
    return true;
}

void DiskManager::RememberStoreDisk(const std::string& folder, std::uint64_t fileSystemId) {
    if (fileSystemId == 0) return;
    {
        platform::MutexLock lock(m_mutex);
        std::uint64_t& kept = m_storeDisks[folder];
        if (kept == fileSystemId) return;
        kept = fileSystemId;
        m_saveWanted = true;
    }
    SaveIfWanted();
}

float DiskManager::DriveFreeLocked(const std::string& path, bool skipFailed) {
    // A path whose store's disk is not mounted, or does not answer, has no
    // room for the recording.
    const std::string store = StoreFolderOf(path);
    if (m_unmounted.count(store) != 0 || m_silentStores.count(store) != 0) return 0;
    const auto device = DeviceOfLocked(path);
    if (!device || (skipFailed && m_failedDevices.count(*device) != 0)) return 0;
    const DriveRow* row = RowOfDeviceLocked(*device);
    return row != nullptr ? row->freeGb : 0;
}

const DriveRow* DiskManager::RowOfDeviceLocked(std::uint64_t device) const {
    // A row left from a file system that went away may carry a device number
    // the system has given to another since; its measurement found its root
    // elsewhere and left it at 0, so the measured row is the one with room.
    const DriveRow* best = nullptr;
    for (const DriveRow& row : m_drives) {
        if (row.local && row.device == device &&
            (best == nullptr || row.freeBytes > best->freeBytes))
            best = &row;
    }
    return best;
}

std::optional<std::string> DiskManager::ChoosePath(float marginGb) {
    std::optional<std::string> path;
    {
        platform::MutexLock lock(m_mutex);
        path = ChoosePathLocked(marginGb);
    }
    SaveIfWanted();
    return path;
}

std::optional<std::string> DiskManager::ChoosePathLocked(float marginGb) {
    const float needed = marginGb + m_reserveGb;
    const auto size = static_cast<std::int32_t>(m_paths.size());
    // A drive where a write just failed is passed over while another path
    // has room; when none has, it is tried again.
    for (const bool skipFailed : {true, false}) {
        if (m_curIndex >= 0 && m_curIndex < size &&
            DriveFreeLocked(m_paths[m_curIndex], skipFailed) > needed) {
            return m_paths[m_curIndex];
        }
        for (std::int32_t i = 0; i < size; ++i) {
            if (i == m_curIndex || DriveFreeLocked(m_paths[i], skipFailed) <= needed) continue;
            m_curIndex = i;
            m_saveWanted = true;
            return m_paths[i];
        }
    }
    return std::nullopt;
}

std::optional<DiskManager::SectionRoom> DiskManager::MeasureRoom(const std::string& folder) {
    platform::VolumeSpace space;
    if (!m_probe.Measure(folder, &space)) return std::nullopt;
    SectionRoom room;
    room.freeBytes = space.freeBytes;
    room.totalBytes = space.totalBytes;
    platform::MutexLock lock(m_mutex);
    room.reserveBytes = static_cast<std::uint64_t>(std::max(m_reserveGb, 0.0f) * kBytesPerGb);
    return room;
}

bool DiskManager::IsListedStore(const std::string& sectionFolder) const {
    const std::string folder = std::filesystem::path(sectionFolder).lexically_normal().string();
    platform::MutexLock lock(m_mutex);
    for (const std::string& path : m_paths) {
        if (!path.empty() && StoreFolderOf(path) == folder) return true;
    }
    return false;
}

float DiskManager::SumFree() {
    platform::MutexLock lock(m_mutex);
    std::set<std::uint64_t> counted;
    std::uint64_t freeBytes = 0;
    for (const std::string& path : m_paths) {
        // A disk that is not mounted has no room to give, whatever the
        // folder left in its place lies on.
        if (m_unmounted.count(StoreFolderOf(path)) != 0) continue;
        const auto device = DeviceOfLocked(path);
        if (!device || !counted.insert(*device).second) continue;
        if (const DriveRow* row = RowOfDeviceLocked(*device)) freeBytes += row->freeBytes;
    }
    m_sumFreeGb = static_cast<float>(static_cast<double>(freeBytes) / kBytesPerGb);
    return m_sumFreeGb;
}

void DiskManager::SetDiskFull(bool full) {
    platform::MutexLock lock(m_mutex);
    m_diskFull = full;
}

bool DiskManager::IsDiskFull() const {
    platform::MutexLock lock(m_mutex);
    return m_diskFull;
}

void DiskManager::MarkFailed(const std::string& folder) {
    platform::MutexLock lock(m_mutex);
    if (const auto device = DeviceOfLocked(folder)) m_failedDevices.insert(*device);
}

void DiskManager::ReportNoSpace(const std::string& folder, bool stopsRecording) {
    // The other drives are measured by the next round, soon: this runs on
    // the recording's threads, which never wait for a disk.
    m_measureWanted = true;
    std::string episode;
    {
        platform::MutexLock lock(m_mutex);
        // The write just showed that this drive has no room, whatever the
        // figures say (space reserved for the administrator, quotas).
        if (const auto device = DeviceOfLocked(folder)) {
            for (DriveRow& row : m_drives) {
                if (row.device != *device) continue;
                row.freeGb = 0;
                row.freeBytes = 0;
            }
        }
        m_diskFull = !ChoosePathLocked(kFullMarginGb).has_value();
        if (stopsRecording) episode = BeginEpisodeLocked("disk full");
    }
    if (!episode.empty()) RecordingPaused(episode);
    SaveIfWanted();
}

void DiskManager::Pause(const std::string& reason) {
    std::string episode;
    {
        platform::MutexLock lock(m_mutex);
        m_paused = true;
        episode = BeginEpisodeLocked(reason);
    }
    if (!episode.empty()) RecordingPaused(episode);
}

std::string DiskManager::BeginEpisodeLocked(const std::string& reason) {
    if (m_pauseEpisode && !m_episodeReasonOver) return {};
    m_pauseEpisode = true;
    m_episodeReason = reason;
    m_episodeReasonOver = false;
    return reason;
}

bool DiskManager::IsPaused() const {
    platform::MutexLock lock(m_mutex);
    return m_paused;
}

bool DiskManager::InPauseEpisode() const {
    platform::MutexLock lock(m_mutex);
    return m_pauseEpisode;
}

bool DiskManager::CheckPause() {
    if (!IsPaused()) return true;
    // An interrupted round found nothing new.
    if (!MeasureDrives()) return false;
    bool room = true;
    {
        platform::MutexLock lock(m_mutex);
        if (m_paused) {
            room = ChoosePathLocked(0.0f).has_value();
            if (room) {
                m_diskFull = !ChoosePathLocked(kFullMarginGb).has_value();
                m_paused = false;
            }
        }
    }
    SaveIfWanted();
    return room;
}

bool DiskManager::TakeMeasureWanted() {
    return m_measureWanted.exchange(false);
}

void DiskManager::Resume() {
    {
        platform::MutexLock lock(m_mutex);
        m_paused = false;
        if (!m_pauseEpisode) return;
        m_pauseEpisode = false;
        m_stallEpisode = false;
        m_episodeReasonOver = false;
    }
    RecordingResumed();
}

void DiskManager::Stall() {
    std::string episode;
    {
        platform::MutexLock lock(m_mutex);
        episode = BeginEpisodeLocked(kNoAnswerReason);
        m_stallEpisode = !episode.empty();
    }
    if (!episode.empty()) RecordingPaused(episode);
}

void DiskManager::StallOver() {
    {
        platform::MutexLock lock(m_mutex);
        if (!m_stallEpisode) return;
        m_stallEpisode = false;
        // Writers that paused meanwhile (the disk came back full) end the
        // episode when they begin a new section.
        if (m_paused || !m_pauseEpisode) return;
        m_pauseEpisode = false;
    }
    RecordingResumed();
}

std::vector<std::string> DiskManager::Paths() const {
    platform::MutexLock lock(m_mutex);
    return m_paths;
}

std::vector<DriveRow> DiskManager::Drives() const {
    platform::MutexLock lock(m_mutex);
    return m_drives;
}

std::int32_t DiskManager::CurIndex() const {
    platform::MutexLock lock(m_mutex);
    return m_curIndex;
}

void DiskManager::SetCurIndex(std::int32_t index) {
    {
        platform::MutexLock lock(m_mutex);
        m_curIndex = index;
    }
    SaveFile(false);
}

float DiskManager::ReserveSize() const {
    platform::MutexLock lock(m_mutex);
    return m_reserveGb;
}

void DiskManager::SetReserveSize(float gb) {
    {
        platform::MutexLock lock(m_mutex);
        m_reserveGb = gb;
    }
    SaveFile(true);
}

std::int32_t DiskManager::SectionId() const {
    platform::MutexLock lock(m_mutex);
    return m_sectionId;
}
