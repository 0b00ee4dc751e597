/*
 * Runs the remote viewer's window: it binds the skin and hub libraries, brings both up, logs in to
 * one recorder and passes messages between them. Clicks and slider moves come in through
 * OnSkinCallback and lead to hub messages, while playback reports come in through OnHubCallback
 * and go out to the skin. Binding has to come before Start, and Start before LoginLoop, whose
 * channel count SetLayout uses for paging. A 100 ms timer drives the clock, the free space text
 * and layout cycling. TearDown ends all this in a fixed order, from the destructor at the latest.
 */
#include "viewer_client.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/boundary.h"
#include "host/commands.h"
#include "host/host_windows.h"
#include "hub/channels.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "hub/remote_records.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/event_loop.h"
#include "platform/runtime_folder.h"
#include "platform/thread_post.h"
#include "skin/control_ids.h"
#include "skin/records.h"

namespace browser {
namespace {

// The libraries call plain functions that carry no pointer to an object, so the entries below find
// the viewer here. It is the viewer constructed last, and null once that one is destroyed, when
// callbacks answer 0.
ViewerClient* g_viewer = nullptr;

constexpr auto kSkinWaitTimeout = std::chrono::seconds(30);
constexpr int kLoginAttempts = 3;
constexpr std::int32_t kTextLoginFailed = 0x130082;
constexpr std::int32_t kTextCannotConnect = 0x130091;
constexpr std::int32_t kTextFreeSpace = 0x13002B;

// A callback that failed leaves its line on standard error.
MsgArg SkinCallbackEntry(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return foundation::Guarded({"Viewer", message, "SkinCallbackEntry"}, 0, [&] {
        return g_viewer != nullptr ? g_viewer->OnSkinCallback(message, p1, p2) : 0;
    });
}

MsgArg HubCallbackEntry(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return foundation::Guarded({"Viewer", message, "HubCallbackEntry"}, 0, [&] {
        return g_viewer != nullptr ? g_viewer->OnHubCallback(message, p1, p2) : 0;
    });
}

std::int32_t Int(MsgArg value) {
    return static_cast<std::int32_t>(value);
}

bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A plain memset just before the record goes out of scope may be optimised away; explicit_bzero is
// not.
void Wipe(RemoteServerRecord& record) {
    explicit_bzero(record.password, sizeof record.password);
}

}  // namespace

// The viewer's actions for the commands of the shared table that it has.
struct ViewerCommands {
    using Command = commands::Command;
    static void Playback(ViewerClient& v, std::int32_t message) {
        v.Route(OID_PLAYBACK_AGENT, message);
    }
    static constexpr commands::Binding<ViewerClient> kActions[] = {
        {Command::kToggleRecording,
         [](ViewerClient& v) {
             v.m_recording = !v.m_recording;
             v.SendHub(HUB_MSG_SET_RECORD, v.m_recording ? 1 : 0);
             v.SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON6, v.m_recording ? 1 : 0);
         }},
        {Command::kOpenSettings,
         [](ViewerClient& v) { v.Route(OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE); }},
        {Command::kFullScreen,
         [](ViewerClient& v) { v.Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_FULL_SCREEN, 1, 0); }},
        {Command::kToggleLayoutCycling,
         [](ViewerClient& v) {
             // Sends nothing to the hub: Housekeeping reads the flag and does the cycling.
             v.m_layoutCycling = !v.m_layoutCycling;
             v.SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON12, v.m_layoutCycling ? 1 : 0);
         }},
        {Command::kPlay, [](ViewerClient& v) { Playback(v, OBJ_MSG_PLAY); }},
        {Command::kSnapshot, [](ViewerClient& v) { v.TakeSnapshot(); }},
        {Command::kExportClip, [](ViewerClient& v) { v.ExportClip(); }},
        {Command::kSegmentMarkers, [](ViewerClient& v) { v.PlaceSegmentMarkers(); }},
        {Command::kSectionDialog, [](ViewerClient& v) { v.OpenSectionDialog(); }},
        {Command::kBookmark,
         [](ViewerClient& v) {
             Playback(v, OBJ_MSG_PAUSE);
             Playback(v, OBJ_MSG_BOOKMARK_DIALOG);
         }},
        {Command::kMinimize,
         [](ViewerClient& v) {
             if (QWidget* main = v.SkinMainWindow()) main->showMinimized();
         }},
        {Command::kSwitchScreen, [](ViewerClient& v) { v.SwitchScreen(); }},
    };
    static constexpr commands::Bindings<ViewerClient> kBindings{
        [](ViewerClient& v, std::int32_t layout) { v.SetLayout(layout); }, Playback, kActions};
};

