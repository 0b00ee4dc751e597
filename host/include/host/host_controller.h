#pragma once
// The host's one object: it binds the skin toolkit and the hub, starts them
// in order, turns the operator's clicks into hub requests, shows what the
// modules report, keeps the watchdog informed and shuts everything down in
// order. Everything runs on the user-interface thread; callbacks from other
// threads are queued to it.

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/msg_arg.h"
#include "host/commands.h"
#include "host/host_links.h"
#include "host/playback_slider.h"
#include "hub/interface_values.h"

class BoxDismisser;
class QString;
class QMessageBox;
class QTimer;
class QWidget;
class ProgressDialog;
class ToolWindow;
class TrackerLog;
class WatchdogLink;

struct HostOptions {
    std::filesystem::path installationFolder;   // the program's own folder
    std::vector<std::string> restoreArguments;  // "<net> <rec>" after a watchdog restart
    std::filesystem::path documentsFolder;      // pictures and clips go below it
    std::function<void()> closeMainDialog;      // ends the program's event loop
    // Whether a stop signal has come that the event loop has not seen yet
    // (taking it in); the start-up looks between its steps, which hold the
    // event loop up.
    std::function<bool()> takeStopSignal;
    // What went wrong before the host existed (its display could not be
    // opened), for the event log.
    std::string startUpProblem;
};

class HostController {
public:
    static constexpr std::int32_t kHostMode = HOST_MODE_RECORDER;
    // The clock, free space, layout cycling, audio marks, restore and
    // watchdog heartbeat: first this long after the start-up, then every
    // kHousekeepingMs.
    static constexpr int kFirstHousekeepingMs = 1000;
    static constexpr int kHousekeepingMs = 900;

    explicit HostController(HostOptions options);
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    void ConnectTracker();
    void StartUp();
    // The operator's exit (and SIGTERM/SIGINT): stops the watchdog, logs out,
    // stops the sources and closes the main dialog; TearDown follows.
    void ExitProgram();
    // An exit asked for from outside (a signal): at once when started, else
    // as soon as the start-up reaches a point where it can stop.
    void RequestExit();
    // SIGTERM or SIGINT: every dialog open now or later ends as its Cancel
    // would, the exit is marked as asked for at once (also from inside a
    // dialog's loop), and RequestExit follows from the main loop.
    void OnStopSignal();
    void TearDown();

