/*
 * Reads recorded video and audio sections back from a list file that describes the sections and,
 * for a section, one index file and one data file. Open loads and repairs the list, Select or
 * SelectFrom opens a section's files and prepares the per-channel indexes, seeks place the
 * cursors, and ReadNext fetches the payload at a cursor. Video can be indexed in windows from a
 * seek on and is widened to the whole section when a request reaches outside; audio is indexed at
 * its first read. Follow takes in records added to the selected section. Reads, selection and
 * Follow share one busy flag.
 */
#include "store/stream_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "store/store_log.h"
#include "store/store_time.h"
#include "store/stream_writer.h"

namespace {

// Index records read at a time while a section is indexed; a short pause
// after each chunk keeps a long indexing run from starving other threads.
constexpr std::int64_t kIndexChunkRecords = 5000;

// Clears a busy flag when the operation ends.
class BusyGuard {
public:
    // exchange sets the flag and tells in one step whether it was free, so of two guards made at
    // once just one takes it. The other does not wait; its owner has to ask Taken().
    explicit BusyGuard(std::atomic<bool>& flag) : m_flag(flag), m_taken(!flag.exchange(true)) {}
    ~BusyGuard() {
        // A guard that was refused must leave the flag alone, or it would release it under the
        // operation that holds it.
        if (m_taken) m_flag = false;
    }
    bool Taken() const { return m_taken; }

private:
    std::atomic<bool>& m_flag;
    bool m_taken;
};

bool ValidChannel(std::int32_t channel) {
    return channel >= 0 && channel < kStoreChannels;
}

// The sum is made in 64 bits because 32 would wrap: offset 4294967290 with length 10 ends at
// 4294967300, not at 4. A length of 0 counts as damage.
bool PayloadFits(std::uint32_t offset, std::uint32_t length, std::uint32_t maxLength,
                 std::int64_t dataLength) {
    return length > 0 && length <= maxLength &&
           static_cast<std::int64_t>(offset) + length <= dataLength;
}

// Where a record says its payload is.
struct PayloadSpan {
    std::int32_t channel;
    std::uint32_t offset;
    std::uint32_t length;
};

PayloadSpan SpanOf(const VideoIndexRecord& r) {
    return {r.channel, r.dataOffset, r.payloadLength};
}
PayloadSpan SpanOf(const AudioIndexRecord& r) {
    return {r.channel, r.dataOffset, r.payloadLength};
}

// Where the check of index records stands: the end of the last payload taken.
struct ScanState {
    std::int64_t expected = 0;
};

// Reads the index records [from, to) of a section of `count` records in
// chunks and hands every record that belongs to the section to `take`;
// returns how many were left out. The writer puts payloads back to back, so
// a record belongs when its payload lies inside the data the section uses,
// does not overlap the one taken before, and ends where the next record's
// payload begins (or where the one after it begins, when only the next
// record's offset is damaged). A record whose successor is itself damaged is
// judged by its bounds alone. With `pause`, a short sleep after each chunk
// keeps a long run from starving other threads.
template <typename Record, typename Take>
std::int32_t ScanIndex(PlainFile& file, std::int64_t from, std::int64_t to, std::int64_t count,
                       std::int64_t dataLimit, std::uint32_t maxLength, ScanState& state,
                       bool pause, Take take) {
    const auto inBounds = [&](const Record& r) {
        const PayloadSpan s = SpanOf(r);
        return ValidChannel(s.channel) && PayloadFits(s.offset, s.length, maxLength, dataLimit);
    };
    const auto end = [](const Record& r) {
        return static_cast<std::int64_t>(SpanOf(r).offset) + SpanOf(r).length;
    };
    std::int32_t skipped = 0;
    std::vector<Record> chunk;
    for (std::int64_t first = from; first < to; first += kIndexChunkRecords) {
        const std::int64_t n = std::min(kIndexChunkRecords, to - first);
        // Two records of look-ahead for the chain checks.
        const std::int64_t wanted = std::min(n + 2, count - first);
        // The look-ahead is bounded by `count` and not by `to`: with 12000 records and chunks of
        // 5000, the reads are 5002, 5002 and 2000 records long.
        chunk.resize(static_cast<std::size_t>(wanted));
        const std::int64_t got = file.ReadAt(chunk.data(), chunk.size() * sizeof(Record),
                                             first * static_cast<std::int64_t>(sizeof(Record)));
        const std::int64_t held = got < 0 ? 0 : got / static_cast<std::int64_t>(sizeof(Record));
        const std::int64_t usable = std::min(held, n);
        for (std::int64_t i = 0; i < usable; ++i) {
            const Record& r = chunk[static_cast<std::size_t>(i)];
            bool belongs =
                inBounds(r) && static_cast<std::int64_t>(SpanOf(r).offset) >= state.expected;
            if (belongs && i + 1 < held) {
                const Record& next = chunk[static_cast<std::size_t>(i + 1)];
                // Example: A is at 0 with length 100, B has a damaged offset of 500 and length 50,
                // C is at 150. B does not start where A ends, but 100 + 50 is where C starts, so A
                // stays. B itself ends at 550, which does not lead to C, and is left out.
                const bool chained =
                    !inBounds(next) || end(r) == SpanOf(next).offset ||
                    (i + 2 < held && inBounds(chunk[static_cast<std::size_t>(i + 2)]) &&
                     end(r) + SpanOf(next).length ==
                         SpanOf(chunk[static_cast<std::size_t>(i + 2)]).offset);
                belongs = chained;
            }
            if (!belongs) {
                ++skipped;
                continue;
            }
            // Moved on by accepted records only, so a damaged record with a far offset cannot shut
            // out the good ones after it.
            state.expected = end(r);
            take(r, static_cast<std::int32_t>(first + i));
        }
        // The file ended early: what is missing from this chunk and the chunks not yet read count
        // as left out. In a run of 12000, a second chunk that gives 3000 of its 5000 adds 2000 +
        // 2000.
        if (usable < n) {
            skipped += static_cast<std::int32_t>(n - usable + (to - first - n));
            break;
        }
        if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return skipped;
}

// Records read at a time when a section is indexed from a seek onwards, and
// how many records before the one asked for are read with them (so that the
// payload checks of the first records know where the one before ended).
constexpr std::int64_t kWindowRecords = 1024;
constexpr std::int64_t kWindowMargin = 16;
// Records read from a section's start for its channels' frame rates.
constexpr std::int64_t kRateRecords = 1024;

}  // namespace

// ---------------------------------------------------------------------------
// StreamReader

void StreamReader::SetSource(std::int32_t mode, const std::filesystem::path& folder) {
    m_sourceMode = mode == kFolder ? kFolder : kDefaultPlace;
    m_folder = folder;
}

// Null for an index out of range, so a selection of -1 makes Duration 0 and StartTime null without
// further checks. The pointer goes into m_sections and is void once Open refills it.
const SectionRecord* StreamReader::Record(std::int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &m_sections[static_cast<std::size_t>(index)];
}

std::int32_t StreamReader::Duration() const {
    const SectionRecord* r = Record(m_selected);
    return r != nullptr ? r->durationMs : 0;
}

const StoreTime* StreamReader::StartTime() const {
    const SectionRecord* r = Record(m_selected);
    return r != nullptr ? &r->startTime : nullptr;
}

std::string StreamReader::SectionFolder(std::int32_t index) const {
    if (m_sourceMode == kFolder) return m_folder.string();
    const SectionRecord* r = Record(index);
    if (r == nullptr) return {};
    // strnlen, since a name that fills the field leaves no room for a terminator.
    return std::string(r->folder, strnlen(r->folder, sizeof r->folder));
}

std::string StreamReader::IndexPath(std::int32_t index) const {
    return SectionFolder(index) + "/" + m_name + std::to_string(index) + ".idt";
}

std::string StreamReader::DataPath(std::int32_t index) const {
    return SectionFolder(index) + "/" + m_name + std::to_string(index) + ".mdt";
}

namespace {

bool UnsetOrPlausible(const StoreTime& t) {
    const StoreTime unset{};
    return std::memcmp(&t, &unset, sizeof t) == 0 || PlausibleDateTime(t);
}

// A section that names no record and no data, with times the writer leaves
// in one (none, or the moment it was begun). Times that are neither are
// damage even without records.
bool IsEmptySection(const SectionRecord& r) {
    if (r.recordCount != 0 || r.bytesUsed != 0) return false;
    for (std::int32_t c = 0; c < kStoreChannels; ++c) {
        if (r.frameCount[c] != 0 || r.keyCount[c] != 0) return false;
    }
    return UnsetOrPlausible(r.startTime) && UnsetOrPlausible(r.endTime);
}

// The section holds nothing to play.
void ClearTimes(SectionRecord& r) {
    r.startTime = StoreTime{};
    r.endTime = StoreTime{};
    r.durationMs = 0;
    r.recordCount = 0;
    for (std::int32_t c = 0; c < kStoreChannels; ++c) r.frameCount[c] = r.keyCount[c] = 0;
}

}  // namespace

// Starts over for the source that is set. The old selection and index go first, so a false return,
// for a list that cannot be opened or has no header, leaves an empty store and not the previous
// one. Damaged section records are repaired or emptied one by one and do not make Open fail.
bool StreamReader::Open() {
    Close();
    ResetCursors();
    m_selected = -1;
    BuildIndex();  // no section open: empties the previous store's index
    m_sections.clear();
    m_oldest = 0;
    m_selected = -1;
    const std::filesystem::path listPath = ListPath();
    SectionFile list;
    if (!list.Open(listPath.string(), false)) return false;
    const auto header = list.ReadHeader();
    if (!header) return false;
    // The count is checked against what the file holds, not trusted.
    m_sections = ReadSectionRecords(list, *header, listPath.string());
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        SectionRecord& r = m_sections[i];
        if (IsEmptySection(r)) {
            // Nothing recorded yet (a stream that got no data, a section just
            // begun or reused): it has no span, which is not damage.
            ClearTimes(r);
        } else if (!SaneTimes(r)) {
            RepairTimes(static_cast<std::int32_t>(i));
        }
        r.durationMs = std::max(r.durationMs, 0);
        r.recordCount = std::max(r.recordCount, 0);
        for (std::int32_t c = 0; c < kStoreChannels; ++c) {
            r.frameCount[c] = std::max(r.frameCount[c], 0);
            r.keyCount[c] = std::max(r.keyCount[c], 0);
        }
    }
    list.Close();
    const std::int32_t n = Count();
    m_oldest =
        n > 0 && header->oldestIndex >= 0 && header->oldestIndex < n ? header->oldestIndex : 0;
    m_selected = header->currentIndex >= 0 && header->currentIndex < n ? header->currentIndex : -1;
    // This opens the files but reads no records; the index is filled by a later Select or
    // SelectFrom. A section whose files cannot be opened does not make Open fail.
    if (m_selected >= 0) m_open = OpenSectionFiles(m_selected);
    return true;
}

