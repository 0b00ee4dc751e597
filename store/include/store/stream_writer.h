#pragma once
// The two stream writers: VideoStreamWriter ("CBF_V") and AudioStreamWriter
// ("CBF_A"). Each keeps its section list in memory, the current section's
// index and data files open, and a short queue of staged blocks per channel.
// Staging (hub threads) copies a block into the stream's queue; writing (the
// recorder's writer thread) moves the queued blocks into the files in
// staging order, in batches: the payloads of a batch lie back to back in the
// data file and go down in one vectored write, then the batch's index
// records in one block. The recorder serialises both under one lock per
// stream.
//
// Crash-safety invariants, kept by the code below:
//  1. A batch's payloads are written before its index records, and both
//     before the in-memory counts move: an index record never names a
//     missing payload, and a failed write never advances a count (the whole
//     batch is dropped and reported). With a writer thread a batch's writes
//     run without the stream lock: until FinishBatch nothing else writes,
//     closes or switches the section's files, and only FinishBatch, under
//     the lock again, moves the counts.
//  2. Data offsets, key ordinals and time-index record numbers are assigned
//     when a block is written, from what the section really holds, so the
//     section list and the time index never name a record that is not there.
//  3. Every few flush ticks (kSyncEveryFlushes), after a section switch and
//     at close, the data, index and time-index files are synced, then the
//     section list is written and synced. With a writer thread the slow part
//     runs on it without the stream lock, so staging never waits for the disk.
//     The list names a section's blocks only once the sync of its files
//     succeeded: until then every write of the list gives the section's
//     record as of its last sync (m_synced), and after a failed sync the
//     blocks it took since are never counted.
//  4. Reusing a section first records it cleared in the section list (synced),
//     then truncates its files: after a crash the list never describes
//     content that is gone. The moment of reuse stands as the section's start
//     until its first block, so recovery never takes the old recording back
//     when a crash came before the truncation.
//  5. On open, index records found after the saved count are validated and
//     taken in (tail recovery); the counts, end time and time index of the
//     section are rebuilt from the index file. A closed section whose index
//     file holds fewer records than the list names (a disk that lost writes
//     it had taken) is cut back the same way, so the list names only
//     records that are there. Both repairs are SectionRecovery's
//     (section_recovery.h), on the section the writer gives it. A current
//     section whose files are missing is not re-created under a non-zero
//     count: a new section starts instead.
//  6. The time index's entry count is written only after the section list:
//     the list never names fewer records than the time index refers to. It
//     is made durable only at the next sync, so a disk that goes in between
//     can keep a count short of the list's: on open, a closed section whose
//     time index lacks a second with key frames among the records the list
//     counts gets it rebuilt from those records (the current section's is
//     rebuilt by its recovery, invariant 5).
//  7. A section whose files could not be made is removed again (its files,
//     and its record when it was new), so a full disk is not kept full by a
//     half-made section. A write that fails for lack of room makes the next
//     section a recycled one, or pauses recording when nothing can be
//     recycled (DiskManager).
//  8. Every sync interval the writer checks that the section's files are
//     still linked in the folder it recorded: files removed or moved from
//     under it end the section, and every section whose files are gone is
//     recorded empty, so the list never names recordings that are not there.
//     The same holds on open, for files removed while the recorder was off.
//     Files whose disk is not mounted now are not gone: their sections keep
//     their records, and nothing is made in the folder left behind
//     (DiskManager::CheckStore).
// After a process crash the store therefore loses only blocks that were
// still staged; the next open takes the written blocks the list does not
// count yet back in (invariant 5).

#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hub/interface_values.h"
#include "platform/thread_annotations.h"
#include "store/disk_manager.h"
#include "store/store_files.h"
#include "store/store_records.h"
#include "store/store_time.h"

