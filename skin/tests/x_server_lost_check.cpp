// Shows the test skin on a real X server, then ends that server, as when the
// desktop session ends under a running recorder. Qt ends the process from
// inside its event loop; the program must end there without a crash in the
// exit handlers (a widget deleted after Qt's own statics are gone). Run by
// xvfb_check.sh, which names the server in XVFB_PID.

#include <signal.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "bound_skin.h"

int main(int argc, char** argv) {
    const char* server = std::getenv("XVFB_PID");
    if (server == nullptr) return 2;
    QApplication app(argc, argv);
    auto skin = skintest::ShowTestSkin();
    if (!skin) return 2;
    if (skin->Send(SKIN_MSG_GET_MAIN_WINDOW) == 0) return 3;
    for (int i = 0; i < 20; ++i) app.processEvents();
    QApplication::sync();

    // The library is left in place, as a host has it when its screen goes.
    if (kill(static_cast<pid_t>(std::atoi(server)), SIGTERM) != 0) return 4;
    app.exec();
    std::puts("the event loop ended although the X server is gone");
    return 5;
}
