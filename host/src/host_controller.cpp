#include "host/host_controller.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "foundation/boundary.h"
#include "host/host_windows.h"
#include "hub/event_records.h"
#include "hub/messages.h"
#include "hub/messages_skin.h"
#include "hub/settings_record.h"
#include "platform/atomic_file.h"
#include "platform/dynlib.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/runtime_folder.h"
#include "platform/thread_post.h"
#include "skin/control_ids.h"
#include "skin/records.h"
#include "tracker_log.h"
#include "watchdog_link.h"

namespace {

HostController* g_host = nullptr;

// How long the host waits for the skin's windows to come up.
constexpr auto kSkinWaitTimeout = std::chrono::seconds(30);
// After a cancelled or refused login on a host that records unattended, the
// login dialog comes back after this pause.
constexpr auto kLoginAgainDelay = std::chrono::milliseconds(1000);

// A callback that failed leaves its line in the tracker's log.
void TraceFailure(const char* line) {
    if (g_host != nullptr) {
        g_host->Trace(line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}

MsgArg SkinHostCallback(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return foundation::Guarded({"Host", message, "SkinHostCallback", TraceFailure}, 0, [&] {
        return g_host != nullptr ? g_host->OnSkinCallback(message, p1, p2) : 0;
    });
}

MsgArg HostCallback(std::int32_t message, MsgArg p1, MsgArg p2) noexcept {
    return foundation::Guarded({"Host", message, "HostCallback", TraceFailure}, 0, [&] {
        return g_host != nullptr ? g_host->OnHostCallback(message, p1, p2) : 0;
    });
}

}  // namespace

HostController::HostController(HostOptions options) : m_options(std::move(options)) {
    g_host = this;
    m_tracker = std::make_unique<TrackerLog>();
    m_watchdog = std::make_unique<WatchdogLink>(m_options.installationFolder,
                                                [this](const std::string& text) { Trace(text); });
    ParseRestoreLine();
    if (!m_options.startUpProblem.empty()) m_unloggedProblems.push_back(m_options.startUpProblem);
    if (QCoreApplication::instance() != nullptr) {
        m_queueTarget = std::make_unique<QObject>();
        m_boxes = std::make_unique<BoxDismisser>(
            false, [this](const QString& caption, const QString& text) {
                ReportDismissedBox(caption, text);
            });
        // A host the watchdog restarted waits for nobody until its recording
        // and network are back.
        m_boxes->SetDismissing(m_restorePending);
    }
}

HostController::~HostController() {
    TearDown();
    if (g_host == this) g_host = nullptr;
}

void HostController::ConnectTracker() {
    m_tracker->Connect(platform::UserRuntimeFolder(),
                       m_options.installationFolder / "HostSurvey.so");
}

void HostController::Trace(const std::string& text) {
    m_tracker->Write(text);
}

void HostController::ReportDismissedBox(const QString& caption, const QString& text) {
    Trace((caption + QStringLiteral(": ") + text).toStdString());
    m_unloggedProblems.push_back(text.toStdString());
}

void HostController::LogStartUpProblems() {
    if (!m_hub.IsBound()) return;
    for (const std::string& line : std::exchange(m_unloggedProblems, {}))
        RouteViaHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
                    reinterpret_cast<MsgArg>(line.c_str()));
}

// ---- start-up ----

void HostController::ParseRestoreLine() {
    // An ordinary start comes back to the states a stop by the system left.
    const bool ordinary = m_options.restoreArguments.empty();
    const auto words = ordinary ? m_watchdog->SavedRestoreLine() : m_options.restoreArguments;
    if (ordinary && !m_watchdog->RestoreFileProblem().empty()) {
        // Told once the start-up runs (the trace is connected by then).
        m_restoreFileProblem =
            (m_options.installationFolder / WatchdogLink::kRestoreFile).string() +
            " cannot be read (" + m_watchdog->RestoreFileProblem() +
            "). Recording and the network server are not switched back on as the last stop "
            "left them. The file is left as it is until either is next switched on or off, "
            "which replaces it and keeps the old file as " +
            platform::BadFilePath(m_options.installationFolder / WatchdogLink::kRestoreFile)
                .string() +
            ".";
    }
    if (words.empty()) return;
    m_restorePending = true;
    auto number = [](const std::string& word) {
        char* end = nullptr;
        const long value = std::strtol(word.c_str(), &end, 10);
        return (end != word.c_str() && *end == '\0') ? static_cast<std::int32_t>(value) : 0;
    };
    m_restoreNetwork = words.size() > 0 ? number(words[0]) : 0;
    m_restoreRecording = words.size() > 1 ? number(words[1]) : 0;
    // The state file carries the flags to restore from the first heartbeat
    // on, so a crash during this start does not lose them.
    m_watchdog->SetNetworkFlag(m_restoreNetwork != 0);
    m_watchdog->SetRecordingFlag(m_restoreRecording != 0);
}

void HostController::CreateFolders() {
    // Private like everything the recorder writes, also when an older
    // installation made them open to others.
    const auto own = m_options.documentsFolder / "Movara";
    m_picturesFolder = own / "pic";
    m_clipsFolder = own / "avi";
    for (const auto& folder : {own, m_picturesFolder, m_clipsFolder})
        platform::EnsurePrivateFolder(folder);
}

bool HostController::BindLibraries() {
    auto bind = [this](const char* fileName, OutletLink& link, MsgFn hostCallback) {
        const bool bound = link.Bind(
            platform::DynamicLibrary::Open(m_options.installationFolder / fileName), hostCallback);
        Trace(std::string("Load ") + fileName + (bound ? " [OK]" : " [Fail]"));
        return bound;
    };
    if (!bind("PelkSkin.so", m_skin, SkinHostCallback)) return false;
    return bind("HubRelay.so", m_hub, HostCallback);
}

// A restore file that could not be used is told as a settings file that
// could not be read is: on standard error, in the trace, in the event log
// (once the hub has started it) and, on a screen, in a notice.
void HostController::ReportRestoreFileProblem() {
    if (m_restoreFileProblem.empty()) return;
    const std::string line = std::exchange(m_restoreFileProblem, {});
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    Trace(line);
    m_unloggedProblems.push_back(line);
    platform::ShowNotice("ZAVO", line);
}

void HostController::StartUp() {
    m_starting = true;
    if (StopStarting()) return;  // a signal that came before the event loop ran
    ReportRestoreFileProblem();
    CreateFolders();
    m_progress = std::make_unique<ProgressDialog>();
    if (!LoadLibraries()) return;
    ShowHostWindows();
    if (!StartHub()) return;
    if (m_restorePending && !RestoreBeforeLogin()) return;
    if (!LogInOperator()) return;
    if (!BringUpSkin()) return;
    if (!StartSources()) return;
    StartHousekeeping();
    ShowMainWindow();
    FinishStartUp();
}

void HostController::FailStartUp(const char* text) {
    platform::ShowMessageBox("ZAVO", text);
    m_failed = true;
    m_starting = false;
    ExitProgram();
}

bool HostController::LoadLibraries() {
    if (BindLibraries()) return true;
    FailStartUp(
        "The skin toolkit (PelkSkin.so) or the message hub (HubRelay.so) could not be loaded.");
    return false;
}

void HostController::ShowHostWindows() {
    m_displayWindow = new ToolWindow("VQNDisplayWnd");
    m_backgroundWindow = new ToolWindow("VQNBGWnd");
    m_displayWindow->show();
    m_backgroundWindow->show();
}

bool HostController::StartHub() {
    SendHub(HUB_MSG_INIT, reinterpret_cast<MsgArg>(m_displayWindow.data()), kHostMode);
    LogStartUpProblems();  // the event log writer exists from here on
    return !StopStarting();
}

// A host restarted by the watchdog takes recording and the network server up
// again before anyone logs in: an unattended recorder keeps recording; the
// user interface stays behind the login.
bool HostController::RestoreBeforeLogin() {
    m_watchdog->Start();
    SendHub(HUB_MSG_INIT_REST);
    LogStartUpProblems();
    if (StopStarting()) return false;
    // Recording is on before the cameras connect, so that their first key
    // frames are stored rather than the ones a second or two later.
    ApplyRestore();
    RouteViaHub(OID_ISMANAGER_AGENT, OBJ_MSG_INIT_CAPTURE);
    RouteViaHub(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL);
    m_restoredBeforeLogin = true;
    LogStartUpProblems();
    // Recording is back: from here on boxes wait for their OK again.
    if (m_boxes && !m_exitRequested) m_boxes->SetDismissing(false);
    return !StopStarting();
}

bool HostController::LogInOperator() {
    if (!LogIn()) {
        m_starting = false;
        ExitProgram();
        return false;
    }
    LogEvent(EVT_LOGIN);
    if (!m_restoredBeforeLogin) m_watchdog->Start();
    m_progress->ShowCentred(true);
    return true;
}

bool HostController::BringUpSkin() {
    SkinPaths paths{};
    const std::string folder = (m_options.installationFolder / "skins" / m_skinName).string();
    std::snprintf(paths.folder, sizeof paths.folder, "%s", folder.c_str());
    std::snprintf(paths.fileName, sizeof paths.fileName, "%s", "UIInfo.txt");
    SendSkin(SKIN_MSG_CREATE_UI, reinterpret_cast<MsgArg>(&paths),
             reinterpret_cast<MsgArg>(m_displayWindow.data()));
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) SendSkin(SKIN_MSG_SET_ICON, reinterpret_cast<MsgArg>(&icon));
    SendSkin(SKIN_MSG_SET_TITLE, reinterpret_cast<MsgArg>("ZAVO"));
    if (!WaitForSkin()) {
        if (!StopStarting()) FailStartUp("The skin's windows did not come up.");
        return false;
    }
    if (QWidget* main = SkinMainWindow()) main->hide();
    return !StopStarting();
}