// Largest payloads a slot takes. A video slot grows to the payload up to this
// cap (large H.264 key frames exceed the nominal 200000 bytes); larger blocks
// are refused. Recovery applies the same caps to records found in a file.
inline constexpr std::uint32_t kMaxVideoPayloadBytes = 8u << 20;
inline constexpr std::uint32_t kMaxAudioPayloadBytes = 5000;
// Flush ticks (seconds) between two syncs of the section files.
inline constexpr std::int32_t kSyncEveryFlushes = 5;
// Staged blocks a channel may have waiting (two seconds at 25 frames per
// second), and the bytes a stream may hold staged; beyond either a block is
// dropped as the recorder drops a block for a busy channel.
inline constexpr std::int32_t kStagedBlocksPerChannel = 50;
inline constexpr std::uint64_t kMaxStagedBytes = 64u << 20;
// The most one batch writes: blocks (within one vectored write) and bytes.
inline constexpr std::size_t kBatchBlocks = 256;
inline constexpr std::uint64_t kBatchBytes = 4u << 20;

class SectionRecoveryHooks;

// What the pre-size of a new video data file depends on.
struct DataFileSource {
    std::int32_t type = SOURCE_NONE;  // SourceType: only capture devices and IP cameras count
    std::int32_t width = -1;          // picture width, -1 unknown
};
struct DataFileSizeInputs {
    std::int32_t recordType = 0;  // record settings `Type`
    std::int32_t frameRate = 0;   // record settings `FrameRate`
    std::int32_t sourceCount = 0;
    DataFileSource sources[kStoreChannels];
};
std::uint64_t ComputeDataFileSize(const DataFileSizeInputs& inputs);

class StreamWriter {
public:
    virtual ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    void SetDiskManager(DiskManager* diskManager) { m_diskManager = diskManager; }
    // Folder of the section list ("<executable folder>/RecSection").
    void SetListFolder(const std::filesystem::path& folder) { m_listFolder = folder; }
    void SetClock(StoreClock clock) { m_clock = std::move(clock); }
    // With a writer thread: a section switch (on a staging thread) leaves the
    // sync of the closed section to the writer thread's next sync step.
    void SetDeferCloseSync(bool defer) { m_deferCloseSync = defer; }

    // (Re)opens the stream: loads the section list, reopens the current
    // section and recovers its tail. False only when the list file cannot be
    // opened. A writer with an empty list stays closed until the first block.
    bool Open();
    // Writes what is staged, closes the current section durably, empties the list.
    void Close();

    void ForceSwitch() { m_switchPending = true; }
    void MarkFlush() { m_flushPending = true; }
    // True while the channel may stage another block.
    bool IsSlotFree(std::int32_t channel) const;
    // Writes the oldest staged blocks as one batch. False when nothing was
    // written (no block, or the write failed).
    bool WriteNext();
    // The same in three steps, so that the file writes run without the
    // stream lock and staging goes on meanwhile:
    //   BeginBatch (locked: picks the blocks, fixes their offsets and index
    //   records) -> WriteBatch (unlocked: payloads, then index records) ->
    //   FinishBatch (locked: moves the counts, or drops the batch and
    //   reports the failure). While a batch is in flight the section's files
    //   stay as they are: a block that would switch section waits for
    //   FinishBatch (SwitchWaitsForBatch).
    bool BeginBatch();
    void WriteBatch();
    bool FinishBatch();
    bool BatchInFlight() const { return m_batch.blocks > 0; }
    // True when a batch is in flight and the next staged block would switch
    // section first.
    bool SwitchWaitsForBatch() const { return BatchInFlight() && SwitchDue(); }
    // Writes every staged block.
    void WriteAllPending();
    // Writes the section list header and the current record (no sync).
    bool WriteHeader();
    // Syncs the section's files, then writes and syncs the section list.
    bool Commit();

    // The periodic sync in steps, so that the slow part runs without the
    // stream lock and staging goes on meanwhile:
    //   BeginSync (locked) -> SyncDuplicates (unlocked) -> FinishSync (locked,
    //   writes the list; returns a duplicate of the list file) -> SyncList.
    // A sync that fails is a write failure: what the section took since its
    // last sync is never counted in the list (invariant 3).
    struct SyncHandles {
        std::vector<int> files;       // duplicates of data, index and time-index files
        std::size_t closedCount = 0;  // the first ones belong to sections closed since
        // The sections closed since (index, generation), and the one that was current.
        std::vector<std::pair<std::int32_t, std::uint64_t>> closedSections;
        std::uint64_t generation = 0;
        int closedError = 0;  // the first error of the closed sections' syncs, 0 none
        int currentError = 0;
    };
    bool SyncDue() const { return m_syncDue; }
    SyncHandles BeginSync();
    static void SyncDuplicates(SyncHandles& handles);
    int FinishSync(const SyncHandles& handles);