std::filesystem::path StreamReader::ListPath() const {
    return m_sourceMode == kFolder ? m_folder / (m_name + ".sct")
                                   : m_installFolder / kSectionListFolderName / (m_name + ".sct");
}

// Lets Follow replace the known record of the selected section by a newer one from the list file.
// False means that nothing was taken: no growth, a record that cannot be read or was being
// written, or one that describes other content. The known record changes only after the last
// check, so a refusal leaves the section as it was and the caller can try again later.
bool StreamReader::TakeGrownRecord() {
    if (!m_open || m_selected < 0 || m_selected >= Count()) return false;
    SectionRecord& known = m_sections[static_cast<std::size_t>(m_selected)];
    SectionFile list;
    if (!list.Open(ListPath().string(), false)) return false;
    SectionRecord fresh{};
    const SectionRecord* read = list.ReadRecord(m_selected);
    if (read == nullptr) return false;
    fresh = *read;
    // The writer rewrites the record in place: a read that overlaps that
    // write can mix old and new fields, and two reads that agree cannot.
    read = list.ReadRecord(m_selected);
    if (read == nullptr || std::memcmp(read, &fresh, sizeof fresh) != 0) return false;
    list.Close();
    fresh.folder[kSectionFolderBytes - 1] = '\0';
    // Worked out from the two times rather than taken from the file, since SaneTimes below judges
    // the span by this field.
    fresh.durationMs = DurationMs(fresh.startTime, fresh.endTime);
    // A section that only grew has more records and no fewer bytes. One begun anew in the same
    // place shows up by lower values or another folder.
    if (fresh.recordCount <= known.recordCount || fresh.bytesUsed < known.bytesUsed) return false;
    if (std::strncmp(fresh.folder, known.folder, sizeof known.folder) != 0) return false;
    // A section known empty takes its start from its first record.
    if (known.recordCount > 0 &&
        std::memcmp(&fresh.startTime, &known.startTime, sizeof fresh.startTime) != 0) {
        return false;
    }
    for (std::int32_t c = 0; c < kStoreChannels; ++c) {
        if (fresh.frameCount[c] < known.frameCount[c] || fresh.keyCount[c] < known.keyCount[c])
            return false;
    }
    if (!SaneTimes(fresh) || fresh.durationMs < known.durationMs) return false;
    known = fresh;
    // The old lengths would still keep the new records out, since UsableRecords and DataLimit cap
    // the section record by the size of the files.
    m_indexFile.MeasureLength();
    m_dataLength = m_dataFile.MeasureLength();
    return true;
}

