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
#include <cstdio>
#include <cstdlib>

#include "host/host_controller.h"
#include "host/host_windows.h"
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

}  // namespace

int main(int argc, char** argv) {
    umask(077);
    const bool signalsInstalled = InstallStopSignals();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    DismissBoxesWithoutScreen(application);

    HostOptions options;
    options.installationFolder = platform::ExecutableFolder();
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