    // Inspection (under the caller's lock).
    bool IsOpen() const { return m_state == SectionState::kOpen; }
    std::int32_t CurrentIndex() const { return m_current; }
    std::int32_t SectionCount() const { return static_cast<std::int32_t>(m_sections.size()); }
    const SectionRecord& Section(std::int32_t index) const { return m_sections.at(index); }
    const SectionListHeader& Header() const { return m_header; }
    std::int32_t RecordCount() const { return m_recordCount; }
    // Blocks staged and not yet written.
    std::size_t PendingBlocks() const { return m_pending.size(); }
    // Forgets the staged blocks (none may be in flight).
    void DiscardPending() { DropPending(m_pending.size()); }
    std::uint64_t FailedWrites() const { return m_failedWrites; }
    std::string IndexPath(std::int32_t section) const;
    std::string DataPath(std::int32_t section) const;

protected:
    // One staged block.
    struct Slot {
        std::int32_t channel = 0;
        std::uint32_t length = 0;
        StoreTime time{};
        bool key = false;
        std::uint8_t record[sizeof(VideoIndexRecord)] = {};
        std::vector<std::uint8_t> payload;
    };

    // Where the current section (m_current) is in its life. The moves:
    //   kClosed -> kOpen: Open reopens (or makes) its files; Switch makes a new section's.
    //   kFilesNotMade -> kOpen: Switch makes the same section's files this time.
    //   kClosed or kFilesNotMade -> kFilesNotMade: Switch cannot make the files of a
    //     reused or retaken section (AbandonNewSection; an appended one is dropped
    //     from the list instead, and the state stays or becomes kClosed).
    //   kOpen -> kClosed: CloseSection (a switch, a write failure), or
    //     LoseCurrentSection (its files were taken away).
    //   any -> kClosed: Close (Open begins with it).
    enum class SectionState {
        // No section's files are open (none yet, or the last one was closed or
        // lost) and none waits to be made again. The next block begins with a
        // switch.
        kClosed,
        // The section's data, index (and time-index) files are open and take
        // the blocks.
        kOpen,
        // The section's files could not be made and were removed (invariant 7);
        // its record is empty. The next switch takes this section again, rather
        // than clearing another old one or appending another record.
        kFilesNotMade,
    };

    StreamWriter(const char* streamName, std::size_t recordSize, std::uint32_t maxPayload);

    // Common staging: refuses bad blocks, switches when needed, fills the slot.
    std::int32_t StageBlock(std::int32_t channel, const void* record, std::uint32_t length,
                            const StoreTime& time, bool key, const std::uint8_t* payload);

    virtual bool CanSwitchNow() const = 0;
    // Whether the next staged block begins with a switch.
    virtual bool SwitchDue() const { return m_switchPending || m_sections.empty() || !IsOpen(); }
    // Picks (and records in the list) the section to write next.
    virtual bool NewSection(std::int32_t* index, bool* reused) = 0;
    // 0, or the error number of the file that could not be made.
    virtual int CreateSectionFiles() = 0;
    virtual void RemoveExtras(std::int32_t) {}
    virtual bool ExtrasLinked() const { return true; }
    // Video: writes the time-index entry of the last second collected.
    virtual void FinishExtras() = 0;
    virtual void CloseExtras() = 0;
    // A section closed with blocks its last sync did not cover keeps what
    // goes with them (video: the time index's entry count) until the sync
    // of its files succeeded; then it is written.
    virtual void KeepClosedExtras(std::int32_t) {}
    virtual void WriteClosedExtras(std::int32_t) {}
    virtual bool SyncExtras() = 0;
    virtual int DuplicateExtras() { return -1; }
    virtual void OnSwitched(std::int32_t index) = 0;
    // After the stream lost its section (error: why, 0 when its files went).
    virtual void OnWriteFailure(int) {}
    // Whether a write failure of this stream stops the recording (the video
    // does; the sound follows the video's sections).
    virtual bool StopsRecording() const { return true; }
    // Fills the record's offset and key ordinal before it is written.
    virtual void PrepareRecord(Slot& slot, std::uint32_t offset, std::int32_t keyOrdinal) = 0;
    // Stream-specific bookkeeping after a record is committed.
    virtual bool OnCommitted(const Slot& slot, std::int32_t recordNumber, std::uint32_t offset) = 0;
    virtual bool OpenSectionExtras(bool created) = 0;
    // What the stream rebuilds beside a section's counts when the section is
    // repaired: for the current section on the extras open for it
    // (OpenSectionExtras), for a closed one on handles of the hooks' own
    // (null when they cannot be opened).
    virtual std::unique_ptr<SectionRecoveryHooks> CurrentRecoveryHooks() = 0;
    virtual std::unique_ptr<SectionRecoveryHooks> ClosedRecoveryHooks(std::int32_t section) = 0;
    // Whether what a closed section keeps beside its counts (video: the time
    // index) falls short of the records the list counts.
    virtual bool ClosedExtrasShort(std::int32_t) const { return false; }
    // The list header and records, and what goes with them.
    struct WriteFault {
        int error = 0;  // 0: written
        std::string path;
    };
    virtual WriteFault WriteHeaderRecords() = 0;

