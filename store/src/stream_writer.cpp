#include "store/stream_writer.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "hub/interface_values.h"
#include "section_recovery.h"
#include "store/store_log.h"

namespace {

constexpr std::uint64_t kMiB64 = 67108864;

// The error number of a failed file operation (never 0, which means success).
int Failed(int error) {
    return error != 0 ? error : EIO;
}

}  // namespace

std::uint64_t ComputeDataFileSize(const DataFileSizeInputs& in) {
    std::uint64_t size = 0;
    if (in.recordType == RECORD_ON_MOTION) {
        size = static_cast<std::uint64_t>(std::max(in.sourceCount, 0)) * kMiB64;
    } else {
        const std::int32_t n = std::clamp(in.sourceCount, 0, kStoreChannels);
        for (std::int32_t i = 0; i < n; ++i) {
            const DataFileSource& s = in.sources[i];
            if (s.type != SOURCE_CAPTURE_DEVICE && s.type != SOURCE_IP_CAMERA) continue;
            if (s.width < 0)
                size += 2 * kMiB64;
            else if (s.width <= 320)
                size += kMiB64;
            else if (s.width <= 720)
                size += 2 * kMiB64;
            else
                size += 4 * kMiB64;
        }
        if (in.frameRate == 1 || in.frameRate == 3 || in.frameRate == 7)
            size /= 4;
        else if (in.frameRate == 15)
            size /= 2;
    }
    return size == 0 ? 4 * kMiB64 : size;
}

// ---------------------------------------------------------------------------
// StreamWriter

StreamWriter::StreamWriter(const char* streamName, std::size_t recordSize, std::uint32_t maxPayload)
    : m_streamName(streamName), m_recordSize(recordSize), m_maxPayload(maxPayload) {}

StreamWriter::~StreamWriter() {
    for (int fd : m_closedFiles) {
        if (fd >= 0) ::close(fd);
    }
}

std::string StreamWriter::FolderOf(std::int32_t section) const {
    const SectionRecord& r = m_sections.at(section);
    return std::string(r.folder, strnlen(r.folder, sizeof r.folder));
}

std::string StreamWriter::StoragePathOf(std::int32_t section) const {
    return std::filesystem::path(FolderOf(section)).parent_path().string();
}

std::string StreamWriter::IndexPath(std::int32_t section) const {
    return FolderOf(section) + "/" + m_streamName + std::to_string(section) + ".idt";
}

std::string StreamWriter::DataPath(std::int32_t section) const {
    return FolderOf(section) + "/" + m_streamName + std::to_string(section) + ".mdt";
}

bool StreamWriter::IsSlotFree(std::int32_t channel) const {
    return channel >= 0 && channel < kStoreChannels &&
           m_stagedPerChannel[channel] < kStagedBlocksPerChannel &&
           m_pendingBytes < kMaxStagedBytes;
}

bool StreamWriter::Open() {
    Close();
    std::error_code error;
    CreatePrivateFolders(m_listFolder, error);
    const std::string listPath = (m_listFolder / (m_streamName + ".sct")).string();
    m_switchPending = false;
    m_failureToReport = false;
    m_header = SectionListHeader{};
    m_header.marker = kSectionListMarker;
    ListRepair repair;
    if (!CheckListFile(listPath, &repair)) return false;
    if (!m_listFile.Open(listPath, true)) {
        StoreLog("Cannot open the section list " + listPath + ": " +
                 std::strerror(m_listFile.LastError()));
        return false;
    }
    // A new list starts with its empty header, so that the first section's
    // record can go before the header that counts it. Should that fail, the
    // first section's own list write fails and is reported.
    if (m_listFile.GetLength() == 0) m_listFile.WriteHeader(m_header);
    if (const auto header = m_listFile.ReadHeader()) {
        m_sections = ReadSectionRecords(m_listFile, *header, listPath);
        const auto count = static_cast<std::int32_t>(m_sections.size());
        m_header.oldestIndex = std::clamp(header->oldestIndex, 0, std::max(count - 1, 0));
        m_current = header->currentIndex;
    }
    const bool rebuilt = TakeBackSections(listPath, repair);
    if (m_sections.empty()) {
        m_current = -1;
        return true;
    }
    // Where recordings are: a store found there without its marker later is
    // one whose disk is not mounted, not a new one.
    for (std::int32_t i = 0; i < SectionCount() && m_diskManager != nullptr; ++i) {
        if ((m_sections[i].recordCount > 0 || m_sections[i].bytesUsed > 0) && HasUsableFolder(i))
            m_diskManager->KnowStore(FolderOf(i));
    }
    if (rebuilt) {
        // The sections taken back are left as their files stand: recording
        // goes on in a new section after them.
        m_recordCount = std::max(Current().recordCount, 0);
        m_switchPending = true;
        return true;
    }
    // A disk error can leave the list naming records that the disk lost:
    // keeps invariants 2 and 5, the closed sections cut back here, the
    // current one by its recovery below.
    CutBackClosedSections();
    // Keeps invariant 8 across a restart as well: a section whose files were
    // all removed while the recorder was off is not named by the list any
    // more (one on a disk that is not mounted now is kept, and so is one with
    // a file of its own left: nothing there is given up on a guess). The
    // other stream may have made the folder again already.
    ForgetLostSections(true);
    if (m_current < 0 || m_current >= SectionCount()) {
        StoreLog(listPath + ": current section " + std::to_string(m_current) +
                 " is not in the list; recording continues in a new section");
        m_current = SectionCount() - 1;
        m_switchPending = true;
        return true;
    }
    m_recordCount = std::max(Current().recordCount, 0);
    if (!OpenCurrentSection()) m_switchPending = true;
    return true;
}

bool StreamWriter::HasUsableFolder(std::int32_t section) const {
    const std::string folder = FolderOf(section);
    return !folder.empty() && folder.front() == '/';
}

bool StreamWriter::OnListedPath(std::int32_t section) const {
    return m_diskManager == nullptr || m_diskManager->IsListedStore(FolderOf(section));
}

bool StreamWriter::OpenCurrentSection() {
    if (!HasUsableFolder(m_current)) {
        StoreLog("Section " + std::to_string(m_current) + " of " + m_streamName +
                 " has no storage folder; recording continues in a new section");
        return false;
    }
    if (!OnListedPath(m_current)) {
        StoreLog("Section " + std::to_string(m_current) + " of " + m_streamName + " is in " +
                 FolderOf(m_current) +
                 ", on a path no longer in the list; recording continues in a new section");
        return false;
    }
    const std::string indexPath = IndexPath(m_current);
    const std::string dataPath = DataPath(m_current);
    const int indexError = PlainFile::LookUpError(indexPath);
    const int lookUpError = indexError != 0 ? indexError : PlainFile::LookUpError(dataPath);
    if (lookUpError != 0 && lookUpError != ENOENT) {
        StoreLog("Files of section " + std::to_string(m_current) + " of " + m_streamName + " in " +
                 FolderOf(m_current) + " cannot be read (" + std::strerror(lookUpError) +
                 "); recording continues in a new section");
        return false;
    }
    if (lookUpError == ENOENT) {
        // Keeps invariant 5: files that are gone are not made again under
        // counts they no longer back.
        if (Current().recordCount > 0 || Current().bytesUsed > 0) {
            StoreLog("Files of section " + std::to_string(m_current) + " of " + m_streamName +
                     " are missing; recording continues in a new section");
            return false;
        }
        // Nor made in a folder left where a disk is not mounted now, or on
        // a disk that does not answer.
        if (StoreAway(m_current) != DiskManager::StoreState::kHere) return false;
        if (CreateSectionFiles() != 0) return false;
        if (m_diskManager != nullptr) m_diskManager->StoreMade(StoragePathOf(m_current));
        RememberSectionFolder();
        m_recordCount = 0;
        m_state = SectionState::kOpen;
        return true;
    }
    if (!m_indexFile.OpenReadWrite(indexPath) || !m_dataFile.OpenReadWrite(dataPath)) {
        StoreLog("Cannot open section " + std::to_string(m_current) + " of " + m_streamName + ": " +
                 std::strerror(errno));
        m_indexFile.Close();
        m_dataFile.Close();
        return false;
    }
    m_dataFileLength = m_dataFile.GetLength();
    if (!OpenSectionExtras(false)) {
        m_indexFile.Close();
        m_dataFile.Close();
        return false;
    }
    RememberSectionFolder();
    m_state = SectionState::kOpen;
    return RecoverCurrentSection();
}

