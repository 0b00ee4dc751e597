#pragma once
// The storage paths of the recording, the choice of the path that receives
// the next section, the disk-full decision, and a table of the PC's local
// file systems with their free space. The paths are kept in "DiskInfo.txt"
// beside the executable, saved atomically after every change.
//
// A "drive" is a mounted file system, identified by its device number: two
// storage paths on one file system are one drive. Only local storage counts;
// a path on a network or pseudo file system has no drive row, 0 GB free, and
// is never chosen. Free space comes from the drive table, which is measured
// at load and by RefreshDrives (every 61 s), not at every decision.
//
// A measurement runs on a worker of its own and without the lock: the
// figures are published under the lock when it is done, so the getters (the
// screen's free space, the drive list, the disk-full flag) never wait for a
// disk. One that does not answer within the bound (a network mount that
// stopped answering) leaves its path unusable, said once, until it answers;
// while it still hangs that path is not measured again.
//
// It also keeps the recording's pause: when a write fails for lack of room
// and nothing can be recycled, or no path can take a new section, the
// writers stop trying until a drive measurement (once a second while paused)
// finds a path with room again. The operator is told once per episode, when
// it begins and when a new section ends it.
//
// DiskInfo.txt is written under a lock of its own, never under the one the
// getters take. Measuring (RefreshDrives, CheckPause, FillDrives) waits up
// to the bound: the recorder runs it on a thread of its own, never on the
// writer thread or the screen's.
//
// All methods lock, so the writers (hub threads), the recorder's timer and
// the settings panel may call them from different threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/config_file.h"
#include "platform/disk_space.h"
#include "platform/thread_annotations.h"

struct DriveRow {
    std::string root;  // mount point
    std::uint64_t device = 0;
    float freeGb = 0;  // GB of 2^30 bytes
    float totalGb = 0;
    std::uint64_t freeBytes = 0;
    bool local = false;  // local storage (the only kind that is measured and chosen)
};

class DiskManager {
public:
    static constexpr float kDefaultReserveGb = 5.0f;
    // Extra free space a path needs before the disks count as not full.
    static constexpr float kFullMarginGb = 0.46875f;
    // How long a caller waits for a measurement of the disks.
    static constexpr std::chrono::milliseconds kMeasureBound{2000};

    // The probe must outlive every measurement, also one that hangs past the
    // manager's life (the system's probe does).
    DiskManager(std::filesystem::path installFolder, platform::DiskSpaceProbe& probe);
    // The probe shared with the measuring workers, which keep it as long as
    // they run.
    DiskManager(std::filesystem::path installFolder,
                std::shared_ptr<platform::DiskSpaceProbe> probe);
    ~DiskManager();
    DiskManager(const DiskManager&) = delete;
    DiskManager& operator=(const DiskManager&) = delete;

    // Measures the drives, then reads "DiskInfo.txt"; when it is missing the
    // install folder becomes the only path. So too when it is there but
    // cannot be read (see ConfigFile::OpenFile). A damaged file (its last
    // line cut off, see ConfigFile::OpenOwnFile, or counting paths it does
    // not hold) gives the paths it holds whole (the install folder when
    // none), and PartlyRead() is true. Either way the file is never written
    // over until the operator changes the paths or the reserve, and
    // Refusal() says why (what was left out).
    void Load();
    std::string Refusal() const;
    bool PartlyRead() const;
    // Writes the [Base] keys and one [Path%d] section per path; other keys of
    // the file stay as they were.
    bool Save();

    void FillDrives();
    void RefreshDrives();
    // For tests: the wait for a measurement (kMeasureBound by default).
    void SetMeasureBound(std::chrono::milliseconds bound);
    // While set, a measurement round (FillDrives, RefreshDrives, CheckPause)
    // on another thread stops waiting for its disks at once and publishes
    // nothing of what it did not finish: the recorder's stop ends its
    // measuring thread within its own bound. The workers go on, as after a
    // wait that timed out.
    void SetRoundsInterrupted(bool interrupted);
    // For tests: how a measuring worker is started (none: a detached
    // thread). A starter that cannot start one throws std::system_error, as
    // std::thread does.
    using WorkerStarter = void (*)(std::function<void()> work);
    static void SetWorkerStarter(WorkerStarter starter);

