/*
 * Builds schedule times and records from plain values, starting from zeroed structs, so what is
 * not passed, such as the weekday, seconds and milliseconds of a time, stays 0.
 */
#pragma once
// Schedules for the tests, built field by field.

#include <cstdint>
#include <cstring>

#include "hub/schedule_records.h"

inline ScheduleTime At(int year, int month, int day, int hour, int minute) {
    ScheduleTime time{};
    time.Year = static_cast<std::uint16_t>(year);
    time.Month = static_cast<std::uint16_t>(month);
    time.Day = static_cast<std::uint16_t>(day);
    time.Hour = static_cast<std::uint16_t>(hour);
    time.Minute = static_cast<std::uint16_t>(minute);
    return time;
}

inline ScheduleRecord Schedule(std::int32_t cycle, std::int32_t job, ScheduleTime start,
                               ScheduleTime end, std::int32_t dayFlag = 0, const char* name = "") {
    ScheduleRecord record{};
    record.Cycle = cycle;
    record.Job = job;
    record.Start = start;
    record.End = end;
    record.DayFlag = dayFlag;
    // Copies at most size - 1 characters into the zeroed array, so a name that is too long is cut
    // and still ends in NUL.
    std::strncpy(record.Name, name, sizeof(record.Name) - 1);
    return record;
}