bool StreamWriter::RecoverCurrentSection() {
    // Keeps invariant 5: the tail found after the saved count is taken in,
    // and the counts committed from what the files hold.
    const std::unique_ptr<SectionRecoveryHooks> hooks = CurrentRecoveryHooks();
    m_recordCount = SectionRecovery(m_streamName, m_recordSize, m_maxPayload)
                        .Recover(m_current, Current(), m_indexFile, m_dataFile, *hooks);
    return Commit();
}

void StreamWriter::CutBackClosedSections() {
    const SectionRecovery recovery(m_streamName, m_recordSize, m_maxPayload);
    std::vector<std::int32_t> cut;
    for (std::int32_t i = 0; i < SectionCount(); ++i) {
        if (i == m_current || !HasUsableFolder(i)) continue;
        const auto hooks = [this, i] { return ClosedRecoveryHooks(i); };
        if (recovery.NeedsCutBack(m_sections[i], IndexPath(i))) {
            if (recovery.CutBack(i, m_sections[i], IndexPath(i), DataPath(i), hooks))
                cut.push_back(i);
        } else if (ClosedExtrasShort(i)) {
            StoreLog("The time index of section " + std::to_string(i) + " of " + m_streamName +
                     " lacks seconds of the records the list counts; it is rebuilt");
            if (!recovery.RebuildExtras(i, m_sections[i], IndexPath(i), DataPath(i), hooks))
                StoreLog("Cannot rebuild the time index of section " + std::to_string(i));
        }
    }
    if (cut.empty()) return;
    bool ok = true;
    for (const std::int32_t i : cut) ok = m_listFile.WriteRecord(m_sections[i], i) && ok;
    ok = ok && m_listFile.Sync();
    if (!ok) StoreLog("Cannot write the cut-back counts into the section list of " + m_streamName);
}

void StreamWriter::Close() {
    if (IsOpen()) {
        WriteAllPending();
        CloseSection();
    } else if (!m_closedFiles.empty()) {
        Commit();
    } else if (m_listBehind && !m_sections.empty()) {
        WriteHeader();
    }
    DropPending(m_pending.size());
    m_pendingBytes = 0;
    m_listFile.Close();
    m_sections.clear();
    m_synced.clear();
    m_current = -1;
    m_recordCount = 0;
    m_state = SectionState::kClosed;
    m_listBehind = false;
}

void StreamWriter::DropPending(std::size_t n) {
    for (; n > 0 && !m_pending.empty(); --n) {
        Slot& slot = m_pending.front();
        m_stagedPerChannel[slot.channel] -= 1;
        m_pendingBytes -= slot.length;
        // Payload buffers are kept for the next blocks, so staging rarely allocates.
        if (m_spareBuffers.size() < kSpareBuffers && slot.payload.capacity() <= kSpareBufferBytes)
            m_spareBuffers.push_back(std::move(slot.payload));
        m_pending.pop_front();
    }
}

void StreamWriter::CloseSection(bool deferSync) {
    if (!IsOpen()) return;
    FinishExtras();
    Current().durationMs = DurationMs(Current().startTime, Current().endTime);
    if (deferSync) {
        // The final record goes into the list now; the writer thread syncs
        // the files and then the list again (SyncDue), off the staging thread
        // (invariant 3).
        WriteHeader();
        m_closedFiles.push_back(m_dataFile.Duplicate());
        m_closedFiles.push_back(m_indexFile.Duplicate());
        m_closedFiles.push_back(DuplicateExtras());
        m_closedSections.emplace_back(m_current, m_sectionGeneration);
        if (m_synced.count(m_current) != 0) KeepClosedExtras(m_current);
        m_syncDue = true;
    } else {
        Commit();
    }
    m_indexFile.Close();
    m_dataFile.Close();
    CloseExtras();
    m_state = SectionState::kClosed;
}

std::int32_t StreamWriter::StageBlock(std::int32_t channel, const void* record,
                                      std::uint32_t length, const StoreTime& time, bool key,
                                      const std::uint8_t* payload) {
    if (channel < 0 || channel >= kStoreChannels || payload == nullptr) return -1;
    if (length == 0 || length > m_maxPayload) {
        StoreLog(m_streamName + ": a block of " + std::to_string(length) + " bytes on channel " +
                 std::to_string(channel) + " was refused");
        return -1;
    }
    if (!IsSlotFree(channel) || !m_listFile.IsOpen()) return -1;
    if (m_failureToReport) {
        m_failureToReport = false;
        return -1;
    }
    m_listBehind = true;
    if (m_switchPending || m_sections.empty() || !IsOpen()) {
        if (!CanSwitchNow()) return -1;
        // Paused for want of room: the recorder's tick says when to try again.
        if (m_diskManager != nullptr && m_diskManager->IsPaused()) return -1;
        m_switchPending = false;
        if (!Switch()) {
            m_switchPending = true;
            return -1;
        }
        m_flushPending = true;
    }
    Slot& slot = m_pending.emplace_back();
    slot.channel = channel;
    slot.length = length;
    slot.time = time;
    slot.key = key;
    std::memcpy(slot.record, record, m_recordSize);
    if (!m_spareBuffers.empty()) {
        slot.payload = std::move(m_spareBuffers.back());
        m_spareBuffers.pop_back();
    }
    slot.payload.assign(payload, payload + length);
    m_stagedPerChannel[channel] += 1;
    m_pendingBytes += length;
    m_largestPayload = std::max(m_largestPayload, length);
    return 0;
}

bool StreamWriter::WriteNext() {
    if (!BeginBatch()) return false;
    WriteBatch();
    return FinishBatch();
}

