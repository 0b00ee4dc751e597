#pragma once
// The copy engine of the backup: which finished sections a run takes, how
// they are grouped into dated folders of less than 4096 MiB, and the copy of
// each section's files into its folder, where the section lists name the
// folder itself so that playback opens the folder like a store.
//
// A section enters a folder's list only after all its files are complete
// there: every file is written under a temporary name and renamed into place,
// so a full disk or a vanished destination leaves no partial file under a
// final name, and the run stops with the reason. A section whose own files
// are missing or unreadable is left out, the others are still copied, and
// the result names it.
//
// The section the store still writes may be chosen too (by hand, never by
// the automatic run): it is copied as far as its list record counts it when
// the copy begins, its time index first, then its index, then its data, the
// order opposite to the store's own writes, so the copy is whole the way the
// store would be after a crash at that moment.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "section_copy.h"
#include "store/store_records.h"

namespace backup {

inline constexpr double kFolderLimitMiB = 4096.0;
inline constexpr std::uint64_t kProgressChunk = 65536;

// A stream's section list as read from the store.
struct SourceList {
    std::string stream;          // kVideoStreamName or kAudioStreamName
    std::filesystem::path path;  // the list file it was read from
    std::optional<SectionListHeader> header;
    std::vector<SectionRecord> records;  // by position, durations recomputed
};

// Reads "<listPath>"; false (and the list emptied) when it cannot be read.
bool LoadSourceList(const std::filesystem::path& listPath, const std::string& stream,
                    SourceList* out);

// A recorded section that is not the one being written.
bool IsCopyable(const SourceList& list, std::int32_t position);

// A section that holds a recording, finished or still being written.
bool HasRecording(const SourceList& list, std::int32_t position);

// The section at the list's current position: the store may still add to it.
bool IsBeingWritten(const SourceList& list, std::int32_t position);

// The positions a run takes: every finished section (not the one being
// written) that ended at least an hour before `now` and starts in a later
// second than the last section backed up (the mark is kept to the second);
// without a last backup, those that start within the day before `now`.
// Ordered by start time.
std::vector<std::int32_t> SelectFinished(const SourceList& list,
                                         const std::optional<StoreTime>& lastBackup,
                                         const StoreTime& now);

// Why SelectFinished chose nothing: only the section being recorded,
// nothing that ended an hour ago, nothing new since the mark, ...
std::string NothingToCopyReason(const SourceList& list, const std::optional<StoreTime>& lastBackup,
                                const StoreTime& now);

// The audio positions that overlap in time any of the chosen video sections
// (finished ones only, unless `withCurrent`), ordered by start time.
std::vector<std::int32_t> SelectOverlappingAudio(const SourceList& audio, const SourceList& video,
                                                 const std::vector<std::int32_t>& videoPositions,
                                                 bool withCurrent = false);

// Percent shown after `doneChunks` completed 64 KiB chunks of a file of
// `size` bytes; a file smaller than one chunk shows 100.
int ProgressPercent(std::uint64_t size, std::uint64_t doneChunks);

// Copies one file. Reports completed 64 KiB chunks through `chunk`.
// Returns an empty text on success, else the reason.
class FileCopier {
public:
    virtual ~FileCopier() = default;
    virtual std::string Copy(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::function<void(std::uint64_t doneChunks)>& chunk);
    // A copy in progress gives up soon after the flag is set.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

protected:
    const std::atomic<bool>* m_stop = nullptr;
};

// What a run tells its watcher (called on the thread that runs the copy).
struct BackupObserver {
    std::function<void(const std::string&)> text;  // "Copy <from> to <to>"
    std::function<void(int)> percent;              // progress of the current data file
};

// One folder of a run and the sections it receives.
struct BackupFolder {
    std::string name;  // "%04d-%02d-%02d-%02d-%02d-%02d" of its first video section
    std::vector<std::int32_t> video;
    std::vector<std::int32_t> audio;
    double sizeMiB = 0;
};

// A chosen section that was not copied, and why.
struct SkippedSection {
    std::string stream;
    std::int32_t position = 0;
    std::string reason;
};

struct BackupResult {
    bool ok = true;
    std::string error;                    // the failure that stopped the run, or what was skipped
    std::vector<SkippedSection> skipped;  // sections whose own files could not be copied
    std::vector<BackupFolder> folders;
    std::int32_t videoCopied = 0;
    std::int32_t audioCopied = 0;
    std::uint64_t bytesCopied = 0;  // of the sections entered in the folders' lists
    std::string nothingReason;      // an automatic run that chose nothing: why
    // Start of the last video section of the last folder copied whole.
    std::optional<StoreTime> lastCopiedStart;
};

// One line per skipped section: "section <position + 1> was not copied: <reason>".
std::string SkippedText(const std::vector<SkippedSection>& skipped);

// Whether two sections share any moment.
bool Overlaps(const SectionRecord& a, const SectionRecord& b);

// Groups the chosen sections, each counted as its copy will hold it
// (CopyMiB), into folders: a new folder begins with the first section and
// whenever the running total reaches kFolderLimitMiB. Each audio section goes
// to the first folder whose video sections it overlaps.
std::vector<BackupFolder> GroupSections(const SourceList& video, const SourceList& audio,
                                        const std::vector<std::int32_t>& videoPositions,
                                        const std::vector<std::int32_t>& audioPositions);

class BackupEngine {
public:
    explicit BackupEngine(FileCopier* copier = nullptr) : m_copier(copier) {}
    ~BackupEngine();
    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    // Once set, a run stops at the next file (or 1 MiB of a file) with a failure.
    void SetStopFlag(const std::atomic<bool>* stop);

    // Copies the groups into `destination`, folder by folder. Stops at the
    // first failure.
    BackupResult Run(const SourceList& video, const SourceList& audio,
                     std::vector<BackupFolder> folders, const std::filesystem::path& destination,
                     const BackupObserver& observer = {});

private:
    std::string CopyList(const SourceList& list, const std::vector<std::int32_t>& positions,
                         const std::filesystem::path& folder, const BackupObserver& observer,
                         BackupResult* result);
    bool Stopped() const;
    // Copies one section's files as folder position m: the time index, the
    // index, then the data, so that a section the store still writes is
    // taken as a crash would leave it. A failure that lies with the
    // section's own files sets *sourceFault.
    std::string CopySection(const SectionRecord& record, std::int32_t position,
                            const std::string& stream, const std::filesystem::path& folder,
                            std::int32_t m, bool live, const BackupObserver& observer,
                            bool* sourceFault);
    // `finish`, when given, works on the complete temporary copy before it
    // takes its final name.
    std::string CopyOne(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool withProgress, bool keepWhenSameSize, const BackupObserver& observer,
                        const std::function<std::string(const std::filesystem::path&)>& finish);

    FileCopier m_defaultCopier;
    FileCopier* m_copier;
    const std::atomic<bool>* m_stop = nullptr;
};

// Re-reads the record at `position` from the list's file (the store may have
// added to the section since the list was read); false when it cannot.
bool ReloadRecord(const SourceList& list, std::int32_t position, SectionRecord* record);

// Creates the folder and its missing parents, each created one private (0700).
std::string MakePrivateFolders(const std::filesystem::path& folder);

std::string FolderName(const StoreTime& t);

}  // namespace backup