// The writer starts a new section after an hour, so a section spans no more
// than that; a day is far beyond anything a section can hold.
bool StreamReader::SaneTimes(const SectionRecord& r) {
    // The order of the two times is judged by durationMs alone, so whoever changes a time must set
    // durationMs before calling this, as RepairTimes does.
    constexpr std::int32_t kLongestSectionMs = 24 * 3600 * 1000;
    return PlausibleDateTime(r.startTime) && PlausibleDateTime(r.endTime) && r.durationMs >= 0 &&
           r.durationMs <= kLongestSectionMs;
}

// A section record whose times are damaged takes them from the first and last
// records of its index; when those are no better, the section is left with
// nothing to play rather than with a span no recording can have.
void StreamReader::RepairTimes(std::int32_t index) {
    SectionRecord& r = m_sections[static_cast<std::size_t>(index)];
    PlainFile file;
    // Raw bytes, because the base class does not know the record type; m_recordSize and
    // TimeOffset() tell where a time lies in it.
    std::vector<std::uint8_t> first(m_recordSize), last(m_recordSize);
    SectionRecord repaired = r;
    if (file.Open(IndexPath(index), PlainFile::kModeRead)) {
        // The last record is taken from what the file holds: with 100 records counted and 80 in
        // the file it is number 79.
        const std::int64_t records = std::min<std::int64_t>(
            r.recordCount, file.GetLength() / static_cast<std::int64_t>(m_recordSize));
        const auto size = static_cast<std::int64_t>(m_recordSize);
        if (records > 0 && file.ReadAt(first.data(), size, 0) == size &&
            file.ReadAt(last.data(), size, (records - 1) * size) == size) {
            std::memcpy(&repaired.startTime, first.data() + TimeOffset(), sizeof(StoreTime));
            std::memcpy(&repaired.endTime, last.data() + TimeOffset(), sizeof(StoreTime));
            repaired.durationMs = DurationMs(repaired.startTime, repaired.endTime);
        }
    }
    const std::string which = "Section " + std::to_string(index) + " of " + m_name;
    if (SaneTimes(repaired)) {
        StoreLog(which + ": its times are damaged; the times of its index are used");
        r.startTime = repaired.startTime;
        r.endTime = repaired.endTime;
        r.durationMs = repaired.durationMs;
        return;
    }
    StoreLog(which + ": its times are damaged and its index gives none; it is left out");
    ClearTimes(r);
}

void StreamReader::Close() {
    CloseSectionFiles();
}

// Opens both files or neither, and sets m_open just when both are open. The section open before is
// closed first, so a failure leaves none open.
bool StreamReader::OpenSectionFiles(std::int32_t index) {
    CloseSectionFiles();
    if (Record(index) == nullptr) return false;
    if (!m_indexFile.Open(IndexPath(index), PlainFile::kModeRead) ||
        !m_dataFile.Open(DataPath(index), PlainFile::kModeRead)) {
        m_indexFile.Close();
        m_dataFile.Close();
        return false;
    }
    m_dataLength = m_dataFile.GetLength();
    m_open = true;
    return true;
}

void StreamReader::CloseSectionFiles() {
    m_indexFile.Close();
    m_dataFile.Close();
    m_dataLength = 0;
    m_open = false;
}

// The smaller of two limits: with 600 bytes used in a data file of 1000 it is 600, so what lies
// behind them is not read; with the file cut to 400 it is 400.
std::int64_t StreamReader::DataLimit() const {
    const SectionRecord* r = Record(m_selected);
    if (r == nullptr) return 0;
    return std::min<std::int64_t>(m_dataLength, std::max(r->bytesUsed, 0));
}

// The division drops an incomplete record at the end of the index file. Without open section files
// the result is 0, and that is how BuildIndex comes to empty an index.
std::int64_t StreamReader::UsableRecords() const {
    const SectionRecord* r = Record(m_selected);
    if (r == nullptr || !m_open) return 0;
    const std::int64_t inFile = m_indexFile.GetLength() / static_cast<std::int64_t>(m_recordSize);
    return std::min<std::int64_t>(r->recordCount, inFile);
}

bool StreamReader::Select(std::int32_t index) {
    return SelectAndIndex(index, [this] { BuildIndex(); });
}

// Shared by Select and SelectFrom, which differ in how indexIt fills the index. While the busy
// flag is held here, ReadNext gives null and Follow false. The selection stays on the section even
// when its files cannot be opened, with an empty index and a false result; a store without
// sections gives true and opens nothing.
bool StreamReader::SelectAndIndex(std::int32_t index, const std::function<void()>& indexIt) {
    BusyGuard busy(m_readBusy);
    m_selected = index;
    ResetCursors();
    m_skipped = 0;
    if (m_sections.empty()) return true;
    if (!OpenSectionFiles(index)) {
        BuildIndex();  // empties the index
        return false;
    }
    indexIt();
    return true;
}

