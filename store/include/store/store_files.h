#pragma once
// The three file classes through which every store file is read and written:
// PlainFile (a file with a position; also used by the bookmark list),
// SectionFile (a section list, .sct) and TimeIndexFile (a time index, .tmt).
//
// PlainFile works on a file descriptor. Reads and writes at explicit offsets
// (ReadAt, WriteAt) are what the writers use: each either moves every byte or
// reports failure with the error number kept, so a full disk, an I/O error or
// a file-size limit is never mistaken for success.

#include <sys/uio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/store_records.h"

// Recordings are private to the user who records: files the store creates
// get these modes, whatever the process's umask allows beyond them.
inline constexpr unsigned kStoreFileMode = 0600;
inline constexpr unsigned kStoreFolderMode = 0700;

// For tests: a function that every write of a store file calls first, with
// the file's path, so a test can hold writes as a disk that stops answering
// does. None by default.
using StoreWriteGate = void (*)(const std::string& path);
void SetStoreWriteGate(StoreWriteGate gate);

// Makes what was written to the file durable (fdatasync): 0, or the error
// number of the sync. Every sync of a store file goes through it.
int SyncFileData(int fd);
// For tests: a function that every sync calls first with the descriptor;
// an error number it returns fails the sync as a disk that lost the
// writes it had taken does (the file is not synced). None by default.
using StoreSyncFault = int (*)(int fd);
void SetStoreSyncFault(StoreSyncFault fault);

class PlainFile {
public:
    enum Mode : int { kModeCreate = 1, kModeRead = 2, kModeUpdate = 8 };

    PlainFile() = default;
    virtual ~PlainFile();
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    virtual bool Create(const std::string& path) { return Open(path, kModeCreate); }
    virtual bool OpenReadWrite(const std::string& path) { return Open(path, kModeUpdate); }
    // Closes the file when open; a failing close is logged. Closed afterwards in any case.
    virtual void Close();
    // At the current position: the count moved (kept as the last transfer
    // count), 0 without a file, -1 on an error.
    virtual std::int32_t Read(void* buffer, std::int32_t n);
    virtual std::int32_t Write(const void* buffer, std::int32_t n);
    virtual void Flush() {}
    // Stores the current end of the file as the length and returns it.
    virtual std::int64_t MeasureLength();
    virtual std::int64_t GetLength() const { return m_length; }
    virtual void SeekToBegin() { m_position = 0; }
    virtual void SeekToEnd();
    // Refuses positions at or after the stored length.
    virtual bool SeekWithin(std::int64_t position);
    virtual bool Seek(std::int64_t position);
    virtual std::int64_t Tell() const { return m_position; }
    virtual const std::string& GetPath() const { return m_path; }

    // Mode 1 creates or truncates (read and write), 2 opens for reading, 8
    // for reading and writing; any other mode is refused. Only a regular file
    // opens: a FIFO, a device or a folder is refused at once (EINVAL), and
    // mode 1 does not follow a symbolic link (ELOOP).
    bool Open(const std::string& path, int mode);
    static bool IsFileMissing(const std::string& path);
    // 0 when the path can be looked up, else why not (ENOENT: it is not
    // there; EACCES and the like: it cannot be read).
    static int LookUpError(const std::string& path);
    // False when the open file has been removed from its folder (or nothing is open).
    bool IsLinked() const;

    bool IsOpen() const { return m_fd >= 0; }
    // Writes all n bytes at the offset, or false with LastError set.
    bool WriteAt(const void* buffer, std::size_t n, std::int64_t offset);
    // Writes the parts back to back from the offset (one system call for
    // many), all of them or false with LastError set. The parts are used up:
    // a short write advances them past what is written.
    bool WriteVectorAt(iovec* parts, std::size_t count, std::int64_t offset);
    // Reads up to n bytes at the offset: the count read, -1 on an error.
    std::int64_t ReadAt(void* buffer, std::size_t n, std::int64_t offset);
    // Starts writing the range out to the disk without waiting for it, so
    // that a steady stream of writes reaches the disk as it comes instead of
    // piling up for the next sync.
    void StartWriteback(std::int64_t offset, std::int64_t length);
    // Makes the written data durable (fdatasync).
    bool SyncData();
    bool Truncate(std::int64_t length);
    // Reserves real disk space for [0, size) and makes the file size + 1
    // bytes long (a zero byte at size), so the payloads fill reserved blocks.
    bool Presize(std::int64_t size);
    int LastError() const { return m_lastError; }
    // A new descriptor of the open file (dup), -1 when closed; the caller closes it.
    int Duplicate() const;

private:
    int m_fd = -1;
    std::int64_t m_length = 0;
    std::int64_t m_position = 0;
    std::int32_t m_lastCount = 0;
    int m_lastError = 0;
    std::string m_path;
};

