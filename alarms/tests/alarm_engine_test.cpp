// The alarm engine with a clock the test sets and a hub that records what
// the engine sends and answers as the other modules would.
#include "alarm_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hub/effects_records.h"
#include "hub/messages.h"
#include "hub/output_records.h"
#include "store/store_records.h"
#include "test_hub.h"
#include "test_support/fake_clock.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace alarms {
namespace {

// Records the jobs the engine hands on, in the hub's journal.
class TestTransfers : public AlarmTransfers {
public:
    explicit TestTransfers(TestHub& hub) : m_hub(hub) {}
    void AlarmFtp(std::int32_t channel) override {
        m_hub.journal.push_back({0, kFtp, channel, 0, {}});
    }
    void AlarmEMail(std::int32_t channel) override {
        m_hub.journal.push_back({0, kMail, channel, 0, {}});
    }
    static constexpr std::int32_t kFtp = -1;
    static constexpr std::int32_t kMail = -2;

private:
    TestHub& m_hub;
};

AlarmRule Rule(std::int32_t type, std::int32_t channel, std::int32_t cancel = ALARM_CANCEL_AUTO) {
    AlarmRule rule = DefaultAlarmRule(AlarmClockTime{2026, 1, 0, 1, 0, 0, 0, 0});
    rule.EventType = type;
    rule.Channel = channel;
    rule.CancelMode = cancel;
    return rule;
}

class AlarmEngineTest : public ::testing::Test {
protected:
    AlarmEngineTest() : engine(hub, clock, folder.Path()), transfers(hub) {
        engine.SetTransfers(&transfers);
        hub.pictureFolder = (folder / "pictures").string();
        std::filesystem::create_directories(hub.pictureFolder);
    }
    AlarmRule& Add(const AlarmRule& rule) {
        engine.Rules().push_back(std::make_unique<AlarmRule>(rule));
        return *engine.Rules().back();
    }
    void Event(std::int32_t channel, std::int32_t kind, std::int32_t value) {
        ASSERT_TRUE(engine.QueueEvent(AlarmEventRecord{channel, kind, value}));
    }