// m_skipped counts from the selection on, so a line logged after Follow gives the total for the
// section and not just the new losses.
void StreamReader::LogSkipped(const char* what) {
    if (m_skipped == 0) return;
    StoreLog("Section " + std::to_string(m_selected) + " of " + m_name + ": " +
             std::to_string(m_skipped) + " damaged " + what + " left out");
}

// ---------------------------------------------------------------------------
// VideoStreamReader

VideoStreamReader::VideoStreamReader() : StreamReader(kVideoStreamName, sizeof(VideoIndexRecord)) {}

void VideoStreamReader::ResetCursors() {
    for (Channel& c : m_channels) {
        c.frameCursor = 0;
        c.keyCursor = 0;
    }
}

void VideoStreamReader::ClearIndex() {
    for (Channel& c : m_channels) {
        c.frames.clear();
        c.keys.clear();
        c.secondTable.clear();
        c.frameRate = 0;
    }
    m_scan = IndexScan{};
    m_indexCount = UsableRecords();
    const SectionRecord* section = Record(m_selected);
    if (m_open && section != nullptr && m_indexCount < section->recordCount) {
        m_skipped += static_cast<std::int32_t>(section->recordCount - m_indexCount);
    }
}

void VideoStreamReader::TakeRecord(const VideoIndexRecord& r, std::int32_t number) {
    Channel& c = m_channels[r.channel];
    // A record of an earlier minute within the hour of the last key frame
    // indexed is out of order (a clock set back).
    const StoreTime& lastKey = m_scan.lastKey;
    // The last key frame is shared by the channels, while the test for earlier keys is per
    // channel. After a key frame at 10:42:05, a record of 10:41:59 is dropped, but one of 10:42:01
    // or 09:50:00 is kept. Dropped records are not counted as damaged.
    if (!c.keys.empty() && m_scan.haveLastKey && r.time.year == lastKey.year &&
        r.time.month == lastKey.month && r.time.day == lastKey.day && r.time.hour == lastKey.hour &&
        r.time.minute < lastKey.minute) {
        return;
    }
    if (r.keyFlag != 0) {
        // frames.size() is the place this frame gets below, so the key must be added before
        // frames.push_back. Both lists grow in file order, which the binary searches in KeyOfFrame
        // and EnsureFull rely on.
        c.keys.push_back(KeyEntry{number, static_cast<std::int32_t>(c.frames.size()), r.time});
        m_scan.lastKey = r.time;
        m_scan.haveLastKey = true;
    }
    if (c.frames.size() < 2) c.firstTimes[c.frames.size()] = r.time;
    c.frames.push_back(number);
    // A section indexed whole measures its frame rates on the way.
    if (c.frames.size() == 2 && !m_partial) {
        // 40 ms between the first two frames give 25 frames per second. Equal times would divide
        // by zero and are reported as infinity; a channel with one frame keeps the 0 from
        // ClearIndex.
        const std::int32_t interval = DurationMs(c.firstTimes[0], c.firstTimes[1]);
        c.frameRate = interval == 0 ? INFINITY : 1000.0f / static_cast<float>(interval);
    }
}

// The frame rate of each channel from the interval of its first two frames,
// for a section indexed from a seek on.
void VideoStreamReader::MeasureFrameRates(std::int64_t records) {
    StoreTime firstTimes[kStoreChannels][2] = {};
    std::size_t seen[kStoreChannels] = {};
    // A scan state of its own leaves m_scan to the window scan. The number of records left out is
    // dropped, since the window may count the same records again.
    ScanState state;
    ScanIndex<VideoIndexRecord>(
        m_indexFile, 0, std::min(records, m_indexCount), m_indexCount, DataLimit(),
        kMaxVideoPayloadBytes, state, false, [&](const VideoIndexRecord& r, std::int32_t) {
            std::size_t& n = seen[r.channel];
            if (n < 2) firstTimes[r.channel][n] = r.time;
            if (++n == 2) {
                const std::int32_t interval =
                    DurationMs(firstTimes[r.channel][0], firstTimes[r.channel][1]);
                m_channels[r.channel].frameRate =
                    interval == 0 ? INFINITY : 1000.0f / static_cast<float>(interval);
            }
        });
}

// Indexes the whole section in one run. ClearIndex comes first because it sets m_indexCount,
// m_partial is cleared before the scan because TakeRecord measures frame rates only in a full
// index, and the second table comes last because it is made from the key frames.
void VideoStreamReader::BuildIndex() {
    ClearIndex();
    m_partial = false;
    ScanState state;
    m_skipped += ScanIndex<VideoIndexRecord>(
        m_indexFile, 0, m_indexCount, m_indexCount, DataLimit(), kMaxVideoPayloadBytes, state, true,
        [&](const VideoIndexRecord& r, std::int32_t number) { TakeRecord(r, number); });
    m_scan.expected = state.expected;
    m_indexedFrom = 0;
    m_indexedTo = m_indexCount;
    LogSkipped("index records");
    BuildSecondTable();
}

// Opens a section for a seek without reading its whole index: one window around fromRecord is read
// now, and more when a channel needs it. No second table is made, so SeekChannel finds key frames
// with KeyInWindow.
bool VideoStreamReader::SelectFrom(std::int32_t index, std::int32_t fromRecord) {
    return SelectAndIndex(index, [this, fromRecord] {
        ClearIndex();
        m_partial = true;
        MeasureFrameRates(kRateRecords);
        // Record 500 starts the index at 484, and the first window then covers 484 to 1507; record
        // 5 starts it at 0. A number past the end leaves nothing to index.
        m_indexedFrom =
            std::clamp<std::int64_t>(std::int64_t{fromRecord} - kWindowMargin, 0, m_indexCount);
        m_indexedTo = m_indexedFrom;
        m_secondsPerSlot = SecondsPerSlot();
        ExtendIndex();
    });
}

