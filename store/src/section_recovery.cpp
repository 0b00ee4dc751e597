/*
 * Rebuilds a section's record by walking its index file from record 0 and taking in records until
 * one fails a check or the file ends. The section record is the state shared on the way: it is
 * cleared first, then Recover and the stream's hooks fill it together, and the key counts reached
 * so far are themselves part of the checks on later records. For closed sections, RepairClosed
 * opens the files, runs the same walk, has the last second finished and the header written again,
 * and then syncs. TimeIndexFallsShort stands apart: it reads files and changes nothing.
 */
#include "section_recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "store/store_log.h"

namespace {

// How much earlier than the moment of reuse a block of a reused section may
// be stamped (frames are stamped before they reach the store).
constexpr std::int64_t kReuseToleranceMs = 60000;
// Records read at a time while a section is recovered.
constexpr std::int64_t kRecoveryChunkRecords = 4096;

// Checks each field's range, not the day against the length of its month. An all-zero time fails
// on month 0. Recover asks this before it hands a tail record's time to CalendarMs for the order
// check.
bool PlausibleTime(const StoreTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 &&
           t.minute < 60 && t.second < 60 && t.millisecond < 1000;
}

}  // namespace

// Recover depends on the zeroed key counts: they serve as the next key ordinal expected on each
// channel, so this has to run before the first record is looked at.
void ClearSectionCounts(SectionRecord& r) {
    r.lastOffset = 0;
    r.recordCount = 0;
    r.reserved = 0;
    r.bytesUsed = 0;
    r.startTime = StoreTime{};
    r.endTime = StoreTime{};
    r.durationMs = 0;
    for (std::int32_t c = 0; c < kStoreChannels; ++c) {
        r.keyCount[c] = 0;
        r.frameCount[c] = 0;
    }
}

// ---------------------------------------------------------------------------
// The streams' hooks

RecoveryRecordView AudioRecoveryHooks::ViewRecord(const std::uint8_t* bytes) const {
    // Copied out because a record inside the byte buffer need not be aligned for the struct. The
    // fixed values (no key, ordinal 0, well formed) let audio records pass the checks in Recover
    // that are meant for video.
    AudioIndexRecord r;
    std::memcpy(&r, bytes, sizeof r);
    return RecoveryRecordView{r.channel, r.payloadLength, r.dataOffset, r.time, false, 0, true};
}

bool AudioRecoveryHooks::RecoverRecord(const RecoveryRecordView& record, std::int32_t,
                                       SectionRecord& section) {
    // For audio every record taken in raises the key count, and lastOffset follows the newest
    // record. The cast cannot overflow, since Recover has already held offset plus length to
    // INT32_MAX.
    section.keyCount[record.channel] += 1;
    section.lastOffset = static_cast<std::int32_t>(record.offset);
    return true;
}

std::unique_ptr<VideoRecoveryHooks> VideoRecoveryHooks::OpenOwn(const std::string& path,
                                                                std::int32_t section) {
    auto file = std::make_unique<TimeIndexFile>();
    if (!file->Open(path, true)) {
        StoreLog("Cannot open " + path);
        return nullptr;
    }
    file->SetSection(section);
    // Takes over the entry count already in the file. BeginRecovery starts the index afresh later,
    // so opening the hooks alone loses no entries.
    file->ContinueCount();
    return std::unique_ptr<VideoRecoveryHooks>(new VideoRecoveryHooks(std::move(file), section));
}

RecoveryRecordView VideoRecoveryHooks::ViewRecord(const std::uint8_t* bytes) const {
    VideoIndexRecord r;
    std::memcpy(&r, bytes, sizeof r);
    return RecoveryRecordView{r.channel,
                              r.payloadLength,
                              r.dataOffset,
                              r.time,
                              r.keyFlag != 0,
                              r.keyOrdinal,
                              r.always16 == kVideoIndexMarker16};
}

// Old entries must go before the walk, which adds them again from record 0. Reset also drops a
// second still being collected; otherwise the first key frame of another second would make
// AddKeyFrame write that stale entry into the new index.
void VideoRecoveryHooks::BeginRecovery() {
    m_timeIndex.Truncate();
    m_timeIndex.SetSection(m_section);
    m_timeIndex.Reset();
    m_timeIndex.ClearHeader();
}

