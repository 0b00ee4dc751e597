// What the operator's clicks and the modules' reports do: the skin
// callbacks with the command table, the hub callbacks and the housekeeping.

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "host/commands.h"
#include "host/host_controller.h"
#include "host/host_windows.h"
#include "hub/event_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "hub/playback_records.h"
#include "hub/settings_record.h"
#include "lexicon/text_ids.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "skin/control_ids.h"
#include "skin/records.h"
#include "tracker_log.h"
#include "watchdog_link.h"

namespace {

// False as well while no application object exists, so the callers then take their queued path
// instead of touching windows.
bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// For numbers only: many MsgArg values here are pointers, and on a 64-bit platform this cast would
// cut off their upper half.
std::int32_t Int(MsgArg value) {
    return static_cast<std::int32_t>(value);
}

// Sees the left-button presses on the display (the display itself turns a
// plain one into one pane alone or the layout back) and tells of each plain
// one after the display has taken it.
class PaneClickWatch : public QObject {
public:
    // WatchPaneClicks looks for a child of this name to learn whether a display is watched
    // already.
    static constexpr const char* kName = "paneClickWatch";
    // The display becomes the parent, so the filter is deleted together with it and needs no other
    // owner.
    PaneClickWatch(QObject* display, std::function<void()> clicked)
        : QObject(display), m_clicked(std::move(clicked)) {
        setObjectName(kName);
    }

    // An event filter runs before the watched object gets the event, so the callback must put off
    // whatever depends on what the display makes of the click. The answer is false on every path:
    // the display still receives its press.
    bool eventFilter(QObject*, QEvent* event) override {
        // Qt delivers the second press of a double click as MouseButtonDblClick and not as another
        // MouseButtonPress, so without both types every second quick click would go unnoticed.
        if (event->type() != QEvent::MouseButtonPress &&
            event->type() != QEvent::MouseButtonDblClick)
            return false;
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            !(mouse->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            m_clicked();
        return false;
    }

private:
    std::function<void()> m_clicked;
};

}  // namespace

// The host's actions for the commands of the shared table: every one.
struct HostCommands {
    using Command = commands::Command;
    static void Playback(HostController& h, std::int32_t message) {
        h.RouteViaHub(OID_PLAYBACK_AGENT, message);
    }
    // The lambdas capture nothing, so the table can be built at compile time; each one reaches the
    // controller through its argument.
    static constexpr commands::Binding<HostController> kActions[] = {
        {Command::kToggleRecording, [](HostController& h) { h.ToggleRecordButton(); }},
        {Command::kOpenMap,
         [](HostController& h) { h.RouteViaHub(OID_EMAP_AGENT, OBJ_MSG_OPEN_EMAP); }},
        {Command::kToggleNetwork,
         [](HostController& h) { h.m_networkOn ? h.StopNetwork() : h.StartNetwork(); }},
        {Command::kOpenSettings,
         [](HostController& h) {
             h.RouteViaHub(OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE);
             h.LogEvent(EVT_ENTER_SETUP);
         }},
        {Command::kFullScreen,
         [](HostController& h) {
             // A paused playback delivers no new picture of its own accord, so the resized display
             // has to be given the current one again.
             h.RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_FULL_SCREEN, 1);
             h.RedrawPausedPlayback();
         }},
        {Command::kToggleLayoutCycling,
         [](HostController& h) {
             // Only the flag and the button change here. The pages are turned by Housekeeping,
             // which reads the flag on its ticks while the live screen is shown.
             h.m_layoutCycling = !h.m_layoutCycling;
             h.SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON12, h.m_layoutCycling ? 1 : 0);
         }},
        {Command::kOpenEventViewer,
         [](HostController& h) {
             h.RouteViaHub(OID_EVENTVIEWER_AGENT, OBJ_MSG_SHOW_EVENT_VIEWER);
         }},
        {Command::kOpenAlarms,
         [](HostController& h) { h.RouteViaHub(OID_ALARM_AGENT, OBJ_MSG_OPEN_MODULE); }},
        {Command::kPlay,
         [](HostController& h) {
             Playback(h, OBJ_MSG_PLAY);
             h.RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_RESUME_AUDIO);
         }},
        {Command::kNextFrame,
         [](HostController& h) {
             // The pause goes first, also when playback is paused already, so that the step is
             // asked of a playback that no longer runs on.
             Playback(h, OBJ_MSG_PAUSE);
             Playback(h, OBJ_MSG_NEXT_FRAME);
         }},
        {Command::kSnapshot, [](HostController& h) { h.TakeSnapshot(); }},
        {Command::kExportClip, [](HostController& h) { h.ExportClip(); }},
        {Command::kSegmentMarkers, [](HostController& h) { h.PlaceSegmentMarkers(); }},
        {Command::kSectionDialog, [](HostController& h) { h.OpenSectionDialog(); }},
        {Command::kBookmark,
         [](HostController& h) {
             // Paused first, so that the position to be marked does not move on while the dialog
             // is open.
             Playback(h, OBJ_MSG_PAUSE);
             Playback(h, OBJ_MSG_BOOKMARK_DIALOG);
         }},
        {Command::kVolumePopup, [](HostController& h) { h.ShowVolumePopup(); }},
        {Command::kMinimize,
         [](HostController& h) {
             if (QWidget* main = h.SkinMainWindow()) main->showMinimized();
         }},
        {Command::kSwitchScreen, [](HostController& h) { h.SwitchScreen(); }},
    };
    static constexpr commands::Bindings<HostController> kBindings{
        [](HostController& h, std::int32_t layout) { h.SetLayout(layout); }, Playback, kActions};
};