class SectionFile {
public:
    // With write: creates the file when missing, else opens it for update.
    // Without: false when missing (nothing is created), else opens for reading.
    bool Open(const std::string& path, bool write);
    void Close();
    bool IsOpen() const { return m_open; }
    // Writes the 20 header bytes and the 20 zero bytes after them.
    bool WriteHeader(const SectionListHeader& header);
    // The header, or none when the file holds fewer than 20 bytes.
    std::optional<SectionListHeader> ReadHeader();
    bool WriteRecord(const SectionRecord& record, std::int32_t index);
    // The record, or null when the file does not hold it completely.
    const SectionRecord* ReadRecord(std::int32_t index);
    std::int64_t GetLength() { return m_file.MeasureLength(); }
    bool Sync() { return m_file.SyncData(); }
    int Duplicate() const { return m_file.Duplicate(); }
    int LastError() const { return m_file.LastError(); }
    const std::string& Path() const { return m_file.GetPath(); }

private:
    PlainFile m_file;
    bool m_open = false;
    SectionRecord m_record{};
};

// The records of a section list: as many as the header names and the file
// holds completely (a list shorter than its header says is logged), each
// folder zero-terminated and each duration computed from its start and end.
std::vector<SectionRecord> ReadSectionRecords(SectionFile& list, const SectionListHeader& header,
                                              const std::string& listPath);

class TimeIndexFile {
public:
    bool Open(const std::string& path, bool write);
    void Close();
    bool IsOpen() const { return m_open; }
    // Writes the entry count, 4 and 32 zero bytes.
    bool WriteHeader();
    std::optional<TimeIndexHeader> ReadHeader();
    bool WriteEntry(const TimeIndexEntry& entry, std::int32_t index);
    const TimeIndexEntry* ReadEntry(std::int32_t index);
    void SetSection(std::int32_t sectionIndex) { m_sectionIndex = sectionIndex; }
    // Forgets the second being collected.
    void Reset();
    void ClearHeader() { m_entryCount = 0; }
    std::int32_t EntryCount() const { return m_entryCount; }
    void SetEntryCount(std::int32_t count) { m_entryCount = count; }
    // Takes the entry count from the file, so new entries follow the old ones.
    void ContinueCount();
    // Collects a key frame: a new second writes the entry of the previous
    // one and starts a new entry; within a second the first key frame of each
    // channel wins. False when writing an entry failed.
    bool AddKeyFrame(std::int32_t channel, const StoreTime& time, std::int32_t keyOrdinal,
                     std::int32_t recordNumber, std::uint32_t dataOffset);
    // Writes the entry being collected (the last second of a section or of a
    // recording), so no second with key frames is left out.
    bool FinishSecond();
    bool Sync() { return m_file.SyncData(); }
    bool Truncate() { return m_file.Truncate(0); }
    int Duplicate() const { return m_file.Duplicate(); }
    int LastError() const { return m_file.LastError(); }
    const std::string& Path() const { return m_file.GetPath(); }
    bool IsLinked() const { return m_file.IsLinked(); }

private:
    PlainFile m_file;
    bool m_open = false;
    std::int32_t m_entryCount = 0;
    std::int32_t m_sectionIndex = 0;
    bool m_collecting = false;
    TimeIndexEntry m_entry{};
    TimeIndexEntry m_readBuffer{};
};

// Creates a folder and every missing parent with mode 0700; folders that
// exist are left as they are. False with the error when one cannot be made
// or the path is not a folder.
bool CreatePrivateFolders(const std::filesystem::path& folder, std::error_code& error);
