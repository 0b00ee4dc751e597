#pragma once
// The two stream readers of playback: VideoStreamReader ("CBF_V") and
// AudioStreamReader ("CBF_A"). A reader loads its stream's section list,
// selects one section at a time and indexes that section's records per
// channel, so frames can be fetched one by one, key frame by key frame, or
// from a position in milliseconds.
//
// Recording files are outside input: folders can be imported and backups sit
// on removable disks. Every count, channel, payload length and offset read
// from a file is checked before use: an index record with a channel outside
// 0..3, an empty or oversized payload, a payload outside the data file or
// overlapping the one before is left out of the index (and the section
// logged), and a read that does not deliver every byte yields nothing.
//
// A reader takes no lock; busy flags make a read or seek that collides with
// another one return at once without effect.
//
// The section still being recorded grows while it is played: Follow takes in
// what the writer has made durable since the section was read. The writer
// rewrites the section's record in the list after each sync of its files, so
// the records the list counts are whole; the reader reads the record again
// and indexes the new index records up to that count, never beyond it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/frame_records.h"
#include "store/store_files.h"
#include "store/store_records.h"

class StreamReader {
public:
    enum Source : std::int32_t { kDefaultPlace = 1, kFolder = 2 };
    static constexpr std::int32_t kSecondSlots = 3600;

    virtual ~StreamReader() = default;
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // The default place is "<installFolder>/RecSection/<name>.sct" with each
    // section's files in the folder its record names; a chosen folder holds
    // the section list and every section's files.
    void SetInstallFolder(const std::filesystem::path& folder) { m_installFolder = folder; }
    void SetSource(std::int32_t mode, const std::filesystem::path& folder);
    void SetName(const std::string& name) { m_name = name; }

    // Loads the section list and opens the current section's files. False
    // when the list cannot be read.
    bool Open();
    void Close();
    // Selects a section (absolute index) and indexes it. False when the index
    // is outside the list or its files cannot be opened.
    bool Select(std::int32_t index);

    bool IsOpen() const { return m_open; }
    std::int32_t Count() const { return static_cast<std::int32_t>(m_sections.size()); }
    std::int32_t Oldest() const { return m_oldest; }
    std::int32_t Selected() const { return m_selected; }
    const SectionRecord* Record(std::int32_t index) const;
    std::int32_t Duration() const;
    const StoreTime* StartTime() const;
    // Index records left out of the selected section's index as damaged.
    std::int32_t SkippedRecords() const { return m_skipped; }
    // Folder of a section's files (by source mode).
    std::string SectionFolder(std::int32_t index) const;
    std::string IndexPath(std::int32_t index) const;
    std::string DataPath(std::int32_t index) const;

protected:
    StreamReader(std::string name, std::size_t recordSize)
        : m_name(std::move(name)), m_recordSize(recordSize) {}

    // Where an index record keeps its time.
    virtual std::size_t TimeOffset() const = 0;
    static bool SaneTimes(const SectionRecord& r);
    void RepairTimes(std::int32_t index);

    // Fills the per-channel index of the selected section from its .idt.
    virtual void BuildIndex() = 0;
    virtual void ResetCursors() = 0;
    // Selects the section and, when its files open, indexes it with `indexIt`.
    bool SelectAndIndex(std::int32_t index, const std::function<void()>& indexIt);
    bool OpenSectionFiles(std::int32_t index);
    void CloseSectionFiles();
    std::filesystem::path ListPath() const;
    // Reads the selected section's record from the list again and keeps it
    // when it counts more records than the one known and agrees with it (same
    // folder and start, nothing counted less, plausible times). A record read
    // while the writer rewrites it (two reads that differ) is left for the
    // next call. True when the record was taken.
    bool TakeGrownRecord();
    // Index records of the selected section that the files can hold.
    std::int64_t UsableRecords() const;
    // End of the data the selected section uses (as recorded, within the file).
    std::int64_t DataLimit() const;
    void LogSkipped(const char* what);

    std::string m_name;
    const std::size_t m_recordSize;
    std::filesystem::path m_installFolder;
    std::int32_t m_sourceMode = kDefaultPlace;
    std::filesystem::path m_folder;

    std::vector<SectionRecord> m_sections;
    std::int32_t m_oldest = 0;
    std::int32_t m_selected = -1;
    bool m_open = false;
    PlainFile m_indexFile;
    PlainFile m_dataFile;
    std::int64_t m_dataLength = 0;
    std::int32_t m_skipped = 0;
    std::atomic<bool> m_readBusy{false};
};

class VideoStreamReader : public StreamReader {
public:
    VideoStreamReader();