bool HostController::BindsCommand(commands::Command command) {
    return HostCommands::kBindings.Binds(command);
}

// A control without a row in the table is ignored. After a command that ran, the play and pause
// buttons are set from the engine's own state and not from the command, so they are right even
// when the command did not change playback as expected.
void HostController::OnSkinCommand(std::int32_t controlId) {
    const commands::CommandRow* row = commands::FindCommandRow(controlId);
    if (row != nullptr && HostCommands::kBindings.Run(*this, row->command)) ShowPlayState();
}

// On the playback screen the play button stays down while playback plays and
// the pause button while it is paused, whatever moved it there: a button, a
// jump from a dialog, the slider or an export.
void HostController::ShowPlayState() {
    if (m_screen != commands::Screen::kPlayback) return;
    // Both buttons are sent each time: a state that is neither playing nor paused releases both.
    const auto state = Int(RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE));
    SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON25, state == PLAY_STATE_PLAYING ? 1 : 0);
    SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON24, state == PLAY_STATE_PAUSED ? 1 : 0);
}

// For the slider messages p1 is the control and p2 its value. SKIN_MSG_GET_STRING is the one case
// with a real answer, the string table's text for the id in p2; the others answer 0.
MsgArg HostController::OnSkinCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    switch (message) {
        case SKIN_MSG_EXIT:
            // The operator's own exit: the next start comes up with
            // recording and the network server off.
            m_watchdog->FreezeRestoreFile(true);
            ExitProgram();
            return 0;
        case SKIN_MSG_CLICK:
            OnSkinCommand(Int(p1));
            return 0;
        case SKIN_MSG_VALUE_CHANGED:
            OnSkinSlider(Int(p1), Int(p2), SLIDER_DRAG);
            return 0;
        case SKIN_MSG_TRACK_BEGIN:
            OnSkinSlider(Int(p1), Int(p2), SLIDER_PRESS);
            return 0;
        case SKIN_MSG_TRACK_END:
            OnSkinSlider(Int(p1), Int(p2), SLIDER_RELEASE);
            return 0;
        case SKIN_MSG_GET_STRING:
            return RouteViaHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, p2);
        case SKIN_MSG_WINDOW_POS_CHANGED:
            RaisePanels();
            return 0;
        default:
            return 0;
    }
}

