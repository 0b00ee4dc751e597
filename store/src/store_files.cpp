/*
 * Reads and writes the store's files at explicit offsets, going on after interrupted and partial
 * transfers so that callers see a whole transfer, an end of file or an error. On top of PlainFile,
 * the section list and the time index lay fixed-size records behind a header and find them by
 * number. The time index gathers one second of key frames in memory and writes it out when another
 * second begins or FinishSecond is called; its header is written separately, so WriteHeader must
 * follow before the file counts the new entry. The write gate and the sync fault are process-wide
 * and are consulted on each vector write and each data sync.
 */
#include "store/store_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "store/store_log.h"
#include "store/store_time.h"

PlainFile::~PlainFile() {
    Close();
}

bool PlainFile::Open(const std::string& path, int mode) {
    // Opened without blocking, so that a FIFO or a device in a store folder
    // cannot hang the open; only a regular file is kept. A file the store
    // creates is never reached through a symbolic link, and is private.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case kModeCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
            break;
        case kModeRead:
            flags |= O_RDONLY;
            break;
        case kModeUpdate:
            flags |= O_RDWR;
            break;
        default:
            // Returns before Close, so an unknown mode leaves a file that is already open
            // untouched.
            return false;
    }
    Close();
    m_path = path;
    m_position = 0;
    m_length = 0;
    const int fd = ::open(path.c_str(), flags, kStoreFileMode);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    // The check is made on the open descriptor, not on the path, so it is about the very file that
    // will be used even if the path is replaced meanwhile. Something other than a regular file is
    // reported as EINVAL.
    if (!stated || !S_ISREG(st.st_mode)) {
        m_lastError = stated ? EINVAL : errno;
        ::close(fd);
        return false;
    }
    // Non-blocking mode was wanted for the open alone and is taken off again before the descriptor
    // is kept.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    MeasureLength();
    return true;
}

// True whatever makes stat fail, a folder without search permission included. LookUpError gives
// the reason.
bool PlainFile::IsFileMissing(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0;
}

