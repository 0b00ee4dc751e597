/*
 * Turns queued channel events into standing alarms and carries out their actions. QueueEvent
 * stores events under a lock; Tick moves them into counters per channel, lets Evaluate fire the
 * matching rules, then advances the siren and ends timed alarms. Counters, rules and siren state
 * have no lock, so these steps must share one thread. A message sent through the hub may change
 * the rule list, so the code works on copies of rules and checks positions again afterwards.
 */
#include "alarm_engine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "hub/effects_records.h"
#include "hub/messages.h"
#include "hub/output_records.h"
#include "store/store_records.h"

namespace alarms {

namespace {

// The largest picture the buffer grows to: 8192 x 8192 YUY2.
constexpr std::size_t kMaxPictureBytes = std::size_t{8192} * 8192 * 2;

// Hub messages carry addresses as integers. Several senders here pass the address of a local,
// which is valid only until they return.
template <typename T>
MsgArg Pointer(T* p) {
    return reinterpret_cast<MsgArg>(p);
}

// Cuts text that is too long to N - 1 characters and always ends it with a NUL.
template <std::size_t N>
void CopyText(char (&target)[N], const std::string& text) {
    std::snprintf(target, N, "%s", text.c_str());
}

// The counter kind of a rule type, and of an event code.
bool IsMotionEvent(std::int32_t code) {
    return code == 8;
}

int Minutes(const AlarmClockTime& t) {
    return t.Hour * 60 + t.Minute;
}

}  // namespace

AlarmClockTime SystemAlarmClock::Now() const {
    const platform::LocalCalendar local = platform::ToLocalCalendar(m_clock.Now());
    AlarmClockTime t{};
    t.Year = static_cast<std::uint16_t>(local.year);
    t.Month = static_cast<std::uint16_t>(local.month);
    t.DayOfWeek = static_cast<std::uint16_t>(local.dayOfWeek);
    t.Day = static_cast<std::uint16_t>(local.day);
    t.Hour = static_cast<std::uint16_t>(local.hour);
    t.Minute = static_cast<std::uint16_t>(local.minute);
    t.Second = static_cast<std::uint16_t>(local.second);
    t.Millisecond = static_cast<std::uint16_t>(local.millisecond);
    return t;
}

// Keeping the low 32 bits makes the count wrap after about 49.7 days. Unsigned subtraction still
// gives the right distance across one wrap.
std::uint32_t SystemAlarmClock::TickMs() const {
    return static_cast<std::uint32_t>(m_clock.SteadyMs());
}

// Seconds are ignored, so the end minute counts in full: with an end of 17:30 (minute 1050),
// 17:30:59 is inside and 17:31:00 is not.
bool InsideWindow(const AlarmRule& rule, const AlarmClockTime& now) {
    const int minute = Minutes(now);
    return Minutes(rule.Start) <= minute && minute <= Minutes(rule.End);
}

AlarmEngine::AlarmEngine(AlarmHub& hub, const AlarmClock& clock,
                         std::filesystem::path programFolder)
    : m_hub(hub), m_clock(clock), m_sirenPath((programFolder / "sound" / "SIREN1.WAV").string()) {}

// The channel is checked here because TakeEvents uses it as an array index without another check.
bool AlarmEngine::QueueEvent(const AlarmEventRecord& event) {
    if (event.Channel < 0 || event.Channel >= kAlarmChannels) return false;
    bool first;
    {
        platform::MutexLock lock(m_eventsLock);
        first = m_events.empty();
        m_events.push_back(event);
    }
    // Called after the lock is released, so the listener may call back into the engine without a
    // deadlock. Later events find the queue filled and wake nobody, since the tick already due
    // will take them too.
    if (first && m_wake) m_wake();
    return true;
}

// Only the queue needs the lock. The siren counts as work until its state is Idle, so its last
// steps still get their ticks after the alarm has ended.
bool AlarmEngine::HasWork() {
    {
        platform::MutexLock lock(m_eventsLock);
        if (!m_events.empty()) return true;
    }
    if (m_sirenPlays > 0 || m_sirenState != SirenState::Idle) return true;
    for (const auto& rule : m_rules)
        if (rule->Enabled && rule->Active) return true;
    return false;
}

void AlarmEngine::TakeEvents() {
    std::vector<AlarmEventRecord> events;
    {
        platform::MutexLock lock(m_eventsLock);
        // Swapping empties the queue in one short step; threads that queue events do not wait
        // while the batch is worked through.
        events.swap(m_events);
    }
    for (const AlarmEventRecord& e : events) {
        std::int32_t type;
        std::array<std::int32_t, kAlarmChannels>* counters;
        if (IsMotionEvent(e.Kind)) {
            type = ALARM_TYPE_MOTION;
            counters = &m_motion;
        } else if (e.Kind == EVT_VIDEO_LOSS) {
            type = ALARM_TYPE_VIDEO_LOSS;
            counters = &m_videoLoss;
        } else {
            continue;
        }
        // A non-zero value starts an event and only raises the counter. Zero ends it: standing
        // rules of that type and channel with automatic cancel are cleared. It takes nothing off
        // the counter, so a start and an end in one batch still fire a rule.
        if (e.Value != 0) {
            ++(*counters)[static_cast<std::size_t>(e.Channel)];
            continue;
        }
        for (auto& rule : m_rules)
            if (rule->Enabled && rule->Active && rule->EventType == type &&
                rule->Channel == e.Channel && rule->CancelMode == ALARM_CANCEL_AUTO)
                rule->Active = 0;
    }
}

// The order matters. Events are taken first so that they count in this tick. Evaluate comes before
// StepSiren so that a requested sound starts at once, and EndTimedAlarms is last so that a rule
// fired just now is already announced to the map.
void AlarmEngine::Tick() {
    TakeEvents();
    Evaluate();
    StepSiren();
    EndTimedAlarms();
}

void AlarmEngine::Evaluate() {
    const AlarmClockTime now = m_clock.Now();
    // By position: an action reaches other modules, and none of them may be
    // left holding a rule that a message in between removed.
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        AlarmRule& rule = *m_rules[i];
        if (!rule.Enabled || !IsAcceptableRule(rule)) continue;
        const bool inside = InsideWindow(rule, now);
        // A standing rule does not fire again; it only keeps asking for the siren. Once its window
        // has passed it stays active but no longer asks.
        if (rule.Active) {
            if (inside && rule.Sound) RequestSiren();
            continue;
        }
        if (!inside) continue;
        // Used as an index into the counters, so it is read only after IsAcceptableRule has passed
        // the rule.
        const auto channel = static_cast<std::size_t>(rule.Channel);
        const std::int32_t seen = rule.EventType == ALARM_TYPE_MOTION       ? m_motion[channel]
                                  : rule.EventType == ALARM_TYPE_VIDEO_LOSS ? m_videoLoss[channel]
                                                                            : 0;
        // One event or fifty within a tick fire the rule once. The reference is not used again
        // after this call.
        if (seen > 0) Fire(rule, now);
    }
    // Cleared whether or not a rule used them: an event seen outside a window, or while the rule
    // was standing, does not fire it later.
    m_motion.fill(0);
    m_videoLoss.fill(0);
}