ViewerClient::ViewerClient(ViewerOptions options) : m_options(std::move(options)) {
    g_viewer = this;
}

ViewerClient::~ViewerClient() {
    // Comes before g_viewer is cleared, so that callbacks made while the libraries shut down still
    // reach the viewer.
    TearDown();
    // A viewer constructed later may have taken the pointer over, and must keep it.
    if (g_viewer == this) g_viewer = nullptr;
}

MsgFn ViewerClient::SkinCallback() {
    return SkinCallbackEntry;
}

MsgFn ViewerClient::HubCallback() {
    return HubCallbackEntry;
}

bool ViewerClient::Bind(std::unique_ptr<platform::DynamicLibrary> skin,
                        std::unique_ptr<platform::DynamicLibrary> hub) {
    // The hub is bound only if the skin was. A skin bound before the hub failed is left for
    // TearDown to unbind.
    return m_skin.Bind(std::move(skin), SkinCallbackEntry) &&
           m_hub.Bind(std::move(hub), HubCallbackEntry);
}

void ViewerClient::BindDispatchers(MsgFn skin, MsgFn hub) {
    m_skin.BindDispatcher(skin);
    m_hub.BindDispatcher(hub);
}

// ---- start and end ----

void ViewerClient::Start() {
    m_displayWindow = new ToolWindow("WVDisplayWnd");
    m_backgroundWindow = new ToolWindow("WVBGWnd");
    m_displayWindow->show();
    m_backgroundWindow->show();

    m_picturesFolder = m_options.documentsFolder / "Movara_WV" / "pic";
    m_clipsFolder = m_options.documentsFolder / "Movara_WV" / "avi";
    platform::MakePrivateFolder(m_picturesFolder);
    platform::MakePrivateFolder(m_clipsFolder);

    SkinPaths paths{};
    const std::string folder = (m_options.moduleFolder / "skins" / "Purple" / "DVR").string();
    std::snprintf(paths.folder, sizeof paths.folder, "%s", folder.c_str());
    std::snprintf(paths.fileName, sizeof paths.fileName, "%s", "UIInfo.txt");
    SendSkin(SKIN_MSG_CREATE_UI, reinterpret_cast<MsgArg>(&paths),
             reinterpret_cast<MsgArg>(m_displayWindow.data()));
    SendSkin(SKIN_MSG_SET_TITLE, reinterpret_cast<MsgArg>("Remote Viewer"));
    // Keeps events running while the skin brings up its window. Start goes on after the timeout
    // too, so the window may still be null, hence the test on it.
    platform::PumpUntil([this] { return SendSkin(SKIN_MSG_IS_UI_VISIBLE) == 1; }, kSkinWaitTimeout);
    if (QWidget* main = SkinMainWindow()) main->hide();
    SendHub(HUB_MSG_INIT, reinterpret_cast<MsgArg>(m_displayWindow.data()), kHostMode);
    // Tells TearDown that the hub has something to stop and must be sent HUB_MSG_EXIT.
    m_hubStarted = true;
    // The second initialisation brings up the display, the remote view
    // client and the frame loop: without it no login could reach the
    // recorder and no frame would be shown.
    SendHub(HUB_MSG_INIT_REST);
    const std::string pictures = m_picturesFolder.string() + "/";
    Route(OID_OUTPUT_AGENT, OBJ_MSG_SET_PICTURE_FOLDER, reinterpret_cast<MsgArg>(pictures.c_str()));
    if (QWidget* main = SkinMainWindow()) main->show();

    m_timer = std::make_unique<QTimer>();
    // The lambda holds a bare `this`, so the timer, and with it the connection, must not outlive
    // the viewer; TearDown destroys it first.
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { OnTimer(); });
    m_timer->start(100);
}