void HostController::OnSkinSlider(std::int32_t controlId, std::int32_t value, std::int32_t kind) {
    // Drag steps of all sliders share this one counter, and a press or release leaves it alone. It
    // starts again at 0 after 99999999, so it cannot overflow.
    if (kind == SLIDER_DRAG) m_sliderEvents = m_sliderEvents >= 99999999 ? 0 : m_sliderEvents + 1;
    // True at counts 9, 19, 29 and so on. The counter is not reset by a press: if it stands at 7,
    // the second step of the next drag is the one that counts.
    const bool tenth = m_sliderEvents % 10 == 9;
    if (controlId == SD_SLIDER) {
        if (kind == SLIDER_PRESS) {
            m_playbackSlider.Press();
        } else if (kind == SLIDER_RELEASE) {
            // The release may start playback again, so the buttons are brought up to date
            // afterwards. The press does not do this, and they keep their look during the drag.
            m_playbackSlider.Release(value);
            ShowPlayState();
        } else if (kind == SLIDER_DRAG) {
            m_playbackSlider.Drag(value);
        }
    } else if (controlId == SD_SLIDER0) {
        // The volume follows a drag only at each tenth step, which spares the agents a flood of
        // messages. The release always goes through, or the last steps before letting go would be
        // lost. The kind is tested beside the count because the count may still stand at a tenth
        // when another event comes.
        if (kind == SLIDER_RELEASE || (kind == SLIDER_DRAG && tenth)) SetVolume(value);
    }
}

// Choosing the layout already in use turns to its next page; choosing another one starts at
// channel 0. With a step of 4 and 16 sources, first channel 8 leads to 12, and 12 leads back to 0
// because 12 + 4 is not below 16. Housekeeping relies on this to cycle through the pages.
void HostController::SetLayout(std::int32_t type) {
    const std::int32_t step = LayoutPagingStep(type);
    const auto first = Int(RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL));
    const auto count = Int(RouteViaHub(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT));
    std::int32_t newFirst = 0;
    if (type == m_layout) {
        newFirst = first + step < count ? first + step : 0;
    } else {
        m_layout = type;
    }
    // The first channel goes ahead of the layout, so that the layout is applied with its page
    // already set.
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_FIRST_CHANNEL, newFirst);
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_LAYOUT, type, 1);
    RedrawPausedPlayback();
}

// A pane click queues this call, so by the time it runs the screen may have changed or the program
// may be ending. That is why the conditions are tested here and not by the caller. Playback that
// is running needs no help, as its next picture fills the panes.
void HostController::RedrawPausedPlayback() {
    if (m_screen != commands::Screen::kPlayback || m_exiting || m_tornDown) return;
    if (Int(RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_GET_RUN_STATE)) != PLAY_STATE_PAUSED) return;
    RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_REFRESH_PLAYBACK);
}

void HostController::WatchPaneClicks() {
    auto* display =
        reinterpret_cast<QWidget*>(RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
    // SwitchScreen calls this at each change to playback, so the same display comes by repeatedly.
    // A second filter on it would redraw twice for one click.
    if (display == nullptr ||
        display->findChild<QObject*>(PaneClickWatch::kName, Qt::FindDirectChildrenOnly) != nullptr)
        return;
    // The watch goes with the display; the redraw is queued behind the
    // display's own handling of the click, and dropped with the controller.
    display->installEventFilter(
        new PaneClickWatch(display, [this] { QueueToGui([this] { RedrawPausedPlayback(); }); }));
}

// With fromButton false, as for the hub's own request in OnHostCallback, the watchdog's flag and
// the event log stay untouched: only the operator's choice is kept for a restart and logged.
void HostController::SetRecording(bool on, bool fromButton) {
    m_recording = on;
    SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON6, on ? 1 : 0);
    SendHub(HUB_MSG_SET_RECORD, on ? 1 : 0);
    // The hub lit the marks; a store still paused stores nothing.
    if (on && m_storePaused) ShowRecordingMarks();
    if (fromButton) {
        m_watchdog->SetRecordingFlag(on);
        LogEvent(on ? EVT_START_RECORD : EVT_STOP_RECORD);
    }
}