void AlarmEngine::Fire(AlarmRule& rule, const AlarmClockTime& now) {
    const std::uint32_t tick = m_clock.TickMs();
    // Zero means "not logged yet". Otherwise more than ten seconds must have passed, also across a
    // wrap: from 4294966296 to 9500 is 10500 ms, so it logs. Only the log entries are limited; the
    // listener and the other actions run at each firing.
    const bool log = rule.LastLogTick == 0 || tick - rule.LastLogTick > kLogIntervalMs;
    if (log) rule.LastLogTick = tick;
    // Set before anything is sent, so that whoever the listener or the messages reach finds the
    // rule already standing.
    rule.Active = 1;
    rule.TriggerTick = tick;
    // Everything after this point works on a copy.
    const AlarmRule fired = rule;
    if (log) LogFiring(fired, now);
    if (m_fired) m_fired(fired, now);
    if (fired.Bookmark) AddBookmark(now);
    if (fired.Ftp && m_transfers != nullptr) m_transfers->AlarmFtp(fired.Channel);
    if (fired.Sound) RequestSiren();
    if (fired.Snapshot) SaveSnapshot(fired, now);
    if (fired.EMail && m_transfers != nullptr) m_transfers->AlarmEMail(fired.Channel);
}

void AlarmEngine::LogFiring(const AlarmRule& rule, const AlarmClockTime& now) {
    EventLogRecord record{rule.Channel + 1, {}};
    // The name may fill its array without a terminator, so strnlen bounds the read. The precision
    // in the map line below does the same for the description.
    CopyText(record.Text, std::string(rule.Name, strnlen(rule.Name, sizeof rule.Name)));
    m_hub.Send(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, EVT_ALARM, Pointer(&record));
    char line[400];
    // Channels count from 0 inside and from 1 in the logs. The year is cut to two digits, so 2024
    // is printed as 24.
    std::snprintf(line, sizeof line, "%.2d/%.2d/%.2d %.2d:%.2d:%.2d CH:%d %.*s", now.Year % 100,
                  now.Month, now.Day, now.Hour, now.Minute, now.Second, rule.Channel + 1,
                  static_cast<int>(sizeof rule.Description), rule.Description);
    m_hub.Send(OID_EMAP_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_ALARM, Pointer(line));
}