// Asks up to kLoginAttempts times, and a failed login shows its reason before the next try. True
// means the recorder accepted the login and the remote view was told to start; false means the
// user gave up, no askLogin was set or the attempts ran out.
bool ViewerClient::LoginLoop() {
    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        // True while the dialog is up, so that OnSkinCallback can keep it above the main window.
        m_loginOpen = true;
        const auto answer =
            m_options.askLogin
                ? m_options.askLogin(m_options, [this](std::int32_t id) { return Text(id); })
                : std::nullopt;
        m_loginOpen = false;
        if (!answer) {
            EnableMainWindow(true);
            return false;
        }
        // The password goes to the recorder the viewer was opened for, which
        // is the one the dialog showed.
        RemoteServerRecord record{};
        std::snprintf(record.server, sizeof record.server, "%s", m_options.host.c_str());
        record.port = m_options.port;
        std::snprintf(record.user, sizeof record.user, "%s", answer->user.c_str());
        std::snprintf(record.password, sizeof record.password, "%s", answer->password.c_str());
        record.networkType = answer->networkType;
        const MsgArg rc = Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_LOGIN_REMOTE_SERVER,
                                reinterpret_cast<MsgArg>(&record));
        if (rc == 1) {
            const MsgArg count = Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_GET_REMOTE_CHANNEL_COUNT);
            // A count below zero or above kChannelCount becomes 0: no camera info is passed on
            // then, and SetLayout goes back to channel 0 each time.
            m_remoteChannels = count > 0 && count <= kChannelCount ? Int(count) : 0;
            for (std::int32_t channel = 0; channel < m_remoteChannels; ++channel) {
                const MsgArg info =
                    Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_GET_REMOTE_CHANNEL_INFO, channel);
                if (info != 0)
                    Route(OID_SETTING_AGENT, OBJ_MSG_SET_REMOTE_CAMERA_INFO, channel, info);
            }
            Route(OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES);
            RemoteServerRecord server{};
            std::memcpy(server.server, record.server, sizeof server.server);
            server.port = record.port;
            std::memcpy(server.user, record.user, sizeof server.user);
            std::memcpy(server.password, record.password, sizeof server.password);
            Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_SET_REMOTE_SERVER,
                  reinterpret_cast<MsgArg>(&server));
            // Both records lose their password before the remote view starts; the failure path
            // below wipes its one record as well.
            Wipe(record);
            Wipe(server);
            Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_START_ALL);
            return true;
        }
        Wipe(record);
        // -2 picks the login text, any other result but 1 the connection text. If the string table
        // has no text, the English wording is used.
        QString text = Text(rc == -2 ? kTextLoginFailed : kTextCannotConnect);
        if (text.isEmpty())
            text = rc == -2 ? QStringLiteral("Login failed!") : QStringLiteral("Can not connect!");
        if (m_options.tell) m_options.tell(text);
    }
    return false;
}

void ViewerClient::SetDisplayMode(std::int32_t mode) {
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, mode, 0);
}

// The order matters: the timer goes first so that no tick reaches a closing hub, the hub goes
// before the skin because its callbacks write to the skin, and the windows go last because the hub
// was given the display window at HUB_MSG_INIT. The flag makes a second call, such as the
// destructor's, do nothing.
void ViewerClient::TearDown() {
    if (m_tornDown) return;
    m_tornDown = true;
    m_timer.reset();
    if (m_hubStarted) Route(OID_REMOTEVIEW_AGENT, OBJ_MSG_STOP_ALL);
    if (m_displayWindow) {
        m_displayWindow->hide();
        // Qt deletes child widgets with their parent, so the window is detached before the skin's
        // UI is destroyed.
        m_displayWindow->setParent(nullptr);
    }
    if (m_hub.IsBound()) {
        if (m_hubStarted) SendHub(HUB_MSG_EXIT);
        m_hub.Unbind();
    }
    if (m_skin.IsBound()) {
        SendSkin(SKIN_MSG_DESTROY_UI);
        m_skin.Unbind();
    }
    delete m_backgroundWindow.data();
    delete m_displayWindow.data();
}