void HostController::TakeStorePause(bool paused, const std::string& reason) {
    if (OnGuiThread()) {
        SetStorePaused(paused, reason);
    } else {
        // The reason is captured by value, because the caller's string may be gone when the queued
        // call runs.
        QueueToGui([this, paused, reason] { SetStorePaused(paused, reason); });
    }
}

// The record button stays as the operator set it: recording is still
// switched on and goes on by itself. The panes' marks show that nothing is
// stored meanwhile, and a notice that waits for nobody says why.
void HostController::SetStorePaused(bool paused, const std::string& reason) {
    if (m_exiting || m_tornDown) return;  // the store is stopping with everything else
    // Both members are set before the calls below, which read them instead of taking arguments.
    m_storePaused = paused;
    m_pauseReason = reason;
    if (m_recording) ShowRecordingMarks();
    if (paused) {
        ShowPauseNotice();
    } else if (m_pauseNotice) {
        m_pauseNotice->close();
    }
}

// Nothing is sent on the playback screen, where SwitchScreen turns the marks off; it calls this
// again on the way back to live while recording is on.
void HostController::ShowRecordingMarks() {
    if (m_screen != commands::Screen::kLive) return;
    SendHub(HUB_MSG_SET_RECORD_ICONS, -1, m_recording && !m_storePaused ? 1 : 0);
}

// While m_started is false a pause is only remembered in the members and no box appears.
void HostController::ShowPauseNotice() {
    if (!m_started || !m_storePaused) return;
    const auto* table = reinterpret_cast<const char*>(
        RouteViaHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, TXT_RECORDING_PAUSED));
    QString text = QString::fromUtf8(
        table != nullptr && table[0] != '\0'
            ? table
            : "Recording is paused, nothing is being stored: %s. It goes on by itself as soon "
              "as the disk can be written again.");
    // The reason goes in as text, never as a format.
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    // Only the first %s gives way, 2 being its length. A reason that contains %s itself is shown
    // as it is, and a table text without the placeholder appears without a reason.
    if (at >= 0) text.replace(at, 2, QString::fromStdString(m_pauseReason));
    // A pause reported while the box is still open renews its text, so notices never pile up.
    if (!m_pauseNotice) {
        m_pauseNotice = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZAVO"), text);
        m_pauseNotice->setObjectName(QStringLiteral("recordingPausedNotice"));
        // Closing the box, by the operator or when the pause ends, deletes it. The pointer has to
        // read as null from then on, for the test above to build a new box at the next pause.
        m_pauseNotice->setAttribute(Qt::WA_DeleteOnClose);
        m_pauseNotice->setWindowFlag(Qt::WindowStaysOnTopHint);
        // Not modal, and opened with show() instead of exec(): the call returns at once, and the
        // rest of the program goes on while the box stands open.
        m_pauseNotice->setModal(false);
    } else {
        m_pauseNotice->setText(text);
    }
    m_pauseNotice->show();
    m_pauseNotice->raise();
}

void HostController::ToggleRecordButton() {
    SetRecording(!m_recording, true);
}

void HostController::StartNetwork() {
    SetNetwork(true);
}

void HostController::StopNetwork() {
    SetNetwork(false);
}

void HostController::SetNetwork(bool on) {
    // A server that cannot listen (its port taken) leaves the network off.
    const MsgArg started = RouteViaHub(OID_NET_AGENT, on ? OBJ_MSG_START_ALL : OBJ_MSG_STOP_ALL);
    // From here on the corrected value is used: after a failed start the button is up, the
    // watchdog's flag is off and the log gets the "off" event. The answer to a stop is not looked
    // at.
    if (on && started == 0) on = false;
    m_networkOn = on;
    SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON8, on ? 1 : 0);
    m_watchdog->SetNetworkFlag(on);
    LogEvent(on ? EVT_NETWORK_ON : EVT_NETWORK_OFF);
}

