#pragma once
// The repair of a section from what its files hold, for the stream writers:
// the recovery of the current section's counts when a stream is opened (the
// records written after its saved count taken in, a damaged or torn tail cut
// off), and the cut-back of closed sections whose index files hold fewer
// records than the section list names. It works on the section it is given
// (its number, its record, its files) and on what the stream rebuilds beside
// the counts (SectionRecoveryHooks); the writer decides which sections to
// repair and writes the list afterwards.
//
// Both keep invariant 5 of the stream writers (stream_writer.h): after a
// repair a section's record names only records that its index file holds
// whole and in order, with payloads its data file holds.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "store/store_files.h"
#include "store/store_records.h"
#include "store/store_time.h"

// Empties a section record's counts and times (its folder stays).
void ClearSectionCounts(SectionRecord& record);

// An index record as recovery checks it.
struct RecoveryRecordView {
    std::int32_t channel;
    std::uint32_t length;
    std::uint32_t offset;
    StoreTime time;
    bool key;
    std::int32_t keyOrdinal;
    bool wellFormed;  // fields that only this stream's writer fixes (video: the 16)
};

// What a stream adds to the recovery of one section: how its index records
// read, and what it keeps beside the counts (video: the time index). Called
// in order: BeginRecovery, RecoverRecord for each record taken in (in file
// order), EndRecovery; for a closed section then FinishSection, EndRecovery
// and Sync.
class SectionRecoveryHooks {
public:
    virtual ~SectionRecoveryHooks() = default;
    virtual RecoveryRecordView ViewRecord(const std::uint8_t* bytes) const = 0;
    virtual void BeginRecovery() {}
    // The record taken in: the counts it adds beyond the frame count, end
    // time and bytes used that recovery keeps itself.
    virtual bool RecoverRecord(const RecoveryRecordView& record, std::int32_t recordNumber,
                               SectionRecord& section) = 0;
    virtual void EndRecovery() {}
    // Completes what was rebuilt, as the close of a section does.
    virtual void FinishSection() {}
    // Makes what was rebuilt durable.
    virtual bool Sync() { return true; }
};

class AudioRecoveryHooks final : public SectionRecoveryHooks {
public:
    RecoveryRecordView ViewRecord(const std::uint8_t* bytes) const override;
    bool RecoverRecord(const RecoveryRecordView& record, std::int32_t recordNumber,
                       SectionRecord& section) override;
};

// Rebuilds the section's time index with its counts.
class VideoRecoveryHooks final : public SectionRecoveryHooks {
public:
    // On the time index the writer holds open for the section; it goes on
    // collecting from where the recovery left it.
    VideoRecoveryHooks(TimeIndexFile& timeIndex, std::int32_t section)
        : m_timeIndex(timeIndex), m_section(section) {}
    // On a time index of its own (closed when the hooks go); null when it
    // cannot be opened.
    static std::unique_ptr<VideoRecoveryHooks> OpenOwn(const std::string& path,
                                                       std::int32_t section);

    RecoveryRecordView ViewRecord(const std::uint8_t* bytes) const override;
    void BeginRecovery() override;
    bool RecoverRecord(const RecoveryRecordView& record, std::int32_t recordNumber,
                       SectionRecord& section) override;
    void EndRecovery() override;
    void FinishSection() override;
    bool Sync() override;

private:
    VideoRecoveryHooks(std::unique_ptr<TimeIndexFile> own, std::int32_t section)
        : m_own(std::move(own)), m_timeIndex(*m_own), m_section(section) {}

    std::unique_ptr<TimeIndexFile> m_own;
    TimeIndexFile& m_timeIndex;
    std::int32_t m_section;
};

// Whether the time index of a closed video section falls short of the
// records its list record counts: a key frame among them in a second after
// the last entry the time index counts, or no time index at all while they
// hold key frames (a disk that went between the list's sync and the time
// index's kept the list's count and lost the other). Reads the time index's
// last entry and the index records after the ones it names; false when the
// index file cannot be read.
bool TimeIndexFallsShort(const SectionRecord& record, const std::string& indexPath,
                         const std::string& timeIndexPath);

// The repair of the sections of one stream.
class SectionRecovery {
public:
    SectionRecovery(const std::string& streamName, std::size_t recordSize, std::uint32_t maxPayload)
        : m_streamName(streamName), m_recordSize(recordSize), m_maxPayload(maxPayload) {}

    // Rebuilds the record of section `index` from its open index and data
    // files: the records accepted, in order, from the first and no further
    // than maxRecords; with cutTail the index file cut back after them, else
    // the index and data files are only read. Returns how many there are.
    // Nothing is synced.
    std::int32_t Recover(std::int32_t index, SectionRecord& record, PlainFile& indexFile,
                         PlainFile& dataFile, SectionRecoveryHooks& hooks, bool cutTail = true,
                         std::int32_t maxRecords = INT32_MAX) const;

    // Whether a closed section must be cut back: it names records, and its
    // index file is there and holds fewer.
    bool NeedsCutBack(const SectionRecord& record, const std::string& indexPath) const;

    // Cuts a closed section back to the records its index file holds: its
    // files are opened here, recovered as the current section is, the
    // section finished, and its index file and what the hooks rebuilt
    // synced. True when all of that succeeded, so that the list may now
    // name the rebuilt record. openHooks gives the stream's hooks for the
    // section (null when they cannot be had).
    bool CutBack(std::int32_t index, SectionRecord& record, const std::string& indexPath,
                 const std::string& dataPath,
                 const std::function<std::unique_ptr<SectionRecoveryHooks>()>& openHooks) const;

    // Rebuilds what the hooks keep for a closed section (the time index)
    // from the records its record counts, and from no other: the record and
    // the index and data files stay as they are. The section is finished
    // and what was rebuilt synced; true when that succeeded.
    bool RebuildExtras(
        std::int32_t index, const SectionRecord& record, const std::string& indexPath,
        const std::string& dataPath,
        const std::function<std::unique_ptr<SectionRecoveryHooks>()>& openHooks) const;

private:
    // CutBack (cut) and RebuildExtras (not cut).
    bool RepairClosed(std::int32_t index, SectionRecord& record, const std::string& indexPath,
                      const std::string& dataPath,
                      const std::function<std::unique_ptr<SectionRecoveryHooks>()>& openHooks,
                      bool cut) const;

    const std::string m_streamName;
    const std::size_t m_recordSize;
    const std::uint32_t m_maxPayload;
};
