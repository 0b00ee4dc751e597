#pragma once
// Day files for the tests, written by the hub's own event log writer with a
// clock the test sets, plus raw bytes appended by hand where a test needs a
// damaged or forged line.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "event_log/event_log_writer.h"
#include "event_log_rows.h"

class FixtureLog {
public:
    explicit FixtureLog(const std::filesystem::path& installationFolder)
        : m_now(std::make_shared<EventLogTime>()), m_writer(installationFolder, Sources(m_now)) {}

    const std::filesystem::path& Folder() const { return m_writer.LogFolder(); }

    // Sets the clock for the next lines.
    FixtureLog& At(const EventLogTime& time) {
        *m_now = time;
        return *this;
    }
    FixtureLog& Event(std::int32_t kind, std::int32_t channel) {
        m_writer.LogEvent(kind, channel);
        return *this;
    }
    FixtureLog& Text(std::int32_t kind, const char* text) {
        m_writer.LogEventText(kind, text);
        return *this;
    }
    // Appends bytes as they stand to a day's file.
    void Append(const eventviewer::LogDate& date, const std::string& bytes) {
        std::ofstream(Folder() / eventviewer::DayFileName(date), std::ios::binary | std::ios::app)
            << bytes;
    }

private:
    static EventLogSources Sources(std::shared_ptr<EventLogTime> now) {
        EventLogSources sources;
        sources.localTime = [now] { return *now; };
        sources.currentUser = [] { return std::optional<std::string>("operator"); };
        return sources;
    }

    std::shared_ptr<EventLogTime> m_now;
    EventLogWriter m_writer;
};
