/*
 * Tells the user something in a Qt box where one can be shown. ShowNotice returns at once and
 * drops its text without a screen, while ShowMessageBox waits for the user or falls back to one
 * line on stderr. ReportRefusedFile spreads one line over stderr, an optional callback and a
 * notice.
 */
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <cstdio>
#include <string>

#include "platform/atomic_file.h"

namespace platform {

namespace {

// A box needs the user interface on a screen someone looks at, and only its
// own thread may show one.
bool CanShowBox() {
    // The cast gives null for no application as well as for a plain QCoreApplication, which cannot
    // show widgets.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QString platform = QGuiApplication::platformName();
    const bool screen =
        platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    return application != nullptr && screen && QThread::currentThread() == application->thread();
}

}  // namespace

void ShowNotice(std::string_view caption, std::string_view text) {
    if (!CanShowBox()) return;
    // The box outlives this call, so it is on the heap and deletes itself once closed.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QString::fromUtf8(caption.data(), caption.size()),
                        QString::fromUtf8(text.data(), text.size()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void ShowMessageBox(std::string_view caption, std::string_view text) {
    ShowMessageBox(BoxIcon::Critical, caption, text);
}

void ShowMessageBox(BoxIcon icon, std::string_view caption, std::string_view text) {
    if (CanShowBox()) {
        const QMessageBox::Icon shown = icon == BoxIcon::Information ? QMessageBox::Information
                                        : icon == BoxIcon::Warning   ? QMessageBox::Warning
                                                                     : QMessageBox::Critical;
        QMessageBox box(shown, QString::fromUtf8(caption.data(), caption.size()),
                        QString::fromUtf8(text.data(), text.size()), QMessageBox::Ok);
        // Runs a nested event loop, so other handlers of this thread can run before it returns.
        box.exec();
        return;
    }
    std::string line(caption);
    line += ": ";
    // Line breaks become spaces to keep the report on one line: caption "A" with text "b\nc"
    // prints "A: b c".
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void ReportRefusedFile(const std::filesystem::path& path, const std::string& reason,
                       const std::function<void(const std::string& line)>& tellHub,
                       bool partlyRead) {
    // An empty reason means there is nothing to report.
    if (reason.empty()) return;
    const std::string line =
        partlyRead ? DamagedFileNotice(path, reason) : RefusedFileNotice(path, reason);
    // Written here because ShowNotice leaves no trace when it cannot show a box.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (tellHub) tellHub(line);
    ShowNotice("ZAVO", line);
}

}  // namespace platform