bool VideoRecoveryHooks::RecoverRecord(const RecoveryRecordView& record, std::int32_t recordNumber,
                                       SectionRecord& section) {
    if (!record.key) return true;
    // The ordinal is the count before this frame: a channel's first key frame gets 0 and leaves
    // the count at 1. For tail records this is the same number Recover has just compared with the
    // record's own.
    const std::int32_t ordinal = section.keyCount[record.channel]++;
    // For video this stays at the last key frame, not the last record. TimeIndexFallsShort
    // compares it with the time index's last entry.
    section.lastOffset = static_cast<std::int32_t>(record.offset);
    return m_timeIndex.AddKeyFrame(record.channel, record.time, ordinal, recordNumber,
                                   record.offset);
}

// The header counts finished seconds. The second still being collected is missing from it until
// FinishSection has run and this is called again.
void VideoRecoveryHooks::EndRecovery() {
    m_timeIndex.WriteHeader();
}

void VideoRecoveryHooks::FinishSection() {
    if (m_timeIndex.IsOpen()) m_timeIndex.FinishSecond();
}

// With no time index open there is nothing to make durable, which counts as success.
bool VideoRecoveryHooks::Sync() {
    return !m_timeIndex.IsOpen() || m_timeIndex.Sync();
}

// ---------------------------------------------------------------------------
// SectionRecovery

std::int32_t SectionRecovery::Recover(std::int32_t index, SectionRecord& rec, PlainFile& indexFile,
                                      PlainFile& dataFile, SectionRecoveryHooks& hooks,
                                      bool cutTail, std::int32_t maxRecords) const {
    // Splits the walk in two: records numbered below this were already in the list, the rest are
    // the tail and face stricter checks. With 100 saved, records 0 to 99 are the listed ones and
    // 100 is the first of the tail.
    const std::int32_t savedCount = std::max(rec.recordCount, 0);
    // The division leaves out a partly written last record: with 32-byte records, 100 bytes hold
    // 3. The caps keep record numbers within 32 bits and within what the caller asked for.
    const std::int64_t fileRecords =
        std::min<std::int64_t>({indexFile.MeasureLength() / static_cast<std::int64_t>(m_recordSize),
                                INT32_MAX, std::max(maxRecords, 0)});
    const std::int64_t dataLength = dataFile.MeasureLength();

    // Kept because the clearing below wipes it, and both the reuse cutoff and the fallback start
    // time after the loop need it.
    const StoreTime savedStart = rec.startTime;
    ClearSectionCounts(rec);
    hooks.BeginRecovery();
    std::uint64_t expectedOffset = 0;
    // A section recorded as reused but whose files a crash left untruncated
    // still holds its old recording: blocks from before the reuse are not its
    // own (invariant 4 of the stream writers).
    const std::int64_t earliestMs = savedCount == 0 && savedStart.year != 0
                                        ? CalendarMs(savedStart) - kReuseToleranceMs
                                        : INT64_MIN;
    std::int64_t lastTimeMs[kStoreChannels];
    // Each channel starts from the cutoff, so its first tail record is tested against the reuse as
    // well. For a section reused at 10:00:00.000, a block stamped 09:59:00.000 still passes and
    // one a millisecond earlier does not.
    std::fill(std::begin(lastTimeMs), std::end(lastTimeMs), earliestMs);
    std::int32_t accepted = 0;
    std::vector<std::uint8_t> chunk;
    bool stop = false;
    for (std::int64_t first = 0; first < fileRecords && !stop; first += kRecoveryChunkRecords) {
        const std::int64_t n = std::min(kRecoveryChunkRecords, fileRecords - first);
        chunk.resize(static_cast<std::size_t>(n) * m_recordSize);
        const std::int64_t got = indexFile.ReadAt(chunk.data(), chunk.size(),
                                                  first * static_cast<std::int64_t>(m_recordSize));
        // A failed read counts as no records. The walk then ends through the short-chunk test
        // below, keeping what was accepted before it.
        const std::int64_t usable = got < 0 ? 0 : got / static_cast<std::int64_t>(m_recordSize);
        for (std::int64_t i = 0; i < usable; ++i) {
            const std::int32_t number = static_cast<std::int32_t>(first + i);
            const RecoveryRecordView v = hooks.ViewRecord(chunk.data() + i * m_recordSize);
            const bool tail = number >= savedCount;
            // Payloads must follow one another without gaps from offset 0: after a record at 1000
            // with length 200, the next must begin at 1200 and the data file must hold at least
            // 1200 bytes. The sums are 64-bit and cannot wrap; the INT32_MAX bound is there
            // because the section record keeps these values as signed 32-bit numbers. The channel
            // is checked here before it is used as an array index.
            bool valid = v.wellFormed && v.channel >= 0 && v.channel < kStoreChannels &&
                         v.length > 0 && v.length <= m_maxPayload && v.offset == expectedOffset &&
                         expectedOffset + v.length <= static_cast<std::uint64_t>(dataLength) &&
                         expectedOffset + v.length <= static_cast<std::uint64_t>(INT32_MAX);
            // Listed records skip these tests, so a clock set back among them does not end the
            // section. In the tail, times may repeat but not go back within a channel, a key frame
            // must carry the next ordinal, and any other record must carry 0.
            if (valid && tail) {
                valid = PlausibleTime(v.time) && CalendarMs(v.time) >= lastTimeMs[v.channel] &&
                        v.keyOrdinal == (v.key ? rec.keyCount[v.channel] : 0);
            }
            if (!valid) {
                // A tail that ends is the ordinary way for the search to stop, so the log speaks
                // up just for a record the list had counted.
                if (!tail) {
                    StoreLog("Record " + std::to_string(number) + " of section " +
                             std::to_string(index) + " of " + m_streamName +
                             " is damaged; the section ends before it");
                }
                // The break leaves the inner loop alone; this flag ends the outer one, so that
                // nothing after a bad record is taken in.
                stop = true;
                break;
            }
            if (accepted == 0) rec.startTime = v.time;
            rec.endTime = v.time;
            rec.frameCount[v.channel] += 1;
            rec.bytesUsed = static_cast<std::int32_t>(v.offset + v.length);
            hooks.RecoverRecord(v, number, rec);
            expectedOffset = v.offset + v.length;
            lastTimeMs[v.channel] = CalendarMs(v.time);
            ++accepted;
        }
        // A short chunk means the file gave less than was measured. Going on to the next chunk
        // would leave a gap in the record numbers.
        if (usable < n) break;
    }
    // A reused section that is still empty keeps its start time, because the next recovery derives
    // its cutoff from it.
    if (accepted == 0 && savedStart.year != 0 && savedCount == 0) rec.startTime = savedStart;
    rec.recordCount = accepted;
    rec.durationMs = DurationMs(rec.startTime, rec.endTime);
    hooks.EndRecovery();
    if (accepted != savedCount) {
        StoreLog("Section " + std::to_string(index) + " of " + m_streamName + ": " +
                 std::to_string(savedCount) + " records saved, " + std::to_string(accepted) +
                 " recovered");
    }
    if (cutTail && fileRecords > accepted) {
        indexFile.Truncate(static_cast<std::int64_t>(accepted) *
                           static_cast<std::int64_t>(m_recordSize));
    }
    return accepted;
}