bool StreamWriter::BeginBatch() {
    if (m_pending.empty() || m_batch.blocks > 0) return false;
    if (!IsOpen()) {
        DropPending(m_pending.size());
        return false;
    }
    const SectionRecord& rec = Current();
    const auto first = static_cast<std::uint64_t>(std::max(rec.bytesUsed, 0));
    // The oldest staged blocks, in staging order, up to the batch size: their
    // payloads lie back to back in the data file from `first`. Keeps
    // invariant 2: offsets and key ordinals come from what the section holds.
    std::size_t n = 0;
    std::uint64_t end = first;
    std::int32_t keys[kStoreChannels] = {};
    m_iovecs.clear();
    while (n < m_pending.size() && n < kBatchBlocks) {
        Slot& slot = m_pending[n];
        if (n > 0 && end - first + slot.length > kBatchBytes) break;
        if (end + slot.length > static_cast<std::uint64_t>(INT32_MAX)) break;
        const std::int32_t ordinal =
            slot.key ? rec.keyCount[slot.channel] + keys[slot.channel]++ : 0;
        PrepareRecord(slot, static_cast<std::uint32_t>(end), ordinal);
        m_iovecs.push_back(iovec{slot.payload.data(), slot.length});
        end += slot.length;
        ++n;
    }
    if (n == 0) {
        DropPending(1);
        HandleWriteFailure(DataPath(m_current), EFBIG);
        return false;
    }
    m_indexBlock.resize(n * m_recordSize);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(m_indexBlock.data() + i * m_recordSize, m_pending[i].record, m_recordSize);
    }
    m_batch = Batch{};
    m_batch.blocks = n;
    m_batch.dataOffset = first;
    m_batch.dataBytes = end - first;
    m_batch.indexOffset =
        static_cast<std::int64_t>(m_recordCount) * static_cast<std::int64_t>(m_recordSize);
    return true;
}

void StreamWriter::WriteBatch() {
    // Keeps invariant 1: the payloads go first, so an index record never
    // names bytes that are not there.
    if (!m_dataFile.WriteVectorAt(m_iovecs.data(), m_iovecs.size(),
                                  static_cast<std::int64_t>(m_batch.dataOffset))) {
        m_batch.outcome = Batch::kDataFailed;
        m_batch.error = m_dataFile.LastError();
        return;
    }
    if (!m_indexFile.WriteAt(m_indexBlock.data(), m_indexBlock.size(), m_batch.indexOffset)) {
        m_batch.outcome = Batch::kIndexFailed;
        m_batch.error = m_indexFile.LastError();
        return;
    }
    m_batch.outcome = Batch::kWritten;
    m_dataFile.StartWriteback(static_cast<std::int64_t>(m_batch.dataOffset),
                              static_cast<std::int64_t>(m_batch.dataBytes));
}

bool StreamWriter::FinishBatch() {
    const Batch batch = m_batch;
    m_batch = Batch{};
    if (batch.blocks == 0) return false;
    if (batch.outcome != Batch::kWritten) {
        DropPending(batch.blocks);
        // Keeps invariant 1: the counts stay, and index bytes of a write that
        // failed half way are cut back, so the file holds whole records, and
        // only those that were committed.
        m_indexFile.Truncate(static_cast<std::int64_t>(m_recordCount) *
                             static_cast<std::int64_t>(m_recordSize));
        HandleWriteFailure(
            batch.outcome == Batch::kIndexFailed ? IndexPath(m_current) : DataPath(m_current),
            batch.outcome == Batch::kNotWritten ? EIO : batch.error);
        return false;
    }
    // Keeps invariant 1: only now do the counts move, record by record in
    // file order; and invariant 3: the list goes on naming what was synced.
    KeepSyncedRecord();
    SectionRecord& rec = Current();
    bool extrasOk = true;
    std::uint64_t offset = batch.dataOffset;
    for (std::size_t i = 0; i < batch.blocks; ++i) {
        const Slot& slot = m_pending[i];
        const std::int32_t number = m_recordCount;
        m_recordCount = number + 1;
        rec.recordCount = m_recordCount;
        if (number == 0) rec.startTime = slot.time;
        rec.endTime = slot.time;
        rec.bytesUsed = static_cast<std::int32_t>(offset + slot.length);
        rec.frameCount[slot.channel] += 1;
        extrasOk = OnCommitted(slot, number, static_cast<std::uint32_t>(offset)) && extrasOk;
        offset += slot.length;
    }
    DropPending(batch.blocks);
    m_listBehind = true;
    if (!extrasOk) {
        HandleWriteFailure("the time index of section " + std::to_string(m_current), errno);
        return true;
    }
    if (m_flushPending.exchange(false)) {
        if (++m_flushCount % kSyncEveryFlushes == 0) {
            // Keeps invariant 8: every sync interval the files are looked for.
            if (!SectionFilesInPlace()) {
                LoseCurrentSection();
                return true;
            }
            m_syncDue = true;
        }
        WriteHeader();
    }
    return true;
}

void StreamWriter::WriteAllPending() {
    while (!m_pending.empty() && !BatchInFlight()) WriteNext();
    if (m_syncDue) {
        m_syncDue = false;
        Commit();
    }
}

StreamWriter::SyncHandles StreamWriter::BeginSync() {
    SyncHandles handles;
    m_syncDue = false;
    handles.files.swap(m_closedFiles);
    handles.closedSections.swap(m_closedSections);
    handles.closedCount = handles.files.size();
    handles.generation = m_sectionGeneration;
    if (IsOpen()) {
        handles.files.push_back(m_dataFile.Duplicate());
        handles.files.push_back(m_indexFile.Duplicate());
        handles.files.push_back(DuplicateExtras());
    }
    return handles;
}

void StreamWriter::SyncDuplicates(SyncHandles& handles) {
    for (std::size_t i = 0; i < handles.files.size(); ++i) {
        int& fd = handles.files[i];
        if (fd < 0) continue;
        const int error = SyncFileData(fd);
        ::close(fd);
        fd = -1;
        int& first = i < handles.closedCount ? handles.closedError : handles.currentError;
        if (first == 0) first = error;
    }
}

int StreamWriter::FinishSync(const SyncHandles& handles) {
    const bool sameSection = handles.generation == m_sectionGeneration && IsOpen() &&
                             handles.files.size() > handles.closedCount;
    for (const auto& [index, generation] : handles.closedSections) {
        if (handles.closedError == 0)
            SectionSynced(index, generation);
        else
            SectionSyncFailed(index, generation, handles.closedError);
    }
    // Keeps invariant 3: the list names only what the synced files hold;
    // nothing was written into the section while they were synced (only
    // this thread writes).
    if (sameSection) {
        if (handles.currentError == 0)
            SectionSynced(m_current, m_sectionGeneration);
        else
            SectionSyncFailed(m_current, m_sectionGeneration, handles.currentError);
    }
    WriteHeader();
    return m_listFile.Duplicate();
}

void StreamWriter::SyncClosedFiles() {
    SyncHandles handles;
    handles.files.swap(m_closedFiles);
    handles.closedSections.swap(m_closedSections);
    handles.closedCount = handles.files.size();
    SyncDuplicates(handles);
    for (const auto& [index, generation] : handles.closedSections) {
        if (handles.closedError == 0)
            SectionSynced(index, generation);
        else
            SectionSyncFailed(index, generation, handles.closedError);
    }
}

const SectionRecord& StreamWriter::ListRecord(std::int32_t index) const {
    const auto it = m_synced.find(index);
    return it != m_synced.end() ? it->second.record : m_sections.at(index);
}

void StreamWriter::KeepSyncedRecord() {
    if (m_synced.count(m_current) != 0) return;
    SyncedRecord kept{Current(), m_sectionGeneration, false};
    kept.record.recordCount = m_recordCount;
    kept.record.durationMs = DurationMs(kept.record.startTime, kept.record.endTime);
    m_synced.emplace(m_current, kept);
}

void StreamWriter::SectionSynced(std::int32_t index, std::uint64_t generation) {
    const auto it = m_synced.find(index);
    if (it == m_synced.end() || it->second.generation != generation || it->second.lost) return;
    m_synced.erase(it);
    if (index == m_current || index >= SectionCount()) return;
    if (!m_listFile.WriteRecord(m_sections[index], index))
        StoreLog("Cannot write " + m_listFile.Path() + ": " +
                 std::strerror(m_listFile.LastError()));
    WriteClosedExtras(index);
}