int PlainFile::LookUpError(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// A file deleted while open can still be read and written through its descriptor, but its link
// count is 0. A renamed file still counts as linked.
bool PlainFile::IsLinked() const {
    struct stat st {};
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink > 0;
}

void PlainFile::Close() {
    if (m_fd < 0) return;
    if (::close(m_fd) != 0) StoreLog("Close file error!! " + m_path + ": " + std::strerror(errno));
    // Cleared even when close reports an error: on Linux the descriptor is gone by then, and
    // closing the number again could hit another file.
    m_fd = -1;
}

// A closed file gives 0, the same as the end of the file; -1 stands for a failed read or a
// negative size. The position moves by what was really read.
std::int32_t PlainFile::Read(void* buffer, std::int32_t n) {
    if (m_fd < 0) return 0;
    if (n < 0) return -1;
    const std::int64_t got = ReadAt(buffer, static_cast<std::size_t>(n), m_position);
    if (got < 0) return -1;
    m_position += got;
    m_lastCount = static_cast<std::int32_t>(got);
    return m_lastCount;
}

std::int32_t PlainFile::Write(const void* buffer, std::int32_t n) {
    if (m_fd < 0) return 0;
    // On failure the position stays where it was, although some of the bytes may already be in the
    // file.
    if (n < 0 || !WriteAt(buffer, static_cast<std::size_t>(n), m_position)) return -1;
    m_position += n;
    m_lastCount = n;
    return n;
}

std::int64_t PlainFile::MeasureLength() {
    if (m_fd < 0) return 0;
    struct stat st {};
    // When the size cannot be had, the last known length is the answer.
    if (::fstat(m_fd, &st) != 0) return m_length;
    m_length = st.st_size;
    return m_length;
}

void PlainFile::SeekToEnd() {
    if (m_fd >= 0) m_position = MeasureLength();
}

// Measured against the length last recorded, and the end itself is refused: with a length of 100,
// 99 is accepted and 100 is not. Seek takes both.
bool PlainFile::SeekWithin(std::int64_t position) {
    if (m_fd < 0 || position < 0 || position >= m_length) return false;
    m_position = position;
    return true;
}

// Positions past the end are allowed; a write there leaves a gap that reads as zeros.
bool PlainFile::Seek(std::int64_t position) {
    if (m_fd < 0 || position < 0) return false;
    m_position = position;
    return true;
}

bool PlainFile::WriteAt(const void* buffer, std::size_t n, std::int64_t offset) {
    // The cast is needed because iovec has no const form; pwritev just reads from the buffer.
    iovec part{const_cast<void*>(buffer), n};
    return WriteVectorAt(&part, 1, offset);
}

namespace {
// Atomic, so that the gate can be set while other threads are writing. Null means no gate.
std::atomic<StoreWriteGate> g_writeGate{nullptr};
}  // namespace

void SetStoreWriteGate(StoreWriteGate gate) {
    g_writeGate.store(gate);
}

namespace {
std::atomic<StoreSyncFault> g_syncFault{nullptr};
}  // namespace

void SetStoreSyncFault(StoreSyncFault fault) {
    g_syncFault.store(fault);
}

// Returns 0 or an errno value. A fault that returns nonzero takes the place of the sync; one that
// returns 0 lets the real sync go ahead.
int SyncFileData(int fd) {
    if (const StoreSyncFault fault = g_syncFault.load()) {
        if (const int error = fault(fd); error != 0) return error;
    }
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

// Uses up the caller's array: after a short write the entries are moved forward in place, so the
// parts cannot be passed again as they are. Empty parts are skipped, and a call with nothing to
// write succeeds.
bool PlainFile::WriteVectorAt(iovec* parts, std::size_t count, std::int64_t offset) {
    if (const StoreWriteGate gate = g_writeGate.load()) gate(m_path);
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    std::size_t next = 0;
    std::int64_t at = offset;
    for (;;) {
        while (next < count && parts[next].iov_len == 0) ++next;
        if (next == count) break;
        // The system refuses more than IOV_MAX parts in one call. With a limit of 1024, 2500 parts
        // go out in at least three calls.
        const int batch = static_cast<int>(std::min<std::size_t>(count - next, IOV_MAX));
        const ssize_t put = ::pwritev(m_fd, parts + next, batch, at);
        if (put < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return false;
        }
        // No progress and no error would keep the loop going forever, so it is turned into EIO.
        if (put == 0) {
            m_lastError = EIO;
            return false;
        }
        at += put;
        // A short write: step past what is down and write the rest.
        auto left = static_cast<std::size_t>(put);
        while (next < count && left >= parts[next].iov_len) left -= parts[next++].iov_len;
        // The write stopped inside a part. With parts of 100 and 50 bytes and 120 written, the
        // first is passed over and the second goes on 20 bytes in, with 30 left.
        if (left > 0) {
            parts[next].iov_base = static_cast<std::uint8_t*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
    if (at > m_length) m_length = at;
    return true;
}

// Fewer bytes than asked for means the end of the file was reached, or 0 that the file is closed,
// so callers compare the result with the size they need. An error gives -1 even if earlier rounds
// had read something. The file position plays no part.
std::int64_t PlainFile::ReadAt(void* buffer, std::size_t n, std::int64_t offset) {
    if (m_fd < 0) return 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(m_fd, bytes + done, n - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

void PlainFile::StartWriteback(std::int64_t offset, std::int64_t length) {
    // Asks the kernel to begin writing the range out and does not wait for it. This does not make
    // the data durable; SyncData is still needed for that.
    if (m_fd >= 0) ::sync_file_range(m_fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// The copy stays usable after this object closes its own descriptor, and the caller has to close
// it. It is -1 when no file is open or the copy fails.
int PlainFile::Duplicate() const {
    return m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
}

bool PlainFile::SyncData() {
    if (m_fd < 0) return false;
    if (const int error = SyncFileData(m_fd); error != 0) {
        m_lastError = error;
        return false;
    }
    return true;
}

bool PlainFile::Truncate(std::int64_t length) {
    if (m_fd < 0 || ::ftruncate(m_fd, length) != 0) {
        m_lastError = m_fd < 0 ? EBADF : errno;
        return false;
    }
    m_length = length;
    // A position beyond the new end is pulled back to it, so that a following Write does not leave
    // a gap: cut to 300, a position of 500 becomes 300.
    if (m_position > length) m_position = length;
    return true;
}

bool PlainFile::Presize(std::int64_t size) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    // fallocate(2) itself, not posix_fallocate: where the file system cannot
    // reserve, glibc would write zeros over the whole size instead.
    if (::fallocate(m_fd, 0, 0, size) != 0) {
        const int error = errno;
        if (error != EOPNOTSUPP) {
            m_lastError = error;
            return false;
        }
    }
    const std::uint8_t zero = 0;
    // The byte lands just after the reserved range, so a presize of 1000 makes the file at least
    // 1001 bytes long. Where the file system could not reserve, this write alone sets the length
    // and the unwritten part reads as zeros.
    return WriteAt(&zero, 1, size);
}

// ---------------------------------------------------------------------------

namespace {

// With write: created when missing, else opened for update. Without: false
// when missing (nothing is created), else opened for reading.
bool OpenStoreFile(PlainFile& file, const std::string& path, bool write) {
    if (!write) return !PlainFile::IsFileMissing(path) && file.Open(path, PlainFile::kModeRead);
    return file.Open(
        path, PlainFile::IsFileMissing(path) ? PlainFile::kModeCreate : PlainFile::kModeUpdate);
}

}  // namespace

bool SectionFile::Open(const std::string& path, bool write) {
    Close();
    m_open = OpenStoreFile(m_file, path, write);
    return m_open;
}

void SectionFile::Close() {
    if (m_open) m_file.Close();
    m_open = false;
}

bool SectionFile::WriteHeader(const SectionListHeader& header) {
    // Works on a copy so that the zero field reaches the file cleared, whatever the caller left in
    // it.
    SectionListHeader bytes = header;
    std::memset(bytes.zero, 0, sizeof bytes.zero);
    return m_file.WriteAt(&bytes, sizeof bytes, 0);
}

std::optional<SectionListHeader> SectionFile::ReadHeader() {
    SectionListHeader header{};
    if (m_file.ReadAt(&header, 20, 0) != 20) return std::nullopt;
    return header;
}

bool SectionFile::WriteRecord(const SectionRecord& record, std::int32_t index) {
    if (index < 0) return false;
    // The index is widened to 64 bits before it is multiplied, so a high section number cannot
    // overflow the offset.
    return m_file.WriteAt(&record, sizeof record,
                          sizeof(SectionListHeader) + std::int64_t{index} * sizeof(SectionRecord));
}

std::vector<SectionRecord> ReadSectionRecords(SectionFile& list, const SectionListHeader& header,
                                              const std::string& listPath) {
    const std::int64_t length = list.GetLength();
    const auto headerBytes = static_cast<std::int64_t>(sizeof(SectionListHeader));
    const std::int64_t held =
        length >= headerBytes
            ? (length - headerBytes) / static_cast<std::int64_t>(sizeof(SectionRecord))
            : 0;
    // The header's count is trusted no further than the file's size: a count of 12 over 10 whole
    // records gives 10, and a negative one gives 0.
    const std::int64_t count = std::clamp<std::int64_t>(header.countAgain, 0, held);
    if (count != header.countAgain) {
        StoreLog(listPath + " names " + std::to_string(header.countAgain) + " sections but holds " +
                 std::to_string(count));
    }
    std::vector<SectionRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const SectionRecord* record = list.ReadRecord(i);
        if (record == nullptr) break;
        // The pointer leads into a buffer that the next ReadRecord overwrites, hence the copy.
        SectionRecord copy = *record;
        // Ends the folder name inside its array even if the bytes in the file hold no terminator.
        copy.folder[kSectionFolderBytes - 1] = '\0';
        // Derived again from the two times, so the duration stored in the file is not relied on.
        copy.durationMs = DurationMs(copy.startTime, copy.endTime);
        records.push_back(copy);
    }
    return records;
}

// The result points at this object's single buffer and holds until the next call. A record the
// file does not hold whole gives null.
const SectionRecord* SectionFile::ReadRecord(std::int32_t index) {
    if (index < 0) return nullptr;
    const std::int64_t at = sizeof(SectionListHeader) + std::int64_t{index} * sizeof(SectionRecord);
    if (m_file.ReadAt(&m_record, sizeof m_record, at) != sizeof m_record) return nullptr;
    return &m_record;
}

// ---------------------------------------------------------------------------

bool TimeIndexFile::Open(const std::string& path, bool write) {
    Close();
    m_open = OpenStoreFile(m_file, path, write);
    return m_open;
}

void TimeIndexFile::Close() {
    if (m_open) m_file.Close();
    m_open = false;
}

bool TimeIndexFile::WriteHeader() {
    TimeIndexHeader header{};
    header.entryCount = m_entryCount;
    header.four = 4;
    return m_file.WriteAt(&header, sizeof header, 0);
}

std::optional<TimeIndexHeader> TimeIndexFile::ReadHeader() {
    TimeIndexHeader header{};
    if (m_file.ReadAt(&header, 8, 0) != 8) return std::nullopt;
    return header;
}

bool TimeIndexFile::WriteEntry(const TimeIndexEntry& entry, std::int32_t index) {
    if (index < 0) return false;
    return m_file.WriteAt(&entry, sizeof entry,
                          sizeof(TimeIndexHeader) + std::int64_t{index} * sizeof(TimeIndexEntry));
}

// Reads into a buffer of its own, so looking up an entry does not disturb the second being
// collected.
const TimeIndexEntry* TimeIndexFile::ReadEntry(std::int32_t index) {
    if (index < 0) return nullptr;
    const std::int64_t at = sizeof(TimeIndexHeader) + std::int64_t{index} * sizeof(TimeIndexEntry);
    if (m_file.ReadAt(&m_readBuffer, sizeof m_readBuffer, at) != sizeof m_readBuffer)
        return nullptr;
    return &m_readBuffer;
}

// Drops the second in hand without writing it; the entry count stays.
void TimeIndexFile::Reset() {
    m_collecting = false;
    m_entry = TimeIndexEntry{};
}

void TimeIndexFile::ContinueCount() {
    const auto header = ReadHeader();
    // New entries go after those the header counts, over any that lie beyond them. An unreadable
    // header or a negative count starts at 0.
    m_entryCount = header && header->entryCount > 0 ? header->entryCount : 0;
    Reset();
}

// Keeps the first key frame of each channel per second. Frames on one channel at 10:00:01.200,
// 10:00:01.900 and 10:00:02.100 give this: the first is kept, the second is passed over, and the
// third writes the entry for 10:00:01 and begins a new one, which stays in memory until it is
// finished in turn.
bool TimeIndexFile::AddKeyFrame(std::int32_t channel, const StoreTime& time,
                                std::int32_t keyOrdinal, std::int32_t recordNumber,
                                std::uint32_t dataOffset) {
    bool ok = true;
    if (!m_collecting || !SameSecond(m_entry.time, time)) {
        ok = FinishSecond();
        m_entry = TimeIndexEntry{};
        m_entry.sectionIndex = m_sectionIndex;
        m_entry.time = time;
        // Absence needs -1, because 0 is the ordinal of a channel's first key frame.
        for (TimeIndexChannel& c : m_entry.channels) c = TimeIndexChannel{-1, 0, 0};
        m_collecting = true;
    }
    if (channel >= 0 && channel < kStoreChannels && m_entry.channels[channel].keyOrdinal == -1) {
        m_entry.channels[channel] = TimeIndexChannel{keyOrdinal, recordNumber, dataOffset};
    }
    return ok;
}

bool TimeIndexFile::FinishSecond() {
    if (!m_collecting) return true;
    // Cleared before the write, so a failed entry is not tried again. The count rises on success
    // alone, and the next entry then takes the same place.
    m_collecting = false;
    if (!WriteEntry(m_entry, m_entryCount)) return false;
    ++m_entryCount;
    return true;
}

// ---------------------------------------------------------------------------

bool CreatePrivateFolders(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    if (folder.empty()) return true;
    std::filesystem::path made;
    // Goes down level by level: "/a/b" tries "/", "/a" and "/a/b". New folders get the private
    // mode at each level, while those already there keep their own.
    for (const std::filesystem::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), kStoreFolderMode) == 0 || errno == EEXIST) continue;
        error.assign(errno, std::generic_category());
        return false;
    }
    // EEXIST is also what mkdir gives for a plain file, so the last level is checked to be a
    // folder.
    if (!std::filesystem::is_directory(folder, error)) {
        // For a plain file is_directory gives false with no error set; the caller still needs a
        // reason to report.
        if (!error) error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}
