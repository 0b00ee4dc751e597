// The viewer's twin of the host: its login loop, its command table and its
// screens, driven against stand-ins of the hub and the skin toolkit that
// record every request.
#include "viewer_client.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>

#include "host/commands.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "hub/playback_records.h"
#include "hub/remote_records.h"
#include "hub/settings_record.h"
#include "login_dialog.h"
#include "skin/control_ids.h"
#include "test_support/temp_folder.h"

namespace {

using Call = std::tuple<std::int32_t, std::int32_t, MsgArg, MsgArg>;  // category, message, p1, p2

// The fakes are plain functions bound by pointer and cannot carry state of their own, so what they
// record lives in globals that SetUp() clears. Calls are kept in the order they were made.
std::vector<Call> g_routes;     // hub routes; category 0 for the hub's own messages
std::vector<Call> g_skinCalls;  // category 0
// Results for successive logins, taken from the front. Once they run out, FakeHub() answers -2, a
// refused login.
std::deque<MsgArg> g_loginAnswers;
std::vector<RemoteServerRecord> g_loginRecords, g_serverRecords;
// Fixed answers by category and message. FakeHub() looks here last, and a request without an entry
// gets 0.
std::map<std::pair<std::int32_t, std::int32_t>, MsgArg> g_answers;
// Stands for the display's memory: one message sets it and another reads it back.
std::int32_t g_firstChannel = 0;
CameraInfoRecord g_camera{};

// Records each call and then plays the part of the hub's agents. A routed message carries a
// RouteRecord, which is taken apart so that tests can compare its fields directly; the hub's own
// messages are logged under category 0 and answered with 0.
MsgArg FakeHub(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (message != HUB_MSG_ROUTE) {
        g_routes.emplace_back(0, message, p1, p2);
        return 0;
    }
    const auto& r = *reinterpret_cast<const RouteRecord*>(p1);
    g_routes.emplace_back(r.category, r.message, r.p1, r.p2);
    if (r.category == OID_REMOTEVIEW_AGENT && r.message == OBJ_MSG_LOGIN_REMOTE_SERVER) {
        // Copied, because the tests read the record after the login has returned, when the
        // caller's own may be gone.
        g_loginRecords.push_back(*reinterpret_cast<const RemoteServerRecord*>(r.p1));
        const MsgArg rc = g_loginAnswers.empty() ? -2 : g_loginAnswers.front();
        if (!g_loginAnswers.empty()) g_loginAnswers.pop_front();
        return rc;
    }
    if (r.category == OID_REMOTEVIEW_AGENT && r.message == OBJ_MSG_SET_REMOTE_SERVER)
        g_serverRecords.push_back(*reinterpret_cast<const RemoteServerRecord*>(r.p1));
    // Channels other than 2 share one record. The null for channel 2 stands for a camera without
    // information, which the viewer must pass over.
    if (r.category == OID_REMOTEVIEW_AGENT && r.message == OBJ_MSG_GET_REMOTE_CHANNEL_INFO)
        return r.p1 == 2 ? 0 : reinterpret_cast<MsgArg>(&g_camera);  // camera 2 did not answer
    // Without this pair a layout button could not page on, since each press has to build on the
    // channel the previous one left.
    if (r.category == OID_DISPLAY_AGENT && r.message == OBJ_MSG_SET_FIRST_CHANNEL)
        g_firstChannel = static_cast<std::int32_t>(r.p1);
    if (r.category == OID_DISPLAY_AGENT && r.message == OBJ_MSG_GET_FIRST_CHANNEL)
        return g_firstChannel;
    const auto found = g_answers.find({r.category, r.message});
    return found == g_answers.end() ? 0 : found->second;
}

// Its answer is 0 throughout; the tests care only about what the viewer sends to the skin.
MsgArg FakeSkin(std::int32_t message, MsgArg p1, MsgArg p2) {
    g_skinCalls.emplace_back(0, message, p1, p2);
    return 0;
}

class Viewer : public ::testing::Test {
protected:
    // Tests with a table of cases call this again for each row, so it has to reset the globals
    // fully. It leaves the fixture's own members alone.
    void SetUp() override {
        g_routes.clear();
        g_skinCalls.clear();
        g_loginAnswers.clear();
        g_loginRecords.clear();
        g_serverRecords.clear();
        g_answers.clear();
        g_firstChannel = 0;
        // Four remote channels, the number on which the expected paging and camera descriptions
        // are based.
        g_answers[{OID_REMOTEVIEW_AGENT, OBJ_MSG_GET_REMOTE_CHANNEL_COUNT}] = 4;
    }