bool HostController::StartSources() {
    if (!m_restoredBeforeLogin) {
        SendHub(HUB_MSG_INIT_REST);
        LogStartUpProblems();
        if (StopStarting()) return false;
        RouteViaHub(OID_ISMANAGER_AGENT, OBJ_MSG_INIT_CAPTURE);
        RouteViaHub(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL);
    } else {
        // The display started before the skin gave its window a size: it
        // takes the size of its window now, as leaving full screen does.
        RouteViaHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_FULL_SCREEN, 0);
    }
    m_progress->ShowCentred(false);
    const std::string pictures = m_picturesFolder.string() + "/";
    RouteViaHub(OID_OUTPUT_AGENT, OBJ_MSG_SET_PICTURE_FOLDER,
                reinterpret_cast<MsgArg>(pictures.c_str()));
    return true;
}

// Housekeeping runs one second after the start-up and then every 900 ms: the
// tenth tick of a 100 ms clock and every ninth after it, without waking for
// the ticks between.
void HostController::StartHousekeeping() {
    m_timer = std::make_unique<QTimer>();
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { OnTimer(); });
    m_timer->start(kFirstHousekeepingMs);
}

void HostController::ShowMainWindow() {
    SetVolumeRange();
    if (QWidget* main = SkinMainWindow()) main->show();
    // Restored states show on their buttons.
    SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON6, m_recording ? 1 : 0);
    SendSkin(SKIN_MSG_SET_STATE, BN_BUTTON8, m_networkOn ? 1 : 0);
}