void VideoStreamReader::ExtendIndex() {
    if (!MoreToIndex()) return;
    const std::int64_t to = std::min(m_indexCount, m_indexedTo + kWindowRecords);
    ScanState state{m_scan.expected};
    m_skipped += ScanIndex<VideoIndexRecord>(
        m_indexFile, m_indexedTo, to, m_indexCount, DataLimit(), kMaxVideoPayloadBytes, state,
        false, [&](const VideoIndexRecord& r, std::int32_t number) { TakeRecord(r, number); });
    m_scan.expected = state.expected;
    // Moved to the window's end even when the file gave fewer records, so the next call goes on
    // from there and does not repeat the window.
    m_indexedTo = to;
    if (!MoreToIndex()) LogSkipped("index records");
}

bool VideoStreamReader::Follow() {
    BusyGuard busy(m_readBusy);
    if (!busy.Taken() || !TakeGrownRecord()) return false;
    const std::int64_t count = UsableRecords();
    if (count > m_indexCount) {
        const std::int64_t from = m_indexCount;
        // In a partial index, raising this count is enough for ExtendIndex to reach the new
        // records.
        m_indexCount = count;
        // Indexed from a seek on, the new records are read when the channels
        // get there.
        if (!m_partial) {
            const std::int32_t skippedBefore = m_skipped;
            ScanState state{m_scan.expected};
            m_skipped += ScanIndex<VideoIndexRecord>(
                m_indexFile, from, count, count, DataLimit(), kMaxVideoPayloadBytes, state, false,
                [&](const VideoIndexRecord& r, std::int32_t number) { TakeRecord(r, number); });
            m_scan.expected = state.expected;
            m_indexedTo = count;
            if (m_skipped != skippedBefore) LogSkipped("index records");
        }
    }
    // The slots span the section's new duration.
    if (m_partial) {
        m_secondsPerSlot = SecondsPerSlot();
    } else {
        BuildSecondTable();
    }
    return true;
}

// Replaces a partial index by a full one and keeps the channels where they were. Ordinals count
// from the window's start and change, so the places are noted by record number: a cursor on
// ordinal 3 at record 490 becomes the ordinal that record 490 has in the whole section.
void VideoStreamReader::EnsureFull() {
    if (!m_partial) return;
    // Where each channel stands, by record number, to stand there again.
    struct Place {
        std::int32_t frameRecord;
        std::int32_t keyRecord;
    };
    Place places[kStoreChannels];
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        const Channel& c = m_channels[ch];
        places[ch].frameRecord =
            c.frameCursor >= 0 && c.frameCursor < static_cast<std::int32_t>(c.frames.size())
                ? c.frames[static_cast<std::size_t>(c.frameCursor)]
                : static_cast<std::int32_t>(m_indexedTo);
        places[ch].keyRecord =
            c.keyCursor >= 0 && c.keyCursor < static_cast<std::int32_t>(c.keys.size())
                ? c.keys[static_cast<std::size_t>(c.keyCursor)].record
                : -1;
    }
    // BuildIndex counts the losses of the whole section again; keeping the old number would count
    // some twice.
    m_skipped = 0;
    BuildIndex();
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        Channel& c = m_channels[ch];
        c.frameCursor = static_cast<std::int32_t>(
            std::lower_bound(c.frames.begin(), c.frames.end(), places[ch].frameRecord) -
            c.frames.begin());
        const auto key = std::lower_bound(
            c.keys.begin(), c.keys.end(), places[ch].keyRecord,
            [](const KeyEntry& k, std::int32_t record) { return k.record < record; });
        c.keyCursor = places[ch].keyRecord < 0 || key == c.keys.end()
                          ? 0
                          : static_cast<std::int32_t>(key - c.keys.begin());
    }
}

// A slot lasts one second unless the section has more seconds than there are slots; twice as many
// seconds give slots of 2 seconds. The result is never below 1, so a division by it cannot fail.
float VideoStreamReader::SecondsPerSlot() const {
    const std::int32_t seconds = Duration() / 1000;
    return seconds >= kSecondSlots ? static_cast<float>(seconds) / kSecondSlots : 1.0f;
}

// Times before the start fall in slot 0 and times past the end in the last slot, so the result can
// index the second table directly.
std::int32_t VideoStreamReader::SlotOf(const StoreTime& start, const StoreTime& time) const {
    const std::int32_t s = std::max(DurationMs(start, time), 0) / 1000;
    return std::min(static_cast<std::int32_t>(std::floor(static_cast<float>(s) / m_secondsPerSlot)),
                    kSecondSlots - 1);
}

// Rounds down to whole seconds as SlotOf does; otherwise a position and a key frame of the same
// second could land in different slots.
std::int32_t VideoStreamReader::SlotOfPosition(std::uint32_t positionMs) const {
    return std::min(static_cast<std::int32_t>(
                        std::floor(static_cast<float>(positionMs / 1000) / m_secondsPerSlot)),
                    kSecondSlots - 1);
}

// The key frame the second table would give for the slot, found among the
// records indexed from the seek on: the first key frame of the slot or of a
// later one. -1 when what is indexed cannot tell (a key frame of the slot may
// lie before the first record read, or the channel's last key frame may).
std::int32_t VideoStreamReader::KeyInWindow(Channel& c, std::int32_t slot) {
    const StoreTime* start = StartTime();
    if (start == nullptr) return -1;
    // An index and not an iterator, because ExtendIndex adds to c.keys and may move its storage.
    // It also keeps its place, so key frames already looked at are not tested again.
    std::size_t k = 0;
    for (;;) {
        for (; k < c.keys.size(); ++k) {
            if (SlotOf(*start, c.keys[k].time) >= slot) break;
        }
        if (k < c.keys.size() || !MoreToIndex()) break;
        ExtendIndex();
    }
    // Past the channel's key frames: the last one, read with the section's end.
    if (k >= c.keys.size()) return c.keys.empty() ? -1 : static_cast<std::int32_t>(k) - 1;
    // In front of the window there may be an earlier key frame that also answers for this slot.
    // With a window that starts at record 0 there is none.
    if (k == 0 && m_indexedFrom > 0) return -1;
    return static_cast<std::int32_t>(k);
}

// Tells that the section record promises no key frame for the channel and the window has none, so
// a request ends here rather than with a full indexing. With a full index this is false, and
// callers test the empty key list instead.
bool VideoStreamReader::Keyless(std::int32_t channel) const {
    const SectionRecord* r = Record(m_selected);
    return m_partial && r != nullptr && r->keyCount[channel] <= 0 &&
           m_channels[channel].keys.empty();
}

