// The video effects agent bound to the real effects module, with stand-ins
// for the agents it reaches: the display (motion icon), the alarms and the
// settings.
#include "video_effect_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/registry.h"
#include "hub/effects_records.h"
#include "hub/event_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "hub_core.h"
#include "motion_cadence.h"
#include "routing.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace {

struct Call {
    std::int32_t code;
    MsgArg p1, p2;
    AlarmEventRecord event{};  // a copy of an alarm event's record
};

// An agent that keeps what reaches it.
class StandIn : public RegisteredObject {
public:
    explicit StandIn(std::int32_t category) { RegisterAs(category); }
    ~StandIn() override { Unregister(); }
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override {
        Call call{code, p1, p2};
        if (code == OBJ_MSG_ALARM_EVENT && p1 != 0)
            call.event = *reinterpret_cast<const AlarmEventRecord*>(p1);
        calls.push_back(call);
        return Answer(code, p1);
    }
    virtual MsgArg Answer(std::int32_t, MsgArg) { return 0; }
    std::vector<Call> calls;
};

class SettingsStandIn : public StandIn {
public:
    SettingsStandIn() : StandIn(OID_SETTING_AGENT) {}
    MsgArg Answer(std::int32_t code, MsgArg p1) override {
        if (code == OBJ_MSG_GET_MOTION_SETTINGS && p1 >= 0 && p1 < kChannelCount)
            return reinterpret_cast<MsgArg>(&motion[p1]);
        if (code == OBJ_MSG_GET_ALL_CAM_SETTINGS) return reinterpret_cast<MsgArg>(&cameras[0]);
        return 0;
    }
    MotionSettings motion[kChannelCount]{};
    CameraInfoRecord cameras[kChannelCount]{};
};

struct Picture {
    std::int32_t width, height;
    std::vector<std::uint8_t> bytes;
    Picture(std::int32_t w, std::int32_t h, std::uint8_t luma)
        : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 2, luma) {}
};

class EffectsAgent : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_agent.Bind(std::string(DIST_DIR) + "/QB_Refine.so", &error)) << error;
        m_agent.Init();
    }
    void TearDown() override { m_agent.Exit(); }

    MsgArg Send(std::int32_t code, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_agent.OnMessage(code, p1, p2);
    }
    // Sizes the channel, then sends nine still pictures and the tested one
    // through OBJ_MSG_DETECT_MOTION (request sensitivity 0, as the display
    // agent sends it); the tenth answer.
    MsgArg DetectTenth(std::int32_t channel, Picture& still, Picture& tested) {
        ChannelSizeRequest size{channel, still.width, still.height};
        EXPECT_EQ(Send(OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&size)), 0);
        for (int i = 0; i < 9; ++i) {
            MotionRequest request{channel, still.bytes.data(), ++m_frameId,
                                  0,       still.width,        still.height};
            EXPECT_EQ(Send(OBJ_MSG_DETECT_MOTION, reinterpret_cast<MsgArg>(&request)), -1);
        }
        MotionRequest request{channel, tested.bytes.data(), ++m_frameId,
                              0,       tested.width,        tested.height};
        return Send(OBJ_MSG_DETECT_MOTION, reinterpret_cast<MsgArg>(&request));
    }

    StandIn m_display{OID_DISPLAY_AGENT};
    StandIn m_alarms{OID_ALARM_AGENT};
    SettingsStandIn m_settings;
    VideoEffectAgent m_agent;
    std::int32_t m_frameId = 0;
};

TEST_F(EffectsAgent, AMotionResultSetsTheIconAndRaisesAnAlarmEventEvenWhenItIsZero) {
    m_settings.motion[1].Sensitivity = 100;
    Picture still(64, 48, 40), moved(64, 48, 200);
    for (const auto& [tested, expected] : {std::pair{&still, 0}, std::pair{&moved, 1}}) {
        m_display.calls.clear();
        m_alarms.calls.clear();
        ChannelSizeRequest other{1, 72, 48};  // a new size: a new reference
        Send(OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&other));
        EXPECT_EQ(DetectTenth(1, still, *tested), expected);
        ASSERT_EQ(m_display.calls.size(), 1u);
        EXPECT_EQ(m_display.calls[0].code, OBJ_MSG_SET_MOTION_ICON);
        EXPECT_EQ(m_display.calls[0].p1, 1);
        EXPECT_EQ(m_display.calls[0].p2, expected);
        ASSERT_EQ(m_alarms.calls.size(), 1u);
        EXPECT_EQ(m_alarms.calls[0].code, OBJ_MSG_ALARM_EVENT);
        EXPECT_EQ(m_alarms.calls[0].p2, 1);
        EXPECT_EQ(m_alarms.calls[0].event.Channel, 1);
        EXPECT_EQ(m_alarms.calls[0].event.Kind, 8);
        EXPECT_EQ(m_alarms.calls[0].event.Value, expected);
    }
}