    MsgArg RouteViaHub(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    MsgArg SendHub(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    MsgArg SendSkin(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);

    // Callback bodies (on the user-interface thread).
    MsgArg OnSkinCallback(std::int32_t message, MsgArg p1, MsgArg p2);
    MsgArg OnHostCallback(std::int32_t message, MsgArg p1, MsgArg p2);
    void Trace(const std::string& text);

    bool Started() const { return m_started; }
    // The start-up could not complete (a library or the skin missing).
    bool Failed() const { return m_failed; }
    bool Recording() const { return m_recording; }
    bool NetworkOn() const { return m_networkOn; }
    // The store paused recording by itself (a full disk, a disk that does
    // not answer or cannot be written) and has not resumed it yet.
    bool StorePaused() const { return m_storePaused; }
    QWidget* SkinMainWindow();
    // Whether a click on a control with this command does something here.
    static bool BindsCommand(commands::Command command);

private:
    friend struct HostCommands;
    // Runs the work on the user-interface thread's loop. Work still queued
    // when the controller goes is dropped with it.
    void QueueToGui(std::function<void()> work);
    // The start-up's steps in their order; those answering bool answer
    // false when the start-up ends there (failed or an exit asked for).
    void CreateFolders();
    bool LoadLibraries();
    bool BindLibraries();
    void ShowHostWindows();
    bool StartHub();
    bool RestoreBeforeLogin();
    bool LogInOperator();
    // The skin's windows, made and waited for; its main window hidden.
    bool BringUpSkin();
    // Capture and recording (unless restored before the login) and the
    // picture folder.
    bool StartSources();
    void StartHousekeeping();
    void ShowMainWindow();
    void FinishStartUp();
    // Tells the operator why the start-up cannot complete and ends the program.
    void FailStartUp(const char* text);
    // The start-up stops here when an exit was asked for meanwhile.
    bool StopStarting();
    // The login; on a host restored with recording on, it comes back after
    // a cancel or a refusal while recording goes on. False: end the program.
    bool LogIn();
    // A box nobody was waited for: into the trace now, into the event log as
    // soon as the event log writer can take it (with the start-up problem).
    void ReportDismissedBox(const QString& caption, const QString& text);
    void LogStartUpProblems();
    void LogEvent(std::int32_t kind);
    void ParseRestoreLine();
    void ReportRestoreFileProblem();
    void ApplyRestore();
    void SetRecording(bool on, bool fromButton);
    // The store's recording paused by itself, with the reason, or went on
    // again; from any thread.
    void TakeStorePause(bool paused, const std::string& reason);
    void SetStorePaused(bool paused, const std::string& reason);
    // The panes' recording marks: on while recording is on and stored.
    void ShowRecordingMarks();
    // Shown once the main window is up, above it; a login or a start-up
    // box is not covered.
    void ShowPauseNotice();

    // Command table actions.
    void OnSkinCommand(std::int32_t controlId);
    void OnSkinSlider(std::int32_t controlId, std::int32_t value, std::int32_t kind);
    void SetLayout(std::int32_t type);
    // A change of the display's view clears its panes: a paused playback
    // draws its pictures again at once (a playing one draws its next ones).
    void RedrawPausedPlayback();
    // The operator's plain clicks on the display's panes (one pane alone
    // and back) are followed by RedrawPausedPlayback.
    void WatchPaneClicks();
    void ToggleRecordButton();
    void StartNetwork();
    void StopNetwork();
    void SetNetwork(bool on);
    void TakeSnapshot();
    void ExportClip();
    void OpenSectionDialog();
    void PlaceSegmentMarkers();
    void SetVolume(std::int32_t volume);
    void SetVolumeRange();
    void SwitchScreen();
    void ShowPlayState();
    void RaisePanels();
    void ShowVolumePopup();
    void EnableMainWindow(bool enable);
    void ShowBackground();
    void HideBackground();
    bool WaitForSkin();

    void OnTimer();
    void Housekeeping();

    HostOptions m_options;
    OutletLink m_hub, m_skin;
    std::string m_skinName = "Purple/DVR";
    commands::Screen m_screen = commands::Screen::kLive;
    hostui::PlaybackSlider m_playbackSlider{
        [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
            return RouteViaHub(category, message, p1, p2);
        },
        hostui::PlaybackSlider::AfterRelease::kAsBeforePress};
    std::int32_t m_sliderEvents = 0;
    std::int32_t m_playRangeMax = 0;
    bool m_recording = false;
    std::int32_t m_layout = LAYOUT_3X3;
    bool m_layoutCycling = false;
    std::int32_t m_cycleCounter = 0;
    bool m_networkOn = false;
    bool m_storePaused = false;
    std::string m_pauseReason;  // the store's, for the notice
    QPointer<QMessageBox> m_pauseNotice;
    std::int32_t m_markerState = -1;
    bool m_mainWindowEnabled = true;
    std::filesystem::path m_picturesFolder, m_clipsFolder;
    QPointer<ToolWindow> m_backgroundWindow, m_displayWindow;
    std::unique_ptr<ProgressDialog> m_progress;
    std::unique_ptr<WatchdogLink> m_watchdog;
    std::unique_ptr<TrackerLog> m_tracker;
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<BoxDismisser> m_boxes;
    std::unique_ptr<QObject> m_queueTarget;  // the receiver of QueueToGui's work
    std::vector<std::string> m_unloggedProblems;
    // What the operator is told about a restore file that could not be used.
    std::string m_restoreFileProblem;
    bool m_restoredBeforeLogin = false;
    bool m_restorePending = false;
    std::int32_t m_restoreNetwork = 0, m_restoreRecording = 0;
    std::int32_t m_audioChannel = 0;
    bool m_started = false;
    bool m_starting = false;
    bool m_exitRequested = false;
    bool m_exiting = false;
    bool m_tornDown = false;
    bool m_failed = false;
};