void HostController::FinishStartUp() {
    m_started = true;
    m_starting = false;
    // A pause the store told of during the start-up.
    ShowPauseNotice();
    RouteViaHub(OID_SETTING_AGENT, OBJ_MSG_FIRST_TIME_NOTICE);
    if (m_exitRequested) ExitProgram();
}

bool HostController::StopStarting() {
    if (!m_exitRequested && m_options.takeStopSignal && m_options.takeStopSignal()) OnStopSignal();
    if (!m_exitRequested) return false;
    m_starting = false;
    ExitProgram();
    return true;
}

bool HostController::LogIn() {
    for (;;) {
        if (m_exitRequested) return false;
        if (RouteViaHub(OID_ACCOUNT_AGENT, OBJ_MSG_LOGIN_DIALOG) != 0) return true;
        if (m_exitRequested || !m_restoredBeforeLogin || !m_recording) return false;
        // Whoever cannot log in cannot stop a recording nobody watches.
        Trace("Login cancelled or refused; the restored recording goes on");
        platform::PumpUntil([this] { return m_exitRequested; }, kLoginAgainDelay);
    }
}

bool HostController::WaitForSkin() {
    return platform::PumpUntil([this] { return SendSkin(SKIN_MSG_IS_UI_VISIBLE) == 1; },
                               kSkinWaitTimeout);
}

