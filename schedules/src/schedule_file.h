#pragma once
// "Schedule.txt": the schedule list as a text configuration file.
//
//   [Schedule]  Total = n
//   [S0] ... [Sn-1]  Name, Cycle, StartTime, EndTime, DayFlag, Job
//
// Times are "year/month/day/hour/minute". Sections beyond Total (left by
// schedules deleted since) are neither read nor removed.

#include <filesystem>
#include <string>
#include <vector>

#include "hub/schedule_records.h"

// "y/m/d/h/min" of a time, and back. Reading splits at each "/" and reads
// each part as a decimal number; missing or unreadable parts read 0.
std::string FormatScheduleTime(const ScheduleTime& time);
ScheduleTime ParseScheduleTime(const std::string& text);

// The schedules of the file; none when it is missing. Missing keys read 0
// (a name ""), a longer name is cut to 39 characters. A file that is there
// but cannot be read (see ConfigFile::OpenFile) gives none, and *refusal says
// why. A damaged file gives the schedules that stand whole: a last line cut
// off is left out (see ConfigFile::OpenOwnFile), and so is every schedule
// Total counts that has no section or a section without its times; then
// *partlyRead is true and *refusal says what was left out.
std::vector<ScheduleRecord> LoadSchedules(const std::filesystem::path& file,
                                          std::string* refusal = nullptr,
                                          bool* partlyRead = nullptr);

// Loads the file as it is, sets every key of the list (a key line is
// rewritten in place, a missing one added to its section, a missing section
// appended) and saves it atomically (0600). With keepOldAsBad what stood
// there is kept as "<file>.bad" and the new file holds the list alone. False when the file cannot
// be written.
bool SaveSchedules(const std::filesystem::path& file, const std::vector<ScheduleRecord>& list,
                   bool keepOldAsBad = false);