void StreamWriter::SectionSyncFailed(std::int32_t index, std::uint64_t generation, int error) {
    ++m_failedWrites;
    const auto it = m_synced.find(index);
    if (it != m_synced.end() && it->second.generation == generation) it->second.lost = true;
    const std::string folder = index >= 0 && index < SectionCount() ? FolderOf(index) : "";
    StoreLog("Recording write failed (sync of section " + std::to_string(index) + " of " +
             m_streamName + " in " + folder + "): " + std::strerror(error) +
             "; what it took since its last sync is not counted");
    // The current section on that disk goes too, closed without a sync of
    // its own: the list keeps naming what the last good sync covered.
    if (IsOpen() && ((index == m_current && generation == m_sectionGeneration) ||
                     FolderOf(m_current) == folder)) {
        const auto current = m_synced.find(m_current);
        if (current != m_synced.end() && current->second.generation == m_sectionGeneration)
            current->second.lost = true;
        m_indexFile.Close();
        m_dataFile.Close();
        CloseExtras();
        m_state = SectionState::kClosed;
        m_switchPending = true;
    }
    m_failureToReport = true;
    if (m_diskManager != nullptr && !folder.empty()) {
        m_diskManager->MarkFailed(folder);
        if (StopsRecording()) {
            m_diskManager->Pause("the disk of " + folder + " did not keep what was written (" +
                                 std::strerror(error) + ")");
        }
    }
    OnWriteFailure(error);
}

bool StreamWriter::WriteHeader() {
    if (m_sections.empty() || !m_listFile.IsOpen()) return true;
    m_header.count = SectionCount();
    m_header.countAgain = SectionCount();
    m_header.marker = kSectionListMarker;
    if (m_current >= 0 && m_current < SectionCount()) {
        m_header.currentIndex = m_current;
        Current().recordCount = m_recordCount;
    }
    const WriteFault fault = WriteHeaderRecords();
    m_listBehind = false;
    if (fault.error != 0) {
        ++m_failedWrites;
        m_failureToReport = true;
        StoreLog("Cannot write " + fault.path + ": " + std::strerror(fault.error));
    }
    return fault.error == 0;
}

bool StreamWriter::Commit() {
    SyncClosedFiles();
    bool ok = true;
    if (IsOpen()) {
        int error = m_dataFile.SyncData() ? 0 : m_dataFile.LastError();
        if (error == 0 && !m_indexFile.SyncData()) error = m_indexFile.LastError();
        if (error == 0 && !SyncExtras()) error = EIO;
        if (error == 0) {
            SectionSynced(m_current, m_sectionGeneration);
        } else {
            SectionSyncFailed(m_current, m_sectionGeneration, error);
            ok = false;
        }
    }
    // Keeps invariant 3: the list names only what the synced files hold.
    ok = WriteHeader() && ok;
    if (m_listFile.IsOpen() && !m_listFile.Sync()) {
        StoreLog("Cannot sync the section list of " + m_streamName);
        ok = false;
    }
    // Keeps invariant 6: the time index's count, written after the list,
    // goes down too.
    if (IsOpen()) ok = SyncExtras() && ok;
    return ok;
}

void StreamWriter::HandleWriteFailure(const std::string& what, int error) {
    ++m_failedWrites;
    const std::string folder =
        m_current >= 0 && m_current < SectionCount() ? FolderOf(m_current) : "";
    StoreLog("Recording write failed (" + what + "): " + std::strerror(error) + "; section " +
             std::to_string(m_current) + " of " + m_streamName + " closed");
    CloseSection();
    m_switchPending = true;
    m_failureToReport = true;
    // Keeps invariant 7: no room makes the next section a recycled one, or
    // pauses the recording.
    if (m_diskManager != nullptr && !folder.empty()) {
        if (error == ENOSPC || error == EDQUOT)
            m_diskManager->ReportNoSpace(folder, StopsRecording());
        else
            m_diskManager->MarkFailed(folder);
    }
    OnWriteFailure(error);
}

bool StreamWriter::Switch() {
    // The section's files stay until a batch in flight is finished (the
    // recorder waits for it before it stages a block that switches).
    if (BatchInFlight()) return false;
    while (!m_pending.empty()) WriteNext();
    // Files taken away since the last check (the other stream may have
    // noticed first and asked for this switch): the list must not keep them
    // (invariant 8).
    const bool lost = !SectionFilesInPlace();
    CloseSection(m_deferCloseSync);
    if (lost) ForgetLostSections();
    ++m_sectionGeneration;
    std::int32_t index = -1;
    for (bool retry = RecyclesForRoom();; retry = false) {
        const std::int32_t previous = m_current;
        const std::int32_t countBefore = SectionCount();
        bool reused = false;
        if (!NewSection(&index, &reused)) return false;
        m_current = index;
        m_recordCount = 0;
        if (!reused && HasUsableFolder(index)) KeepUnlistedFilesAside(index);
        const int error = HasUsableFolder(index) ? CreateSectionFiles() : ENOENT;
        if (error == 0) break;
        // A new section that finds no room on its path: the disks are full,
        // and the ring goes on in its oldest section at once.
        retry = retry && !reused && (error == ENOSPC || error == EDQUOT);
        AbandonNewSection(previous, countBefore, error, retry);
        if (!retry) return false;
    }
    RememberSectionFolder();
    m_state = SectionState::kOpen;
    m_switchPending = false;  // also when a write failure while draining asked for this switch
    m_flushPending = true;
    OnSwitched(index);
    WriteHeader();
    return true;
}

void StreamWriter::AbandonNewSection(std::int32_t previous, std::int32_t countBefore, int error,
                                     bool recycleNext) {
    const std::int32_t index = m_current;
    const std::string folder = FolderOf(index);
    ++m_failedWrites;
    // Once per pause: a paused recorder tries again every second.
    if (!recycleNext && (m_diskManager == nullptr || !m_diskManager->InPauseEpisode())) {
        StoreLog("Cannot create section " + std::to_string(index) + " of " + m_streamName + " in " +
                 folder + ": " + std::strerror(error));
    }
    m_indexFile.Close();
    m_dataFile.Close();
    CloseExtras();
    // Keeps invariant 7: what was made of the section goes, as a half
    // pre-sized data file would keep a full disk full.
    if (!folder.empty()) {
        ::unlink(IndexPath(index).c_str());
        ::unlink(DataPath(index).c_str());
        RemoveExtras(index);
    }
    if (countBefore >= 0 && countBefore < SectionCount()) {
        // Appended for this switch: the list is as it was before it.
        m_sections.resize(static_cast<std::size_t>(countBefore));
        m_synced.erase(m_synced.lower_bound(countBefore), m_synced.end());
        m_current = previous >= 0 && previous < SectionCount() ? previous : SectionCount() - 1;
        m_recordCount = m_current >= 0 ? std::max(Current().recordCount, 0) : 0;
        m_state = SectionState::kClosed;
    } else {
        m_state = SectionState::kFilesNotMade;
    }
    if (m_sections.empty()) {
        m_header.count = 0;
        m_header.countAgain = 0;
        m_header.currentIndex = 0;
        m_listFile.WriteHeader(m_header);
    } else {
        WriteHeader();
    }
    if (m_diskManager != nullptr && !folder.empty()) {
        if (error == ENOSPC || error == EDQUOT) {
            // Nothing more could be recycled to make room for it (or a
            // recycled section is taken next): tried again once a second.
            m_diskManager->ReportNoSpace(folder, StopsRecording() && !recycleNext);
            if (StopsRecording() && !recycleNext) m_diskManager->Pause("disk full");
        } else {
            // Tried again once a second, on another path when one has room.
            m_diskManager->MarkFailed(folder);
            if (StopsRecording()) {
                m_diskManager->Pause("no section can be made in " + folder + ": " +
                                     std::strerror(error));
            }
        }
    }
}