    // Builds a viewer whose dialogs are replaced by functions. `typed` lists what the user enters
    // at each login prompt; an empty optional means cancel, and so does running out of entries.
    std::unique_ptr<browser::ViewerClient> Make(
        std::deque<std::optional<browser::LoginAnswer>> typed) {
        browser::ViewerOptions options;
        options.host = "recorder.example";
        options.port = 8081;
        options.moduleFolder = m_temp.Path();
        options.documentsFolder = m_temp.Path();
        // The lambda is mutable because it uses up its own copy of `typed`. It also captures the
        // fixture, so the viewer must not outlive the test.
        options.askLogin = [this, typed](const browser::ViewerOptions& o,
                                         const std::function<QString(std::int32_t)>&) mutable {
            m_shownTargets.push_back(o.host + ":" + std::to_string(o.port));
            auto answer = typed.empty() ? std::nullopt : typed.front();
            if (!typed.empty()) typed.pop_front();
            return answer;
        };
        options.tell = [this](const QString& text) { m_told.push_back(text.toStdString()); };
        auto viewer = std::make_unique<browser::ViewerClient>(std::move(options));
        // Comes before any use of the viewer, so that its first request already reaches the fakes.
        // The skin's function goes first, then the hub's.
        viewer->BindDispatchers(FakeSkin, FakeHub);
        return viewer;
    }

    // Keeps the order of the calls, so back() on the result is the latest request to that
    // category. It must not be used when there were none.
    static std::vector<Call> RoutesTo(std::int32_t category) {
        std::vector<Call> out;
        for (const Call& c : g_routes)
            if (std::get<0>(c) == category) out.push_back(c);
        return out;
    }
    static int Count(std::int32_t category, std::int32_t message) {
        int n = 0;
        for (const Call& c : g_routes)
            n += std::get<0>(c) == category && std::get<1>(c) == message ? 1 : 0;
        return n;
    }