    testsupport::TempFolder folder{"alarm-engine-"};
    TestClock clock;
    TestHub hub;
    AlarmEngine engine;
    TestTransfers transfers;
};

constexpr std::int32_t kMotion = 8;
constexpr std::int32_t kLoss = EVT_VIDEO_LOSS;

// Motion on channel 2 at 10:00:00.4 against a 09:00-10:00 rule: the next
// tick decides, by the minute it falls in.
TEST_F(AlarmEngineTest, TheDailyWindowIncludesBothEndMinutes) {
    struct Case {
        int startHour, startMinute, endHour, endMinute;
        int hour, minute, second;
        bool fires;
    };
    const Case cases[] = {
        {9, 0, 10, 0, 10, 0, 1, true},    // the tick after 10:00:00.4
        {9, 0, 10, 0, 10, 0, 59, true},   // still 10:00
        {9, 0, 10, 0, 10, 1, 0, false},   // the tick fell into 10:01
        {9, 0, 10, 0, 9, 0, 0, true},     // the first minute
        {9, 0, 10, 0, 8, 59, 59, false},  // before the window
        {22, 0, 6, 0, 23, 0, 0, false},   // a window over midnight matches nothing
        {22, 0, 6, 0, 5, 0, 0, false},
        {12, 30, 12, 30, 12, 30, 30, true},  // a window of one minute
    };
    for (const Case& c : cases) {
        engine.Rules().clear();
        AlarmRule rule = Rule(ALARM_TYPE_MOTION, 2);
        rule.Start.Hour = static_cast<std::uint16_t>(c.startHour);
        rule.Start.Minute = static_cast<std::uint16_t>(c.startMinute);
        rule.End.Hour = static_cast<std::uint16_t>(c.endHour);
        rule.End.Minute = static_cast<std::uint16_t>(c.endMinute);
        AlarmRule& added = Add(rule);
        Event(2, kMotion, 1);
        clock.Set(c.hour, c.minute, c.second, 5000);
        engine.Tick();
        EXPECT_EQ(added.Active != 0, c.fires)
            << c.startHour << ":" << c.startMinute << "-" << c.endHour << ":" << c.endMinute
            << " at " << c.hour << ":" << c.minute << ":" << c.second;
    }
}

// Only an event of the rule's own kind and channel fires it, and the counts
// last one tick.
TEST_F(AlarmEngineTest, ARuleFiresOnItsOwnKindAndChannelWithinOneTick) {
    AlarmRule& motion = Add(Rule(ALARM_TYPE_MOTION, 1));
    AlarmRule& loss = Add(Rule(ALARM_TYPE_VIDEO_LOSS, 1));
    AlarmRule disabled = Rule(ALARM_TYPE_MOTION, 1);
    disabled.Enabled = 0;
    AlarmRule& off = Add(disabled);

    Event(0, kMotion, 1);  // another channel
    Event(1, 6, 1);        // another event code
    engine.Tick();
    EXPECT_FALSE(motion.Active || loss.Active || off.Active);

    Event(1, kLoss, 1);
    engine.Tick();
    EXPECT_FALSE(motion.Active);
    EXPECT_TRUE(loss.Active);
    EXPECT_FALSE(off.Active);

    engine.Tick();  // the counters were cleared by the last tick
    EXPECT_FALSE(motion.Active);
}

TEST_F(AlarmEngineTest, ChannelsTheRulesCannotWatchAreRefused) {
    for (std::int32_t channel : {-1, 4, 1000})
        EXPECT_FALSE(engine.QueueEvent(AlarmEventRecord{channel, kMotion, 1})) << channel;
}

// How each cancel mode ends a standing alarm.
TEST_F(AlarmEngineTest, CancelModes) {
    AlarmRule& automatic = Add(Rule(ALARM_TYPE_MOTION, 0, ALARM_CANCEL_AUTO));
    AlarmRule& manual = Add(Rule(ALARM_TYPE_MOTION, 0, ALARM_CANCEL_MANUAL));
    AlarmRule& timed = Add(Rule(ALARM_TYPE_MOTION, 0, ALARM_CANCEL_AFTER_SECONDS));
    AlarmRule& otherChannel = Add(Rule(ALARM_TYPE_MOTION, 1, ALARM_CANCEL_AUTO));
    Event(0, kMotion, 1);
    Event(1, kMotion, 1);
    clock.tick = 100000;
    engine.Tick();
    ASSERT_TRUE(automatic.Active && manual.Active && timed.Active && otherChannel.Active);
    EXPECT_EQ(timed.TriggerTick, 100000u);

    // The value 0 of video loss ends no motion alarm; motion's ends only the
    // automatic rules of its channel.
    Event(0, kLoss, 0);
    clock.tick = 105000;  // hold 5 s: not more than 5000 ms yet
    engine.Tick();
    EXPECT_TRUE(automatic.Active && manual.Active && timed.Active);
    Event(0, kMotion, 0);
    clock.tick = 105001;
    engine.Tick();
    EXPECT_FALSE(automatic.Active);
    EXPECT_TRUE(manual.Active);
    EXPECT_FALSE(timed.Active);
    EXPECT_TRUE(otherChannel.Active);

    clock.tick = 900000;
    engine.Tick();
    EXPECT_TRUE(manual.Active);
    engine.CleanAll();
    EXPECT_FALSE(manual.Active || otherChannel.Active);
}

// An event that arrives while the rules are being evaluated (here from a
// module the tick calls) waits for the next tick: it is neither lost nor
// applied half-way through the rules.
TEST_F(AlarmEngineTest, AnEventArrivingDuringTheTickCountsAtTheNextTick) {
    AlarmRule& rule = Add(Rule(ALARM_TYPE_MOTION, 3));
    hub.onSend = [&](const Sent& s) {
        if (s.message == OBJ_MSG_LOG_EVENT_RECORD) engine.QueueEvent({3, kMotion, 0});
    };
    Event(3, kMotion, 1);
    engine.Tick();
    EXPECT_TRUE(rule.Active);
    hub.onSend = nullptr;
    engine.Tick();
    EXPECT_FALSE(rule.Active);
}

TEST_F(AlarmEngineTest, AnEventFromAnotherThreadIsEvaluatedAtTheNextTick) {
    AlarmRule& rule = Add(Rule(ALARM_TYPE_VIDEO_LOSS, 2));
    std::thread frameLoop([&] {
        for (int i = 0; i < 100; ++i) engine.QueueEvent({i % 4, kLoss, 1});
    });
    frameLoop.join();
    EXPECT_FALSE(rule.Active);
    engine.Tick();
    EXPECT_TRUE(rule.Active);
}

// At most one event-log entry per rule every 10 seconds; each rule has its own.
TEST_F(AlarmEngineTest, EachRuleLogsAtMostOnceInTenSeconds) {
    AlarmRule first = Rule(ALARM_TYPE_MOTION, 0);
    std::snprintf(first.Name, sizeof first.Name, "yard");
    std::snprintf(first.Description, sizeof first.Description, "the yard camera");
    AlarmRule second = Rule(ALARM_TYPE_MOTION, 0);
    std::snprintf(second.Name, sizeof second.Name, "gate");
    Add(first);
    Add(second);
    const struct {
        std::uint32_t tick;
        std::size_t logsAfter;
    } steps[] = {{50000, 2}, {55000, 2}, {60000, 2}, {60001, 4}, {61000, 4}};
    for (const auto& step : steps) {
        Event(0, kMotion, 1);
        clock.tick = step.tick;
        clock.Set(23, 58, 7, step.tick);
        engine.Tick();
        EXPECT_EQ(hub.Of(OBJ_MSG_LOG_EVENT_RECORD).size(), step.logsAfter) << step.tick;
        Event(0, kMotion, 0);  // ends both, so the next motion fires them again
        engine.Tick();
    }
    const auto records = hub.Of(OBJ_MSG_LOG_EVENT_RECORD);
    EXPECT_EQ(records[0].category, OID_EVENTLOG_AGENT);
    EXPECT_EQ(records[0].p1, EVT_ALARM);
    EXPECT_EQ(records[0].text, "1 yard");
    EXPECT_EQ(records[1].text, "1 gate");
    const auto lines = hub.Of(OBJ_MSG_LOG_EVENT_TEXT);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].category, OID_EMAP_AGENT);
    EXPECT_EQ(lines[0].p1, EVT_ALARM);
    EXPECT_EQ(lines[0].text, "26/12/16 23:58:07 CH:1 the yard camera");
}