std::int32_t StreamWriter::OldestSection(std::int32_t excluding, bool toRecycle) const {
    std::int32_t best = -1;
    std::int64_t bestMs = 0;
    for (std::int32_t i = 0; i < SectionCount(); ++i) {
        if (i == excluding && (toRecycle || SectionCount() > 1)) continue;
        if (toRecycle && !HasUsableFolder(i)) continue;
        // A section on a disk that is not mounted is not recycled: its
        // recording plays again when the disk is back, and its folder there
        // now is on another file system. Nor one on a disk that does not
        // answer: its files would hang the switch.
        if (toRecycle && m_diskManager != nullptr &&
            (m_diskManager->StoreFoundUnmounted(FolderOf(i)) ||
             m_diskManager->StoreFoundSilent(FolderOf(i))))
            continue;
        // Nor one on a path the operator removed: it stays playable there.
        if (toRecycle && !OnListedPath(i)) continue;
        const SectionRecord& r = m_sections[i];
        const std::int64_t ms = r.recordCount == 0 ? INT64_MIN : CalendarMs(r.startTime);
        if (best < 0 || ms < bestMs) {
            best = i;
            bestMs = ms;
        }
    }
    return best;
}

void StreamWriter::RememberSectionFolder() {
    struct stat st {};
    const bool found = ::stat(FolderOf(m_current).c_str(), &st) == 0;
    m_folderDevice = found ? st.st_dev : 0;
    m_folderInode = found ? st.st_ino : 0;
}

bool StreamWriter::SectionFilesInPlace() const {
    if (!IsOpen()) return true;
    struct stat st {};
    if (::stat(FolderOf(m_current).c_str(), &st) != 0) return errno != ENOENT;
    return st.st_dev == m_folderDevice && st.st_ino == m_folderInode && m_indexFile.IsLinked() &&
           m_dataFile.IsLinked() && ExtrasLinked();
}

DiskManager::StoreState StreamWriter::StoreAway(std::int32_t section) const {
    if (m_diskManager == nullptr || !HasUsableFolder(section))
        return DiskManager::StoreState::kHere;
    const DiskManager::StoreState state = m_diskManager->CheckStore(StoragePathOf(section));
    return state == DiskManager::StoreState::kNotMounted ||
                   state == DiskManager::StoreState::kNoAnswer
               ? state
               : DiskManager::StoreState::kHere;
}

void StreamWriter::LoseCurrentSection() {
    if (const DiskManager::StoreState away = StoreAway(m_current);
        away != DiskManager::StoreState::kHere) {
        // Its disk went with its files, or does not say: the section keeps
        // its record and plays again when the disk is back.
        StoreLog("The disk of section " + std::to_string(m_current) + " of " + m_streamName +
                 " in " + FolderOf(m_current) +
                 (away == DiskManager::StoreState::kNoAnswer ? " does not answer"
                                                             : " is not mounted any more") +
                 "; the section is kept as it was");
        ++m_failedWrites;
        CloseSection(m_deferCloseSync);
        m_switchPending = true;
        OnWriteFailure(0);
        return;
    }
    StoreLog("The files of section " + std::to_string(m_current) + " of " + m_streamName + " in " +
             FolderOf(m_current) +
             " were removed or moved while recording; recording goes on in a new section");
    ++m_failedWrites;
    m_indexFile.Close();
    m_dataFile.Close();
    CloseExtras();
    m_state = SectionState::kClosed;
    // Keeps invariant 8: every section whose files are gone is recorded empty.
    ForgetLostSections();
    m_switchPending = true;
    OnWriteFailure(0);
}

void StreamWriter::ForgetLostSections(bool allGoneOnly) {
    bool forgot = false;
    for (std::int32_t i = 0; i < SectionCount(); ++i) {
        SectionRecord& r = m_sections[i];
        if (r.recordCount <= 0 && r.bytesUsed <= 0) continue;
        if (!HasUsableFolder(i)) continue;
        // Only files that are not there: a folder that cannot be read now
        // may still hold its recordings.
        const bool indexGone = PlainFile::LookUpError(IndexPath(i)) == ENOENT;
        const bool dataGone = PlainFile::LookUpError(DataPath(i)) == ENOENT;
        if (allGoneOnly ? !(indexGone && dataGone) : !(indexGone || dataGone)) continue;
        // Files on a disk that is not mounted now, or does not answer, are not gone.
        if (StoreAway(i) != DiskManager::StoreState::kHere) continue;
        StoreLog("Section " + std::to_string(i) + " of " + m_streamName + " in " + FolderOf(i) +
                 " is gone; it is recorded empty");
        ClearSectionCounts(r);
        ForgetSyncedRecord(i);
        if (i == m_current) m_recordCount = 0;
        m_listFile.WriteRecord(r, i);
        forgot = true;
    }
    if (forgot && WriteHeader() && !m_listFile.Sync())
        StoreLog("Cannot sync the section list of " + m_streamName);
}

bool StreamWriter::ClearSectionForReuse(std::int32_t index, std::int32_t oldestAfter) {
    SectionRecord& r = m_sections.at(index);
    ClearSectionCounts(r);
    ForgetSyncedRecord(index);
    // Keeps invariant 4: the section is recorded cleared (synced) before its
    // files are truncated (CreateSectionFiles). The moment of reuse stands as
    // the start until the first block replaces it; recovery uses it to tell
    // the old content from the new.
    r.startTime = m_clock();
    if (oldestAfter >= 0) m_header.oldestIndex = oldestAfter;
    m_current = index;
    m_recordCount = 0;
    if (!WriteHeader() || !m_listFile.Sync()) {
        StoreLog("Cannot record section " + std::to_string(index) + " of " + m_streamName +
                 " as reused; it is left alone");
        return false;
    }
    return true;
}

