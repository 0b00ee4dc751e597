// The pieces the host program and the remote viewer share, against a stand-in
// skin and hub that journal what reaches them.
#include "host/host_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "platform/dynlib.h"
#include "skin/control_ids.h"
#include "skin/records.h"

namespace {

// Both fakes write here, so a test can check the order of calls across the skin and the hub.
std::vector<std::string> g_calls;
// FakeSkin hands out this variable's address, so a test moves the thumb by assigning to it.
SkinPoint g_thumb{0, 0};
// What FakeHub answers when the section dialog is opened; a test sets it before the call.
MsgArg g_sectionAnswer = 0;

// The slider runs from x 100 to 500. The end marker's resting place of 494 in the expected moves
// equals 500 less 6, half that marker's width.
const SkinRect kSlider{100, 50, 400, 10};
// The markers' own heights on the screen, 40 and 42, come back in the expected moves; only their x
// changes.
const SkinRect kStartMarker{0, 40, 10, 8};
const SkinRect kEndMarker{0, 42, 12, 8};

// Answers rectangles and the thumb as addresses of globals, which stay valid after the call. Only
// moves and shows are journalled, so the tests do not fix how often or when the skin is queried.
MsgArg FakeSkin(std::int32_t message, MsgArg p1, MsgArg p2) {
    switch (message) {
        case SKIN_MSG_GET_RECT:
            if (p1 == SD_SLIDER) return reinterpret_cast<MsgArg>(&kSlider);
            if (p1 == PIC_PICTURE0) return reinterpret_cast<MsgArg>(&kStartMarker);
            if (p1 == PIC_PICTURE1) return reinterpret_cast<MsgArg>(&kEndMarker);
            return 0;
        case SKIN_MSG_GET_THUMB_POS:
            return p1 == SD_SLIDER ? reinterpret_cast<MsgArg>(&g_thumb) : 0;
        case SKIN_MSG_MOVE_CONTROL: {
            // The point is turned into text at once, so the journal does not depend on how long
            // the caller keeps it.
            const auto* at = reinterpret_cast<const SkinPoint*>(p2);
            g_calls.push_back("move " + std::to_string(p1) + " " + std::to_string(at->x) + "," +
                              std::to_string(at->y));
            return 0;
        }
        case SKIN_MSG_SHOW_CONTROL:
            g_calls.push_back("show " + std::to_string(p1) + " " + std::to_string(p2));
            return 0;
        default:
            return 0;
    }
}

// Builds the line for FakeHub as well as for the expectations, so the two cannot differ in form.
std::string Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
    return "route " + std::to_string(category) + " " + std::to_string(message) + " " +
           std::to_string(p1) + " " + std::to_string(p2);
}

// Journals routed messages only. The 77 differs from the 0 of an unbound link, which lets a test
// see that an answer came back through the dispatcher.
MsgArg FakeHub(std::int32_t message, MsgArg p1, MsgArg) {
    if (message != HUB_MSG_ROUTE) return 0;
    const auto* record = reinterpret_cast<const RouteRecord*>(p1);
    g_calls.push_back(Route(record->category, record->message, record->p1, record->p2));
    return record->message == OBJ_MSG_OPEN_SECTION_DIALOG ? g_sectionAnswer : 77;
}

// Move and Show repeat the text that FakeSkin puts together itself, so a change of form has to be
// made in both places.
std::string Move(std::int32_t id, int x, int y) {
    return "move " + std::to_string(id) + " " + std::to_string(x) + "," + std::to_string(y);
}
std::string Show(std::int32_t id, int on) {
    return "show " + std::to_string(id) + " " + std::to_string(on);
}

class HostLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // The journal is global and would otherwise carry lines over from the test before. The
        // thumb and the dialog's answer are not reset here; the tests that need them set them.
        g_calls.clear();
        m_skin.BindDispatcher(FakeSkin);
        m_hub.BindDispatcher(FakeHub);
    }
    OutletLink m_skin, m_hub;
};

