#include "event_log_rows.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace eventviewer {
namespace {

// Where each field of a line starts.
constexpr std::size_t kFieldStarts[4] = {0, 22, 27, 39};
// How long each of the first three fields is at most in the writer's usual
// lines: the date and time, a two-digit channel, a category word that leaves
// room for its ';' and a blank in its 12 characters.
constexpr std::size_t kFieldWidths[3] = {19, 2, 11};

// The lines of a load are packed into blocks of this size.
constexpr std::size_t kLineBlockBytes = 1 << 20;
static_assert(kLineBlockBytes >= kMaxLineBytes);

// The channel the writer shows for "every channel".
bool ReadsAsAllChannels(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && value == -1;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

LogDate NextLogDate(LogDate date) {
    if (++date.day > 31) {
        date.day = 1;
        if (++date.month > 12) {
            date.month = 1;
            ++date.year;
        }
    }
    return date;
}

std::string DayFileName(LogDate date) {
    char name[64];
    std::snprintf(name, sizeof name, "%d_%.2d_%.2d.txt", date.year, date.month, date.day);
    return name;
}

std::optional<EventLogRow> EventLogRow::Cut(std::string_view line) {
    if (line.find(';') == std::string_view::npos) return std::nullopt;
    if (line.size() > kMaxLineBytes) line = line.substr(0, kMaxLineBytes);
    EventLogRow row;
    row.m_line = line.data();
    // A field wider than the writer's usual width (channel -1 is written
    // "-01", channel 100 "100") moves the fields after it by as much, so that
    // they still start after its ';'. A narrower field moves nothing.
    std::size_t shift = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t start = kFieldStarts[i] + shift;
        if (start >= line.size()) break;  // this field and the later ones are empty
        std::size_t end = line.find(';', start);
        if (end == std::string_view::npos) end = line.size();
        row.m_start[i] = static_cast<std::uint16_t>(start);
        row.m_length[i] = static_cast<std::uint16_t>(end - start);
        if (i < 3 && end > start + kFieldWidths[i]) shift += end - (start + kFieldWidths[i]);
    }
    row.m_allChannels = ReadsAsAllChannels(row.Field(1));
    return row;
}

std::string_view EventLogRow::Channel() const {
    return m_allChannels ? std::string_view("All") : Field(1);
}

bool EventLogRows::Add(std::string_view line) {
    if (line.find(';') == std::string_view::npos) return false;
    if (line.size() > kMaxLineBytes) line = line.substr(0, kMaxLineBytes);
    if (m_blocks.empty() || kLineBlockBytes - m_blockUsed < line.size()) {
        m_blocks.push_back(std::make_unique<char[]>(kLineBlockBytes));
        m_blockUsed = 0;
    }
    char* stored = m_blocks.back().get() + m_blockUsed;
    std::memcpy(stored, line.data(), line.size());
    m_blockUsed += line.size();
    m_rows.push_back(*EventLogRow::Cut(std::string_view(stored, line.size())));
    return true;
}

std::size_t EventLogRows::MemoryBytes() const {
    return m_rows.capacity() * sizeof(EventLogRow) + m_blocks.size() * kLineBlockBytes +
           m_blocks.capacity() * sizeof(m_blocks[0]);
}

bool LogLineReader::Read(const std::filesystem::path& path,
                         const std::function<bool(std::string_view line)>& onLine,
                         const std::atomic<bool>* stop) {
    m_error.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        m_error = std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    std::string line;
    bool overlong = false;  // the current line passed kMaxLineBytes
    auto finish = [&]() {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool more = onLine(line);
        line.clear();
        overlong = false;
        return more;
    };
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return true;
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        std::size_t pos = 0;
        while (pos < got) {
            const void* found = std::memchr(buffer.data() + pos, '\n', got - pos);
            const std::size_t end =
                found != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data())
                    : got;
            if (!overlong) {
                // One byte more than kept, so that a CR that ends a full line is
                // still seen as its line end.
                const std::size_t room = kMaxLineBytes + 1 - line.size();
                const std::size_t take = std::min(room, end - pos);
                line.append(buffer.data() + pos, take);
                overlong = take < end - pos;
            }
            if (found == nullptr) break;
            if (!finish()) return true;
            pos = end + 1;
        }
        if (got < buffer.size()) break;
    }
    if (std::ferror(file.get())) {
        m_error = std::strerror(EIO);
        return false;
    }
    if (!line.empty()) finish();
    return true;
}

EventLogRows LoadEventLog(const std::filesystem::path& logFolder, LogDate start, LogDate end,
                          const std::atomic<bool>& stop) {
    EventLogRows rows;
    LogLineReader reader;
    for (LogDate date = start; date <= end && !stop.load(std::memory_order_relaxed);
         date = NextLogDate(date)) {
        const std::filesystem::path path = logFolder / DayFileName(date);
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        reader.Read(
            path,
            [&](std::string_view line) {
                rows.Add(line);
                return rows.size() < kMaxRows && !stop.load(std::memory_order_relaxed);
            },
            &stop);
        if (rows.size() >= kMaxRows) break;
    }
    rows.ShrinkToFit();
    return rows;
}

bool FilterEventLog(const EventLogRows& rows, std::string_view kind, const std::atomic<bool>& stop,
                    std::size_t batchRows, const FilterBatchFn& onBatch) {
    if (batchRows == 0) batchRows = 1;
    std::vector<std::uint32_t> picked;
    std::size_t examined = 0;
    while (examined < rows.size()) {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (rows[examined].Category() == kind)
            picked.push_back(static_cast<std::uint32_t>(examined));
        ++examined;
        if (examined % batchRows == 0 || examined == rows.size())
            onBatch(std::exchange(picked, {}), examined);
    }
    if (rows.empty()) onBatch({}, 0);
    return true;
}

}  // namespace eventviewer