// ---- sending ----

MsgArg ViewerClient::Route(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_hub.Route(category, message, p1, p2);
}

MsgArg ViewerClient::SendHub(std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_hub.Send(message, p1, p2);
}

MsgArg ViewerClient::SendSkin(std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_skin.Send(message, p1, p2);
}

QString ViewerClient::Text(std::int32_t textId) {
    // The text is copied into a QString at once, so the hub's pointer is not needed after this
    // call. A null answer gives an empty string, for which LoginLoop and Housekeeping have English
    // wording ready.
    const auto* text =
        reinterpret_cast<const char*>(Route(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, textId));
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

QWidget* ViewerClient::SkinMainWindow() {
    return hostui::SkinMainWindow(m_skin);
}

// ---- callbacks ----

MsgArg ViewerClient::OnSkinCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    switch (message) {
        case SKIN_MSG_EXIT:
            if (QWidget* main = SkinMainWindow()) main->hide();
            if (onClose) onClose();
            return 0;
        case SKIN_MSG_CLICK:
            OnCommand(Int(p1));
            return 0;
        case SKIN_MSG_VALUE_CHANGED:
            OnSlider(Int(p1), Int(p2), SLIDER_DRAG);
            return 0;
        case SKIN_MSG_TRACK_BEGIN:
            OnSlider(Int(p1), Int(p2), SLIDER_PRESS);
            return 0;
        case SKIN_MSG_TRACK_END:
            OnSlider(Int(p1), Int(p2), SLIDER_RELEASE);
            return 0;
        case SKIN_MSG_GET_STRING:
            return Route(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, p2);
        case SKIN_MSG_WINDOW_POS_CHANGED:
            // Raises the modal dialog again when the skin's window changes position, or it could
            // end up behind that window.
            if (m_loginOpen) {
                if (QWidget* login = QApplication::activeModalWidget()) login->raise();
            }
            return 0;
        default:
            return 0;
    }
}

MsgArg ViewerClient::OnHubCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    switch (message) {
        case HUB_MSG_GET_HOST_MODE:
            return kHostMode;
        // Playback reports from its own threads go straight on; the skin
        // toolkit queues them to its thread itself.
        case HUB_MSG_SET_PLAY_POSITION:
            // While the user drags the slider, playback reports would pull it away from the
            // pointer, so they are dropped.
            if (!m_playbackSlider.Dragging()) SendSkin(SKIN_MSG_SET_VALUE, SD_SLIDER, p1);
            return 0;
        case HUB_MSG_SET_PLAY_TIME_TEXT:
            SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT2, p1);
            return 0;
        case HUB_MSG_SET_PLAY_SPEED_TEXT:
            SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT3, p1);
            return 0;
        case HUB_MSG_SET_PLAY_RANGE:
        case HUB_MSG_SHOW_BACKGROUND:
        case HUB_MSG_HIDE_BACKGROUND:
            // These three touch the viewer's own windows or state, so they go on to the part that
            // runs on the GUI thread.
            break;
        default:
            return 0;  // the progress messages among them: the viewer has no progress box
    }
    if (!OnGuiThread()) {
        if (QCoreApplication::instance() != nullptr)
            platform::PostToThreadOf(QCoreApplication::instance(), [message, p1, p2] {
                if (g_viewer != nullptr) g_viewer->OnHubCallback(message, p1, p2);
            });
        return 0;
    }
    if (message == HUB_MSG_SET_PLAY_RANGE) {
        m_playRangeMax = Int(p1);
        SkinRange range{0, m_playRangeMax};
        SendSkin(SKIN_MSG_SET_RANGE, SD_SLIDER, reinterpret_cast<MsgArg>(&range));
    } else if (message == HUB_MSG_SHOW_BACKGROUND) {
        ShowBackground();
    } else if (m_backgroundWindow) {
        m_backgroundWindow->hide();
    }
    return 0;
}