    bool Switch();
    // After a section's files could not be made: removes them, and the
    // sections appended for this switch (the list held countBefore). With
    // recycleNext the switch goes on in a recycled section: nothing is told.
    void AbandonNewSection(std::int32_t previous, std::int32_t countBefore, int error,
                           bool recycleNext = false);
    // Whether a new section that finds no room on its path is made in a
    // recycled one within the same switch.
    virtual bool RecyclesForRoom() const { return false; }
    // The section with the earliest start (an empty one first), other than
    // `excluding` unless it is the only one. toRecycle: one that may be
    // recycled for the next section: never `excluding` (the section just
    // closed), never one without a usable folder; -1 when none.
    std::int32_t OldestSection(std::int32_t excluding, bool toRecycle = false) const;
    // False when the current section's files were removed or moved away.
    bool SectionFilesInPlace() const;
    void RememberSectionFolder();
    // Ends a section whose files were taken away, and records every
    // section whose files are gone as empty.
    void LoseCurrentSection();
    // Whether the section's store is away: on a disk that is not mounted
    // now (kNotMounted) or that does not answer within the disk manager's
    // bound (kNoAnswer); kHere otherwise.
    DiskManager::StoreState StoreAway(std::int32_t section) const;
    // Records every section whose files are gone (and not merely on a disk
    // that is not mounted now, or does not answer) as empty; the list is
    // written only then. With
    // allGoneOnly, only sections whose index and data files are both gone.
    void ForgetLostSections(bool allGoneOnly = false);
    // Closes the current section's files. Without deferSync the files and
    // then the list are synced at once.
    void CloseSection(bool deferSync = false);
    void SyncClosedFiles();
    // What the list may name of a section: its record as of its last
    // successful sync while it has taken blocks since, else its record.
    const SectionRecord& ListRecord(std::int32_t index) const;
    // Before a batch moves the current section's counts: keeps its record
    // as the list may still name it.
    void KeepSyncedRecord();
    // The sync of a section (of that generation) succeeded: the list may
    // name all it holds (a closed section's record is written at once).
    void SectionSynced(std::int32_t index, std::uint64_t generation);
    // The sync failed: what the section took since its last successful
    // sync is never counted; an open section is closed, its path marked
    // failed, and the recording paused as for a disk that refuses writes.
    void SectionSyncFailed(std::int32_t index, std::uint64_t generation, int error);
    // The list may name the record as it is in memory (cleared, new).
    void ForgetSyncedRecord(std::int32_t index) { m_synced.erase(index); }
    // Records the section cleared in the list, synced, before its files are
    // truncated. oldestAfter -1 keeps the header's oldest index.
    bool ClearSectionForReuse(std::int32_t index, std::int32_t oldestAfter);
    // Appends a section on the chosen storage path (or takes the current one
    // again when its files could not be made, or the empty record emptySlot);
    // fills up to `upTo` when given. A path that cannot be used is marked
    // failed, and the reason given in `unusable`.
    bool AppendSection(std::int32_t upTo, std::int32_t* index, std::string* unusable = nullptr,
                       std::int32_t emptySlot = -1);
    bool OpenCurrentSection();
    // Recovers the current section from its open files, then commits.
    bool RecoverCurrentSection();
    // At open, before the list is loaded: a list that cannot be read as one
    // is kept aside ("<list>.bad") and the whole list is to be taken back
    // from the section files, as it is when the list is missing while section
    // files are there (section_list_rebuild.h). False when a damaged list
    // cannot be kept aside (nothing is written then).
    struct ListRepair {
        bool rebuildAll = false;
        std::string damage;  // why the list was not used, empty when it was missing
    };
    bool CheckListFile(const std::string& listPath, ListRepair* repair);
    // After the list is loaded: the sections the storage folders hold and the
    // list does not name are taken back from their files and written into the
    // list; the operator is told. True when the whole list was taken back
    // (recording then goes on in a new section).
    bool TakeBackSections(const std::string& listPath, const ListRepair& repair);
    // Before a new section's files are made (a number the list did not name
    // until now): files of that number found there are renamed aside
    // ("<name>.bad"), never truncated.
    void KeepUnlistedFilesAside(std::int32_t index);
    // The store folders of the storage paths and of the sections listed.
    std::vector<std::string> StoreFolders() const;
    // At open: every closed section whose index file holds fewer records
    // than the list names is cut back to what the file holds (its counts,
    // end time and time index rebuilt as by recovery), and the list
    // rewritten; one whose time index falls short of the records the list
    // counts gets it rebuilt from them (invariant 6).
    void CutBackClosedSections();
    void HandleWriteFailure(const std::string& what, int error);
    std::string FolderOf(std::int32_t section) const;
    // The storage path whose store folder holds the section.
    std::string StoragePathOf(std::int32_t section) const;
    // An absolute folder: a record without one never makes files elsewhere.
    bool HasUsableFolder(std::int32_t section) const;
    // Whether the section's store is on a path in the disk manager's list.
    bool OnListedPath(std::int32_t section) const;
    SectionRecord& Current() { return m_sections.at(m_current); }
    // Forgets the n oldest staged blocks.
    void DropPending(std::size_t n);