// The flag is kept because RaisePanels acts on it. It is a plain switch and not a count: when two
// callers disable the window, the first one to enable it ends the disabling for both.
void HostController::EnableMainWindow(bool enable) {
    m_mainWindowEnabled = enable;
    hostui::EnableSkinMainWindow(m_skin, enable);
}

void HostController::TakeSnapshot() {
    // Disabled for the length of the call, so that no further command can be clicked meanwhile.
    // Any way out added between the two calls has to enable the window again.
    EnableMainWindow(false);
    static const char kEmptyPath[] = "";
    RouteViaHub(OID_OUTPUT_AGENT, OBJ_MSG_SAVE_SNAPSHOT, reinterpret_cast<MsgArg>(kEmptyPath),
                RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_DISPLAY_WINDOW));
    EnableMainWindow(true);
}

void HostController::ExportClip() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(platform::SystemClock().NowMs());
    char name[64];
    // Only the hour of the time is padded: 9:07:04 gives "09-7-4". Dashes stand in for colons,
    // which Windows does not allow in file names.
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02d-%d-%d.avi", now.date().year(),
                  now.date().month(), now.date().day(), now.time().hour(), now.time().minute(),
                  now.time().second());
    QFileDialog dialog(SkinMainWindow(), QString(),
                       QString::fromStdString((m_clipsFolder / name).string()),
                       QStringLiteral("AVI Files (*.avi)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("avi"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string path = dialog.selectedFiles().first().toStdString();
    // The text belongs to this method and is gone when it returns, so the pointer may be used only
    // during the call.
    RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_EXPORT_CLIP, reinterpret_cast<MsgArg>(path.c_str()));
}

void HostController::OpenSectionDialog() {
    hostui::OpenSectionDialog(m_hub);
}

void HostController::PlaceSegmentMarkers() {
    // The state goes round -1, 0, 1 and back to -1 with each press, and each press depends on the
    // last answer. SwitchScreen puts it back to -1 when it hides both markers.
    m_markerState = hostui::PlaceSegmentMarkers(m_skin, m_hub, m_markerState);
}

// The value -1 means "as stored": the slider is moved to the volume in the settings and the audio
// agent is told. Without settings, -1 does nothing, while any other volume still reaches the audio
// agent but is not stored.
void HostController::SetVolume(std::int32_t volume) {
    auto* settings =
        reinterpret_cast<SettingsRecord*>(RouteViaHub(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    if (volume == -1) {
        if (settings == nullptr) return;
        volume = settings->System.Volume;
        SendSkin(SKIN_MSG_SET_VALUE, SD_SLIDER0, volume);
    }
    if (settings != nullptr) settings->System.Volume = volume;
    RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_SET_VOLUME, volume);
}

void HostController::SetVolumeRange() {
    // A local record: its address is good only until SendSkin returns.
    SkinRange range{0, 100};
    SendSkin(SKIN_MSG_SET_RANGE, SD_SLIDER0, reinterpret_cast<MsgArg>(&range));
}

void HostController::ShowVolumePopup() {
    // The popup opens at the button's upper left corner; a control for which the skin gives no
    // rectangle opens none.
    const auto* rect = reinterpret_cast<const SkinRect*>(SendSkin(SKIN_MSG_GET_RECT, BN_BUTTON42));
    if (rect == nullptr) return;
    RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_VOLUME_POPUP, rect->x, rect->y);
}