    // 1 added, -1 refused (a path on the same drive, by the mount table, is
    // already in the list). Does not measure: asks for a round (TakeMeasureWanted).
    std::int32_t AddPath(const std::string& folder);
    // Whether a measurement round was asked for since the last call (a path
    // was added, a write found a disk full); the owner's measuring thread
    // runs it (RefreshDrives).
    bool TakeMeasureWanted();
    // Removes the path at the index; an index outside the list removes
    // nothing (false). When it was the current path, the current index moves
    // one back, not below 0.
    bool RemovePath(std::int32_t index);
    // Free GB of the drive that holds the path; 0 when it has no drive row.
    float DriveFree(const std::string& path);
    // The path at CurIndex when its drive has more than margin + reserve GB
    // free, else the first other such path (which becomes CurIndex), else none.
    std::optional<std::string> ChoosePath(float marginGb);
    // The room a new section has on the file system that holds the folder,
    // measured now (the caller is about to write there, so its disk answers):
    // its free bytes and its size, and the reserve in bytes. None when it
    // cannot be measured.
    struct SectionRoom {
        std::uint64_t freeBytes = 0;
        std::uint64_t totalBytes = 0;
        std::uint64_t reserveBytes = 0;
        std::uint64_t FreeAboveReserve() const {
            return freeBytes > reserveBytes ? freeBytes - reserveBytes : 0;
        }
        std::uint64_t CapacityAboveReserve() const {
            return totalBytes > reserveBytes ? totalBytes - reserveBytes : 0;
        }
    };
    std::optional<SectionRoom> MeasureRoom(const std::string& folder);
    // Whether a section folder is the store of a path in the list. A section
    // on a path the operator removed stays playable and is never written.
    bool IsListedStore(const std::string& sectionFolder) const;
    // The free space the recording has: that of the local file systems
    // holding the storage paths, each file system counted once, in GB of
    // 10^9 bytes, the unit the free-space text names. Other mounts (pseudo
    // and memory file systems, disks the recording does not use) do not count.
    float SumFree();
    void SetDiskFull(bool full);
    bool IsDiskFull() const;
    // After a write on the drive that holds the folder failed: ChoosePath
    // prefers other paths until the next drive refresh.
    void MarkFailed(const std::string& folder);
    // A write on the folder's drive failed for lack of room: a measurement
    // round is asked for, that drive counts as full until the next measurement,
    // and the disk-full flag follows the fresh figures. With stopsRecording
    // (the video could not be written) begins a pause episode ("recording
    // paused: disk full") when none runs.
    void ReportNoSpace(const std::string& folder, bool stopsRecording = true);
    // No path can take the next section and nothing can be recycled: the
    // writers stop trying until CheckPause lets them. Begins a pause episode
    // with the reason when none runs.
    void Pause(const std::string& reason);
    bool IsPaused() const;
    bool InPauseEpisode() const;
    // Once a second while paused: measures the drives; true when a path has
    // room again, and the writers may try again.
    bool CheckPause();
    // A new section was begun: ends a pause episode ("recording resumed").
    void Resume();
    // The recording's writes have not returned within the recorder's bound:
    // begins a pause episode ("recording paused: the disk does not answer")
    // when none runs. StallOver: they returned; ends the episode the stall
    // began ("recording resumed"), unless the writers are paused for another
    // reason meanwhile (then the next new section ends it, as for a full disk).
    void Stall();
    void StallOver();

