#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <cstdio>
#include <string>

namespace platform {

void ShowMessageBox(std::string_view caption, std::string_view text) {
    // A box needs the user interface on a screen someone looks at, and only
    // its own thread may show one.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QString platform = QGuiApplication::platformName();
    const bool screen =
        platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    if (application != nullptr && screen && QThread::currentThread() == application->thread()) {
        QMessageBox::critical(nullptr, QString::fromUtf8(caption.data(), caption.size()),
                              QString::fromUtf8(text.data(), text.size()));
        return;
    }
    std::string line(caption);
    line += ": ";
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform
