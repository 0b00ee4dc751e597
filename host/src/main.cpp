// ZAVO, the recorder's host program.
//
// Started without arguments, or by the watchdog with "<net> <rec>" after a
// crash. SIGTERM and SIGINT (a service manager or a terminal stopping the
// program) run the same ordered shutdown as the exit button, at any moment
// from the first instruction of main on: the handler only writes a byte
// into a pipe that the event loop watches, and that the start-up looks at
// between its steps before the event loop runs freely; every dialog
// open then or later (the login, a message box, the first-run dialog) ends
// as its Cancel would, so that nothing waits for a person. Unlike the exit
// button, a stop by signal keeps the recording and network states for the
// next start.
//
// Everything the recorder creates is private to its user, whatever umask
// it was started with.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_controller.h"
#include "host/host_windows.h"
#include "platform/folder_lock.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(g_signalPipe[1], &byte, 1);
}

bool InstallStopSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0)
        return false;
    // The watchdog starts the host with them blocked, so that one sent
    // before this point waited: it is taken now.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    return sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr) == 0;
}

// Empties the pipe; whether a stop signal had come.
bool TakeStopSignals() {
    char bytes[16];
    bool taken = false;
    while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) taken = true;
    return taken;
}

// A recorder whose X display cannot be opened (the X server ended, and the
// watchdog restarted the host before a new one came up) goes on recording
// without a screen: Qt takes its offscreen platform when the X one fails.
// Left alone when the platform is chosen (QT_QPA_PLATFORM) or the session
// is a Wayland one. Whether the fallback was set.
bool FallBackToNoScreen(const std::string& requestedPlatform) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!requestedPlatform.empty() || (wayland != nullptr && wayland[0] != '\0')) return false;
    return setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1) == 0;
}

// What the operator learns when the display named could not be opened and
// Qt fell back to no screen; empty when the screen is there or none was
// asked for.
std::string NoScreenProblem(const std::string& requestedPlatform) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0' || requestedPlatform == "offscreen" ||
        QGuiApplication::platformName() != QLatin1String("offscreen"))
        return {};
    return std::string("the display \"") + display +
           "\" cannot be opened, recording goes on without a screen";
}

// How long a start waits for the recorder that holds its folder: one that
// is ending lets go within moments, one that runs does not.
constexpr std::chrono::milliseconds kInstanceWait{3000};

// A second recorder in the same folder would write into the same store
// files as the first: it tells the operator and ends, touching nothing. A
// stop signal ends the box as its OK would.
void RefuseSecondStart(QApplication& application, const std::filesystem::path& folder,
                       bool signalsInstalled) {
    const std::string text = "The recorder is already running from " + folder.string() +
                             "; this start ends and leaves the recording to it.";
    std::fprintf(stderr, "ZAVO: %s\n", text.c_str());
    if (signalsInstalled) {
        if (TakeStopSignals()) return;
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            if (TakeStopSignals()) RejectDialogsFromNowOn();
        });
    }
    const QString platformName = QGuiApplication::platformName();
    if (platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal"))
        platform::ShowMessageBox(platform::BoxIcon::Warning, "ZAVO", text);
}

}  // namespace

int main(int argc, char** argv) {
    umask(077);
    const bool signalsInstalled = InstallStopSignals();
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    const std::string requestedPlatform = requested != nullptr ? requested : "";
    const bool fallback = FallBackToNoScreen(requestedPlatform);
    QApplication application(argc, argv);
    // The programs the host starts (the watchdog among them) choose for
    // themselves.
    if (fallback) unsetenv("QT_QPA_PLATFORM");
    HostOptions options;
    options.startUpProblem = NoScreenProblem(requestedPlatform);
    if (!options.startUpProblem.empty())
        std::fprintf(stderr, "ZAVO: %s\n", options.startUpProblem.c_str());
    QApplication::setQuitOnLastWindowClosed(false);
    DismissBoxesWithoutScreen(application);

    options.installationFolder = platform::ExecutableFolder();
    // One recorder per installation. A folder that cannot be locked (a file
    // system without locks) starts as it always did.
    platform::FolderLock installation;
    if (installation.Acquire(options.installationFolder, kInstanceWait) ==
        platform::FolderLock::Result::HeldByOther) {
        RefuseSecondStart(application, options.installationFolder, signalsInstalled);
        return 1;
    }
    for (int i = 1; i < argc; ++i) options.restoreArguments.emplace_back(argv[i]);
    const char* home = std::getenv("HOME");
    options.documentsFolder = home != nullptr && home[0] == '/' ? home : "/tmp";
    options.closeMainDialog = [] {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };

    if (signalsInstalled) {
        // A signal that came before the event loop or while the start-up
        // holds it up is taken in between the start-up's steps.
        options.takeStopSignal = [] { return TakeStopSignals(); };
    }
    HostController host(options);
    if (signalsInstalled) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, [&host] {
            if (TakeStopSignals()) host.OnStopSignal();
        });
    }
    host.ConnectTracker();
    QTimer::singleShot(0, [&host] { host.StartUp(); });
    application.exec();
    host.TearDown();
    return host.Failed() ? 1 : 0;
}