void AlarmEngine::AddBookmark(const AlarmClockTime& now) {
    BookmarkRecord bookmark{};
    // The numbers are not padded: 5 March 2024, 09:07:04 becomes alarm_202435974. The exact moment
    // is in the time field.
    std::snprintf(bookmark.mark, sizeof bookmark.mark, "alarm_%d%d%d%d%d%d", now.Year, now.Month,
                  now.Day, now.Hour, now.Minute, now.Second);
    bookmark.time = SysTime{now.Year, now.Month,  now.DayOfWeek, now.Day,
                            now.Hour, now.Minute, now.Second,    now.Millisecond};
    m_hub.Send(OID_STORE_AGENT, OBJ_MSG_ADD_BOOKMARK, Pointer(&bookmark));
}

void AlarmEngine::SaveSnapshot(const AlarmRule& rule, const AlarmClockTime& now) {
    const auto* folder =
        reinterpret_cast<const char*>(m_hub.Send(OID_SETTING_AGENT, OBJ_MSG_GET_PICTURE_PATH));
    // Without a picture folder the snapshot is skipped, and the alarm goes on with its other
    // actions.
    if (folder == nullptr || folder[0] == '\0') return;
    char name[80];
    // Date and hour are padded, minute and second are not: 5 March 2024, 09:07:04 gives
    // alarm-20240305_09-7-4.jpg.
    std::snprintf(name, sizeof name, "alarm-%04d%02d%02d_%02d-%d-%d.jpg", now.Year, now.Month,
                  now.Day, now.Hour, now.Minute, now.Second);
    SavePicture(rule.Channel, std::filesystem::path(folder) / name);
}

// Asks for the frame with the buffer as it is. If that is too small, the width and height in the
// answer give the size to grow to, and the frame is asked for once more. The buffer is kept for
// later pictures and does not shrink.
bool AlarmEngine::SavePicture(std::int32_t channel, const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    ReferenceFrameRequest request{m_picture.data(), 0, 0, m_picture.size()};
    MsgArg answer =
        m_hub.Send(OID_VIDEOEFFECT_AGENT, OBJ_MSG_GET_REFERENCE_FRAME, channel, Pointer(&request));
    if (request.width <= 0 || request.height <= 0) return false;
    // YUY2 takes two bytes per pixel, so 640 x 480 needs 614400 bytes.
    const std::size_t needed =
        static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.height) * 2;
    if (needed > kMaxPictureBytes) return false;
    if (answer != 0 || needed > m_picture.size()) {
        if (needed <= m_picture.size()) return false;  // refused for another reason
        m_picture.resize(needed);
        request = ReferenceFrameRequest{m_picture.data(), 0, 0, m_picture.size()};
        answer = m_hub.Send(OID_VIDEOEFFECT_AGENT, OBJ_MSG_GET_REFERENCE_FRAME, channel,
                            Pointer(&request));
        // The size is checked again because the channel's picture may have grown between the two
        // requests; a frame larger than the buffer is given up.
        if (answer != 0 || request.width <= 0 || request.height <= 0 ||
            static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.height) * 2 >
                m_picture.size())
            return false;
    }
    // A named string, because its characters must stay in place while the message is handled.
    const std::string target = path.string();
    Yuy2FrameRecord frame{m_picture.data(), request.width, request.height};
    if (m_hub.Send(OID_OUTPUT_AGENT, OBJ_MSG_SAVE_FRAME_JPEG, Pointer(target.c_str()),
                   Pointer(&frame)) != 0)
        return false;
    // The answer alone is not enough: success means that the file is really there.
    return std::filesystem::is_regular_file(path, error);
}