    const std::string m_streamName;
    const std::size_t m_recordSize;
    const std::uint32_t m_maxPayload;
    std::filesystem::path m_listFolder;
    DiskManager* m_diskManager = nullptr;
    StoreClock m_clock = [] { return LocalTimeNow(); };

    std::vector<SectionRecord> m_sections;
    SectionListHeader m_header{};
    SectionFile m_listFile;
    PlainFile m_indexFile;
    PlainFile m_dataFile;
    std::int32_t m_current = -1;
    std::int32_t m_recordCount = 0;
    SectionState m_state = SectionState::kClosed;
    // The flags below are not states of the section: each is set while a
    // section is open or while none is, and outlives the section it was set for.
    // Requests from threads that do not hold the stream's lock (the
    // recorder's disk check and tick, the audio writer after a failure of
    // its own): atomics, and apart from m_state, which only the lock's
    // holder changes. The switch request matters while a section is open;
    // without one the next block switches anyway (SwitchDue).
    std::atomic<bool> m_switchPending{false};
    std::atomic<bool> m_flushPending{false};
    // A write failed (the section's files, or the list with the section still
    // open): the next block staged is refused, once, so the hub hears of it.
    bool m_failureToReport = false;
    // A block was staged or committed since WriteHeader last ran: Close writes
    // the list when no section is open (an open one it commits anyway).
    bool m_listBehind = false;
    std::int32_t m_flushCount = 0;
    // The writer thread's next sync step is due: for the open section (every
    // kSyncEveryFlushes flush ticks) or for sections closed since (m_closedFiles).
    bool m_syncDue = false;
    bool m_deferCloseSync = false;   // set at start: true with a writer thread
    std::vector<int> m_closedFiles;  // duplicates of closed section files still to sync
    std::vector<std::pair<std::int32_t, std::uint64_t>> m_closedSections;  // and their sections
    // Sections whose records in memory count blocks their files have not
    // been synced with: the record as it stood at the last sync, the
    // section's generation, and whether a sync failed since (then the
    // blocks after it are never counted).
    struct SyncedRecord {
        SectionRecord record;
        std::uint64_t generation = 0;
        bool lost = false;
    };
    std::map<std::int32_t, SyncedRecord> m_synced;
    std::uint64_t m_sectionGeneration = 0;
    std::uint32_t m_largestPayload = 0;
    std::uint64_t m_pendingBytes = 0;
    std::int64_t m_dataFileLength = 0;
    std::uint64_t m_failedWrites = 0;
    // The folder of the current section as it was when its files were opened.
    std::uint64_t m_folderDevice = 0;
    std::uint64_t m_folderInode = 0;
    std::deque<Slot> m_pending;  // staged blocks, oldest first
    std::int32_t m_stagedPerChannel[kStoreChannels] = {};
    std::vector<std::vector<std::uint8_t>> m_spareBuffers;
    // Payload buffers kept for reuse: how many, and the largest kept (a rare
    // large key frame's buffer is freed rather than held).
    static constexpr std::size_t kSpareBuffers = 32;
    static constexpr std::size_t kSpareBufferBytes = 512u << 10;
    // The batch between BeginBatch and FinishBatch: its blocks are the
    // oldest m_batch.blocks of m_pending (staging only appends behind them).
    struct Batch {
        enum Outcome { kNotWritten, kWritten, kDataFailed, kIndexFailed };
        std::size_t blocks = 0;
        std::uint64_t dataOffset = 0;
        std::uint64_t dataBytes = 0;
        std::int64_t indexOffset = 0;
        Outcome outcome = kNotWritten;
        int error = 0;
    };
    Batch m_batch;
    std::vector<iovec> m_iovecs;             // the payloads of the batch being written
    std::vector<std::uint8_t> m_indexBlock;  // its index records
};

