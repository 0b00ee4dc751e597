#pragma once
// The rows of the daily event logs as the viewer reads them back.
//
// The hub's event log writer appends one line per event to
// "WebViewer/LOG/<year>_<mm>_<dd>.txt":
//
//   2024/03/05 14:07:09;  01;  EVENT;      Video Loss;<CR><LF>
//   0                     22   27          39
//
// The viewer cuts every line at the fixed offsets 0, 22, 27 and 39 into
// date-time, channel, category and text, each field running to the next ';'
// after its start. A field longer than usual (a year past 9999, channel -1
// written as "-01", channel 100) moves the later offsets by its excess. The files are outside
// input: any byte may appear, lines may be torn or forged, and a file may be far larger than the
// writer ever makes it. So a line without any ';' is skipped (it hides nothing after it), a field
// that starts past the end of its line is empty, a line keeps at most kMaxLineBytes of its bytes,
// and a load keeps at most kMaxRows rows. Bytes are kept as they are; the user interface reads them
// as UTF-8.
//
// Nothing here touches the user interface: the loader and the filter run on
// worker threads and stop at their stop flag within one line or one row.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eventviewer {

// A line keeps at most this many bytes; the rest of it is dropped.
inline constexpr std::size_t kMaxLineBytes = 4096;
// A load keeps at most this many rows; the lines after them are not read.
inline constexpr std::size_t kMaxRows = 2'000'000;

// The category words of the kind entries, in the order the viewer lists them.
inline constexpr std::string_view kKindWords[] = {"ALARM", "OPERATION", "NETWORK", "SYSTEM",
                                                  "EVENT"};

// A date of the log's walk: day 1-31 in every month, whether the month has
// that day or not.
struct LogDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    auto operator<=>(const LogDate&) const = default;
};

// The date after `date` in the walk: days 1 to 31 in every month, then the
// next month, after December the next year.
LogDate NextLogDate(LogDate date);

// The name of a date's day file: "2024_03_05.txt".
std::string DayFileName(LogDate date);

// One line of a day file, cut into its four fields. The row looks into the
// text of its line, which must stay where it is for as long as the row is
// used (EventLogRows keeps the lines of its rows).
class EventLogRow {
public:
    // The row of a line (without its line end); nothing for a line that holds
    // no ';' at all. At most kMaxLineBytes of the line are cut into fields.
    static std::optional<EventLogRow> Cut(std::string_view line);

    std::string_view DateTime() const { return Field(0); }
    // The channel field; "All" where it reads as -1.
    std::string_view Channel() const;
    std::string_view Category() const { return Field(2); }
    std::string_view Text() const { return Field(3); }

private:
    std::string_view Field(int index) const {
        return std::string_view(m_line + m_start[index], m_length[index]);
    }

    const char* m_line = "";
    std::uint16_t m_start[4] = {};
    std::uint16_t m_length[4] = {};
    bool m_allChannels = false;
};

// The rows of a load, in load order, with the lines they look into. The
// lines are packed into large blocks, so that a row costs its line's bytes
// and one small record, not an allocation of its own.
class EventLogRows {
public:
    EventLogRows() = default;
    EventLogRows(EventLogRows&&) = default;
    EventLogRows& operator=(EventLogRows&&) = default;

    // Keeps the row of a line (at most kMaxLineBytes of it); false, keeping
    // nothing, for a line without any ';'.
    bool Add(std::string_view line);

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    const EventLogRow& operator[](std::size_t index) const { return m_rows[index]; }
    auto begin() const { return m_rows.begin(); }
    auto end() const { return m_rows.end(); }

    // Gives back the room reserved for rows that were never added.
    void ShrinkToFit() { m_rows.shrink_to_fit(); }

    // Bytes the rows and their lines take.
    std::size_t MemoryBytes() const;

private:
    std::vector<EventLogRow> m_rows;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockUsed = 0;  // bytes used in the last block
};

// Reads a file line by line. Lines end in LF, with or without a CR before
// it; the last line needs no line end.
class LogLineReader {
public:
    // Calls onLine with every line (without its line end, cut to
    // kMaxLineBytes) until the file ends, onLine answers false or `stop` (when
    // given) is set. False when the file cannot be opened or read; ErrorText
    // then says why.
    bool Read(const std::filesystem::path& path,
              const std::function<bool(std::string_view line)>& onLine,
              const std::atomic<bool>* stop = nullptr);
    const std::string& ErrorText() const { return m_error; }

private:
    std::string m_error;
};

// The rows of the day files of every date of the walk from `start` to `end`
// (both included; nothing when end < start), in load order. A missing or
// unreadable file gives no rows. The walk ends early, with the rows read so
// far, when `stop` is set or kMaxRows rows are held.
EventLogRows LoadEventLog(const std::filesystem::path& logFolder, LogDate start, LogDate end,
                          const std::atomic<bool>& stop);

// Walks `rows` in order and picks those whose category is exactly `kind`.
// Every `batchRows` examined rows and at the end of the walk, onBatch gets the
// indices picked since the last call and the number of rows examined so far.
// The walk ends when `stop` is set; true when it examined every row.
using FilterBatchFn =
    std::function<void(std::vector<std::uint32_t>&& picked, std::size_t examined)>;
bool FilterEventLog(const EventLogRows& rows, std::string_view kind, const std::atomic<bool>& stop,
                    std::size_t batchRows, const FilterBatchFn& onBatch);

}  // namespace eventviewer