// Live and playback share the sources: they keep running (and recording)
// while the playback screen is shown, so that neither recording stops nor
// the video-loss watch raises alarms for sources that were stopped.
void HostController::SwitchScreen() {
    // The dialog's answer steers the rest: 0 stays on the live screen, 2 enters playback paused
    // and redraws its picture at the end, and any other value stops playback and plays afresh. On
    // the way back to live no dialog is asked and it stays 0.
    MsgArg result = 0;
    if (m_screen == commands::Screen::kPlayback) {
        ShowBackground();
    } else {
        EnableMainWindow(false);
        result = RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_OPEN_SECTION_DIALOG);
        EnableMainWindow(true);
        if (result == 0) {
            // Nothing has been changed yet at this point, so putting the check box back to 0 is
            // all it takes to stay live.
            SendSkin(SKIN_MSG_SET_STATE, CB_CHECK_BOX0, 0);
            return;
        }
        if (result == 1) ShowBackground();
    }
    // Showing and presenting are off while the screens change. Both are switched on again near the
    // end, so a return added in between would leave the display dark.
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SHOW_DISPLAY, 0);
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_PRESENT_EVERY_FRAME, 0);
    if (m_displayWindow) {
        // A Qt parent deletes its children. Detached, the display window outlives whatever the
        // loading of the other screen does to its present parent.
        m_displayWindow->hide();
        m_displayWindow->setParent(nullptr);
    }
    // The last test that sees the old screen: both branches set m_screen first, and every later
    // test, here and in the methods called, sees the new one.
    if (m_screen == commands::Screen::kPlayback) {
        m_screen = commands::Screen::kLive;
        RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
        SendSkin(SKIN_MSG_LOAD_UI_FILE, reinterpret_cast<MsgArg>("UIInfo.txt"));
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_OSD);
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES);
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 1);
    } else {
        m_screen = commands::Screen::kPlayback;
        WatchPaneClicks();
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_ENABLE_DISPLAY, 0);
        SendSkin(SKIN_MSG_LOAD_UI_FILE, reinterpret_cast<MsgArg>("PBUIInfo.txt"));
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_OSD);
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_UPDATE_CAMERA_TITLES);
        if (result == 2) {
            RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
        } else {
            // Stopped before it plays, so that playback does not simply carry on from an earlier
            // run.
            RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
            RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PLAY);
        }
        // Has to agree with the two pictures hidden below, or the next press would continue an old
        // sequence instead of setting the start marker.
        m_markerState = -1;
        SendSkin(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE0, 0);
        SendSkin(SKIN_MSG_SHOW_CONTROL, PIC_PICTURE1, 0);
    }
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_OSD_FLAGS, 8,
                m_screen == commands::Screen::kLive ? 1 : 0);
    // Sent again after the UI file was loaded, and before SetVolume(-1) below places the thumb
    // within the range.
    SetVolumeRange();
    // The background goes only after the wait, so that the half-built screen is not seen.
    WaitForSkin();
    HideBackground();
    if (m_screen == commands::Screen::kLive) {
        // Recording, layout cycling and the network may have changed during playback, so the
        // buttons are set from the members after the live screen was loaded.
        SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON6, m_recording ? 1 : 0);
        SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON12, m_layoutCycling ? 1 : 0);
        SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON8, m_networkOn ? 1 : 0);
        if (m_recording) ShowRecordingMarks();
    } else {
        SendHub(HUB_MSG_SET_RECORD_ICONS, -1, 0);
    }
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SHOW_DISPLAY, 1);
    // The paused picture is asked for only now, after SHOW_DISPLAY has switched the display back
    // on.
    if (result == 2) {
        RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_REFRESH_PLAYBACK);
        RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_PAUSE);
    }
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_PRESENT_EVERY_FRAME, 1);
    RouteViaHub(OID_AUDIO_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, -1);
    RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_SELECT_AUDIO_CHANNEL, -1);
    RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_CLEAR_AUDIO_ICONS);
    SetVolume(-1);
    ShowPlayState();
}

void HostController::RaisePanels() {
    // The panels are dealt with only while the main window is disabled. The 1 at the end of each
    // message sets these calls apart from those of the buttons, which leave it out.
    if (m_mainWindowEnabled) return;
    RouteViaHub(OID_SETTING_AGENT, OBJ_MSG_OPEN_MODULE, 0, 1);
    RouteViaHub(OID_ALARM_AGENT, OBJ_MSG_OPEN_MODULE, 0, 1);
    RouteViaHub(OID_EMAP_AGENT, OBJ_MSG_OPEN_EMAP, 0, 1);
}