bool StreamWriter::AppendSection(std::int32_t upTo, std::int32_t* index, std::string* unusable,
                                 std::int32_t emptySlot) {
    const std::optional<std::string> path =
        m_diskManager != nullptr ? m_diskManager->ChoosePath(0.0f) : std::nullopt;
    if (!path) return false;
    const auto refuse = [&](const std::string& reason) {
        if (!m_diskManager->InPauseEpisode()) StoreLog(reason);
        m_diskManager->MarkFailed(*path);
        if (unusable != nullptr) *unusable = reason;
        return false;
    };
    // A store whose disk is not mounted is not made again in the folder
    // left there: it would land on whatever file system holds that folder.
    // Nor is one on a disk that does not answer looked at further (every
    // look-up would hang): staging waits for it no longer than the bound.
    const DiskManager::StoreState store = m_diskManager->CheckStore(*path);
    if (store == DiskManager::StoreState::kNotMounted) return refuse(*path + " is not mounted");
    if (store == DiskManager::StoreState::kNoAnswer) return refuse(DiskManager::kNoAnswerReason);
    // A storage path that is gone (a disk taken away, a mount that ended) is
    // not made again: it would land on whatever file system holds its parent.
    if (const int gone = PlainFile::LookUpError(*path); gone != 0)
        return refuse("the storage path " + *path + " cannot be used: " + std::strerror(gone));
    const std::filesystem::path folder = std::filesystem::path(*path) / kRecordFolderName;
    std::error_code error;
    CreatePrivateFolders(folder, error);
    const std::string text = folder.string();
    if (error || text.size() >= kSectionFolderBytes) {
        return refuse("the storage folder " + text +
                      " cannot be used: " + (error ? error.message() : "path too long"));
    }
    if (!m_diskManager->StoreMade(*path)) return refuse(DiskManager::kNoAnswerReason);
    SectionRecord fresh{};
    std::memcpy(fresh.folder, text.data(), text.size());
    const bool retake = m_state == SectionState::kFilesNotMade && m_current >= 0 &&
                        m_current < SectionCount() && Current().recordCount == 0 &&
                        (upTo < 0 || upTo == m_current);
    const std::int32_t sizeBefore = SectionCount();
    if (retake || (emptySlot >= 0 && emptySlot < SectionCount())) {
        *index = retake ? m_current : emptySlot;
        m_sections[*index] = fresh;
    } else {
        do {
            m_sections.push_back(fresh);
        } while (upTo >= 0 && SectionCount() <= upTo);
        *index = SectionCount() - 1;
    }
    m_current = *index;
    m_recordCount = 0;
    ForgetSyncedRecord(*index);
    // Filler records (a stream catching up with the video sections) are
    // written too, so the list file holds every record it counts.
    for (std::int32_t i = sizeBefore; i < SectionCount() - 1; ++i) {
        m_listFile.WriteRecord(m_sections[i], i);
    }
    WriteHeader();
    return true;
}

// ---------------------------------------------------------------------------
// VideoStreamWriter

VideoStreamWriter::VideoStreamWriter()
    : StreamWriter(kVideoStreamName, sizeof(VideoIndexRecord), kMaxVideoPayloadBytes) {}

std::string VideoStreamWriter::TimeIndexPath(std::int32_t section) const {
    return FolderOf(section) + "/" + kTimeIndexStem + std::to_string(section) + ".tmt";
}

std::uint64_t VideoStreamWriter::DataFileSize() const {
    return m_sizeProvider ? m_sizeProvider() : ComputeDataFileSize(DataFileSizeInputs{});
}

std::int32_t VideoStreamWriter::CheckNewSection() {
    if (m_sections.empty() || m_current < 0) return 0;
    if (m_switchPending || !IsOpen()) return 2;
    // The operator removed its path: nothing more is written there.
    if (!OnListedPath(m_current)) return 1;
    const SectionRecord& rec = Current();
    const std::uint64_t used =
        static_cast<std::uint64_t>(std::max(rec.bytesUsed, 0)) + m_pendingBytes;
    if (m_largestPayload + used + 1000 >= static_cast<std::uint64_t>(m_dataFileLength)) return 1;
    const StoreTime now = m_clock();
    if (rec.startTime.year != 0 && CalendarSeconds(now) - CalendarSeconds(rec.startTime) >= 3600) {
        return 1;
    }
    if (rec.recordCount > 0 && CompareSeconds(now, rec.endTime) < 0) return 1;
    return 0;
}

std::int32_t VideoStreamWriter::Stage(std::int32_t channel, const StoreFrame& frame) {
    VideoIndexRecord record = frame.record;
    record.channel = channel;
    record.dataOffset = 0;
    record.always16 = kVideoIndexMarker16;
    record.keyOrdinal = 0;
    std::memset(record.pad18, 0, sizeof record.pad18);
    std::memset(record.pad25, 0, sizeof record.pad25);
    record.pad33 = 0;
    std::memset(record.pad49, 0, sizeof record.pad49);
    return StageBlock(channel, &record, record.payloadLength, record.time, record.keyFlag != 0,
                      frame.payload);
}

bool VideoStreamWriter::NewSection(std::int32_t* index, bool* reused) {
    const bool diskFull = m_diskManager != nullptr && m_diskManager->IsDiskFull();
    *reused = false;
    // The section this switch closed (a retry after files that could not be
    // made keeps it): the newest recording, never recycled for the next one.
    if (m_state != SectionState::kFilesNotMade) m_lastClosed = m_current;
    // A section recycled to make room for another holds nothing: a new
    // section takes its record rather than growing the list.
    std::int32_t emptySlot = -1;
    for (auto it = m_recycledForRoom.begin(); it != m_recycledForRoom.end() && emptySlot < 0;) {
        const std::int32_t i = *it;
        it = m_recycledForRoom.erase(it);
        if (i < SectionCount() && i != m_current && m_sections[i].recordCount <= 0 &&
            m_sections[i].bytesUsed <= 0)
            emptySlot = i;
    }
    std::string unusable;
    bool appended = !diskFull && AppendSection(-1, index, &unusable, emptySlot);
    // A path that cannot be used is passed over for the next one with room.
    const std::size_t paths = m_diskManager != nullptr ? m_diskManager->Paths().size() : 0;
    for (std::size_t tried = 1; !appended && !unusable.empty() && tried < paths; ++tried) {
        std::string again;
        appended = AppendSection(-1, index, &again, emptySlot);
        if (!appended && again.empty()) break;  // no other path has room
    }
    if (!appended && !unusable.empty()) {
        // A path that cannot be used pauses recording until one can (the
        // recorder's tick looks again every second).
        m_diskManager->Pause(unusable);
        return false;
    }
    if (!appended) {
        // No path can take a new section: the disks are full, and the ring
        // goes on in its oldest section. The section with the earliest start
        // is the oldest: after a period with room, newer sections were
        // appended behind the ring position.
        if (!diskFull && m_diskManager != nullptr) m_diskManager->SetDiskFull(true);
        // A section emptied by an attempt whose files could not be made is
        // among the oldest (it holds nothing); the next oldest are recycled
        // as well until the new section fits (SectionSize).
        const std::int32_t k = OldestSection(m_lastClosed, true);
        m_recycledForRoom.erase(k);
        if (k >= 0) {
            if (!ClearSectionForReuse(k, OldestSection(k))) return false;
            *index = k;
            *reused = true;
            m_makeRoom = true;
        } else {
            // Nothing to recycle; the flag may be older than the disks' room.
            appended = diskFull && AppendSection(-1, index, &unusable);
            if (!appended) {
                if (m_diskManager != nullptr)
                    m_diskManager->Pause(unusable.empty() ? "disk full" : unusable);
                return false;
            }
        }
    }
    m_timeIndex.SetSection(*index);
    m_timeIndex.Reset();
    m_timeIndex.ClearHeader();
    return true;
}