// The actions of a rule that fires, in their order, and what each sends.
TEST_F(AlarmEngineTest, AFiringRuleRunsItsActionsInOrder) {
    AlarmRule rule = Rule(ALARM_TYPE_VIDEO_LOSS, 2, ALARM_CANCEL_MANUAL);
    rule.Bookmark = rule.Ftp = rule.Sound = rule.Snapshot = rule.EMail = 1;
    Add(rule);
    Event(2, kLoss, 1);
    clock.Set(7, 5, 9, 4000);
    engine.Tick();

    std::vector<std::int32_t> order;
    for (const Sent& s : hub.journal) order.push_back(s.message);
    const std::vector<std::int32_t> expected = {
        OBJ_MSG_LOG_EVENT_RECORD,    OBJ_MSG_LOG_EVENT_TEXT,   OBJ_MSG_ADD_BOOKMARK,
        TestTransfers::kFtp,         OBJ_MSG_GET_PICTURE_PATH, OBJ_MSG_GET_REFERENCE_FRAME,
        OBJ_MSG_GET_REFERENCE_FRAME, OBJ_MSG_SAVE_FRAME_JPEG,  TestTransfers::kMail,
        OBJ_MSG_OPEN_WAV_FILE,       OBJ_MSG_PLAY_WAV_FILE,    OBJ_MSG_EMAP_ALARM};
    EXPECT_EQ(order, expected);

    EXPECT_EQ(hub.Of(OBJ_MSG_ADD_BOOKMARK)[0].text, "alarm_20261216759");
    EXPECT_EQ(hub.Of(TestTransfers::kFtp)[0].p1, 2);
    EXPECT_EQ(hub.Of(TestTransfers::kMail)[0].p1, 2);
    // The picture folder has no trailing separator: the name is joined to it.
    const auto snapshot = std::filesystem::path(hub.pictureFolder) / "alarm-20261216_07-5-9.jpg";
    EXPECT_EQ(hub.Of(OBJ_MSG_SAVE_FRAME_JPEG)[0].text, snapshot.string());
    EXPECT_TRUE(std::filesystem::exists(snapshot));
    const Sent map = hub.Of(OBJ_MSG_EMAP_ALARM)[0];
    EXPECT_EQ(map.category, OID_EMAP_AGENT);
    EXPECT_EQ(map.p1, 2);  // video loss
    EXPECT_EQ(map.p2, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hub.Of(OBJ_MSG_OPEN_WAV_FILE)[0].p1)),
              (folder.Path() / "sound" / "SIREN1.WAV").string());
}