// Kept above the other windows.
void HostController::ShowBackground() {
    hostui::ShowBackground(m_backgroundWindow, m_skin, true);
}

void HostController::HideBackground() {
    if (m_backgroundWindow) m_backgroundWindow->hide();
}

// ---- hub callbacks ----

MsgArg HostController::OnHostCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    // The messages in this first switch are handled on whatever thread the caller is on, so they
    // must not touch a widget directly. The others fall through to the second switch, which runs
    // on the GUI thread only.
    switch (message) {
        case HUB_MSG_GET_HOST_MODE:
            return kHostMode;
        case HUB_MSG_TRACE_TEXT:
            if (p1 != 0) {
                // At most 4096 bytes are read, so a text without its end mark cannot lead the
                // reading on without limit.
                const std::string line(reinterpret_cast<const char*>(p1),
                                       strnlen(reinterpret_cast<const char*>(p1), 4096));
                if (m_tracker->IsConnected()) Trace(line);
            }
            return 0;
        case HUB_MSG_STORE_PAUSED: {
            const char* text = reinterpret_cast<const char*>(p2);
            // The text is copied before the call, a null one becoming an empty reason.
            // TakeStorePause does its own change to the GUI thread.
            TakeStorePause(
                p1 != 0, text != nullptr ? std::string(text, strnlen(text, 4096)) : std::string());
            return 0;
        }
        // Playback reports from its own threads go straight on; the skin
        // toolkit queues them to its thread itself.
        case HUB_MSG_SET_PLAY_POSITION:
            // This may run on a playback thread while the GUI thread drags, which is why the flag
            // behind Dragging() is atomic.
            if (!m_playbackSlider.Dragging()) SendSkin(SKIN_MSG_SET_VALUE, SD_SLIDER, p1);
            return 0;
        case HUB_MSG_SET_PLAY_TIME_TEXT:
            SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT2, p1);
            return 0;
        case HUB_MSG_SET_PLAY_SPEED_TEXT:
            SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT3, p1);
            return 0;
        default:
            break;
    }
    // A caller on another thread gets 0 at once, before anything has been done. A message whose
    // answer matters therefore belongs in the first switch.
    if (!OnGuiThread()) {
        // Texts belong to the caller for the call only.
        const bool textArgument = message == HUB_MSG_SET_PROGRESS_TEXT;
        std::string text = textArgument && p1 != 0
                               ? std::string(reinterpret_cast<const char*>(p1),
                                             strnlen(reinterpret_cast<const char*>(p1), 4096))
                               : std::string();
        // The queued call carries its own copy of the text and hands on the address of that copy,
        // which lives until the nested call returns. A null text arrives there as an empty one.
        // Another message with a pointer in p1 or p2 would need the same care, since the others
        // are passed on as bare values.
        QueueToGui([this, message, p1, p2, text, textArgument] {
            OnHostCallback(message, textArgument ? reinterpret_cast<MsgArg>(text.c_str()) : p1, p2);
        });
        return 0;
    }
    switch (message) {
        case HUB_MSG_SET_PLAY_RANGE: {
            // The maximum is also kept in a member, while the record with the range lives only for
            // the call.
            m_playRangeMax = Int(p1);
            SkinRange range{0, m_playRangeMax};
            SendSkin(SKIN_MSG_SET_RANGE, SD_SLIDER, reinterpret_cast<MsgArg>(&range));
            return 0;
        }
        case HUB_MSG_SET_RECORD:
            SetRecording(p1 != 0, false);
            return 0;
        case HUB_MSG_SET_PROGRESS_TEXT:
            if (m_progress && p1 != 0)
                m_progress->SetText(QString::fromUtf8(reinterpret_cast<const char*>(p1)), p2 != 0);
            return 0;
        case HUB_MSG_SET_PROGRESS_RANGE:
            if (m_progress) m_progress->SetRange(Int(p1));
            return 0;
        case HUB_MSG_ENABLE_MAIN_WINDOW:
            EnableMainWindow(p1 != 0);
            return 0;
        case HUB_MSG_SHOW_PROGRESS:
            if (m_progress) m_progress->ShowCentred(p1 != 0);
            return 0;
        case HUB_MSG_SET_PROGRESS_POS:
            if (m_progress) m_progress->SetPosition(Int(p1));
            return 0;
        case HUB_MSG_SET_NETWORK:
            // Unlike recording, a network request from the hub takes the same path as the button,
            // with the watchdog's flag and the log entry.
            p1 != 0 ? StartNetwork() : StopNetwork();
            return 0;
        case HUB_MSG_SET_ALARM_BLINK:
            SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON15, p1);
            return 0;
        case HUB_MSG_SHOW_BACKGROUND:
            ShowBackground();
            return 0;
        case HUB_MSG_HIDE_BACKGROUND:
            HideBackground();
            return 0;
        default:
            return 0;
    }
}