TEST_F(HostLinks, SendingReachesTheBoundDispatcherOnlyWhileItIsBound) {
    OutletLink nothing;
    EXPECT_FALSE(nothing.IsBound());
    // Binding without a library fails even with a dispatcher given, and the link goes on answering
    // 0.
    EXPECT_FALSE(nothing.Bind(nullptr, FakeHub));
    EXPECT_EQ(nothing.Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT), 0);

    EXPECT_TRUE(m_hub.IsBound());
    EXPECT_EQ(m_hub.Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, 3, 1), 77);
    EXPECT_EQ(g_calls,
              std::vector<std::string>{Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, 3, 1)});
    m_hub.Unbind();
    EXPECT_FALSE(m_hub.IsBound());
    EXPECT_EQ(m_hub.Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, 3, 1), 0);
    // Still the one line from before Unbind: the second send did not reach FakeHub.
    EXPECT_EQ(g_calls.size(), 1u);
}

// The start marker goes to the thumb with the end marker at the slider's end,
// then the end marker to the thumb, then both go; and round again.
TEST_F(HostLinks, SegmentMarkersCycleThroughStartEndAndNone) {
    // Every press first hides both markers, whatever state it starts from, and then shows those
    // the new state needs.
    const std::string hidden[] = {Show(PIC_PICTURE0, 0), Show(PIC_PICTURE1, 0)};
    struct Press {
        int thumbX;
        std::int32_t state;
        std::vector<std::string> calls;
    };
    // The states run from -1 to 0, 1, -1 and 0 again. The segment message carries 0, 1 and 2 for
    // these steps, so clearing the markers sends 2 although the state returned is -1.
    const Press presses[] = {
        {230,
         0,
         {hidden[0], hidden[1], Move(PIC_PICTURE0, 230, 40), Move(PIC_PICTURE1, 494, 42),
          Show(PIC_PICTURE0, 1), Route(OID_PLAYBACK_AGENT, OBJ_MSG_SET_SEGMENT, 0)}},
        {300,
         1,
         {hidden[0], hidden[1], Move(PIC_PICTURE1, 300, 42), Show(PIC_PICTURE0, 1),
          Show(PIC_PICTURE1, 1), Route(OID_PLAYBACK_AGENT, OBJ_MSG_SET_SEGMENT, 1)}},
        {310, -1, {hidden[0], hidden[1], Route(OID_PLAYBACK_AGENT, OBJ_MSG_SET_SEGMENT, 2)}},
        {120,
         0,
         {hidden[0], hidden[1], Move(PIC_PICTURE0, 120, 40), Move(PIC_PICTURE1, 494, 42),
          Show(PIC_PICTURE0, 1), Route(OID_PLAYBACK_AGENT, OBJ_MSG_SET_SEGMENT, 0)}},
    };
    std::int32_t state = -1;
    for (const Press& press : presses) {
        g_calls.clear();
        // The thumb's y of 55 appears in no expected move, which shows that the markers take only
        // its x.
        g_thumb = SkinPoint{press.thumbX, 55};
        // The returned state is fed into the next press, so the rows depend on their order.
        state = hostui::PlaceSegmentMarkers(m_skin, m_hub, state);
        EXPECT_EQ(state, press.state);
        EXPECT_EQ(g_calls, press.calls) << "press to state " << press.state;
    }
}

TEST_F(HostLinks, TheSectionDialogsAnswerDecidesWhatPlaybackDoes) {
    const std::string stop = Route(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
    const std::string open = Route(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG);
    const std::string pause = Route(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
    struct Case {
        MsgArg answer;
        std::vector<std::string> calls;
    };
    // Playback is stopped before the dialog opens in each case, and only the calls after it depend
    // on the answer. With 2 the refresh stands between two pauses, and no play follows.
    const Case cases[] = {
        {0, {stop, open}},  // cancelled: playback stays stopped
        {1,
         {stop, open, Route(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_OSD),
          Route(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY)}},
        {2, {stop, open, pause, Route(OID_PLAYBACK_AGENT, OBJ_MSG_REFRESH_PLAYBACK), pause}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        g_sectionAnswer = c.answer;
        hostui::OpenSectionDialog(m_hub);
        EXPECT_EQ(g_calls, c.calls) << "answer " << c.answer;
    }
}

}  // namespace