// Sets the count to one instead of adding to it, so several rules share one sound. A sound already
// playing is left to finish; in any other state it is started by the next StepSiren.
void AlarmEngine::RequestSiren() {
    m_sirenPlays = 1;
    if (m_sirenState != SirenState::Playing) m_sirenState = SirenState::Requested;
}

// Takes at most one step per tick. If a standing rule asks again while the state is Finished,
// RequestSiren turns it back to Requested and the sound repeats; otherwise it comes to rest at
// Idle and the count drops to 0.
void AlarmEngine::StepSiren() {
    if (m_sirenPlays <= 0) return;
    switch (m_sirenState) {
        case SirenState::Idle:
            m_sirenState = SirenState::Requested;
            break;
        case SirenState::Requested:
            m_sirenState = SirenState::Playing;
            m_hub.Send(OID_AUDIO_AGENT, OBJ_MSG_OPEN_WAV_FILE, Pointer(m_sirenPath.c_str()));
            m_hub.Send(OID_AUDIO_AGENT, OBJ_MSG_PLAY_WAV_FILE);
            break;
        case SirenState::Playing:
            if (m_hub.Send(OID_AUDIO_AGENT, OBJ_MSG_IS_WAV_STOPPED) != 0) {
                m_hub.Send(OID_AUDIO_AGENT, OBJ_MSG_STOP_WAV_FILE);
                m_sirenState = SirenState::Finished;
            }
            break;
        case SirenState::Finished:
            m_sirenState = SirenState::Idle;
            --m_sirenPlays;
            break;
    }
}

void AlarmEngine::AnnounceToMap(const AlarmRule& rule) {
    // The map is told 2 for video loss and 1 for every other type.
    const std::int32_t kind = rule.EventType == ALARM_TYPE_VIDEO_LOSS ? 2 : 1;
    m_hub.Send(OID_EMAP_AGENT, OBJ_MSG_EMAP_ALARM, kind, rule.Channel);
}

// Announces every enabled standing rule to the map on each tick, whatever its cancel mode, and
// then ends those whose time is up.
void AlarmEngine::EndTimedAlarms() {
    const std::uint32_t tick = m_clock.TickMs();
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const AlarmRule rule = *m_rules[i];
        if (!rule.Enabled || !rule.Active) continue;
        AnnounceToMap(rule);
        // The position is checked again because the announcement may have shortened the list. The
        // hold time must be exceeded, not just reached: 5 seconds from tick 1000 still stand at
        // 6000 and end at 6001 or later.
        if (rule.CancelMode == ALARM_CANCEL_AFTER_SECONDS && i < m_rules.size() &&
            static_cast<std::uint32_t>(rule.HoldSeconds) * 1000u < tick - rule.TriggerTick)
            m_rules[i]->Active = 0;
    }
}

// Ends alarms whatever their cancel mode. The siren is not stopped here; with no rule asking for
// it, it runs out over the following ticks.
void AlarmEngine::CleanAll() {
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const AlarmRule rule = *m_rules[i];
        if (!rule.Enabled || !rule.Active) continue;
        AnnounceToMap(rule);
        if (i < m_rules.size()) m_rules[i]->Active = 0;
    }
}

}  // namespace alarms