TEST_F(EffectsAgent, TheChannelsSensitivityFromTheSettingsDecides) {
    // One block with a difference sum of 16 x 30 = 480: the threshold
    // 720 - 6 s is 480 at sensitivity 40, so 41 and more see motion. The
    // request itself says 0 (the least sensitive).
    struct Case {
        std::int32_t sensitivity;
        MsgArg result;
    };
    for (const Case c : {Case{100, 1}, Case{41, 1}, Case{40, 0}, Case{0, 0}}) {
        m_settings.motion[2].Sensitivity = c.sensitivity;
        Picture still(64, 48, 40), moved(64, 48, 40);
        for (int y = 8; y < 16; ++y)
            for (int x = 16; x < 24; ++x) moved.bytes[(y * 64 + x) * 2] = 70;
        ChannelSizeRequest other{2, 72, 48};
        Send(OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&other));
        EXPECT_EQ(DetectTenth(2, still, moved), c.result) << c.sensitivity;
    }
}

TEST_F(EffectsAgent, DetectionOffAnswersNotEvaluatedAndHasNoFollowUp) {
    EXPECT_EQ(Send(OBJ_MSG_ENABLE_MOTION_DETECT, 0), 0);
    Picture still(64, 48, 40), moved(64, 48, 200);
    EXPECT_EQ(DetectTenth(0, still, moved), -1);
    EXPECT_TRUE(m_display.calls.empty());
    EXPECT_TRUE(m_alarms.calls.empty());
    // The result alone (3132) never has follow-ups either.
    EXPECT_EQ(Send(OBJ_MSG_ENABLE_MOTION_DETECT, 1), 0);
    MotionRequest request{0, moved.bytes.data(), ++m_frameId, 100, 64, 48};
    for (int i = 0; i < 10; ++i) {
        request.frameId = ++m_frameId;
        Send(OBJ_MSG_DETECT_MOTION_ONLY, reinterpret_cast<MsgArg>(&request));
    }
    EXPECT_TRUE(m_display.calls.empty());
    EXPECT_TRUE(m_alarms.calls.empty());
}

// The display agent makes the detector's full-size picture only where the
// cadence says the detector reads it. A channel given a picture the detector
// must never see (poison) wherever the cadence says "not read" answers
// exactly like a channel given every picture: through a scene change, a
// size change and motion that comes and goes.
TEST_F(EffectsAgent, TheCadenceMakesEveryPictureTheDetectorReads) {
    m_settings.motion[0].Sensitivity = m_settings.motion[1].Sensitivity = 100;
    MotionCadence cadence;
    int made = 0, answers = 0;
    for (int n = 0; n < 80; ++n) {
        const std::int32_t width = n < 41 ? 64 : 80;
        const std::uint8_t luma = n >= 23 && n < 30 ? 200 : n >= 60 && n % 3 == 0 ? 120 : 40;
        Picture real(width, 48, luma), poison(width, 48, 0);
        for (std::size_t i = 0; i < poison.bytes.size(); i += 2) poison.bytes[i] = (i * 37) % 251;
        const bool reads = cadence.Reads(width, 48);
        made += reads ? 1 : 0;
        MsgArg answer[2];
        for (std::int32_t channel : {0, 1}) {
            ChannelSizeRequest size{channel, width, 48};
            Send(OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&size));
            Picture& given = channel == 1 && !reads ? poison : real;
            MotionRequest request{channel, given.bytes.data(), n + 1, 0, width, 48};
            answer[channel] = Send(OBJ_MSG_DETECT_MOTION, reinterpret_cast<MsgArg>(&request));
        }
        EXPECT_EQ(answer[1], answer[0]) << "picture " << n;
        answers += answer[0] >= 0 ? 1 : 0;
        cadence.Answered(answer[1]);
    }
    EXPECT_GT(answers, 6);
    // Ten pictures before each first answer (start and size change), then
    // one in nine.
    EXPECT_LT(made, 30);
}

