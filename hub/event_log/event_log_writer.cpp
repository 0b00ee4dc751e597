#include "event_log/event_log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/clock.h"

namespace fs = std::filesystem;

namespace {

// Where a kind's detail in "(...)" comes from. TextWhenGiven: the text when
// it is not empty, else no detail at all (the line is as without a detail).
enum class DetailSource { None, Text, TextWhenGiven, CurrentUser };

struct KindEntry {
    std::int32_t kind;
    std::int32_t textId;  // 0: no translation, the English text always
    const char* englishText;
    const char* categoryWord;  // exactly 12 characters
    DetailSource detail;
};

// The words and texts are the system's own, as its readers expect them
// ("Netword" included).
constexpr KindEntry kKinds[] = {
    {EVT_VIDEO_LOSS, 0x140014, "Video Loss", "EVENT;      ", DetailSource::TextWhenGiven},
    {EVT_VIDEO_RESTORE, 0x140015, "Video Restore", "EVENT;      ", DetailSource::None},
    {EVT_ALARM, 0x140000, "Alarm", "ALARM;      ", DetailSource::Text},
    {EVT_LOGIN, 0x140012, "Login", "SYSTEM;     ", DetailSource::CurrentUser},
    {EVT_LOGOUT, 0x140013, "Logout", "SYSTEM;     ", DetailSource::CurrentUser},
    {EVT_START_RECORD, 0x14000D, "Start Record", "OPERATION;  ", DetailSource::None},
    {EVT_STOP_RECORD, 0x14000E, "Stop Record", "OPERATION;  ", DetailSource::None},
    {EVT_NETWORK_ON, 0x14000F, "Netword On", "OPERATION;  ", DetailSource::None},
    {EVT_NETWORK_OFF, 0x140010, "Netword Off", "OPERATION;  ", DetailSource::None},
    {EVT_ENTER_SETUP, 0x140011, "Enter Setup", "OPERATION;  ", DetailSource::None},
    {EVT_REMOTE_LOGIN, 0x140016, "Remote Login", "NETWORK;    ", DetailSource::Text},
    {EVT_REMOTE_LOGIN_FAILED, 0x140017, "Remote Login Failed", "NETWORK;    ", DetailSource::Text},
    {EVT_LOGIN_SETUP, 0x140018, "Login Setup", "NETWORK;    ", DetailSource::Text},
    {EVT_LOGIN_SETUP_FAILED, 0x140019, "Login Setup Failed", "NETWORK;    ", DetailSource::Text},
    {EVT_REMOTE_LOGOUT, 0x14001A, "Remote Logout", "NETWORK;    ", DetailSource::Text},
    {EVT_SCHEDULE, 0, "Schedule", "SYSTEM;     ", DetailSource::Text},
    {EVT_FTP, 0, "Ftp", "SYSTEM;     ", DetailSource::Text},
    {EVT_EMAIL, 0, "E-Mail", "SYSTEM;     ", DetailSource::Text},
    {EVT_START_UP_ERROR, 0, "Error", "SYSTEM;     ", DetailSource::Text},
};

const KindEntry* FindKind(std::int32_t kind) {
    for (const KindEntry& entry : kKinds) {
        if (entry.kind == kind) return &entry;
    }
    return nullptr;
}

constexpr const char kNullText[] = "(null)";
constexpr std::int32_t kMaxYearDigits = 9;  // keeps the year inside int32

// Texts from other parts of the system go into one field of one line: a
// line end would forge a new line, a ';' a new field.
std::string Sanitized(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        } else if (c == ';') {
            c = ',';
        }
    }
    return text;
}

std::string DayFileName(const EventLogTime& time) {
    char name[64];
    std::snprintf(name, sizeof name, "%d_%.2d_%.2d.txt", time.year, time.month, time.day);
    return name;
}