    // The next frame of the channel, or null (end, no key frame, damaged
    // record, short read, or another read in progress). Valid until the
    // channel's next read.
    const StoreFrame* ReadNext(std::int32_t channel);
    const StoreFrame* PrevKey(std::int32_t channel);
    const StoreFrame* NextKey(std::int32_t channel);
    void Rewind(std::int32_t channel);
    void GoToEnd(std::int32_t channel);
    // Selects a section (absolute index) to be read from about the record
    // given on: its index records are read from there in small windows as the
    // channels move on, and read whole only when an operation needs what lies
    // before (a step back past the first key frame read, a rewind, the end,
    // or a position the records read cannot place). False as Select.
    bool SelectFrom(std::int32_t index, std::int32_t fromRecord);
    // Positions the channel at the key frame for the position.
    void SeekChannel(std::int32_t channel, std::uint32_t positionMs);
    bool IsExhausted(std::int32_t channel) const;
    // Key cursor and frame count within the records indexed so far.
    std::int32_t KeyCursor(std::int32_t channel) const;
    const float* FrameRate(std::int32_t channel) const;
    std::int32_t FrameCount(std::int32_t channel) const;
    // True while the selected section is indexed from a seek on, not whole.
    bool IsPartlyIndexed() const { return m_partial; }
    // Takes in the records the list counts beyond those known (the section
    // still being recorded): the frame and key lists grow, every cursor stays.
    // True when the section grew.
    bool Follow();

    // Independent of the selection (previews, time search).
    const StoreFrame* ReadKeyByOrdinal(std::int32_t section, std::int32_t channel,
                                       std::int32_t keyOrdinal);
    const StoreFrame* ReadKeyByRecord(std::int32_t section, std::int32_t recordNumber,
                                      std::int32_t channel);

protected:
    void BuildIndex() override;
    std::size_t TimeOffset() const override { return offsetof(VideoIndexRecord, time); }
    void ResetCursors() override;

private:
    struct KeyEntry {
        std::int32_t record;
        std::int32_t frameOrdinal;  // position in the channel's frame list
        StoreTime time;
    };
    struct Channel {
        std::vector<std::int32_t> frames;  // record numbers
        std::vector<KeyEntry> keys;
        std::int32_t frameCursor = 0;
        std::int32_t keyCursor = 0;
        std::vector<std::int32_t> secondTable;  // kSecondSlots key entries, or empty
        float frameRate = 0;
        StoreTime firstTimes[2] = {};  // of the channel's first two frames
        StoreFrame frame{};
        std::vector<std::uint8_t> buffer;
    };
    struct IndexScan {
        std::int64_t expected = 0;  // end of the last payload taken
        StoreTime lastKey{};        // of the last key frame taken (any channel)
        bool haveLastKey = false;
    };
    void ClearIndex();
    void TakeRecord(const VideoIndexRecord& r, std::int32_t number);
    void MeasureFrameRates(std::int64_t records);
    bool MoreToIndex() const { return m_partial && m_indexedTo < m_indexCount; }
    void ExtendIndex();
    // Indexes the selected section whole, every channel staying where it is.
    void EnsureFull();
    float SecondsPerSlot() const;
    std::int32_t SlotOf(const StoreTime& start, const StoreTime& time) const;
    std::int32_t SlotOfPosition(std::uint32_t positionMs) const;
    std::int32_t KeyInWindow(Channel& c, std::int32_t slot);
    // While indexed from a seek on: the section records no key frame of the
    // channel (and none was read), so it has nothing to play and is not
    // searched for one.
    bool Keyless(std::int32_t channel) const;
    void BuildSecondTable();
    // Reads record n and its payload into the channel's slot.
    const StoreFrame* ReadInto(Channel& slot, PlainFile& index, PlainFile& data,
                               std::int64_t dataLength, std::int32_t recordNumber,
                               const VideoIndexRecord* known);
    std::int32_t KeyOfFrame(const Channel& c, std::int32_t frameOrdinal) const;
    // Opens a section's files apart from the selection's.
    bool OpenForPreview(std::int32_t section, PlainFile& index, PlainFile& data);

    Channel m_channels[kStoreChannels];
    // Index records of the selected section that are indexed: [from, to) of count.
    std::int64_t m_indexCount = 0;
    std::int64_t m_indexedFrom = 0;
    std::int64_t m_indexedTo = 0;
    bool m_partial = false;
    IndexScan m_scan;
    float m_secondsPerSlot = 1;
    std::atomic<bool> m_seekBusy{false};
};

class AudioStreamReader : public StreamReader {
public:
    AudioStreamReader();

    // The channel's next block, or null. Valid until the next read. A
    // section's records are indexed at its first read, not when it is selected.
    const AudioBlock* ReadNext(std::int32_t channel);
    // Positions the channel in proportion to the section's duration.
    void SeekProportional(std::int32_t channel, std::uint32_t positionMs);
    void ResetChannel(std::int32_t channel);
    // As the video reader's: the channels' record lists grow.
    bool Follow();

protected:
    void BuildIndex() override;
    std::size_t TimeOffset() const override { return offsetof(AudioIndexRecord, time); }
    void ResetCursors() override;

private:
    void EnsureIndexed();
    // Indexes the records [from, to) of the selected section (with pause, a
    // short sleep after each chunk).
    void IndexRecords(std::int64_t from, std::int64_t to, bool pause);

    struct Channel {
        std::vector<std::int32_t> records;
        std::int32_t cursor = 0;
        std::optional<std::uint32_t> pendingPosition;  // a seek made before indexing
    };
    Channel m_channels[kStoreChannels];
    bool m_indexPending = false;      // the selected section's records are not read yet
    std::int64_t m_indexedTo = 0;     // index records read
    std::int64_t m_scanExpected = 0;  // end of the last payload taken
    AudioBlock m_block{};
    std::vector<std::uint8_t> m_buffer;
};
