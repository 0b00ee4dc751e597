// The playback position slider as the recorder's window and the browser
// viewer drive it.
#include "host/playback_slider.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "hub/playback_records.h"

namespace {

using Call = std::tuple<std::int32_t, std::int32_t, MsgArg, MsgArg>;

// A whole drag: the press, three steps, the release. Every step shows the
// key frames at its position at once; the release lands exactly, and plays
// again as the screen's rule says.
TEST(PlaybackSlider, EveryStepShowsItsKeyFramesAndTheReleaseLandsExactly) {
    using After = hostui::PlaybackSlider::AfterRelease;
    struct Case {
        const char* what;
        After after;
        std::int32_t stateAtPress;
        bool playsAgain;
    };
    const Case cases[] = {
        {"window, playing at the press", After::kAsBeforePress, PLAY_STATE_PLAYING, true},
        {"window, paused at the press", After::kAsBeforePress, PLAY_STATE_PAUSED, false},
        {"window, stopped at the press", After::kAsBeforePress, PLAY_STATE_STOPPED, false},
        {"viewer, paused at the press", After::kPlay, PLAY_STATE_PAUSED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Call> calls;
        hostui::PlaybackSlider slider(
            [&](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) -> MsgArg {
                calls.emplace_back(category, message, p1, p2);
                return message == OBJ_MSG_GET_RUN_STATE ? c.stateAtPress : 0;
            },
            c.after);
        slider.Press();
        EXPECT_TRUE(slider.Dragging());
        for (const std::int32_t position : {100, 130, 170}) slider.Drag(position);
        slider.Release(180);
        EXPECT_FALSE(slider.Dragging());

        std::vector<Call> expected;
        if (c.after == After::kAsBeforePress)
            expected.emplace_back(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE, 0, 0);
        expected.emplace_back(OID_AUDIO_AGENT, OBJ_MSG_PAUSE_AUDIO, 0, 0);
        expected.emplace_back(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE, 0, 0);
        for (const std::int32_t position : {100, 130, 170})
            expected.emplace_back(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, position, SEEK_KEY_FRAME);
        expected.emplace_back(OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, 180, SEEK_EXACT);
        expected.emplace_back(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE, 0, 0);
        if (c.playsAgain) {
            expected.emplace_back(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY, 0, 0);
            expected.emplace_back(OID_AUDIO_AGENT, OBJ_MSG_RESUME_AUDIO, 0, 0);
        }
        EXPECT_EQ(calls, expected);
    }
}

}  // namespace