// Lets a seek find its key frame by one look-up: a slot holds the first key frame in it or, when
// it has none, the next later one; slots after the last key frame hold the last. With key frames 0
// and 1 in slots 0 and 5, slot 1 is set to key 1, and the filling loop copies it to slots 2 to 4
// and, from slot 5, to the rest.
void VideoStreamReader::BuildSecondTable() {
    const std::int32_t duration = Duration();
    m_secondsPerSlot = SecondsPerSlot();
    const StoreTime* start = StartTime();
    for (Channel& c : m_channels) {
        // A duration of 0 gives a table full of -1, for which SeekChannel leaves the cursors
        // alone.
        if (c.keys.empty() && duration != 0) continue;
        c.secondTable.assign(kSecondSlots, -1);
        if (duration == 0 || start == nullptr) continue;
        std::int32_t previous = -1;
        for (std::size_t k = 0; k < c.keys.size(); ++k) {
            const std::int32_t slot = SlotOf(*start, c.keys[k].time);
            const auto key = static_cast<std::int32_t>(k);
            if (c.secondTable[slot] == -1) c.secondTable[slot] = key;
            if (slot != previous) {
                if (previous + 1 < slot && c.secondTable[previous + 1] == -1) {
                    c.secondTable[previous + 1] = key;
                }
                previous = slot;
            }
        }
        for (std::int32_t i = 1; i < kSecondSlots; ++i) {
            if (c.secondTable[i] == -1) c.secondTable[i] = c.secondTable[i - 1];
        }
    }
}

// An exact match is needed: lower_bound alone would give the next key frame for a frame between
// two.
std::int32_t VideoStreamReader::KeyOfFrame(const Channel& c, std::int32_t frameOrdinal) const {
    const auto it = std::lower_bound(
        c.keys.begin(), c.keys.end(), frameOrdinal,
        [](const KeyEntry& k, std::int32_t ordinal) { return k.frameOrdinal < ordinal; });
    if (it == c.keys.end() || it->frameOrdinal != frameOrdinal) return -1;
    return static_cast<std::int32_t>(it - c.keys.begin());
}

// Loads one record and its payload into a channel's own buffer. A record passed as known is used
// as it is, and recordNumber is then ignored. The frame returned points into that buffer, so the
// next read for the channel, previews included, overwrites it, and a failed read may already have
// done so.
const StoreFrame* VideoStreamReader::ReadInto(Channel& slot, PlainFile& index, PlainFile& data,
                                              std::int64_t dataLength, std::int32_t recordNumber,
                                              const VideoIndexRecord* known) {
    VideoIndexRecord record{};
    if (known != nullptr) {
        record = *known;
    } else {
        if (recordNumber < 0) return nullptr;
        const std::int64_t got =
            index.ReadAt(&record, sizeof record,
                         static_cast<std::int64_t>(recordNumber) * sizeof(VideoIndexRecord));
        if (got != static_cast<std::int64_t>(sizeof record)) return nullptr;
    }
    // Checked here as well, since the record comes straight from the file and the preview reads do
    // not pass through ScanIndex. The check also bounds the buffer size below.
    if (!ValidChannel(record.channel) ||
        !PayloadFits(record.dataOffset, record.payloadLength, kMaxVideoPayloadBytes, dataLength)) {
        return nullptr;
    }
    if (slot.buffer.size() < record.payloadLength) slot.buffer.resize(record.payloadLength);
    const std::int64_t got =
        data.ReadAt(slot.buffer.data(), record.payloadLength, record.dataOffset);
    if (got != static_cast<std::int64_t>(record.payloadLength)) return nullptr;
    slot.frame = StoreFrame{};
    slot.frame.record = record;
    slot.frame.payload = slot.buffer.data();
    return &slot.frame;
}

const StoreFrame* VideoStreamReader::ReadNext(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    BusyGuard busy(m_readBusy);
    if (!busy.Taken() || !m_open) return nullptr;
    Channel& c = m_channels[channel];
    if (Keyless(channel)) return nullptr;
    if (m_partial && c.keys.empty()) EnsureFull();
    // Other channels may fill a whole window, so it can take several to reach the next frame of
    // this one.
    while (c.frameCursor >= static_cast<std::int32_t>(c.frames.size()) && MoreToIndex()) {
        ExtendIndex();
    }
    if (c.keys.empty() || c.frameCursor < 0 ||
        c.frameCursor >= static_cast<std::int32_t>(c.frames.size())) {
        return nullptr;
    }
    const StoreFrame* frame =
        ReadInto(c, m_indexFile, m_dataFile, DataLimit(), c.frames[c.frameCursor], nullptr);
    // The file changed under the index (another channel's record now): nothing.
    if (frame == nullptr || frame->record.channel != channel) return nullptr;
    // Keeps keyCursor on the last key frame read, from which PrevKey and NextKey count. A failed
    // read above leaves both cursors, so the next call tries the same frame again.
    if (frame->record.keyFlag != 0) {
        const std::int32_t key = KeyOfFrame(c, c.frameCursor);
        if (key >= 0) c.keyCursor = key;
    }
    ++c.frameCursor;
    return frame;
}

const StoreFrame* VideoStreamReader::PrevKey(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    Channel& c = m_channels[channel];
    if (Keyless(channel)) return nullptr;
    // An earlier key frame may lie before the window. Widening the index renumbers keyCursor, so k
    // is worked out afterwards.
    if (c.keyCursor < 1 && m_indexedFrom > 0) EnsureFull();
    const std::int32_t k = c.keyCursor - 1;
    // At the first key frame there is none before it: the cursor stays, and the next frame in
    // order is read.
    if (k >= 0 && k < static_cast<std::int32_t>(c.keys.size()))
        c.frameCursor = c.keys[k].frameOrdinal;
    return ReadNext(channel);
}