// ---- commands ----

bool ViewerClient::BindsCommand(commands::Command command) {
    return ViewerCommands::kBindings.Binds(command);
}

// A control whose row the viewer does not have does nothing, even where the
// viewer has its command on another control.
void ViewerClient::OnCommand(std::int32_t controlId) {
    const commands::CommandRow* row = commands::FindCommandRow(controlId);
    if (row != nullptr && row->inViewer) ViewerCommands::kBindings.Run(*this, row->command);
}

void ViewerClient::OnSlider(std::int32_t controlId, std::int32_t value, std::int32_t kind) {
    if (controlId != SD_SLIDER) return;  // the volume slider is not the viewer's
    if (kind == SLIDER_PRESS) {
        m_playbackSlider.Press();
    } else if (kind == SLIDER_RELEASE) {
        m_playbackSlider.Release(value);
    } else if (kind == SLIDER_DRAG) {
        m_playbackSlider.Drag(value);
    }
}

// A layout button pressed again pages on over the recorder's channels.
void ViewerClient::SetLayout(std::int32_t type) {
    const std::int32_t first = Int(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL));
    std::int32_t newFirst = 0;
    if (type == m_layout) {
        // With a step of 4 and 10 channels, repeated presses start at 0, 4 and 8; 12 is past the
        // end, so the next press returns to 0. Changing to another layout starts at channel 0.
        const std::int32_t next = first + LayoutPagingStep(type);
        newFirst = next < m_remoteChannels ? next : 0;
    } else {
        m_layout = type;
    }
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_FIRST_CHANNEL, newFirst);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, type, 1);
}

void ViewerClient::EnableMainWindow(bool enable) {
    m_mainWindowEnabled = enable;
    hostui::EnableSkinMainWindow(m_skin, enable);
}

