#pragma once
// The daily event log: one text line per user-visible event, appended to
// "<installation>/WebViewer/LOG/<year>_<mm>_<dd>.txt", where the event log
// viewer and the web pages read it. A line looks like
//
//   2024/03/05 14:07:09;  01;  EVENT;      Video Loss;<CR><LF>
//   2024/03/05 14:07:12;  00;  NETWORK;    Remote Login(admin);<CR><LF>
//
// date and time, the channel field, a category word of exactly 12 characters,
// the event text in the current language and, for some kinds, a detail in
// parentheses. A video loss has a detail only when it comes with a text, why
// the camera's connection failed ("Video Loss(SETUP was answered 461
// Unsupported transport);"); else its line is as above. Readers split the
// fields at ';' and the lines at CR LF, so the variable texts (details, user
// names, translated event texts) have CR, LF, every other control character
// replaced by a space and ';' by ',' before the line is composed.
//
// The writer knows nothing of the hub's routing: the clock, the translated
// texts and the current user's name come from functions given at construction.
//
// Thread safety: every public method may be called from any thread. Lines are
// written one at a time under the writer's lock; each line is one append-mode
// write, so lines from other writers of the same file (another writer object,
// another process) never overwrite or split it either.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "hub/event_records.h"
#include "platform/thread_annotations.h"

// A local date and time as the log shows it.
struct EventLogTime {
    std::int32_t year = 0;    // e.g. 2024
    std::int32_t month = 0;   // 1-12
    std::int32_t day = 0;     // 1-31
    std::int32_t hour = 0;    // 0-23
    std::int32_t minute = 0;  // 0-59
    std::int32_t second = 0;  // 0-60
};

// The local time (the system's time zone) of a wall-clock time.
EventLogTime EventLogTimeAt(std::chrono::system_clock::time_point time);

// What the writer takes from the rest of the system. Any function left empty
// gets the behaviour given beside it. The functions are called with the
// writer's lock held (so a text owned by its source is copied before another
// log call can ask again); they must not log events themselves.
struct EventLogSources {
    // The local time now. Empty: the system clock in the local time zone.
    std::function<EventLogTime()> localTime;
    // The text of a text id in the current language; an empty result means
    // none, and the English text is used. Empty: English always.
    std::function<std::string(std::int32_t textId)> text;
    // The name of the user logged in; std::nullopt when there is none to ask,
    // which the line shows as "(null)". Empty: "(null)" always.
    std::function<std::optional<std::string>()> currentUser;
};

class EventLogWriter {
public:
    // How many day files LogRetention keeps.
    static constexpr std::size_t kKeptDayFiles = 180;

    // Creates the folder "WebViewer/LOG" below installationFolder (every
    // missing level; existing ones are left alone). A folder that cannot be
    // created makes every later line fail, silently.
    EventLogWriter(std::filesystem::path installationFolder, EventLogSources sources);

    EventLogWriter(const EventLogWriter&) = delete;
    EventLogWriter& operator=(const EventLogWriter&) = delete;

    // Each of these writes one line for the kinds its hub message carries and
    // nothing for any other kind; true when the line reached the file. A line
    // that cannot be written is lost (nothing else happens).

    // OBJ_MSG_LOG_EVENT: kinds 5, 6, 12-18; the channel field is channel as
    // "%.2d"; kinds 12 and 13 show the current user as detail.
    bool LogEvent(std::int32_t kind, std::int32_t channel);

    // OBJ_MSG_LOG_EVENT_TEXT: kinds 7, 19-24 and 27; channel field "00"; the text
    // is the detail (null shows as "(null)").
    bool LogEventText(std::int32_t kind, const char* text);

    // OBJ_MSG_LOG_EVENT_RECORD: kinds 5-7 and 12-18 with the record's Value as
    // the channel field, kinds 19-26 with "00". The detail is the record's
    // Text (for kind 5 only when it is not empty), or the current user for
    // kinds 12 and 13. A null record writes nothing.
    bool LogEventRecord(std::int32_t kind, const EventLogRecord* record);

    // Keeps the kKeptDayFiles newest day files of the log folder and deletes
    // the older ones. Only names the writer itself makes ("2024_03_05.txt",
    // a valid month and day) count; any other file is left alone. Returns how
    // many files were deleted.
    std::size_t LogRetention() noexcept;

    // The folder the day files go into.
    const std::filesystem::path& LogFolder() const { return m_logFolder; }

private:
    // Composes and appends the line of a kind: the channel field is channel as
    // "%.2d", or "00" without one; detailText is the detail of the kinds whose
    // detail is a text.
    bool WriteLine(std::int32_t kind, std::optional<std::int32_t> channel,
                   const char* detailText) noexcept;

    const std::filesystem::path m_logFolder;
    const EventLogSources m_sources;
    // One line or one retention pass at a time: it guards the day files, no
    // member.
    platform::Mutex m_mutex;
};