const StoreFrame* VideoStreamReader::NextKey(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    Channel& c = m_channels[channel];
    const std::int32_t k = c.keyCursor + 1;
    if (Keyless(channel)) return nullptr;
    while (k >= static_cast<std::int32_t>(c.keys.size()) && MoreToIndex()) ExtendIndex();
    // After the last key frame the result is null and the cursor does not move, unlike in PrevKey,
    // which reads on.
    if (k < 0 || k >= static_cast<std::int32_t>(c.keys.size())) return nullptr;
    c.frameCursor = c.keys[k].frameOrdinal;
    return ReadNext(channel);
}

void VideoStreamReader::Rewind(std::int32_t channel) {
    if (!ValidChannel(channel)) return;
    EnsureFull();
    // Set directly, because the seek does not move the cursor in a section without a duration, and
    // a channel without key frames is not sought at all.
    m_channels[channel].frameCursor = 0;
    if (!m_channels[channel].keys.empty()) SeekChannel(channel, 0);
}

// The channel's last key frame (a seek to the duration would find the first
// key frame of the last second instead).
void VideoStreamReader::GoToEnd(std::int32_t channel) {
    if (!ValidChannel(channel)) return;
    EnsureFull();
    Channel& c = m_channels[channel];
    if (c.keys.empty()) return;
    c.keyCursor = static_cast<std::int32_t>(c.keys.size()) - 1;
    c.frameCursor = c.keys.back().frameOrdinal;
}

void VideoStreamReader::SeekChannel(std::int32_t channel, std::uint32_t positionMs) {
    if (!ValidChannel(channel)) return;
    BusyGuard busy(m_seekBusy);
    if (!busy.Taken()) return;
    Channel& c = m_channels[channel];
    if (Keyless(channel)) return;
    // A position equal to the duration is not beyond and is still looked up by its slot.
    const bool beyond = positionMs > static_cast<std::uint32_t>(std::max(Duration(), 0));
    std::int32_t key = -1;
    // The window can serve only a position inside the section. When it cannot tell the key frame,
    // key stays -1, and the full index built here answers from the second table below.
    if (m_partial && !beyond && Duration() > 0) {
        key = KeyInWindow(c, SlotOfPosition(positionMs));
        if (key < 0) EnsureFull();
    } else {
        EnsureFull();
    }
    if (c.keys.empty()) return;
    if (key >= 0) {
        // found among the records read from the seek on
    } else if (beyond) {
        key = static_cast<std::int32_t>(c.keys.size()) - 1;
    } else if (!c.secondTable.empty()) {
        key = c.secondTable[SlotOfPosition(positionMs)];
    }
    if (key < 0 || key >= static_cast<std::int32_t>(c.keys.size())) return;
    c.keyCursor = key;
    c.frameCursor = c.keys[key].frameOrdinal;
}

bool VideoStreamReader::IsExhausted(std::int32_t channel) const {
    if (!ValidChannel(channel)) return true;
    const Channel& c = m_channels[channel];
    // The end is reported only once the section is indexed to its end, so a false result in a
    // partial index does not promise another frame.
    return c.frameCursor >= static_cast<std::int32_t>(c.frames.size()) && !MoreToIndex();
}

std::int32_t VideoStreamReader::KeyCursor(std::int32_t channel) const {
    return ValidChannel(channel) ? m_channels[channel].keyCursor : 0;
}

const float* VideoStreamReader::FrameRate(std::int32_t channel) const {
    // The pointer shows the current value of the channel's field, which a new selection changes;
    // it is 0 until a rate has been measured.
    return ValidChannel(channel) ? &m_channels[channel].frameRate : nullptr;
}

std::int32_t VideoStreamReader::FrameCount(std::int32_t channel) const {
    // In a partial index this counts the frames indexed so far, not those of the section.
    return ValidChannel(channel) ? static_cast<std::int32_t>(m_channels[channel].frames.size()) : 0;
}

bool VideoStreamReader::OpenForPreview(std::int32_t section, PlainFile& index, PlainFile& data) {
    return index.Open(IndexPath(section), PlainFile::kModeRead) &&
           data.Open(DataPath(section), PlainFile::kModeRead);
}

// Finds the key frame by walking the section's index file from its start, without the tests of
// ScanIndex and TakeRecord, so in a damaged section keyOrdinal need not match KeyCursor. Neither
// the selection nor the cursors move, but the channel's frame buffer is used.
const StoreFrame* VideoStreamReader::ReadKeyByOrdinal(std::int32_t section, std::int32_t channel,
                                                      std::int32_t keyOrdinal) {
    const SectionRecord* r = Record(section);
    if (r == nullptr || !ValidChannel(channel) || r->frameCount[channel] <= 0 || keyOrdinal < 0) {
        return nullptr;
    }
    PlainFile index;
    PlainFile data;
    if (!OpenForPreview(section, index, data)) return nullptr;
    const std::int64_t count = std::min<std::int64_t>(
        r->recordCount, index.GetLength() / static_cast<std::int64_t>(sizeof(VideoIndexRecord)));
    std::vector<VideoIndexRecord> chunk;
    std::int32_t seen = 0;
    for (std::int64_t first = 0; first < count; first += kIndexChunkRecords) {
        const std::int64_t n = std::min(kIndexChunkRecords, count - first);
        chunk.resize(static_cast<std::size_t>(n));
        const std::int64_t got =
            index.ReadAt(chunk.data(), chunk.size() * sizeof(VideoIndexRecord),
                         first * static_cast<std::int64_t>(sizeof(VideoIndexRecord)));
        const std::int64_t usable =
            got < 0 ? 0 : got / static_cast<std::int64_t>(sizeof(VideoIndexRecord));
        for (std::int64_t i = 0; i < usable; ++i) {
            const VideoIndexRecord& rec = chunk[static_cast<std::size_t>(i)];
            if (rec.channel != channel || rec.keyFlag == 0) continue;
            // A keyOrdinal of 2 passes over the key frames seen as 0 and 1 and stops at the third.
            if (seen++ != keyOrdinal) continue;
            return ReadInto(m_channels[channel], index, data,
                            std::min<std::int64_t>(data.GetLength(), r->bytesUsed), -1, &rec);
        }
        if (usable < n) break;
    }
    return nullptr;
}