QWidget* HostController::SkinMainWindow() {
    return hostui::SkinMainWindow(m_skin);
}

void HostController::ApplyRestore() {
    if (!m_restorePending) return;
    m_restorePending = false;
    if (m_restoreRecording != 0) SetRecording(true, false);
    if (m_restoreNetwork != 0) StartNetwork();
    // The restored states go on into the state file, so a further crash
    // restores them again.
    m_watchdog->SetRecordingFlag(m_recording);
    m_watchdog->SetNetworkFlag(m_networkOn);
    m_watchdog->Heartbeat();
}

// ---- exit ----

void HostController::OnStopSignal() {
    RejectDialogsFromNowOn();
    platform::SetLeaving(true);
    // From the main loop once the dialogs' own loops have returned.
    QueueToGui([this] { RequestExit(); });
    m_exitRequested = true;
}

void HostController::QueueToGui(std::function<void()> work) {
    if (m_queueTarget) platform::PostToThreadOf(m_queueTarget.get(), std::move(work));
}

void HostController::RequestExit() {
    if (m_exiting || m_tornDown) return;
    if (m_boxes) m_boxes->SetDismissing(true);
    if (m_starting) {
        m_exitRequested = true;
        return;
    }
    ExitProgram();
}

void HostController::ExitProgram() {
    if (m_exiting) return;
    m_exiting = true;
    if (m_timer) m_timer->stop();  // no housekeeping into the shutdown
    m_watchdog->FreezeRestoreFile(false);
    m_watchdog->Stop();
    LogEvent(EVT_LOGOUT);
    // Playback stops before the store it reads from ends with the hub.
    if (m_screen == commands::Screen::kPlayback) RouteViaHub(OID_PLAYBACK_AGENT, OBJ_MSG_STOP_ALL);
    RouteViaHub(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL);
    if (m_skin.IsBound()) {
        if (QWidget* main = SkinMainWindow()) main->hide();
    }
    if (m_backgroundWindow) m_backgroundWindow->hide();
    if (m_options.closeMainDialog) m_options.closeMainDialog();
}

void HostController::TearDown() {
    if (m_tornDown) return;
    m_tornDown = true;
    m_timer.reset();
    // The network server goes off while the watchdog link still exists.
    if (m_networkOn) StopNetwork();
    m_watchdog->Close();
    m_progress.reset();
    if (m_hub.IsBound()) {
        SendHub(HUB_MSG_EXIT);
        m_hub.Unbind();
    }
    if (m_skin.IsBound()) {
        SendSkin(SKIN_MSG_DESTROY_UI);
        m_skin.Unbind();
    }
    delete m_pauseNotice.data();
    // The display window outlives the display module, which ends with the hub.
    delete m_backgroundWindow.data();
    delete m_displayWindow.data();
}

// ---- sending ----

MsgArg HostController::RouteViaHub(std::int32_t category, std::int32_t message, MsgArg p1,
                                   MsgArg p2) {
    return m_hub.Route(category, message, p1, p2);
}

MsgArg HostController::SendHub(std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_hub.Send(message, p1, p2);
}

MsgArg HostController::SendSkin(std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_skin.Send(message, p1, p2);
}

void HostController::LogEvent(std::int32_t kind) {
    EventLogRecord record{};
    RouteViaHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_RECORD, kind,
                reinterpret_cast<MsgArg>(&record));
}
