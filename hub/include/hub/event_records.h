#pragma once
// Records and numbers of the event log and of alarm events, shared by the hub
// and every module that reports an event.

#include <cstddef>
#include <cstdint>

// One event for the daily event log (hub message OBJ_MSG_LOG_EVENT_RECORD).
// The hub's own records hold a text of up to 99 characters and its
// terminator. Readers take Text as a zero-terminated text of any length, so a
// sender may pass a record whose text runs past the 100 characters declared
// here, as long as it is terminated.
struct EventLogRecord {
    std::int32_t Value;  // a channel number counted from 1, or 0
    char Text[100];
};

// An alarm event for the alarm agent (hub message OBJ_MSG_ALARM_EVENT).
struct AlarmEventRecord {
    std::int32_t Channel;  // counted from 0
    std::int32_t Kind;     // EVT_VIDEO_LOSS (5) or motion (8)
    std::int32_t Value;
};

static_assert(offsetof(EventLogRecord, Text) == 4 && sizeof(EventLogRecord) == 104);
static_assert(offsetof(AlarmEventRecord, Kind) == 4 && offsetof(AlarmEventRecord, Value) == 8);
static_assert(sizeof(AlarmEventRecord) == 12);

// Event kinds: p1 of the log messages, Kind of AlarmEventRecord.
inline constexpr std::int32_t EVT_VIDEO_LOSS = 5;
inline constexpr std::int32_t EVT_VIDEO_RESTORE = 6;
inline constexpr std::int32_t EVT_ALARM = 7;
inline constexpr std::int32_t EVT_LOGIN = 12;
inline constexpr std::int32_t EVT_LOGOUT = 13;
inline constexpr std::int32_t EVT_START_RECORD = 14;
inline constexpr std::int32_t EVT_STOP_RECORD = 15;
inline constexpr std::int32_t EVT_NETWORK_ON = 16;
inline constexpr std::int32_t EVT_NETWORK_OFF = 17;
inline constexpr std::int32_t EVT_ENTER_SETUP = 18;
inline constexpr std::int32_t EVT_REMOTE_LOGIN = 19;
inline constexpr std::int32_t EVT_REMOTE_LOGIN_FAILED = 20;
inline constexpr std::int32_t EVT_LOGIN_SETUP = 21;
inline constexpr std::int32_t EVT_LOGIN_SETUP_FAILED = 22;
inline constexpr std::int32_t EVT_REMOTE_LOGOUT = 23;
inline constexpr std::int32_t EVT_SCHEDULE = 24;
inline constexpr std::int32_t EVT_FTP = 25;
inline constexpr std::int32_t EVT_EMAIL = 26;
// A start-up report (a library that could not be loaded, say) that was not
// shown in a box because nobody was to be waited for.
inline constexpr std::int32_t EVT_START_UP_ERROR = 27;