// A call from outside the live view moves the detector on by one: the
// expected answer comes early (from the last picture made) and the cadence
// makes every picture until the next one, then is back in step.
TEST_F(EffectsAgent, TheCadenceFindsItsStepAgainAfterAnotherCaller) {
    m_settings.motion[1].Sensitivity = 100;
    MotionCadence cadence;
    Picture still(64, 48, 40), poison(64, 48, 230);
    std::int32_t frameId = 0;
    const auto live = [&](bool poisonUnread) {
        const bool reads = cadence.Reads(64, 48);
        ChannelSizeRequest size{1, 64, 48};
        Send(OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&size));
        Picture& given = reads || !poisonUnread ? still : poison;
        MotionRequest request{1, given.bytes.data(), ++frameId, 0, 64, 48};
        const MsgArg answer = Send(OBJ_MSG_DETECT_MOTION, reinterpret_cast<MsgArg>(&request));
        cadence.Answered(answer);
        return std::pair{reads, answer};
    };
    for (int n = 0; n < 20; ++n) EXPECT_NE(live(true).second, 1) << n;
    MotionRequest outside{1, still.bytes.data(), 1000, 100, 64, 48};
    Send(OBJ_MSG_DETECT_MOTION_ONLY, reinterpret_cast<MsgArg>(&outside));

    int early = -1, resync = -1;
    for (int n = 0; n < 30 && resync < 0; ++n) {
        const auto [reads, answer] = live(false);
        if (answer >= 0 && early < 0) {
            early = n;
        } else if (answer >= 0) {
            EXPECT_TRUE(reads) << n;
            resync = n;
        }
    }
    ASSERT_GE(early, 0);
    ASSERT_EQ(resync, early + MotionCadence::kInterval);
    std::vector<int> readAt;
    for (int n = 0; n < 27; ++n) {
        const auto [reads, answer] = live(true);
        EXPECT_EQ(answer, reads ? 0 : -1) << n;
        if (reads) readAt.push_back(n);
    }
    EXPECT_EQ(readAt, (std::vector<int>{8, 17, 26}));
}

TEST_F(EffectsAgent, TranslatesTheEffectsMessagesAndTheirResults) {
    // The camera settings were asked for at the initialisation.
    ASSERT_FALSE(m_settings.calls.empty());
    EXPECT_EQ(m_settings.calls[0].code, OBJ_MSG_GET_ALL_CAM_SETTINGS);

    Picture picture(32, 16, 90);
    const auto original = picture.bytes;
    DeinterlaceRequest whole{32, 16, picture.bytes.data()};
    EXPECT_EQ(Send(OBJ_MSG_MIRROR_FRAME, reinterpret_cast<MsgArg>(&whole)), 0);
    EXPECT_EQ(Send(OBJ_MSG_INVERT_FRAME, reinterpret_cast<MsgArg>(&whole)), 0);
    EXPECT_EQ(picture.bytes, original);

    // Noise filtering answers -1 until it is switched on.
    ChannelSizeRequest size{3, 32, 16};
    EXPECT_EQ(Send(OBJ_MSG_SET_FRAME_SIZE, reinterpret_cast<MsgArg>(&size)), 0);
    NoiseRequest noise{3, picture.bytes.data(), 1, 32, 16};
    EXPECT_EQ(Send(OBJ_MSG_FILTER_NOISE, reinterpret_cast<MsgArg>(&noise)), -1);
    EXPECT_EQ(Send(OBJ_MSG_ENABLE_NOISE_FILTER, 1), 0);
    EXPECT_EQ(Send(OBJ_MSG_FILTER_NOISE, reinterpret_cast<MsgArg>(&noise)), 0);
    EXPECT_NE(Send(OBJ_MSG_GET_NOISE_FILTER_SLOT, 3), 0);

    // The grids are the module's; a mask mode change is answered 0.
    const auto* mask = reinterpret_cast<const MotionGrid*>(Send(OBJ_MSG_GET_MOTION_MASK, 3));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Width, 32);
    EXPECT_NE(Send(OBJ_MSG_GET_MOTION_RESULT, 3), 0);
    EXPECT_EQ(Send(OBJ_MSG_SET_MASK_MODE, 3, 1), 0);

    // A reference copy into a buffer that is too small is refused.
    std::vector<std::uint8_t> buffer(100, 0x5A);
    ReferenceFrameRequest reference{buffer.data(), 0, 0, buffer.size()};
    EXPECT_EQ(Send(OBJ_MSG_GET_REFERENCE_FRAME, 3, reinterpret_cast<MsgArg>(&reference)), -1);
    EXPECT_EQ(reference.width * reference.height * 2, 32 * 16 * 2);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0x5A));
    buffer.resize(32 * 16 * 2);
    reference = {buffer.data(), 0, 0, buffer.size()};
    EXPECT_EQ(Send(OBJ_MSG_GET_REFERENCE_FRAME, 3, reinterpret_cast<MsgArg>(&reference)), 0);

    // A picture that is not the channel's size stays as it was.
    Picture larger(64, 16, 77);
    NoiseRequest wrong{3, larger.bytes.data(), 2, 64, 16};
    EXPECT_EQ(Send(OBJ_MSG_FILTER_NOISE, reinterpret_cast<MsgArg>(&wrong)), -1);
    EXPECT_EQ(larger.bytes, Picture(64, 16, 77).bytes);
}