int VideoStreamWriter::CreateSectionFiles() {
    const bool mayRecycle = std::exchange(m_makeRoom, false);
    std::error_code error;
    if (!CreatePrivateFolders(FolderOf(m_current), error)) return Failed(error.value());
    // What the section held before goes first (the list records it cleared
    // already, invariant 4): its room counts for the new content.
    ::unlink(IndexPath(m_current).c_str());
    ::unlink(DataPath(m_current).c_str());
    RemoveExtras(m_current);
    std::uint64_t size = 0;
    std::uint64_t smallest = 0;
    if (!SectionSize(mayRecycle, &size, &smallest)) return ENOSPC;
    if (!m_indexFile.Create(IndexPath(m_current)) || !m_dataFile.Create(DataPath(m_current)))
        return Failed(m_indexFile.IsOpen() ? m_dataFile.LastError() : m_indexFile.LastError());
    while (!m_dataFile.Presize(static_cast<std::int64_t>(size))) {
        const int failed = m_dataFile.LastError();
        if (failed != ENOSPC && failed != EDQUOT) return Failed(failed);
        // The disk gives less than it said: what was reserved goes, then
        // another section is recycled, or the section is made smaller.
        m_dataFile.Truncate(0);
        if (mayRecycle && RecycleForRoom()) continue;
        size -= size / 8;
        if (size < smallest) return failed;
    }
    m_dataFileLength = m_dataFile.GetLength();
    if (!m_timeIndex.Open(TimeIndexPath(m_current), true) || !m_timeIndex.Truncate())
        return Failed(m_timeIndex.LastError());
    m_timeIndex.SetSection(m_current);
    m_timeIndex.Reset();
    m_timeIndex.ClearHeader();
    return m_timeIndex.WriteHeader() ? 0 : Failed(m_timeIndex.LastError());
}

bool VideoStreamWriter::SectionSize(bool mayRecycle, std::uint64_t* size, std::uint64_t* smallest) {
    std::uint64_t wanted = DataFileSize();
    *size = wanted;
    *smallest = wanted / 2;
    if (m_diskManager == nullptr) return true;
    const std::string folder = FolderOf(m_current);
    std::optional<DiskManager::SectionRoom> room = m_diskManager->MeasureRoom(folder);
    if (!room) return true;  // the file system says when the files are made
    // A part of the room stays for the section's index files and its sound.
    const auto usable = [](std::uint64_t bytes) { return bytes - bytes / kRoomKeptShare; };
    // Never more than half of what the disk holds for the recording: the next
    // section fits beside this one, which is not recycled for it.
    const std::uint64_t largest = usable(room->CapacityAboveReserve()) / 2;
    if (wanted > largest) {
        const std::string path = StoragePathOf(m_current);
        if (m_toldSmallDisks.insert(path).second) {
            StoreLog("The disk of " + path + " holds " +
                     std::to_string(room->CapacityAboveReserve() >> 20) +
                     " MiB for the recording, less than two sections of " +
                     std::to_string(wanted >> 20) + " MiB need (" +
                     std::to_string((2 * wanted + 2 * wanted / (kRoomKeptShare - 1)) >> 20) +
                     " MiB); its sections are made " + std::to_string(largest >> 20) +
                     " MiB at most");
        }
        wanted = largest;
        *smallest = wanted / 2;
    }
    while (usable(room->FreeAboveReserve()) < wanted && mayRecycle && RecycleForRoom()) {
        room = m_diskManager->MeasureRoom(folder);
        if (!room) return true;
    }
    // Without the room for it: the room there is, when that makes a section
    // worth making (more than the smallest); else nothing can be made. The
    // reserve decides where new sections go: a recycled one is made in it
    // when nothing else is left (as another program may have taken it).
    *size = std::min(wanted, usable(room->FreeAboveReserve()));
    if (*size < *smallest && mayRecycle) *size = std::min(wanted, usable(room->freeBytes));
    return *size >= *smallest && *size > 0;
}

bool VideoStreamWriter::RecycleForRoom() {
    // The oldest section with a recording in the same store folder, other
    // than the one being made and the newest.
    const std::string folder = FolderOf(m_current);
    std::int32_t best = -1;
    std::int64_t bestMs = 0;
    for (std::int32_t i = 0; i < SectionCount(); ++i) {
        const SectionRecord& r = m_sections[i];
        if (i == m_current || i == m_lastClosed || (r.recordCount <= 0 && r.bytesUsed <= 0) ||
            FolderOf(i) != folder)
            continue;
        const std::int64_t ms = CalendarMs(r.startTime);
        if (best < 0 || ms < bestMs) {
            best = i;
            bestMs = ms;
        }
    }
    if (best < 0) return false;
    StoreLog("Section " + std::to_string(best) + " of " + m_streamName + " in " + folder +
             " is recycled too, to make room for section " + std::to_string(m_current));
    // Keeps invariant 4: recorded empty (synced) before its files go.
    ClearSectionCounts(m_sections[best]);
    ForgetSyncedRecord(best);
    m_header.oldestIndex = OldestSection(m_current);
    if (!m_listFile.WriteRecord(m_sections[best], best) || !WriteHeader() || !m_listFile.Sync()) {
        StoreLog("Cannot record section " + std::to_string(best) + " of " + m_streamName +
                 " as recycled; it is left alone");
        return false;
    }
    ::unlink(IndexPath(best).c_str());
    ::unlink(DataPath(best).c_str());
    RemoveExtras(best);
    EmptiedForRoom(best);
    m_recycledForRoom.insert(best);
    return true;
}

void VideoStreamWriter::RemoveExtras(std::int32_t section) {
    ::unlink(TimeIndexPath(section).c_str());
}

void VideoStreamWriter::OnSwitched(std::int32_t index) {
    m_newSectionIndex = index;
    if (m_diskManager != nullptr) m_diskManager->Resume();
}

bool VideoStreamWriter::OpenSectionExtras(bool) {
    if (!m_timeIndex.Open(TimeIndexPath(m_current), true)) {
        StoreLog("Cannot open " + TimeIndexPath(m_current));
        return false;
    }
    m_timeIndex.SetSection(m_current);
    m_timeIndex.ContinueCount();
    return true;
}

std::unique_ptr<SectionRecoveryHooks> VideoStreamWriter::CurrentRecoveryHooks() {
    return std::make_unique<VideoRecoveryHooks>(m_timeIndex, m_current);
}

std::unique_ptr<SectionRecoveryHooks> VideoStreamWriter::ClosedRecoveryHooks(std::int32_t section) {
    return VideoRecoveryHooks::OpenOwn(TimeIndexPath(section), section);
}

bool VideoStreamWriter::ClosedExtrasShort(std::int32_t section) const {
    return TimeIndexFallsShort(m_sections[section], IndexPath(section), TimeIndexPath(section));
}

void VideoStreamWriter::FinishExtras() {
    if (m_timeIndex.IsOpen()) m_timeIndex.FinishSecond();
}

void VideoStreamWriter::CloseExtras() {
    m_timeIndex.Close();
}

void VideoStreamWriter::KeepClosedExtras(std::int32_t section) {
    m_closedTimeCounts[section] = m_timeIndex.EntryCount();
}

void VideoStreamWriter::WriteClosedExtras(std::int32_t section) {
    const auto it = m_closedTimeCounts.find(section);
    if (it == m_closedTimeCounts.end()) return;
    const std::int32_t count = it->second;
    m_closedTimeCounts.erase(it);
    // Keeps invariant 6: after the list record that counts the section's
    // records, and only into the time index that is there.
    const std::string path = TimeIndexPath(section);
    if (PlainFile::LookUpError(path) != 0) return;
    TimeIndexFile file;
    if (!file.Open(path, true)) return;
    file.SetEntryCount(count);
    if (!file.WriteHeader()) StoreLog("Cannot write " + path);
    file.Close();
}

bool VideoStreamWriter::SyncExtras() {
    return !m_timeIndex.IsOpen() || m_timeIndex.Sync();
}

int VideoStreamWriter::DuplicateExtras() {
    return m_timeIndex.Duplicate();
}

void VideoStreamWriter::PrepareRecord(Slot& slot, std::uint32_t offset, std::int32_t keyOrdinal) {
    VideoIndexRecord record;
    std::memcpy(&record, slot.record, sizeof record);
    record.dataOffset = offset;
    record.keyOrdinal = keyOrdinal;
    std::memcpy(slot.record, &record, sizeof record);
}