class VideoStreamWriter : public StreamWriter {
public:
    VideoStreamWriter();

    // 0 (no new section needed or none open), 1 needed, 2 a switch is pending.
    std::int32_t CheckNewSection();
    // 0 staged, -1 refused.
    std::int32_t Stage(std::int32_t channel, const StoreFrame& frame);
    std::int32_t GetNewSectionIndex() const { return m_newSectionIndex; }
    void ClearNewSectionIndex() { m_newSectionIndex = -1; }
    // Pre-size of a new data file in bytes (the provider asks the settings).
    std::uint64_t DataFileSize() const;
    void SetDataFileSizeProvider(std::function<std::uint64_t()> provider) {
        m_sizeProvider = std::move(provider);
    }
    std::string TimeIndexPath(std::int32_t section) const;
    // The sections recycled to make room for a new one (beside the one it
    // is made in) since the last call: the sound's sections of the same
    // index go too (called by the audio writer under its own lock).
    std::vector<std::int32_t> TakeEmptiedSections() {
        platform::MutexLock lock(m_emptiedMutex);
        return std::exchange(m_emptied, {});
    }

protected:
    bool CanSwitchNow() const override { return true; }
    bool RecyclesForRoom() const override { return m_diskManager != nullptr; }
    bool NewSection(std::int32_t* index, bool* reused) override;
    int CreateSectionFiles() override;
    void RemoveExtras(std::int32_t section) override;
    bool ExtrasLinked() const override { return m_timeIndex.IsLinked(); }
    void FinishExtras() override;
    void CloseExtras() override;
    void KeepClosedExtras(std::int32_t section) override;
    void WriteClosedExtras(std::int32_t section) override;
    bool SyncExtras() override;
    int DuplicateExtras() override;
    void OnSwitched(std::int32_t index) override;
    void PrepareRecord(Slot& slot, std::uint32_t offset, std::int32_t keyOrdinal) override;
    bool OnCommitted(const Slot& slot, std::int32_t recordNumber, std::uint32_t offset) override;
    bool OpenSectionExtras(bool created) override;
    std::unique_ptr<SectionRecoveryHooks> CurrentRecoveryHooks() override;
    std::unique_ptr<SectionRecoveryHooks> ClosedRecoveryHooks(std::int32_t section) override;
    bool ClosedExtrasShort(std::int32_t section) const override;
    WriteFault WriteHeaderRecords() override;

private:
    // The room the disk keeps beside a section's data file, 1/kRoomKeptShare
    // of it: its index files and the sound of its time grow after the
    // data file is made.
    static constexpr std::uint64_t kRoomKeptShare = 16;
    // The pre-size of the current section's data file, and the smallest
    // worth making: the size wanted, at most half of what the disk holds
    // for the recording (said once per path), within the room the disk
    // has; with mayRecycle the oldest other sections of its store folder
    // are recycled until the wanted size fits. False when the room is less
    // than the smallest.
    bool SectionSize(bool mayRecycle, std::uint64_t* size, std::uint64_t* smallest);
    // Recycles the oldest section with a recording in the current section's
    // folder, other than the newest (m_lastClosed); false when none.
    bool RecycleForRoom();
    void EmptiedForRoom(std::int32_t section) {
        platform::MutexLock lock(m_emptiedMutex);
        m_emptied.push_back(section);
    }