TEST(EffectsAgentUnbound, AnswersZeroAndCallsNobody) {
    StandIn display{OID_DISPLAY_AGENT};
    VideoEffectAgent agent;
    agent.Init();
    Picture picture(64, 48, 1);
    MotionRequest request{0, picture.bytes.data(), 1, 0, 64, 48};
    EXPECT_EQ(agent.OnMessage(OBJ_MSG_DETECT_MOTION, reinterpret_cast<MsgArg>(&request), 0), 0);
    EXPECT_EQ(agent.OnMessage(OBJ_MSG_GET_MOTION_MASK, 0, 0), 0);
    EXPECT_TRUE(display.calls.empty());
}

// ------------------------------------------------ in the hub, by its core

namespace fs = std::filesystem;

using testsupport::ReadLines;

fs::path g_journal;
// The journal lines written during the hub's "VideoEffect" step.
std::size_t g_stepBegin = 0, g_stepEnd = 0;

MsgArg HostCallback(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != HUB_MSG_TRACE_TEXT || p1 == 0) return 0;
    const std::string text = reinterpret_cast<const char*>(p1);
    if (text == "The VideoEffect`s Init() function is running..")
        g_stepBegin = ReadLines(g_journal).size();
    if (text == "The VideoEffect`s Init() function is finished..")
        g_stepEnd = ReadLines(g_journal).size();
    return 0;
}

TEST(EffectsAgentInTheHub, StartsTheModuleAtItsStepAndSendsMotionToTheAlarms) {
    testsupport::TempFolder temp{"effects-hub-"};
    const fs::path& folder = temp.Path();
    for (const char* module : {"QB_TestEffects.so", "WN_TestAlarms.so"})
        fs::copy_file(fs::path(MODULE_DIR) / module, folder / module);
    g_journal = folder / "journal.txt";
    setenv("MOVARA_TEST_JOURNAL", g_journal.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    OutletCallbackRecord host{};
    host.callback = HostCallback;
    AttachHost(&host);
    {
        HubCore core(folder, 0, HOST_MODE_RECORDER);
        core.LoadModules();
        core.InitFirst();
        auto journal = ReadLines(g_journal);
        EXPECT_NE(std::find(journal.begin(), journal.end(), "QB bind marker=1 callback=1"),
                  journal.end());
        EXPECT_EQ(std::find(journal.begin(), journal.end(), "QB 28001 0 0"), journal.end());

        core.InitRest();
        journal = ReadLines(g_journal);
        ASSERT_LE(g_stepEnd, journal.size());
        ASSERT_LE(g_stepBegin, g_stepEnd);
        EXPECT_EQ(
            std::vector<std::string>(journal.begin() + g_stepBegin, journal.begin() + g_stepEnd),
            std::vector<std::string>{"QB 28001 0 0"});

        // The test module answers 0 (no motion): the alarm module still hears of it.
        std::vector<std::uint8_t> pixels(64 * 48 * 2);
        MotionRequest request{0, pixels.data(), 1, 0, 64, 48};
        const MsgArg record = reinterpret_cast<MsgArg>(&request);
        EXPECT_EQ(Route(OID_VIDEOEFFECT_AGENT, OBJ_MSG_DETECT_MOTION, record), 0);
        journal = ReadLines(g_journal);
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal[journal.size() - 2], "QB 28004 " + std::to_string(record) + " 0");
        EXPECT_EQ(journal.back().rfind("WN 13009 ", 0), 0u) << journal.back();
        EXPECT_EQ(journal.back().substr(journal.back().size() - 2), " 1");

        core.NotifyExit(0);
        journal = ReadLines(g_journal);
        EXPECT_NE(std::find(journal.begin(), journal.end(), "QB 28002 0 0"), journal.end());
    }
    AttachHost(nullptr);
    unsetenv("MOVARA_TEST_JOURNAL");
}

}  // namespace