    testsupport::TempFolder m_temp{"browser-viewer-"};
    std::vector<std::string> m_told, m_shownTargets;
};

// The 1 is the network type, which the login record has to carry through unchanged.
const browser::LoginAnswer kAdmin{"admin", "secret", 1};

TEST_F(Viewer, LoginLoopAttemptsMessagesAndResult) {
    // `typed` feeds the dialog and `answers` the hub. In the row with three wrong passwords a
    // fourth entry and an accepting answer are waiting, so a loop that tried once more would log
    // in and fail the test. In the row with nobody there, -1 brings another message than -2, and
    // the dialog comes up again before it is cancelled.
    const struct {
        const char* what;
        std::deque<std::optional<browser::LoginAnswer>> typed;
        std::deque<MsgArg> answers;
        bool loggedIn;
        std::vector<std::string> told;
    } cases[] = {
        {"accepted at once", {kAdmin}, {1}, true, {}},
        {"wrong, then accepted", {kAdmin, kAdmin}, {-2, 1}, true, {"Login failed!"}},
        {"three wrong passwords",
         {kAdmin, kAdmin, kAdmin, kAdmin},
         {-2, -2, -2, 1},
         false,
         {"Login failed!", "Login failed!", "Login failed!"}},
        {"nobody there, then cancelled", {kAdmin, std::nullopt}, {-1}, false, {"Can not connect!"}},
        {"cancelled", {std::nullopt}, {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One test runs all the rows, so the globals are reset by hand, and the two member lists
        // with them.
        SetUp();
        m_told.clear();
        m_shownTargets.clear();
        g_loginAnswers = c.answers;
        auto viewer = Make(c.typed);
        EXPECT_EQ(viewer->LoginLoop(), c.loggedIn);
        EXPECT_EQ(m_told, c.told);
        // Holds for each outcome, so a cancelled or failed login must not leave the window
        // disabled.
        EXPECT_TRUE(viewer->MainWindowEnabled());
        EXPECT_LE(g_loginRecords.size(), 3u);
        // The dialog showed the recorder each password went to.
        for (const std::string& shown : m_shownTargets) EXPECT_EQ(shown, "recorder.example:8081");
        for (const RemoteServerRecord& r : g_loginRecords) {
            EXPECT_STREQ(r.server, "recorder.example");
            EXPECT_EQ(r.port, 8081);
            EXPECT_STREQ(r.user, "admin");
            EXPECT_STREQ(r.password, "secret");
            EXPECT_EQ(r.networkType, 1);
        }
        // The channels start once after a successful login and not at all otherwise.
        EXPECT_EQ(Count(OID_REMOTEVIEW_AGENT, OBJ_MSG_START_ALL), c.loggedIn ? 1 : 0);
    }
}

TEST_F(Viewer, ALoginDescribesTheChannelsAndStartsTheFrames) {
    g_loginAnswers = {1};
    auto viewer = Make({kAdmin});
    ASSERT_TRUE(viewer->LoginLoop());
    EXPECT_EQ(viewer->RemoteChannels(), 4);
    // Each camera that answered is described to the settings; then the
    // titles, the server for reconnecting, and the frame requests.
    std::vector<std::tuple<std::int32_t, std::int32_t, MsgArg>> seen;
    // The requests for channel information are left out, so the list shows what the viewer does
    // with the answers and not how it asks.
    for (const Call& c : g_routes)
        if (std::get<1>(c) != OBJ_MSG_GET_REMOTE_CHANNEL_INFO)
            seen.emplace_back(std::get<0>(c), std::get<1>(c), std::get<2>(c));
    // Channel 2 is absent because FakeHub() returned null for it. Two rows carry the address of a
    // record, which cannot be known beforehand, so it is taken from the recorded calls: the login
    // is the first route, and the server record the last but one, just before START_ALL. What that
    // server record holds is checked further down.
    const std::vector<std::tuple<std::int32_t, std::int32_t, MsgArg>> expected = {
        {OID_REMOTEVIEW_AGENT, OBJ_MSG_LOGIN_REMOTE_SERVER, std::get<2>(g_routes[0])},
        {OID_REMOTEVIEW_AGENT, OBJ_MSG_GET_REMOTE_CHANNEL_COUNT, 0},
        {OID_SETTING_AGENT, OBJ_MSG_SET_REMOTE_CAMERA_INFO, 0},
        {OID_SETTING_AGENT, OBJ_MSG_SET_REMOTE_CAMERA_INFO, 1},
        {OID_SETTING_AGENT, OBJ_MSG_SET_REMOTE_CAMERA_INFO, 3},
        {OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES, 0},
        {OID_REMOTEVIEW_AGENT, OBJ_MSG_SET_REMOTE_SERVER,
         std::get<2>(g_routes[g_routes.size() - 2])},
        {OID_REMOTEVIEW_AGENT, OBJ_MSG_START_ALL, 0},
    };
    // Text lookups for messages are not part of the sequence.
    std::erase_if(seen, [](const auto& c) { return std::get<0>(c) == OID_STRINGTABLE_AGENT; });
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(g_serverRecords.size(), 1u);
    EXPECT_STREQ(g_serverRecords[0].server, "recorder.example");
    EXPECT_EQ(g_serverRecords[0].port, 8081);
    EXPECT_STREQ(g_serverRecords[0].password, "secret");
}

TEST_F(Viewer, LayoutButtonsPageOverTheRemoteChannels) {
    // Layout buttons by the split they give; a second press pages on.
    const struct {
        std::int32_t button;
        std::vector<std::int32_t> firstChannels;  // after each press
    } cases[] = {
        {BN_BUTTON1, {0, 0, 0}},  // four panes over four channels: 4 + 4 is not below 4
        {BN_BUTTON0, {0, 1, 2, 3, 0}}, {BN_BUTTON2, {0, 0}},  // nine panes
        {BN_BUTTON3, {0, 0}},                                 // a layout that does not page
        {BN_BUTTON4, {0, 1, 2, 3, 0}},
    };
    // The first press selects the layout and starts at channel 0; pressing again moves on by the
    // number of panes. One pane over four channels gives 0, 1, 2, 3, and then 3 + 1 is not below
    // 4, so it returns to 0.
    for (const auto& c : cases) {
        SetUp();
        g_loginAnswers = {1};
        auto viewer = Make({kAdmin});
        ASSERT_TRUE(viewer->LoginLoop());
        // Puts another layout in place first, so that this row also covers a change from one
        // layout to the next.
        if (c.button == BN_BUTTON2) viewer->OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON0, 0);
        for (std::size_t press = 0; press < c.firstChannels.size(); ++press) {
            viewer->OnSkinCallback(SKIN_MSG_CLICK, c.button, 0);
            EXPECT_EQ(g_firstChannel, c.firstChannels[press]) << c.button << " press " << press;
        }
        // The layout is the display's last request, so any first channel was set before it.
        const Call last = RoutesTo(OID_DISPLAY_AGENT).back();
        EXPECT_EQ(std::get<1>(last), OBJ_MSG_SET_LAYOUT);
        // Layouts count from 1, so BN_BUTTON0 selects layout 1.
        EXPECT_EQ(std::get<2>(last), c.button - BN_BUTTON0 + 1);
        EXPECT_EQ(std::get<3>(last), 1);
    }
}

TEST_F(Viewer, CommandTableRows) {
    const struct {
        std::int32_t control;
        std::vector<Call> routes;  // exactly what the press sends through the hub
    } cases[] = {
        {BN_BUTTON9, {{OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE, 0, 0}}},
        {BN_BUTTON11, {{OID_DISPLAY_AGENT, OBJ_MSG_SET_FULL_SCREEN, 1, 0}}},
        {BN_BUTTON20, {{OID_PLAYBACK_AGENT, OBJ_MSG_FIRST_FRAME, 0, 0}}},
        {BN_BUTTON22, {{OID_PLAYBACK_AGENT, OBJ_MSG_PLAY_SLOWER, 0, 0}}},
        {BN_BUTTON23, {{OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL, 0, 0}}},
        {BN_BUTTON24, {{OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE, 0, 0}}},
        {BN_BUTTON25, {{OID_PLAYBACK_AGENT, OBJ_MSG_PLAY, 0, 0}}},  // sound not resumed
        {BN_BUTTON26, {{OID_PLAYBACK_AGENT, OBJ_MSG_PLAY_FASTER, 0, 0}}},
        {BN_BUTTON28, {{OID_PLAYBACK_AGENT, OBJ_MSG_LAST_FRAME, 0, 0}}},
        {BN_BUTTON40,
         {{OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE, 0, 0},
          {OID_PLAYBACK_AGENT, OBJ_MSG_BOOKMARK_DIALOG, 0, 0}}},
        {BN_BUTTON6, {{0, HUB_MSG_SET_RECORD, 1, 0}}},  // no event log, no watchdog
        {BN_BUTTON8, {}},   // the network server is the recorder's, not the viewer's
        {BN_BUTTON14, {}},  // nor its event viewer
        {BN_BUTTON15, {}},  // nor its alarms
        {BN_BUTTON27, {}},
        {BN_BUTTON7, {}},   // nor its map
        {BN_BUTTON42, {}},  // nor its volume
        // Full screen is the viewer's on the live screen's button only.
        {BN_BUTTON41, {}},
    };
    // Each row gets a new viewer that has not logged in, so the recorded routes come from the
    // press alone. Comparing the whole list also catches requests a button should not send, and an
    // empty row means that nothing may reach the hub.
    for (const auto& c : cases) {
        SetUp();
        auto viewer = Make({});
        viewer->OnSkinCallback(SKIN_MSG_CLICK, c.control, 0);
        EXPECT_EQ(g_routes, c.routes) << c.control;
    }
    // The record button shows its state; a second press turns it off.
    SetUp();
    auto viewer = Make({});
    // The viewer keeps the recording state itself: the fake hub answers 0 both times, yet the
    // second press sends 0 instead of 1.
    viewer->OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    viewer->OnSkinCallback(SKIN_MSG_CLICK, BN_BUTTON6, 0);
    EXPECT_EQ(g_routes,
              (std::vector<Call>{{0, HUB_MSG_SET_RECORD, 1, 0}, {0, HUB_MSG_SET_RECORD, 0, 0}}));
    // The button's state follows each request, so the skin shows 1 while recording and 0 after it.
    EXPECT_EQ(g_skinCalls, (std::vector<Call>{{0, SKIN_MSG_SET_STATE, BN_BUTTON6, 1},
                                              {0, SKIN_MSG_SET_STATE, BN_BUTTON6, 0}}));
    EXPECT_EQ(viewer->OnHubCallback(HUB_MSG_GET_HOST_MODE, 0, 0), 2);
}

// The viewer has an action for a command exactly when a row of the shared
// table gives the command to the viewer: none of its controls is dead, and
// it takes no action of the recorder's own.
TEST(ViewerCommandTable, BindsExactlyTheCommandsOfTheViewersRows) {
    // Goes through the commands by number and not through the table, so a command without any row
    // is checked too: the viewer must not bind it.
    for (int i = 0; i < commands::kCommandCount; ++i) {
        const auto command = static_cast<commands::Command>(i);
        bool viewerRow = false;
        // A command may have more than one row, and a single one marked for the viewer is enough.
        for (const commands::CommandRow& row : commands::kCommandTable)
            viewerRow = viewerRow || (row.command == command && row.inViewer);
        EXPECT_EQ(browser::ViewerClient::BindsCommand(command), viewerRow) << "command " << i;
    }
}

// The viewer drags as the recorder's window does: every step shows its key
// frames, the release lands exactly; then it always plays.
TEST_F(Viewer, ReleasingThePositionSliderAlwaysPlays) {
    // Follows one drag from start to release, so the order of the steps matters: what the viewer
    // does with playback's positions depends on whether the thumb is held.
    auto viewer = Make({});
    viewer->OnSkinCallback(SKIN_MSG_TRACK_BEGIN, SD_SLIDER, 10);
    // While dragged, playback's positions do not move the thumb.
    viewer->OnHubCallback(HUB_MSG_SET_PLAY_POSITION, 77, 0);
    EXPECT_TRUE(g_skinCalls.empty());
    // Clears whatever the start of the drag sent, so the count below covers the three steps alone.
    g_routes.clear();
    for (const MsgArg position : {20, 30, 40}) {
        viewer->OnSkinCallback(SKIN_MSG_VALUE_CHANGED, SD_SLIDER, position);
        EXPECT_EQ(g_routes.back(),
                  (Call{OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, position, SEEK_KEY_FRAME}));
    }
    // back() looks only at the latest route; the total shows that no step sent anything more.
    EXPECT_EQ(g_routes.size(), 3u);
    g_routes.clear();
    viewer->OnSkinCallback(SKIN_MSG_TRACK_END, SD_SLIDER, 42);
    // The exact seek goes to 42, where the thumb was released, and not to 40, the last step.
    // Pausing before playing and resuming the sound belong to the release, whereas the play button
    // in the command table sends PLAY alone.
    EXPECT_EQ(g_routes, (std::vector<Call>{{OID_PLAYBACK_AGENT, OBJ_MSG_SEEK, 42, SEEK_EXACT},
                                           {OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE, 0, 0},
                                           {OID_PLAYBACK_AGENT, OBJ_MSG_PLAY, 0, 0},
                                           {OID_AUDIO_AGENT, OBJ_MSG_RESUME_AUDIO, 0, 0}}));
    viewer->OnHubCallback(HUB_MSG_SET_PLAY_POSITION, 78, 0);
    // 78 is the only call to the skin: the 77 that came during the drag was dropped and not saved
    // for later.
    EXPECT_EQ(g_skinCalls, (std::vector<Call>{{0, SKIN_MSG_SET_VALUE, SD_SLIDER, 78}}));
    // The volume slider is not the viewer's.
    g_routes.clear();
    viewer->OnSkinCallback(SKIN_MSG_TRACK_END, SD_SLIDER0, 50);
    EXPECT_TRUE(g_routes.empty());
}

// The same control is pressed three times on one viewer, and the counts add up over the whole
// test. The section dialog's count of 2 after the third press therefore means that the way back
// did not open it.
TEST_F(Viewer, PlaybackAndBackToLiveAsksForASectionOnlyOnTheWayIn) {
    auto viewer = Make({});
    // A section dialog closed without a choice stays live.
    viewer->OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
    // The fake hub answers 0 by default, which stands for a dialog closed without a choice. The
    // live channels must not have been stopped by then.
    EXPECT_EQ(viewer->Screen(), commands::Screen::kLive);
    EXPECT_EQ(Count(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG), 1);
    EXPECT_EQ(Count(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL), 0);

    // From here on the dialog reports a chosen section, so the next press goes through.
    g_answers[{OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG}] = 1;
    viewer->OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
    EXPECT_EQ(viewer->Screen(), commands::Screen::kPlayback);
    EXPECT_EQ(Count(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG), 2);
    EXPECT_EQ(Count(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL), 1);
    EXPECT_EQ(Count(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY), 1);

    viewer->OnSkinCallback(SKIN_MSG_CLICK, CB_CHECK_BOX0, 0);
    EXPECT_EQ(viewer->Screen(), commands::Screen::kLive);
    EXPECT_EQ(Count(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG), 2);
    EXPECT_EQ(Count(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL), 1);
    // The total for both changes of screen.
    EXPECT_EQ(Count(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY), 2);
    // Nothing of the host's extra steps: no OSD clearing, no titles.
    EXPECT_EQ(Count(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_OSD), 0);
    EXPECT_EQ(Count(OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES), 0);
    // p1 holds the address of the file's name, and it is read here long after the call. This works
    // only for text that stays valid, such as a string literal.
    const std::vector<const char*> uiFiles = [] {
        std::vector<const char*> files;
        for (const Call& c : g_skinCalls)
            if (std::get<1>(c) == SKIN_MSG_LOAD_UI_FILE)
                files.push_back(reinterpret_cast<const char*>(std::get<2>(c)));
        return files;
    }();
    ASSERT_EQ(uiFiles.size(), 2u);
    // The playback screen's file comes first and the live screen's second; the press that was
    // cancelled loaded neither.
    EXPECT_STREQ(uiFiles[0], "PBUIInfo.txt");
    EXPECT_STREQ(uiFiles[1], "UIInfo.txt");
}

// Sends the mode on as the layout number with 0 as the second value, where the layout buttons send
// 1. No first channel is set, so this does not page.
TEST_F(Viewer, TheDisplayModeIsTheDisplaysLayout) {
    auto viewer = Make({});
    viewer->SetDisplayMode(4);
    EXPECT_EQ(g_routes, (std::vector<Call>{{OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, 4, 0}}));
}

TEST(LoginDialog, ShowsTheRecorderThePasswordGoesToAndCannotBePointedElsewhere) {
    // The last argument looks up texts by number. It knows one, used as the title, and returns an
    // empty string for the others, so what the dialog shows besides must not depend on a
    // translation.
    browser::LoginDialog dialog(QStringLiteral("recorder.example"), 8081, [](std::int32_t id) {
        return id == 0x130063 ? QStringLiteral("Anmelden") : QString();
    });
    EXPECT_EQ(dialog.windowTitle(), "Anmelden");
    auto* ip = dialog.findChild<QLineEdit*>("ctl1003");
    auto* port = dialog.findChild<QLineEdit*>("ctl1004");
    // findChild() returns null when no child has that name and type, so this stops the test before
    // the pointers are used.
    ASSERT_TRUE(ip && port);
    EXPECT_EQ(ip->text(), "recorder.example");
    EXPECT_EQ(port->text(), "8081");
    // Read-only fields keep the address visible while the password is typed, but the user cannot
    // send it to another host.
    EXPECT_TRUE(ip->isReadOnly());
    EXPECT_TRUE(port->isReadOnly());
    auto* user = dialog.findChild<QLineEdit*>("ctl1000");
    auto* password = dialog.findChild<QLineEdit*>("ctl1001");
    auto* network = dialog.findChild<QComboBox*>("ctl1002");
    ASSERT_TRUE(user && password && network);
    // Appears although the lookup above has no such text.
    EXPECT_EQ(network->currentText(), "LAN");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    user->setText(QString(60, 'u'));  // the record's field holds 39 and its end
    // 60 characters are cut to 39, which leaves room for the terminating zero in a field of 40.
    EXPECT_EQ(dialog.User().size(), 39);
    network->setCurrentIndex(1);
    // The second entry in the list gives type 1, so the position in the list is the value that is
    // sent.
    EXPECT_EQ(dialog.NetworkType(), 1);
}

}  // namespace