    // Whether the store of a storage path is on the disk it lives on. The
    // store (the path's "Record" folder) holds a marker file (kStoreMarkerName)
    // beside its section files, on its own disk, so it is found again after a
    // restart and wherever the disk is mounted. A path whose marker is
    // missing is not used when another file system (or none) is mounted
    // there now: one whose store was seen on another device in this run, or
    // whose recordings the section lists name (KnowStore). A path without
    // either is new: its store is made there. A store folder removed on its
    // own disk (the path on the device its store was on in this run, or on
    // the file system whose identity DiskInfo.txt keeps for it from an
    // earlier run) is made again.
    // Looks at the disk without the lock, on a measuring worker, waiting up
    // to the measurement bound; a path found without its disk is said once
    // ("<path> is not mounted: recording paused on it") and is not chosen
    // until its disk is back. kUnreadable: the marker cannot be looked up
    // (the folder cannot be read; the caller's own checks say why).
    // kNoAnswer: the look-up did not return within the bound (a disk that
    // measures and then hangs): said once, that path is not chosen, and its
    // sections are neither given up nor recycled, until a look-up answers
    // (each measurement round tries again; one still hanging is not waited
    // for twice). When no other path can take the recording, the recording's
    // pause begins ("recording paused: the disk does not answer").
    enum class StoreState { kHere, kNotMounted, kUnreadable, kNoAnswer };
    StoreState CheckStore(const std::string& path);
    // The section lists name recordings in this section folder ("<path>/Record").
    void KnowStore(const std::string& sectionFolder);
    // Whether the last check found this section folder's store without its
    // disk, or its disk not answering (no disk access: what CheckStore last said).
    bool StoreFoundUnmounted(const std::string& sectionFolder) const;
    bool StoreFoundSilent(const std::string& sectionFolder) const;
    // A section's files are about to be made in the path's store folder (which
    // exists): writes its marker when missing, on a measuring worker within
    // the bound. False when the disk did not answer (as CheckStore's kNoAnswer).
    bool StoreMade(const std::string& path);
    static constexpr const char* kStoreMarkerName = "Store.mark";
    // The reason a pause is told with when the disk does not answer.
    static constexpr const char* kNoAnswerReason = "the disk does not answer";

    std::vector<std::string> Paths() const;
    std::vector<DriveRow> Drives() const;
    std::int32_t CurIndex() const;
    void SetCurIndex(std::int32_t index);
    float ReserveSize() const;
    void SetReserveSize(float gb);
    std::int32_t SectionId() const;
    // [Base] "BackupInfo": the start of the last section the backup copied
    // ("%04d-%02d-%02d-%02d-%02d-%02d"), empty when none. Written under the
    // same lock as Save, so neither write loses the other.
    std::string BackupInfo() const;
    bool SetBackupInfo(const std::string& text);
    std::filesystem::path InfoFilePath() const { return m_installFolder / "DiskInfo.txt"; }

private:
    struct Measurer;
    enum class Answer { kMeasured, kFailed, kNoAnswer };
    struct Measurement {
        Answer answer = Answer::kFailed;
        platform::VolumeSpace space;
    };

    enum class Wait { kDone, kNoAnswer, kInterrupted };
    struct StoreFacts;
    struct Job;

    // A measurement round: what to measure is taken under the lock, measured
    // without it (each path on its worker, within the bound) and published
    // under it again. False when the round was interrupted.
    bool MeasureDrives() EXCLUDES(m_mutex);
    bool MeasureDriveSpace() EXCLUDES(m_mutex);
    static void StartWorker(std::function<void()> work);
    // Runs work on a worker of its own under the key, or joins the one
    // already running under it (the same disk work is never run twice at
    // once), and waits for it up to the bound: not at all for one that was
    // running already when skipRunning. inRound: the wait ends when rounds
    // are interrupted.
    Wait RunBounded(const std::string& key, std::function<void(Job&)> work, bool inRound,
                    bool skipRunning, Job* out) EXCLUDES(m_mutex);
    std::vector<Measurement> MeasureAll(const std::vector<std::string>& paths, bool* interrupted)
        EXCLUDES(m_mutex);
    // CheckStore; none when a round was interrupted.
    std::optional<StoreState> CheckStoreIn(const std::string& path, bool inRound) EXCLUDES(m_mutex);
    std::optional<bool> StoreMadeIn(const std::string& path, bool inRound) EXCLUDES(m_mutex);
    // The device of a storage path (or of a folder under one) as last measured.
    std::optional<std::uint64_t> DeviceOfLocked(const std::string& path) REQUIRES(m_mutex);
    // Says once when a measured path stops answering, and when it answers again.
    void NoteAnswerLocked(const std::string& path, Answer answer) REQUIRES(m_mutex);
    float DriveFreeLocked(const std::string& path, bool skipFailed) REQUIRES(m_mutex);
    // The local row of a device with the most room measured; null when none.
    const DriveRow* RowOfDeviceLocked(std::uint64_t device) const REQUIRES(m_mutex);
    // A look-up of the path's store answered: says so when it did not before.
    void NoteStoreAnswers(const std::string& path, const std::string& folder) EXCLUDES(m_mutex);
    // Records what CheckStore found, and tells when a path's disk goes or comes back.
    void NoteStore(const std::string& path, const std::string& folder, StoreState state,
                   std::optional<std::uint64_t> device) EXCLUDES(m_mutex);
    // Keeps the identity of the file system a store is on (measured on the
    // store's folder by the look-up's worker) for the next start.
    void RememberStoreDisk(const std::string& folder, std::uint64_t fileSystemId) EXCLUDES(m_mutex);
    // operatorChange: the operator changed the paths or the reserve, which
    // also replaces a file that could not be read.
    bool SaveFile(bool operatorChange) EXCLUDES(m_mutex, m_fileMutex);
    // Saves when a path choice changed the current index.
    void SaveIfWanted() EXCLUDES(m_mutex, m_fileMutex);
    // The device of the mount that holds the folder, by the mount table.
    static std::optional<std::uint64_t> MountedDeviceOf(
        const std::vector<platform::MountEntry>& mounts, const std::string& folder);
    std::optional<std::string> ChoosePathLocked(float marginGb) REQUIRES(m_mutex);
    // Begins an episode: the reason to tell, empty when one runs. Once the
    // cause of the running episode is over (a disk that was not mounted is
    // back), a new cause is told again.
    std::string BeginEpisodeLocked(const std::string& reason) REQUIRES(m_mutex);