// Judges by file size alone. A list record counting 100 records of 32 bytes needs 3200 bytes; a
// file of 3199 holds 99 whole ones, so the answer is true.
bool SectionRecovery::NeedsCutBack(const SectionRecord& record,
                                   const std::string& indexPath) const {
    if (record.recordCount <= 0) return false;
    // Only an index file that is there and short: files that are missing
    // altogether may be on a disk that is not mounted now, and stay named.
    struct stat st {};
    if (::stat(indexPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return st.st_size / static_cast<std::int64_t>(m_recordSize) < record.recordCount;
}

// The record is rebuilt in place before the syncs, so it may have changed even when the result is
// false. Write the list on true alone.
bool SectionRecovery::CutBack(
    std::int32_t index, SectionRecord& record, const std::string& indexPath,
    const std::string& dataPath,
    const std::function<std::unique_ptr<SectionRecoveryHooks>()>& openHooks) const {
    return RepairClosed(index, record, indexPath, dataPath, openHooks, true);
}

bool SectionRecovery::RebuildExtras(
    std::int32_t index, const SectionRecord& record, const std::string& indexPath,
    const std::string& dataPath,
    const std::function<std::unique_ptr<SectionRecoveryHooks>()>& openHooks) const {
    // The counts of a copy: the list goes on naming what it named.
    SectionRecord counted = record;
    return RepairClosed(index, counted, indexPath, dataPath, openHooks, false);
}

bool SectionRecovery::RepairClosed(
    std::int32_t index, SectionRecord& record, const std::string& indexPath,
    const std::string& dataPath,
    const std::function<std::unique_ptr<SectionRecoveryHooks>()>& openHooks, bool cut) const {
    PlainFile indexFile;
    PlainFile dataFile;
    std::unique_ptr<SectionRecoveryHooks> hooks;
    // Without the cut, the index and data files are opened for reading, so this path has no means
    // of changing them.
    const int mode = cut ? PlainFile::kModeUpdate : PlainFile::kModeRead;
    bool synced = false;
    // The hooks come last: when either section file fails to open, the time index is not opened,
    // created or emptied.
    if (indexFile.Open(indexPath, mode) && dataFile.Open(dataPath, mode) &&
        (hooks = openHooks()) != nullptr) {
        // The same rules as the current section's recovery (invariant 5 of
        // the stream writers): the counts, end time and time index are
        // rebuilt from the records the index file holds whole and in order;
        // without the cut, from those the list counts.
        if (cut)
            Recover(index, record, indexFile, dataFile, *hooks);
        else
            Recover(index, record, indexFile, dataFile, *hooks, false, record.recordCount);
        // The entry of the section's last second, and the count with it.
        hooks->FinishSection();
        // Recover wrote the header while the last second was still in memory. With key frames in
        // three different seconds that header counted 2; this one counts 3.
        hooks->EndRecovery();
        // The time index now names only records the index file holds, and
        // is durable before the list names fewer (invariant 6 of the
        // stream writers).
        synced = (!cut || indexFile.SyncData()) && hooks->Sync();
    } else {
        StoreLog("Cannot open section " + std::to_string(index) + " of " + m_streamName + " to " +
                 (cut ? "cut its counts back to its index file" : "rebuild its time index") + ": " +
                 std::strerror(errno));
    }
    indexFile.Close();
    dataFile.Close();
    hooks.reset();
    return synced;
}

// ---------------------------------------------------------------------------
// The time index of a closed section

bool TimeIndexFallsShort(const SectionRecord& record, const std::string& indexPath,
                         const std::string& timeIndexPath) {
    if (record.recordCount <= 0) return false;
    PlainFile indexFile;
    if (!indexFile.Open(indexPath, PlainFile::kModeRead)) return false;
    // The records from `from` on are not named by the time index; a key
    // frame among them outside the last second it counts has no entry.
    std::int32_t from = 0;
    bool haveLast = false;
    TimeIndexEntry last{};
    PlainFile timeFile;
    if (timeFile.Open(timeIndexPath, PlainFile::kModeRead)) {
        TimeIndexHeader header{};
        // A header cut short, or a count of zero or less, is treated as no entries at all: the
        // scan below starts at record 0 and the first key frame it meets reports a shortfall.
        const bool headerRead =
            timeFile.ReadAt(&header, sizeof header, 0) == static_cast<std::int64_t>(sizeof header);
        if (headerRead && header.entryCount > 0) {
            const std::int64_t at = static_cast<std::int64_t>(sizeof header) +
                                    static_cast<std::int64_t>(sizeof last) *
                                        (static_cast<std::int64_t>(header.entryCount) - 1);
            // A count that names an entry the file does not hold.
            if (timeFile.ReadAt(&last, sizeof last, at) != static_cast<std::int64_t>(sizeof last))
                return true;
            haveLast = true;
            for (const TimeIndexChannel& c : last.channels) {
                // An ordinal of -1 marks a channel that had no key frame in that second.
                if (c.keyOrdinal == -1 || c.recordNumber < 0) continue;
                // The section's last key frame begins the last second: nothing after it.
                if (static_cast<std::int32_t>(c.dataOffset) == record.lastOffset &&
                    c.recordNumber < record.recordCount)
                    return false;
                // The scan starts after the highest record named by the entry: with channels
                // naming records 40 and 55, it starts at 56.
                from = std::max(from, c.recordNumber + 1);
            }
        }
    } else if (timeFile.LastError() != ENOENT) {
        // Failures other than a missing file, such as a refused permission, are not reported as a
        // shortfall. A missing file goes on to the scan from record 0.
        return false;
    }
    std::vector<VideoIndexRecord> chunk;
    for (std::int64_t first = from; first < record.recordCount;
         first += static_cast<std::int64_t>(chunk.size())) {
        chunk.resize(static_cast<std::size_t>(
            std::min<std::int64_t>(kRecoveryChunkRecords, record.recordCount - first)));
        const std::int64_t got =
            indexFile.ReadAt(chunk.data(), chunk.size() * sizeof(VideoIndexRecord),
                             first * static_cast<std::int64_t>(sizeof(VideoIndexRecord)));
        const std::int64_t n =
            got < 0 ? 0 : got / static_cast<std::int64_t>(sizeof(VideoIndexRecord));
        for (std::int64_t i = 0; i < n; ++i) {
            const VideoIndexRecord& r = chunk[static_cast<std::size_t>(i)];
            // Further key frames in the entry's own second are expected to have no entry, since
            // AddKeyFrame keeps just the first per channel. One in another second shows that an
            // entry is missing.
            if (r.keyFlag != 0 && r.channel >= 0 && r.channel < kStoreChannels &&
                !(haveLast && SameSecond(r.time, last.time)))
                return true;
        }
        // The loop steps by the size asked for, so a short read has to end it here.
        if (n < static_cast<std::int64_t>(chunk.size())) break;
    }
    return false;
}