// ---- housekeeping ----

void HostController::OnTimer() {
    // The interval is set only when it differs, because setting it on a running QTimer starts its
    // wait anew.
    if (m_timer && m_timer->interval() != kHousekeepingMs) m_timer->setInterval(kHousekeepingMs);
    Housekeeping();
}

void HostController::Housekeeping() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(platform::SystemClock().NowMs());
    char clock[64];
    // %.2d pads to two digits, so 9:07:04 reads "09:07:04"; the year is written as it is.
    std::snprintf(clock, sizeof clock, "%d/%.2d/%.2d %.2d:%.2d:%.2d", now.date().year(),
                  now.date().month(), now.date().day(), now.time().hour(), now.time().minute(),
                  now.time().second());
    SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT0, reinterpret_cast<MsgArg>(clock));

    // Without an answer from the store the text shown last stays.
    if (const auto* freeGb =
            reinterpret_cast<const float*>(RouteViaHub(OID_STORE_AGENT, OBJ_MSG_GET_FREE_SPACE))) {
        const auto* label = reinterpret_cast<const char*>(
            RouteViaHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, 0x13002B));
        // Large enough for any value: the label is cut at 200 bytes, and even the largest float
        // takes 39 digits before the point, so the line stays below 250.
        char line[300];
        if (label != nullptr && label[0] != '\0')
            std::snprintf(line, sizeof line, "%.200s:%.2f GB", label, static_cast<double>(*freeGb));
        else
            std::snprintf(line, sizeof line, "Free Space:%.2f GB", static_cast<double>(*freeGb));
        SendSkin(SKIN_MSG_SET_TEXT, TX_TEXT1, reinterpret_cast<MsgArg>(line));
    }

    if (m_layoutCycling && m_screen == commands::Screen::kLive) {
        // Counted from 0, the third tick turns the page. The counter is then set to 0 and raised
        // to 1 at once, so later turns come at every second tick.
        if (m_cycleCounter % 3 == 2) {
            // Passing the layout in use makes SetLayout turn to the next page; should it differ
            // from m_layout, the pages begin again at channel 0.
            SetLayout(Int(RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_LAYOUT)));
            m_cycleCounter = 0;
        }
        ++m_cycleCounter;
    }

    // Each tick serves all four audio channels once, and four steps modulo 4 bring m_audioChannel
    // back to where it began. The marks come from the audio agent on the live screen and from the
    // store during playback.
    for (int step = 0; step < 4; ++step) {
        const std::int32_t category =
            m_screen == commands::Screen::kLive ? OID_AUDIO_AGENT : OID_STORE_AGENT;
        const MsgArg mark = RouteViaHub(category, OBJ_MSG_TAKE_AUDIO_MARK, m_audioChannel);
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_AUDIO_ICON, m_audioChannel, mark);
        m_audioChannel = (m_audioChannel + 1) % 4;
    }

    ApplyRestore();
    // Last on purpose: the heartbeat goes out only when everything before it has returned, so a
    // tick that hangs sends none.
    m_watchdog->Heartbeat();
}
