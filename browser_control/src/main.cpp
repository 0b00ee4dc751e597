// PelkBrowse, the browser viewer of a recorder.
//
//   PelkBrowse [--layout N] [host[:port]]
//
// Fetches the recorder's module set from its web server
// ("http://host:port/WV_bin.zip", port 80 when none is given, "127.0.0.1"
// when no recorder is named), checks every file of it against the
// publisher's key compiled into this program, loads the skin toolkit and the
// hub from it and runs a remote viewer of that recorder. The fetch is given
// up after a minute, or when the progress box is cancelled. `--layout N`
// sets the display's layout once logged in.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "fetch_set.h"
#include "host/host_windows.h"
#include "login_dialog.h"
#include "platform/dynlib.h"
#include "platform/message_box.h"
#include "publisher_key.h"
#include "viewer_client.h"

namespace {

int g_signalPipe[2] = {-1, -1};
bool g_stopAsked = false;

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(g_signalPipe[1], &byte, 1);
}

void InstallStopSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        while (read(g_signalPipe[0], &byte, 1) > 0) {
        }
        g_stopAsked = true;
        RejectDialogsFromNowOn();
        // exit(), not quit(): quit() first asks every window to close, and
        // the skinned windows keep themselves open.
        QCoreApplication::exit(0);
    });
}

struct Arguments {
    std::string server;
    std::optional<int> layout;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments out;
    bool haveServer = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--layout" && i + 1 < argc) {
            const std::string_view number = argv[++i];
            int value = 0;
            const auto [end, ec] =
                std::from_chars(number.data(), number.data() + number.size(), value);
            if (ec != std::errc() || end != number.data() + number.size() || value < 1 || value > 6)
                return std::nullopt;
            out.layout = value;
        } else if (!haveServer && !word.empty() && word.front() != '-') {
            out.server = std::string(word);
            haveServer = true;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

void Tell(const QString& text) {
    platform::ShowMessageBox("PelkBrowse", text.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    DismissBoxesWithoutScreen(application);
    InstallStopSignals();

    const auto arguments = ParseArguments(argc, argv);
    const auto address = arguments ? browser::ParseServerAddress(arguments->server) : std::nullopt;
    if (!address) {
        std::fprintf(stderr, "usage: PelkBrowse [--layout 1-6] [host[:port]]\n");
        return 2;
    }
    const auto key = browser::ParsePublicKey(kPublisherKey);
    if (!key) {
        Tell(QStringLiteral("The publisher's key of this program is damaged."));
        return 1;
    }

    browser::FetchProgressBox progress;
    progress.SetRange(100);
    progress.SetText(QStringLiteral("Wait"), false);
    progress.ShowCentred(true);
    progress.SetPosition(10);
    browser::FetchPlan plan;
    plan.address = *address;
    plan.cacheFolder = browser::ViewerCacheFolder();
    plan.key = *key;
    std::string error;
    bool cancelled = false;
    const bool fetched = browser::FetchWithProgress(plan, progress, &error, &cancelled);
    progress.ShowCentred(false);
    if (g_stopAsked) return 0;
    if (cancelled) return 1;  // the user's own choice: no box about it
    const QString target =
        QString::fromStdString(address->host + ":" + std::to_string(address->port));
    if (!fetched) {
        Tell(QStringLiteral("The viewer of %1 could not be fetched: %2")
                 .arg(target, QString::fromStdString(error)));
        return 1;
    }

    browser::SystemLibraryLoader loader;
    auto libraries = browser::LoadFromModuleSet(plan.SetFolder(), *key,
                                                {"PelkSkin.so", "HubRelay.so"}, loader, &error);
    if (libraries.size() != 2) {
        Tell(QStringLiteral("The viewer of %1 was not started: %2")
                 .arg(target, QString::fromStdString(error)));
        return 1;
    }

    browser::ViewerOptions options;
    options.host = address->host;
    options.port = address->port;
    options.moduleFolder = plan.SetFolder();
    const char* home = std::getenv("HOME");
    options.documentsFolder = home != nullptr && home[0] == '/' ? home : "/tmp";
    options.askLogin = [](const browser::ViewerOptions& o,
                          const std::function<QString(std::int32_t)>& text)
        -> std::optional<browser::LoginAnswer> {
        browser::LoginDialog dialog(QString::fromStdString(o.host), o.port, text);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return browser::LoginAnswer{dialog.User().toStdString(), dialog.Password().toStdString(),
                                    dialog.NetworkType()};
    };
    options.tell = [](const QString& text) { platform::ShowMessageBox("", text.toStdString()); };

    browser::ViewerClient viewer(std::move(options));
    viewer.onClose = [] { QCoreApplication::exit(0); };
    if (!viewer.Bind(std::move(libraries[0]), std::move(libraries[1]))) {
        Tell(QStringLiteral("The skin toolkit or the hub of %1 did not bind.").arg(target));
        return 1;
    }
    viewer.Start();
    // A viewer whose login failed stays up without video until it is closed.
    if (viewer.LoginLoop() && arguments->layout) viewer.SetDisplayMode(*arguments->layout);
    const int rc = g_stopAsked ? 0 : QApplication::exec();
    viewer.TearDown();
    return rc;
}