    // The file's lock, taken before the manager's when both are: only file
    // work waits for it.
    mutable platform::Mutex m_fileMutex;
    mutable platform::Mutex m_mutex;
    std::filesystem::path m_installFolder;
    platform::DiskSpaceProbe& m_probe;
    // Shared with the workers, which may outlive the manager while a
    // measurement hangs.
    std::shared_ptr<Measurer> m_measurer;
    std::atomic<std::int64_t> m_measureBoundMs{kMeasureBound.count()};
    std::map<std::string, std::uint64_t> m_pathDevices GUARDED_BY(m_mutex);
    std::set<std::string> m_silent GUARDED_BY(m_mutex);  // measured paths that do not answer
    std::vector<DriveRow> m_drives GUARDED_BY(m_mutex);
    std::vector<std::string> m_paths GUARDED_BY(m_mutex);
    ConfigFile m_config GUARDED_BY(m_fileMutex);
    bool m_saveWanted GUARDED_BY(m_mutex) = false;
    std::atomic<bool> m_measureWanted{false};
    std::string m_refusal GUARDED_BY(m_mutex);  // why DiskInfo.txt was not read whole at Load
    bool m_partlyRead GUARDED_BY(m_mutex) = false;
    std::int32_t m_curIndex GUARDED_BY(m_mutex) = 0;
    float m_sumFreeGb GUARDED_BY(m_mutex) = 0;
    bool m_diskFull GUARDED_BY(m_mutex) = false;
    std::int32_t m_sectionId GUARDED_BY(m_mutex) = 0;
    float m_reserveGb GUARDED_BY(m_mutex) = kDefaultReserveGb;
    std::set<std::uint64_t> m_failedDevices GUARDED_BY(m_mutex);
    // By store folder (lexically normal): the device its store was last seen
    // on, the stores the lists name, and those found without their disk.
    std::map<std::string, std::uint64_t> m_storeDevices GUARDED_BY(m_mutex);
    // By store folder: the identity of the file system its store was last
    // seen on, kept in DiskInfo.txt ([PathN] "DiskId") across restarts.
    std::map<std::string, std::uint64_t> m_storeDisks GUARDED_BY(m_mutex);
    std::set<std::string> m_knownStores GUARDED_BY(m_mutex);
    std::set<std::string> m_unmounted GUARDED_BY(m_mutex);
    std::set<std::string> m_silentStores GUARDED_BY(m_mutex);  // their look-up did not answer
    bool m_paused GUARDED_BY(m_mutex) = false;
    bool m_pauseEpisode GUARDED_BY(m_mutex) = false;
    std::string m_episodeReason GUARDED_BY(m_mutex);  // what the running episode was told for
    bool m_episodeReasonOver GUARDED_BY(m_mutex) = false;
    bool m_stallEpisode GUARDED_BY(m_mutex) = false;  // the episode running began with a stall
};