    TimeIndexFile m_timeIndex;
    // The section the last switch closed: the newest recording.
    std::int32_t m_lastClosed = -1;
    // The section being made was recycled: older ones may go for its room.
    bool m_makeRoom = false;
    std::set<std::string> m_toldSmallDisks;
    // Sections recycled for room (empty): a new section takes one of them
    // rather than growing the list.
    std::set<std::int32_t> m_recycledForRoom;
    platform::Mutex m_emptiedMutex;
    std::vector<std::int32_t> m_emptied GUARDED_BY(m_emptiedMutex);
    std::map<std::int32_t, std::int32_t> m_closedTimeCounts;  // section -> entry count
    std::atomic<std::int32_t> m_newSectionIndex{-1};
    std::function<std::uint64_t()> m_sizeProvider;
};

class AudioStreamWriter : public StreamWriter {
public:
    explicit AudioStreamWriter(VideoStreamWriter& video);

    // 0 staged, -1 refused (also while the video writer has not begun the
    // section this block must go into).
    std::int32_t Stage(std::int32_t channel, const AudioBlock& block);
    // Switches to the video writer's new section: 1 switched, -1 not.
    std::int32_t FollowVideo();
    // Makes the next block go into the given section (after a restart that
    // left the audio list behind the video list).
    void FollowSection(std::int32_t index);

protected:
    bool CanSwitchNow() const override;
    // Also when the video writer has begun a section this stream has not followed.
    bool SwitchDue() const override {
        return StreamWriter::SwitchDue() || m_video.GetNewSectionIndex() != -1;
    }
    bool NewSection(std::int32_t* index, bool* reused) override;
    int CreateSectionFiles() override;
    void FinishExtras() override {}
    void CloseExtras() override {}
    bool SyncExtras() override { return true; }
    void OnSwitched(std::int32_t) override {}
    // The video writer begins a section for this stream to go on in, unless
    // it has just begun one that this stream has not followed yet. A disk
    // without room stops the sound only: the video goes on in the room its
    // data file holds, and the sound follows its next section.
    bool StopsRecording() const override { return false; }
    void OnWriteFailure(int error) override {
        if (error == ENOSPC || error == EDQUOT) return;
        if (m_video.GetNewSectionIndex() == -1) m_video.ForceSwitch();
    }
    void PrepareRecord(Slot& slot, std::uint32_t offset, std::int32_t keyOrdinal) override;
    bool OnCommitted(const Slot& slot, std::int32_t recordNumber, std::uint32_t offset) override;
    bool OpenSectionExtras(bool) override { return true; }
    std::unique_ptr<SectionRecoveryHooks> CurrentRecoveryHooks() override;
    std::unique_ptr<SectionRecoveryHooks> ClosedRecoveryHooks(std::int32_t section) override;
    WriteFault WriteHeaderRecords() override;

private:
    std::int32_t TargetSection() const;
    // Records the sections the video writer recycled to make room (other
    // than the target) empty, and removes their files.
    void ForgetEmptiedSections(std::int32_t target);
    // Gives the section a store folder on the path the disk manager chooses.
    bool MoveToChosenPath(std::int32_t section);

    VideoStreamWriter& m_video;
    std::int32_t m_followTarget = -1;
};
