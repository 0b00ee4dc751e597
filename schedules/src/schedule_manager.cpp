/*
 * Holds the schedules in memory as separately allocated records and writes the whole list to its
 * file after each change made through the list verbs. Load fills the list without saving. Check
 * copies the list, lets m_check pick the schedules that are due and then hands their job numbers
 * to the callback. m_check works on positions in the list, so removals, replacements and clearing
 * are reported to it before the save.
 */
#include "schedule_manager.h"

#include <string>

#include "hub/fixed_text.h"
#include "platform/clock.h"
#include "schedule_file.h"

ScheduleManager::ScheduleManager(std::filesystem::path file, ScheduleEditor* editor, Clock clock,
                                 RunJob runJob, Trace trace)
    : m_file(std::move(file)),
      m_editor(editor),
      m_clock(std::move(clock)),
      m_runJob(std::move(runJob)),
      m_trace(std::move(trace)) {}

void ScheduleManager::Load() {
    m_list.clear();
    m_check.Cleared();
    for (const ScheduleRecord& schedule : LoadSchedules(m_file, &m_refusal, &m_partlyRead))
        m_list.push_back(std::make_unique<ScheduleRecord>(schedule));
}

// The records are copied into a plain vector for SaveSchedules. A non-empty m_refusal asks it to
// keep the old file as ".bad". Only a successful save clears m_refusal, so after a failure the
// next attempt still keeps the old file, while later saves no longer do.
bool ScheduleManager::Save() {
    std::vector<ScheduleRecord> list;
    for (const auto& schedule : m_list) list.push_back(*schedule);
    if (SaveSchedules(m_file, list, !m_refusal.empty())) {
        m_refusal.clear();
        m_partlyRead = false;
        return true;
    }
    if (m_trace) m_trace(("The schedules could not be saved to " + m_file.string()).c_str());
    return false;
}

ScheduleRecord ScheduleManager::NewSchedule() const {
    const platform::LocalCalendar local = platform::ToLocalCalendar(m_clock());
    ScheduleTime time{};
    time.Year = static_cast<std::uint16_t>(local.year);
    time.Month = static_cast<std::uint16_t>(local.month);
    time.DayOfWeek = static_cast<std::uint16_t>(local.dayOfWeek);
    time.Day = static_cast<std::uint16_t>(local.day);
    time.Hour = static_cast<std::uint16_t>(local.hour);
    time.Minute = static_cast<std::uint16_t>(local.minute);
    time.Second = static_cast<std::uint16_t>(local.second);
    time.Milliseconds = static_cast<std::uint16_t>(local.millisecond);

    ScheduleRecord schedule{};
    schedule.Cycle = SCHEDULE_ONCE;
    schedule.Start = time;
    schedule.End = time;
    schedule.DayFlag = 0;
    schedule.Job = JOB_START_RECORD;
    // The number restarts every minute: 12 s 345 ms gives "Job_12345", and the highest is
    // "Job_59999" without a leap second.
    CopyText(schedule.Name, "Job_" + std::to_string(time.Second * 1000 + time.Milliseconds));
    return schedule;
}

void ScheduleManager::Add() {
    if (m_editor == nullptr) return;
    ScheduleRecord schedule = NewSchedule();
    if (!m_editor->Edit(schedule, true)) return;
    m_list.push_back(std::make_unique<ScheduleRecord>(schedule));
    Save();
}

// The range test comes first because a negative index would turn into a huge one in the cast to
// size_t.
void ScheduleManager::Delete(std::int64_t index) {
    if (!InRange(index)) return;
    m_list.erase(m_list.begin() + index);
    m_check.Removed(static_cast<std::size_t>(index));
    Save();
}

void ScheduleManager::Edit(std::int64_t index) {
    if (m_editor == nullptr || !InRange(index)) return;
    // The address identifies the schedule while the editor is open, because its index may shift.
    // Editing a copy leaves the list untouched on cancel.
    const ScheduleRecord* edited = m_list[static_cast<std::size_t>(index)].get();
    ScheduleRecord copy = *edited;
    if (!m_editor->Edit(copy, false)) return;
    // The editor ran the event loop, where the list may have changed: the
    // copy goes back over the same schedule, wherever it is now, if it is
    // still there.
    for (std::size_t i = 0; i < m_list.size(); ++i) {
        // If index 2 was opened and index 0 deleted meanwhile, the match is found at 1, and
        // m_check is told 1.
        if (m_list[i].get() != edited) continue;
        *m_list[i] = copy;
        m_check.Replaced(i);
        Save();
        return;
    }
}

const ScheduleRecord* ScheduleManager::Get(std::int64_t index) const {
    return InRange(index) ? m_list[static_cast<std::size_t>(index)].get() : nullptr;
}

void ScheduleManager::Clear() {
    m_list.clear();
    m_check.Cleared();
    Save();
}

void ScheduleManager::Append(const ScheduleRecord* schedule) {
    if (schedule == nullptr) return;
    m_list.push_back(std::make_unique<ScheduleRecord>(*schedule));
    // The name is a fixed field: keep it terminated whatever came in.
    m_list.back()->Name[sizeof(m_list.back()->Name) - 1] = '\0';
    Save();
}

void ScheduleManager::Check() {
    std::vector<ScheduleRecord> list;
    for (const auto& schedule : m_list) list.push_back(*schedule);
    // Only job numbers are collected, so a job that deletes schedules cannot stop the others
    // already due in this pass.
    std::vector<std::int32_t> due;
    m_check.Check(m_clock(), list, [&](std::size_t, std::int32_t job) { due.push_back(job); });
    // Jobs run after the check, since a job may change the list.
    for (const std::int32_t job : due)
        if (m_runJob) m_runJob(job);
}

std::chrono::milliseconds ScheduleManager::UntilNextCheck() const {
    return MinuteCheck::UntilNextCheck(m_clock());
}