TEST_F(AlarmEngineTest, TheMapHearsOfEveryStandingAlarmEachTickAndOfCleanAll) {
    Add(Rule(ALARM_TYPE_MOTION, 1, ALARM_CANCEL_MANUAL));
    Add(Rule(ALARM_TYPE_VIDEO_LOSS, 3, ALARM_CANCEL_MANUAL));
    Event(1, kMotion, 1);
    Event(3, kLoss, 1);
    engine.Tick();
    engine.Tick();
    engine.CleanAll();
    engine.Tick();
    std::vector<std::pair<MsgArg, MsgArg>> notices;
    for (const Sent& s : hub.Of(OBJ_MSG_EMAP_ALARM)) notices.emplace_back(s.p1, s.p2);
    const std::vector<std::pair<MsgArg, MsgArg>> expected = {{1, 1}, {2, 3}, {1, 1},
                                                             {2, 3}, {1, 1}, {2, 3}};
    EXPECT_EQ(notices, expected);
}

// The siren plays once through for a firing rule and again after each end
// while the rule stands; IS_WAV_STOPPED decides when a play has ended.
TEST_F(AlarmEngineTest, TheSirenRepeatsWhileTheAlarmStands) {
    AlarmRule rule = Rule(ALARM_TYPE_MOTION, 0, ALARM_CANCEL_MANUAL);
    rule.Sound = 1;
    Add(rule);
    hub.wavStopped = {0, 1, 0, 1};
    Event(0, kMotion, 1);
    std::vector<std::string> ticks;
    for (int i = 0; i < 8; ++i) {
        if (i == 5) engine.CleanAll();
        hub.journal.clear();
        engine.Tick();
        std::string audio;
        for (const Sent& s : hub.journal) {
            if (s.message == OBJ_MSG_OPEN_WAV_FILE) audio += "open ";
            if (s.message == OBJ_MSG_PLAY_WAV_FILE) audio += "play ";
            if (s.message == OBJ_MSG_IS_WAV_STOPPED) audio += "stopped? ";
            if (s.message == OBJ_MSG_STOP_WAV_FILE) audio += "stop ";
        }
        ticks.push_back(audio + std::to_string(static_cast<int>(engine.Siren())));
    }
    const std::vector<std::string> expected = {
        "open play 2",      // fired: requested and started in the same tick
        "stopped? 2",       // still playing
        "stopped? stop 4",  // ended
        "open play 2",      // the standing alarm asks again
        "stopped? 2",
        "stopped? stop 4",  // Clean All came before this tick
        "0",                // the last play is over
        "0",
    };
    EXPECT_EQ(ticks, expected);
}

// The second tick is needed only while events wait, an alarm stands or the
// siren is busy; the first event into an empty queue, from any thread, wakes it.
TEST_F(AlarmEngineTest, TheTickHasWorkOnlyWhileEventsWaitAlarmsStandOrTheSirenPlays) {
    std::atomic<int> wakes{0};
    engine.SetWakeListener([&] { ++wakes; });
    EXPECT_FALSE(engine.HasWork());
    std::thread([&] {
        Event(1, kMotion, 1);
        Event(1, kMotion, 1);
    }).join();
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(engine.HasWork());
    engine.Tick();  // no rule: the events are taken and nothing stands
    EXPECT_FALSE(engine.HasWork());

    AlarmRule& rule = Add(Rule(ALARM_TYPE_MOTION, 1));
    rule.Sound = 1;
    hub.wavStopped = {1};
    Event(1, kMotion, 1);
    EXPECT_EQ(wakes, 2);
    engine.Tick();
    ASSERT_TRUE(rule.Active);
    EXPECT_TRUE(engine.HasWork()) << "the alarm stands";
    Event(1, kMotion, 0);  // the motion is over: the rule ends by itself
    engine.Tick();
    EXPECT_FALSE(rule.Active);
    EXPECT_TRUE(engine.HasWork()) << "the siren has yet to come back to rest";
    engine.Tick();
    EXPECT_EQ(engine.Siren(), SirenState::Idle);
    EXPECT_FALSE(engine.HasWork());
}