bool VideoStreamWriter::OnCommitted(const Slot& slot, std::int32_t recordNumber,
                                    std::uint32_t offset) {
    if (!slot.key) return true;
    SectionRecord& rec = Current();
    const std::int32_t ordinal = rec.keyCount[slot.channel]++;
    rec.lastOffset = static_cast<std::int32_t>(offset);
    return m_timeIndex.AddKeyFrame(slot.channel, slot.time, ordinal, recordNumber, offset);
}

StreamWriter::WriteFault VideoStreamWriter::WriteHeaderRecords() {
    // The record before the header that counts it: a crash in between leaves
    // a record the count does not reach yet, never a count without its record.
    bool ok = true;
    if (m_current >= 0 && m_current < SectionCount()) {
        ok = m_listFile.WriteRecord(ListRecord(m_current), m_current);
    }
    ok = ok && m_listFile.WriteHeader(m_header);
    if (!ok) return WriteFault{m_listFile.LastError(), m_listFile.Path()};
    // Keeps invariant 6: after the list, and only while the list names all
    // the section holds, so the time index never refers to records the
    // list does not count.
    if (m_timeIndex.IsOpen() && m_synced.count(m_current) == 0 && !m_timeIndex.WriteHeader())
        return WriteFault{m_timeIndex.LastError(), m_timeIndex.Path()};
    return {};
}

// ---------------------------------------------------------------------------
// AudioStreamWriter

AudioStreamWriter::AudioStreamWriter(VideoStreamWriter& video)
    : StreamWriter(kAudioStreamName, sizeof(AudioIndexRecord), kMaxAudioPayloadBytes),
      m_video(video) {}

std::int32_t AudioStreamWriter::TargetSection() const {
    const std::int32_t v = m_video.GetNewSectionIndex();
    return v != -1 ? v : m_followTarget;
}

bool AudioStreamWriter::CanSwitchNow() const {
    return TargetSection() != -1;
}

void AudioStreamWriter::FollowSection(std::int32_t index) {
    m_followTarget = index;
    m_switchPending = true;
}

std::int32_t AudioStreamWriter::Stage(std::int32_t channel, const AudioBlock& block) {
    // The video writer has begun a section this stream has not followed yet.
    if (m_video.GetNewSectionIndex() != -1) m_switchPending = true;
    AudioIndexRecord record = block.record;
    record.channel = channel;
    record.dataOffset = 0;
    return StageBlock(channel, &record, record.payloadLength, record.time, false, block.data);
}

std::int32_t AudioStreamWriter::FollowVideo() {
    if (m_video.GetNewSectionIndex() == -1) return -1;
    m_switchPending = false;
    if (!Switch()) {
        m_switchPending = true;
        return -1;
    }
    m_flushPending = true;
    WriteHeader();
    return 1;
}

bool AudioStreamWriter::NewSection(std::int32_t* index, bool* reused) {
    const std::int32_t v = TargetSection();
    if (v < 0) return false;
    ForgetEmptiedSections(v);
    if (v < SectionCount()) {
        // The video section goes on on a listed path: a sound section on a
        // path the operator removed is not written there, its record moves.
        if (!OnListedPath(v) && !MoveToChosenPath(v)) return false;
        if (!ClearSectionForReuse(v, -1)) return false;
        *index = v;
        *reused = true;
    } else {
        if (!AppendSection(v, index)) return false;
        *reused = false;
    }
    m_video.ClearNewSectionIndex();
    m_followTarget = -1;
    return true;
}

void AudioStreamWriter::ForgetEmptiedSections(std::int32_t target) {
    // Recycled by the video writer to make room: the sound of the same time
    // goes with it, recorded empty (synced) before its files go.
    for (const std::int32_t i : m_video.TakeEmptiedSections()) {
        if (i == target || i == m_current || i >= SectionCount()) continue;
        SectionRecord& r = m_sections[i];
        if (r.recordCount <= 0 && r.bytesUsed <= 0) continue;
        ClearSectionCounts(r);
        ForgetSyncedRecord(i);
        if (!m_listFile.WriteRecord(r, i) || !m_listFile.Sync()) {
            StoreLog("Cannot record section " + std::to_string(i) + " of " + m_streamName +
                     " as recycled");
            continue;
        }
        if (HasUsableFolder(i)) {
            ::unlink(IndexPath(i).c_str());
            ::unlink(DataPath(i).c_str());
        }
    }
}

bool AudioStreamWriter::MoveToChosenPath(std::int32_t section) {
    const std::optional<std::string> path =
        m_diskManager != nullptr ? m_diskManager->ChoosePath(0.0f) : std::nullopt;
    if (!path) return false;
    const std::string folder = (std::filesystem::path(*path) / kRecordFolderName).string();
    std::error_code error;
    CreatePrivateFolders(folder, error);
    if (error || folder.size() >= kSectionFolderBytes) return false;
    m_diskManager->StoreMade(*path);
    StoreLog("Section " + std::to_string(section) + " of " + m_streamName + " leaves " +
             FolderOf(section) + ", on a path no longer in the list, for " + folder);
    SectionRecord& r = m_sections.at(section);
    std::memset(r.folder, 0, sizeof r.folder);
    std::memcpy(r.folder, folder.data(), folder.size());
    return true;
}

int AudioStreamWriter::CreateSectionFiles() {
    std::error_code error;
    if (!CreatePrivateFolders(FolderOf(m_current), error)) return Failed(error.value());
    if (!m_indexFile.Create(IndexPath(m_current))) return Failed(m_indexFile.LastError());
    if (!m_dataFile.Create(DataPath(m_current))) return Failed(m_dataFile.LastError());
    m_dataFileLength = 0;
    return 0;
}

void AudioStreamWriter::PrepareRecord(Slot& slot, std::uint32_t offset, std::int32_t) {
    AudioIndexRecord record;
    std::memcpy(&record, slot.record, sizeof record);
    record.dataOffset = offset;
    std::memcpy(slot.record, &record, sizeof record);
}

bool AudioStreamWriter::OnCommitted(const Slot& slot, std::int32_t, std::uint32_t offset) {
    SectionRecord& rec = Current();
    rec.keyCount[slot.channel] += 1;
    rec.lastOffset = static_cast<std::int32_t>(offset);
    return true;
}

std::unique_ptr<SectionRecoveryHooks> AudioStreamWriter::CurrentRecoveryHooks() {
    return std::make_unique<AudioRecoveryHooks>();
}

std::unique_ptr<SectionRecoveryHooks> AudioStreamWriter::ClosedRecoveryHooks(std::int32_t) {
    return std::make_unique<AudioRecoveryHooks>();
}

StreamWriter::WriteFault AudioStreamWriter::WriteHeaderRecords() {
    // The records before the header that counts them, as for the video list.
    bool ok = true;
    const std::int32_t n = SectionCount();
    if (m_current >= 0 && m_current < n) {
        const std::int32_t previous = m_current > 0 ? m_current - 1 : (n > 1 ? n - 1 : -1);
        if (previous >= 0 && previous != m_current) {
            ok = m_listFile.WriteRecord(ListRecord(previous), previous) && ok;
        }
        ok = m_listFile.WriteRecord(ListRecord(m_current), m_current) && ok;
    }
    ok = ok && m_listFile.WriteHeader(m_header);
    if (!ok) return WriteFault{m_listFile.LastError(), m_listFile.Path()};
    return {};
}
