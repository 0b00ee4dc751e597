#pragma once
// The alarm engine: motion and video-loss events count per channel; once a
// second the tick fires the enabled rules whose channel saw their event
// inside the rule's daily window, runs their actions, keeps the siren
// sounding while they stand and ends them by their cancel mode.
//
// Everything but QueueEvent runs on the user-interface thread. Events come
// from other threads too (motion from the frame loop), so they are only
// queued and the next tick takes them in the order they came. The tick never
// waits: an FTP or e-mail action hands a job to the transfers and returns.
// The tick is needed only while there is work (events queued, alarms
// standing, the siren busy): the first event queued into an empty queue
// tells the wake listener, and HasWork says after a tick whether another
// one is due.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/msg_arg.h"
#include "hub/alarm_records.h"
#include "hub/event_records.h"
#include "platform/clock.h"
#include "platform/thread_annotations.h"
#include "rule_file.h"

namespace alarms {

// The local time and the millisecond tick count (it wraps like a 32-bit
// counter; only differences are used).
class AlarmClock {
public:
    virtual ~AlarmClock() = default;
    virtual AlarmClockTime Now() const = 0;
    virtual std::uint32_t TickMs() const = 0;
};

// The alarm clock read off a platform clock (the machine's by default).
class SystemAlarmClock : public AlarmClock {
public:
    explicit SystemAlarmClock(const platform::Clock& clock = platform::SystemClock())
        : m_clock(clock) {}
    AlarmClockTime Now() const override;
    std::uint32_t TickMs() const override;

private:
    const platform::Clock& m_clock;
};

// The rest of the recorder, reached through the hub.
class AlarmHub {
public:
    virtual ~AlarmHub() = default;
    virtual MsgArg Send(std::int32_t category, std::int32_t message, MsgArg p1 = 0,
                        MsgArg p2 = 0) = 0;
};

// Where FTP and e-mail actions go; each answers at once.
class AlarmTransfers {
public:
    virtual ~AlarmTransfers() = default;
    virtual void AlarmFtp(std::int32_t channel) = 0;
    virtual void AlarmEMail(std::int32_t channel) = 0;
};

// Siren states.
enum class SirenState : std::int32_t { Idle = 0, Requested = 1, Playing = 2, Finished = 4 };

class AlarmEngine {
public:
    static constexpr std::uint32_t kLogIntervalMs = 10000;

    AlarmEngine(AlarmHub& hub, const AlarmClock& clock, std::filesystem::path programFolder);

    void SetTransfers(AlarmTransfers* transfers) { m_transfers = transfers; }

    // Told of every rule that fires, with the evaluation's local time, after
    // the rule stands and before its actions run.
    using FiredListener = std::function<void(const AlarmRule& rule, const AlarmClockTime& now)>;
    void SetFiredListener(FiredListener listener) { m_fired = std::move(listener); }

    RuleList& Rules() { return m_rules; }

    // Called (on the queuing thread, with no lock of the engine held) when
    // an event comes to an empty queue: the tick has work again.
    void SetWakeListener(std::function<void()> listener) { m_wake = std::move(listener); }

    // Any thread. False (and nothing queued) for a channel the rules cannot
    // watch.
    bool QueueEvent(const AlarmEventRecord& event);

    void Tick();
    // Whether a further tick has anything to do: events queued, an enabled
    // rule standing, or the siren not yet back at rest.
    bool HasWork();

    // Every standing alarm is announced to the map once more and ended.
    void CleanAll();

    // The channel's current picture as a JPEG file. An older file of that
    // name is removed first, so a failure leaves no picture behind.
    bool SavePicture(std::int32_t channel, const std::filesystem::path& path);

    SirenState Siren() const { return m_sirenState; }

private:
    void TakeEvents();
    void Evaluate();
    void Fire(AlarmRule& rule, const AlarmClockTime& now);
    void LogFiring(const AlarmRule& rule, const AlarmClockTime& now);
    void AddBookmark(const AlarmClockTime& now);
    void SaveSnapshot(const AlarmRule& rule, const AlarmClockTime& now);
    void RequestSiren();
    void StepSiren();
    void AnnounceToMap(const AlarmRule& rule);
    void EndTimedAlarms();

    AlarmHub& m_hub;
    const AlarmClock& m_clock;
    AlarmTransfers* m_transfers = nullptr;
    FiredListener m_fired;
    std::function<void()> m_wake;
    RuleList m_rules;

    platform::Mutex m_eventsLock;
    std::vector<AlarmEventRecord> m_events GUARDED_BY(m_eventsLock);
    std::array<std::int32_t, kAlarmChannels> m_motion{};
    std::array<std::int32_t, kAlarmChannels> m_videoLoss{};

    SirenState m_sirenState = SirenState::Idle;
    std::int32_t m_sirenPlays = 0;
    std::string m_sirenPath;

    // The picture buffer, grown to the channel's picture.
    std::vector<std::uint8_t> m_picture;
};

// Inside a rule's daily window: start <= now <= end by hour, then minute.
// A start after the end matches no time of day.
bool InsideWindow(const AlarmRule& rule, const AlarmClockTime& now);

}  // namespace alarms
