#pragma once
// The alarm rule: what the alarm module (WN_) keeps, hands to the settings'
// alarm page through its messages, and stores in "alarm.txt". The layout is
// the same in memory, in messages and in the file (little-endian, 680 bytes),
// so the settings page edits the module's records in place.

#include <cstddef>
#include <cstdint>

// A calendar time of eight 16-bit words; a rule's daily window uses only
// the hour and the minute.
struct AlarmClockTime {
    std::uint16_t Year;
    std::uint16_t Month;
    std::uint16_t DayOfWeek;
    std::uint16_t Day;
    std::uint16_t Hour;
    std::uint16_t Minute;
    std::uint16_t Second;
    std::uint16_t Millisecond;
};

// Event types of a rule.
inline constexpr std::int32_t ALARM_TYPE_MOTION = 1;
inline constexpr std::int32_t ALARM_TYPE_VIDEO_LOSS = 2;

// How a standing alarm ends.
inline constexpr std::int32_t ALARM_CANCEL_AUTO = 0;           // when its event goes away
inline constexpr std::int32_t ALARM_CANCEL_MANUAL = 1;         // only by Clean All
inline constexpr std::int32_t ALARM_CANCEL_AFTER_SECONDS = 2;  // HoldSeconds after it fired

// Rules watch the first four channels, 0 to 3.
inline constexpr std::int32_t kAlarmChannels = 4;

struct AlarmRule {
    std::uint8_t Enabled;
    std::uint8_t Pad0;
    AlarmClockTime Start;
    AlarmClockTime End;
    char Name[40];
    char Description[256];
    std::uint8_t Pad1[2];
    std::int32_t EventType;  // ALARM_TYPE_*
    std::int32_t Channel;    // 0-based
    std::uint8_t Bookmark;
    std::uint8_t Sound;
    std::uint8_t Snapshot;
    std::uint8_t ReservedAction;
    std::uint8_t EMail;
    std::uint8_t Ftp;
    std::uint8_t Reserved[56];
    char SoundFile[256];  // kept as it stands; the sound action plays the siren
    std::uint8_t Pad2[2];
    std::int32_t CancelMode;    // ALARM_CANCEL_*
    std::uint32_t TriggerTick;  // milliseconds of the tick count when it fired
    std::uint8_t Active;
    std::uint8_t Pad3[3];
    std::int32_t HoldSeconds;   // for ALARM_CANCEL_AFTER_SECONDS
    std::uint32_t LastLogTick;  // tick of the rule's last event-log entry
};

static_assert(sizeof(AlarmClockTime) == 16);
static_assert(offsetof(AlarmClockTime, Hour) == 8 && offsetof(AlarmClockTime, Minute) == 10);
static_assert(sizeof(AlarmRule) == 680);
static_assert(offsetof(AlarmRule, Enabled) == 0 && offsetof(AlarmRule, Start) == 2);
static_assert(offsetof(AlarmRule, Start) + offsetof(AlarmClockTime, Hour) == 10);
static_assert(offsetof(AlarmRule, Start) + offsetof(AlarmClockTime, Minute) == 12);
static_assert(offsetof(AlarmRule, End) == 18);
static_assert(offsetof(AlarmRule, End) + offsetof(AlarmClockTime, Hour) == 26);
static_assert(offsetof(AlarmRule, End) + offsetof(AlarmClockTime, Minute) == 28);
static_assert(offsetof(AlarmRule, Name) == 34 && offsetof(AlarmRule, Description) == 74);
static_assert(offsetof(AlarmRule, EventType) == 332 && offsetof(AlarmRule, Channel) == 336);
static_assert(offsetof(AlarmRule, Bookmark) == 340 && offsetof(AlarmRule, Sound) == 341);
static_assert(offsetof(AlarmRule, Snapshot) == 342 && offsetof(AlarmRule, ReservedAction) == 343);
static_assert(offsetof(AlarmRule, EMail) == 344 && offsetof(AlarmRule, Ftp) == 345);
static_assert(offsetof(AlarmRule, Reserved) == 346 && offsetof(AlarmRule, SoundFile) == 402);
static_assert(offsetof(AlarmRule, CancelMode) == 660 && offsetof(AlarmRule, TriggerTick) == 664);
static_assert(offsetof(AlarmRule, Active) == 668 && offsetof(AlarmRule, HoldSeconds) == 672);
static_assert(offsetof(AlarmRule, LastLogTick) == 676);

// A new rule: enabled, all day (00:00 to 23:59), named "alarm", motion on
// channel 0, no action, cancelled automatically, held 5 seconds. The other
// fields of the two times are those of `now`.
inline AlarmRule DefaultAlarmRule(const AlarmClockTime& now) {
    AlarmRule rule{};
    rule.Enabled = 1;
    rule.Start = now;
    rule.Start.Hour = 0;
    rule.Start.Minute = 0;
    rule.End = now;
    rule.End.Hour = 23;
    rule.End.Minute = 59;
    const char name[] = "alarm";
    for (std::size_t i = 0; i < sizeof(name); ++i) rule.Name[i] = name[i];
    rule.EventType = ALARM_TYPE_MOTION;
    rule.CancelMode = ALARM_CANCEL_AUTO;
    rule.HoldSeconds = 5;
    return rule;
}