// Appends the whole line to the file, creating it when missing and never
// truncating it. With O_APPEND every write lands at the end of the file as
// it is then, so a line never overwrites another writer's line. The file is
// private (0600, also one an older version left open to others), and a link
// or FIFO in its place is not written through.
bool AppendLine(const fs::path& path, const std::string& line) {
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    if ((status.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return written == line.size();
}

// Reads a run of decimal digits of the given length range at text[pos].
bool ReadNumber(const std::string& text, std::size_t& pos, std::size_t minDigits,
                std::size_t maxDigits, std::int32_t& value) {
    std::size_t digits = 0;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits >= minDigits;
}

// The ordering key of a day file the writer made ("2024_03_05.txt"), or
// nothing for any other name.
std::optional<std::int64_t> DayFileKey(const std::string& name) {
    std::size_t pos = 0;
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    if (name.empty() || name[0] == '0') return std::nullopt;
    if (!ReadNumber(name, pos, 1, kMaxYearDigits, year)) return std::nullopt;
    if (pos >= name.size() || name[pos++] != '_') return std::nullopt;
    if (!ReadNumber(name, pos, 2, 2, month)) return std::nullopt;
    if (pos >= name.size() || name[pos++] != '_') return std::nullopt;
    if (!ReadNumber(name, pos, 2, 2, day)) return std::nullopt;
    if (name.compare(pos, std::string::npos, ".txt") != 0) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    // Month x 31 + day stays below 400, so the key orders by date.
    return std::int64_t{year} * 400 + month * 31 + day;
}

}  // namespace

EventLogTime EventLogTimeAt(std::chrono::system_clock::time_point time) {
    const platform::LocalCalendar local = platform::ToLocalCalendar(time);
    EventLogTime t;
    t.year = local.year;
    t.month = local.month;
    t.day = local.day;
    t.hour = local.hour;
    t.minute = local.minute;
    t.second = local.second;
    return t;
}

EventLogWriter::EventLogWriter(fs::path installationFolder, EventLogSources sources)
    : m_logFolder(std::move(installationFolder) / "WebViewer" / "LOG"),
      m_sources(std::move(sources)) {
    platform::EnsurePrivateFolder(m_logFolder);  // a failure shows as lost lines
}

bool EventLogWriter::LogEvent(std::int32_t kind, std::int32_t channel) {
    switch (kind) {
        case EVT_VIDEO_LOSS:
        case EVT_VIDEO_RESTORE:
        case EVT_LOGIN:
        case EVT_LOGOUT:
        case EVT_START_RECORD:
        case EVT_STOP_RECORD:
        case EVT_NETWORK_ON:
        case EVT_NETWORK_OFF:
        case EVT_ENTER_SETUP:
            return WriteLine(kind, channel, nullptr);
        default:
            return false;
    }
}

bool EventLogWriter::LogEventText(std::int32_t kind, const char* text) {
    if (kind == EVT_ALARM || (kind >= EVT_REMOTE_LOGIN && kind <= EVT_SCHEDULE) ||
        kind == EVT_START_UP_ERROR) {
        return WriteLine(kind, std::nullopt, text);
    }
    return false;
}

bool EventLogWriter::LogEventRecord(std::int32_t kind, const EventLogRecord* record) {
    if (record == nullptr) return false;
    if ((kind >= EVT_VIDEO_LOSS && kind <= EVT_ALARM) ||
        (kind >= EVT_LOGIN && kind <= EVT_ENTER_SETUP)) {
        return WriteLine(kind, record->Value, record->Text);
    }
    if (kind >= EVT_REMOTE_LOGIN && kind <= EVT_EMAIL) {
        return WriteLine(kind, std::nullopt, record->Text);
    }
    return false;
}

bool EventLogWriter::WriteLine(std::int32_t kind, std::optional<std::int32_t> channel,
                               const char* detailText) noexcept {
    const KindEntry* entry = FindKind(kind);
    if (entry == nullptr) return false;
    try {
        platform::MutexLock lock(m_mutex);
        // One reading of the clock names both the file and the time in the line.
        const EventLogTime now = m_sources.localTime
                                     ? m_sources.localTime()
                                     : EventLogTimeAt(platform::SystemClock().Now());

        std::string eventText;
        if (entry->textId != 0 && m_sources.text)
            eventText = Sanitized(m_sources.text(entry->textId));
        if (eventText.empty()) eventText = entry->englishText;

        char head[96];
        std::snprintf(head, sizeof head, "%d/%.2d/%.2d %.2d:%.2d:%.2d;  ", now.year, now.month,
                      now.day, now.hour, now.minute, now.second);
        std::string line = head;
        if (channel) {
            std::snprintf(head, sizeof head, "%.2d;  ", *channel);
            line += head;
        } else {
            line += "00;  ";
        }
        line += entry->categoryWord;
        line += eventText;

        switch (entry->detail) {
            case DetailSource::None:
                break;
            case DetailSource::TextWhenGiven:
                if (detailText == nullptr || detailText[0] == '\0') break;
                [[fallthrough]];
            case DetailSource::Text:
                line += '(';
                line += detailText != nullptr ? Sanitized(detailText) : kNullText;
                line += ')';
                break;
            case DetailSource::CurrentUser: {
                std::optional<std::string> user;
                if (m_sources.currentUser) user = m_sources.currentUser();
                line += '(';
                line += user ? Sanitized(std::move(*user)) : kNullText;
                line += ')';
                break;
            }
        }
        line += ";\r\n";
        return AppendLine(m_logFolder / DayFileName(now), line);
    } catch (...) {
        return false;  // the line is lost, as when the file cannot be written
    }
}

std::size_t EventLogWriter::LogRetention() noexcept {
    try {
        platform::MutexLock lock(m_mutex);
        std::vector<std::pair<std::int64_t, std::string>> dayFiles;
        std::error_code error;
        for (fs::directory_iterator it(m_logFolder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            std::string name = it->path().filename().string();
            if (const auto key = DayFileKey(name)) dayFiles.emplace_back(*key, std::move(name));
        }
        if (dayFiles.size() <= kKeptDayFiles) return 0;

        std::sort(dayFiles.begin(), dayFiles.end());  // oldest first
        std::size_t deleted = 0;
        const std::size_t excess = dayFiles.size() - kKeptDayFiles;
        for (std::size_t i = 0; i < excess; ++i) {
            std::error_code removeError;
            if (fs::remove(m_logFolder / dayFiles[i].second, removeError)) ++deleted;
        }
        return deleted;
    } catch (...) {
        return 0;
    }
}