void ViewerClient::TakeSnapshot() {
    EnableMainWindow(false);
    static const char kEmptyPath[] = "";
    // The inner Route runs first, and its answer, the display window, is passed on as p2.
    Route(OID_OUTPUT_AGENT, OBJ_MSG_SAVE_SNAPSHOT, reinterpret_cast<MsgArg>(kEmptyPath),
          Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
    EnableMainWindow(true);
}

void ViewerClient::ExportClip() {
    // Minutes and seconds are not padded: 09:05:07 gives "09-5-7" in the name.
    const QString name = QDateTime::fromMSecsSinceEpoch(platform::SystemClock().NowMs())
                             .toString(QStringLiteral("yyyyMMdd_hh-m-s")) +
                         ".avi";
    const QString proposed = QString::fromStdString(m_clipsFolder.string()) + "/" + name;
    const QString chosen = QFileDialog::getSaveFileName(SkinMainWindow(), QString(), proposed,
                                                        QStringLiteral("AVI Files (*.avi)"));
    if (chosen.isEmpty()) return;
    const std::string path = chosen.toStdString();
    Route(OID_PLAYBACK_AGENT, OBJ_MSG_EXPORT_CLIP, reinterpret_cast<MsgArg>(path.c_str()));
}

void ViewerClient::PlaceSegmentMarkers() {
    // The helper returns the next state, which is handed back to it on the next press;
    // SwitchScreen resets it to -1 when playback opens.
    m_markerState = hostui::PlaceSegmentMarkers(m_skin, m_hub, m_markerState);
}

void ViewerClient::OpenSectionDialog() {
    hostui::OpenSectionDialog(m_hub);
}

// Live to playback asks for a section first; playback back to live does not.
void ViewerClient::SwitchScreen() {
    MsgArg result = 0;
    if (m_screen == commands::Screen::kLive) {
        // 0 keeps the viewer live and clears the check box. 2 opens playback paused; other values
        // start it playing. On the way back to live the result stays 0, so neither test for 2
        // applies.
        result = Route(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG);
        if (result == 0) {
            SendSkin(SKIN_MSG_SET_STATE, CB_CHECK_BOX0, 0);
            return;
        }
    }
    // The background goes up and the display is taken down before anything is swapped; the end of
    // the method undoes this for the new screen.
    ShowBackground();
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SHOW_DISPLAY, 0);
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_PRESENT_EVERY_FRAME, 0);
    if (m_displayWindow) {
        m_displayWindow->hide();
        // Detached because loading another UI file may destroy the widget it sits in, and Qt would
        // delete the window with it.
        m_displayWindow->setParent(nullptr);
    }
    if (m_screen == commands::Screen::kPlayback) {
        m_screen = commands::Screen::kLive;
        // In both directions the side being left is stopped before the new UI file is loaded, and
        // the other side is started only after that.
        Route(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
        SendSkin(SKIN_MSG_LOAD_UI_FILE, reinterpret_cast<MsgArg>("UIInfo.txt"));
        Route(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL);
        Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 1);
    } else {
        m_screen = commands::Screen::kPlayback;
        Route(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL);
        Route(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);
        SendSkin(SKIN_MSG_LOAD_UI_FILE, reinterpret_cast<MsgArg>("PBUIInfo.txt"));
        if (result == 2) {
            Route(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
        } else {
            Route(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
            Route(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY);
        }
        // Marker state from an earlier visit does not carry over, and the two pictures are hidden
        // along with it.
        m_markerState = -1;
        SendSkin(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE0, 0);
        SendSkin(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE1, 0);
    }
    if (m_backgroundWindow) m_backgroundWindow->hide();
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SHOW_DISPLAY, 1);
    if (result == 2) {
        Route(OID_PLAYBACK_AGENT, OBJ_MSG_REFRESH_PLAYBACK);
        Route(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
    }
    Route(OID_DISPLAY_AGENT, OBJ_MSG_SET_PRESENT_EVERY_FRAME, 1);
}

void ViewerClient::ShowBackground() {
    hostui::ShowBackground(m_backgroundWindow, m_skin, false);
}

// ---- housekeeping ----

void ViewerClient::OnTimer() {
    // The increment follows the reset, so the counter then runs from 1 to 9 and Housekeeping comes
    // on every ninth tick, about every 900 ms.
    if (m_tickCounter % 10 == 9) {
        m_tickCounter = 0;
        Housekeeping();
    }
    ++m_tickCounter;
}

void ViewerClient::Housekeeping() {
    const std::string clock = QDateTime::fromMSecsSinceEpoch(platform::SystemClock().NowMs())
                                  .toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))
                                  .toStdString();
    SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT0, reinterpret_cast<MsgArg>(clock.c_str()));
    // The hub answers with a pointer to a float; on null the old text stays. A value of 12.5 is
    // shown as "Free Space:12.50 GB" when the string table has no label.
    if (const auto* freeGb =
            reinterpret_cast<const float*>(Route(OID_STORE_AGENT, OBJ_MSG_GET_FREE_SPACE))) {
        QString label = Text(kTextFreeSpace);
        if (label.isEmpty()) label = QStringLiteral("Free Space");
        const std::string line = QStringLiteral("%1:%2 GB")
                                     .arg(label)
                                     .arg(static_cast<double>(*freeGb), 0, 'f', 2)
                                     .toStdString();
        SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT1, reinterpret_cast<MsgArg>(line.c_str()));
    }
    // Layout cycling runs on both screens here.
    if (m_layoutCycling) {
        // Counts like OnTimer: after the reset the counter goes 1, 2, so the layout moves on at
        // every second call, about every 1.8 s.
        if (m_cycleCounter % 3 == 2) {
            // Passing the layout already in use makes SetLayout page on, as pressing its button
            // again would. If the display's layout differs from m_layout, the view starts over at
            // channel 0 instead.
            SetLayout(Int(Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT)));
            m_cycleCounter = 0;
        }
        ++m_cycleCounter;
    }
}

}  // namespace browser
