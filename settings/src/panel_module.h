#pragma once
// The module frame shared by the settings libraries: the binding's callback
// record, the route-back, and the one dialog made at KS_MSG_INIT and
// destroyed at KS_MSG_EXIT. Widgets are touched on the application's thread
// only: a message from any other thread is refused. Every result is 0.
#include <QApplication>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "panel_context.h"
#include "platform/user_settings.h"

namespace settings {

template <typename Dialog>
class PanelModule {
public:
    static inline OutletCallbackRecord* hub = nullptr;
    static inline bool up = false;
    static inline std::unique_ptr<PanelContext> context;
    static inline std::unique_ptr<Dialog> dialog;

    static void Log(const char* line) { std::fprintf(stderr, "[KS_] %s\n", line); }

    static bool OnUserInterfaceThread() {
        const QCoreApplication* application = QCoreApplication::instance();
        if (qobject_cast<const QApplication*>(application) == nullptr) return false;
        return QThread::currentThread() == application->thread();
    }

    // The route-back: a RouteRecord through KS_MSG_CALL_HUB.
    static MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
        if (hub == nullptr || hub->callback == nullptr) return 0;
        if (!OnUserInterfaceThread()) {
            Log("a request to the hub from outside the user-interface thread was refused");
            return 0;
        }
        RouteRecord record{category, message, p1, p2};
        return hub->callback(KS_MSG_CALL_HUB, reinterpret_cast<MsgArg>(&record), 0);
    }

    // The module is up once its start has gone through: a start that throws
    // leaves it down.
    static MsgArg Init(MsgArg, MsgArg) {
        if (!dialog) {
            if (OnUserInterfaceThread()) {
                const std::filesystem::path program =
                    QCoreApplication::applicationDirPath().toStdString();
                context = std::make_unique<PanelContext>(CallHub, DesktopSeams(), program,
                                                         platform::UserSettings::DefaultFile());
                dialog = std::make_unique<Dialog>(*context);
            } else {
                Log("no user interface on this thread: the settings window stays closed");
            }
        }
        up = true;
        return 0;
    }

    static MsgArg Exit(MsgArg, MsgArg) {
        up = false;
        if (OnUserInterfaceThread()) {
            dialog.reset();
            context.reset();
        }
        return 0;
    }

    static MsgArg Show(MsgArg, MsgArg p2) {
        if (dialog && OnUserInterfaceThread()) dialog->ShowFromHub(p2);
        return 0;
    }

    static MsgArg Retranslate(MsgArg, MsgArg) {
        if (dialog && OnUserInterfaceThread()) dialog->Retranslate();
        return 0;
    }

    static bool IsUp() { return up; }
};

}  // namespace settings
