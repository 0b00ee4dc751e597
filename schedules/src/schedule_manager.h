#pragma once
// The schedule list of the recorder: kept in "Schedule.txt", edited through
// the list verbs and the editor (the Schedule Wizard), checked once a minute.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/schedule_records.h"
#include "minute_check.h"

// Edits one schedule in place; false when the operator cancelled (the
// record may then hold partial edits and is thrown away).
class ScheduleEditor {
public:
    virtual ~ScheduleEditor() = default;
    virtual bool Edit(ScheduleRecord& schedule, bool isNew) = 0;
};

class ScheduleManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using RunJob = std::function<void(std::int32_t job)>;
    using Trace = std::function<void(const char* line)>;

    // `editor` may be null: adding and editing then change nothing.
    ScheduleManager(std::filesystem::path file, ScheduleEditor* editor, Clock clock, RunJob runJob,
                    Trace trace);

    void Load();
    // Why the file was not read, or not read whole, at the last Load; empty
    // when it was read whole or was missing.
    const std::string& Refusal() const { return m_refusal; }
    // True when the file was damaged and only what stood whole was read
    // (Refusal() says what was left out).
    bool PartlyRead() const { return m_partlyRead; }
    // Saves the list; a failure goes to the trace. Every change saves. A file
    // refused or read in part at load is kept as "<file>.bad" by the first
    // change.
    bool Save();
    // The save at exit, which leaves a file refused or read in part at load
    // as it is.
    bool SaveAtExit() { return !m_refusal.empty() || Save(); }

    // A new schedule through the editor: Record, Once, now as start and end,
    // named "Job_<second x 1000 + millisecond>". Appended when confirmed.
    void Add();
    // An index outside the list changes nothing.
    void Delete(std::int64_t index);
    void Edit(std::int64_t index);
    std::int32_t Count() const { return static_cast<std::int32_t>(m_list.size()); }
    // The schedule (owned here, valid until it is removed), or null.
    const ScheduleRecord* Get(std::int64_t index) const;
    void Clear();
    // Appends a copy; null appends nothing.
    void Append(const ScheduleRecord* schedule);

    // The minute check at the clock's now, and when the next one is due.
    void Check();
    std::chrono::milliseconds UntilNextCheck() const;

    ScheduleRecord NewSchedule() const;

private:
    bool InRange(std::int64_t index) const {
        return index >= 0 && index < static_cast<std::int64_t>(m_list.size());
    }

    std::filesystem::path m_file;
    std::string m_refusal;
    bool m_partlyRead = false;
    ScheduleEditor* m_editor;
    Clock m_clock;
    RunJob m_runJob;
    Trace m_trace;
    // Each schedule on the heap, so a pointer handed out stays put.
    std::vector<std::unique_ptr<ScheduleRecord>> m_list;
    MinuteCheck m_check;
};