// Goes straight to the record by its number, with no walk through the index. The number is limited
// by the section's count here and by the end of the index file when ReadInto reads it.
const StoreFrame* VideoStreamReader::ReadKeyByRecord(std::int32_t section,
                                                     std::int32_t recordNumber,
                                                     std::int32_t channel) {
    const SectionRecord* r = Record(section);
    if (r == nullptr || !ValidChannel(channel) || r->frameCount[channel] <= 0 || recordNumber < 0 ||
        recordNumber >= r->recordCount) {
        return nullptr;
    }
    PlainFile index;
    PlainFile data;
    if (!OpenForPreview(section, index, data)) return nullptr;
    return ReadInto(m_channels[channel], index, data,
                    std::min<std::int64_t>(data.GetLength(), r->bytesUsed), recordNumber, nullptr);
}

// ---------------------------------------------------------------------------
// AudioStreamReader

AudioStreamReader::AudioStreamReader() : StreamReader(kAudioStreamName, sizeof(AudioIndexRecord)) {}

void AudioStreamReader::ResetCursors() {
    for (Channel& c : m_channels) {
        c.cursor = 0;
        c.pendingPosition.reset();
    }
}

// The section's audio is indexed when it is first read, so that a seek or a
// selection does not wait for it.
void AudioStreamReader::BuildIndex() {
    for (Channel& c : m_channels) c.records.clear();
    m_indexedTo = 0;
    m_scanExpected = 0;
    m_indexPending = m_open;
}

void AudioStreamReader::EnsureIndexed() {
    if (!m_indexPending) return;
    // Cleared before the seeks below, because SeekProportional would otherwise just store the
    // position again.
    m_indexPending = false;
    const std::int64_t count = UsableRecords();
    const SectionRecord* section = Record(m_selected);
    if (m_open && section != nullptr && count < section->recordCount) {
        m_skipped += static_cast<std::int32_t>(section->recordCount - count);
    }
    IndexRecords(0, count, true);
    LogSkipped("audio records");
    for (std::int32_t ch = 0; ch < kStoreChannels; ++ch) {
        const std::optional<std::uint32_t> position = m_channels[ch].pendingPosition;
        if (position) SeekProportional(ch, *position);
    }
}

// Appends the records [from, to) to the lists of their channels. `to` is also passed as the
// section's count, so the look-ahead ends there; the callers pass the usable count.
void AudioStreamReader::IndexRecords(std::int64_t from, std::int64_t to, bool pause) {
    ScanState state{m_scanExpected};
    m_skipped += ScanIndex<AudioIndexRecord>(m_indexFile, from, to, to, DataLimit(),
                                             kMaxAudioPayloadBytes, state, pause,
                                             [&](const AudioIndexRecord& r, std::int32_t number) {
                                                 m_channels[r.channel].records.push_back(number);
                                             });
    m_scanExpected = state.expected;
    m_indexedTo = to;
}

bool AudioStreamReader::Follow() {
    BusyGuard busy(m_readBusy);
    if (!busy.Taken() || !TakeGrownRecord()) return false;
    // Not read yet: the first read indexes up to the new count.
    if (m_indexPending) return true;
    const std::int64_t count = UsableRecords();
    if (count > m_indexedTo) {
        const std::int32_t skippedBefore = m_skipped;
        IndexRecords(m_indexedTo, count, false);
        if (m_skipped != skippedBefore) LogSkipped("audio records");
    }
    return true;
}

// The channels share one buffer and one block, so a read of any channel replaces the block
// returned before. The cursor moves only after the payload is complete, so after a failed read the
// next call tries the same record again.
const AudioBlock* AudioStreamReader::ReadNext(std::int32_t channel) {
    if (!ValidChannel(channel)) return nullptr;
    BusyGuard busy(m_readBusy);
    if (!busy.Taken() || !m_open || m_selected < 0) return nullptr;
    EnsureIndexed();
    Channel& c = m_channels[channel];
    if (c.cursor < 0 || c.cursor >= static_cast<std::int32_t>(c.records.size())) return nullptr;
    AudioIndexRecord record{};
    const std::int64_t got = m_indexFile.ReadAt(
        &record, sizeof record, static_cast<std::int64_t>(c.records[c.cursor]) * sizeof record);
    if (got != static_cast<std::int64_t>(sizeof record) || record.channel != channel ||
        !PayloadFits(record.dataOffset, record.payloadLength, kMaxAudioPayloadBytes, DataLimit())) {
        return nullptr;
    }
    // Sized once for the largest payload PayloadFits lets through, so later reads do not move it.
    if (m_buffer.size() < kMaxAudioPayloadBytes) m_buffer.resize(kMaxAudioPayloadBytes);
    if (m_dataFile.ReadAt(m_buffer.data(), record.payloadLength, record.dataOffset) !=
        static_cast<std::int64_t>(record.payloadLength)) {
        return nullptr;
    }
    m_block.record = record;
    m_block.data = m_buffer.data();
    ++c.cursor;
    return &m_block;
}

void AudioStreamReader::SeekProportional(std::int32_t channel, std::uint32_t positionMs) {
    if (!ValidChannel(channel)) return;
    Channel& c = m_channels[channel];
    c.pendingPosition.reset();
    if (m_indexPending) {
        c.pendingPosition = positionMs;  // placed once the records are known
        return;
    }
    const auto size = static_cast<std::int64_t>(c.records.size());
    const std::int64_t duration = Duration();
    if (duration > 0 && positionMs < duration) {
        // Takes the records as spread evenly over the section, without a look at their times: with
        // 600 records over 60000 ms, position 15000 goes to record 150. The product is made in 64
        // bits.
        c.cursor = static_cast<std::int32_t>(size * positionMs / duration);
    } else {
        // A position at or past the end, or a section without a duration, goes to the last record,
        // and an empty list to 0.
        c.cursor = static_cast<std::int32_t>(std::max<std::int64_t>(size - 1, 0));
    }
}

void AudioStreamReader::ResetChannel(std::int32_t channel) {
    if (!ValidChannel(channel)) return;
    m_channels[channel].cursor = 0;
    // Otherwise the first read would index the section and then move the cursor to the old seek.
    m_channels[channel].pendingPosition.reset();
}