// The picture buffer grows to the channel's picture; a picture that cannot be
// written leaves no file behind, not even an older one.
TEST_F(AlarmEngineTest, SavingAPicture) {
    const auto path = folder / "alarm.jpg";
    struct Case {
        int width, height;
        bool jpegWorks;
        bool saved;
    };
    const Case cases[] = {
        {64, 48, true, true},   {2592, 1944, true, true},  // a 5-megapixel camera
        {32, 16, true, true},                              // smaller than the buffer now
        {64, 48, false, false},                            // the output module fails
        {0, 0, true, false},                               // no picture on the channel
    };
    for (const Case& c : cases) {
        testsupport::WriteBytes(path, std::string("an older alarm's picture"));
        hub.width = c.width;
        hub.height = c.height;
        hub.jpegWorks = c.jpegWorks;
        EXPECT_EQ(engine.SavePicture(1, path), c.saved) << c.width << "x" << c.height;
        if (!c.saved) {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        const std::string bytes = testsupport::ReadBytes(path);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.width) * c.height * 2);
        bool same = true;
        for (std::size_t i = 0; i < bytes.size() && same; ++i)
            same = static_cast<std::uint8_t>(bytes[i]) == static_cast<std::uint8_t>(i * 7 + 1);
        EXPECT_TRUE(same) << c.width << "x" << c.height;
    }
}

// A rule removed while the engine works is never touched again.
TEST_F(AlarmEngineTest, RulesRemovedDuringATickAreNotTouched) {
    AlarmRule rule = Rule(ALARM_TYPE_MOTION, 0, ALARM_CANCEL_AFTER_SECONDS);
    rule.Bookmark = 1;
    Add(rule);
    Add(rule);
    hub.onSend = [&](const Sent& s) {
        if (s.message == OBJ_MSG_ADD_BOOKMARK) engine.Rules().clear();
    };
    Event(0, kMotion, 1);
    engine.Tick();
    EXPECT_TRUE(engine.Rules().empty());
    EXPECT_EQ(hub.Of(OBJ_MSG_ADD_BOOKMARK).size(), 1u);
}

// The system alarm clock reads the platform clock it is given: the local
// calendar with its day of the week, and a tick that wraps at 32 bits.
TEST(SystemAlarmClock, ReadsTheLocalCalendarAndTheTickOffThePlatformClock) {
    using namespace std::chrono;
    testsupport::ScopedTimeZone zone("UTC0");
    // Sunday 2026-03-01, 5 ms before midnight.
    testsupport::FakeClock platformClock{sys_days{year{2026} / 3 / 1} + 23h + 59min + 59s + 995ms};
    const SystemAlarmClock clock(platformClock);
    const auto fields = [](const AlarmClockTime& t) {
        return std::vector<int>{t.Year, t.Month,  t.DayOfWeek, t.Day,
                                t.Hour, t.Minute, t.Second,    t.Millisecond};
    };
    EXPECT_EQ(fields(clock.Now()), (std::vector<int>{2026, 3, 0, 1, 23, 59, 59, 995}));
    const std::uint32_t tick = clock.TickMs();

    platformClock.Advance(10ms);
    EXPECT_EQ(fields(clock.Now()), (std::vector<int>{2026, 3, 1, 2, 0, 0, 0, 5}));
    EXPECT_EQ(clock.TickMs() - tick, 10u);

    platformClock.Advance(milliseconds(std::int64_t{1} << 32));  // once round the counter
    EXPECT_EQ(clock.TickMs() - tick, 10u);
}

}  // namespace
}  // namespace alarms
