/*
 * Proposes a time-based file name and runs a modal Save dialog, handing back the chosen path as
 * bytes in the file system's encoding.
 */
#include "snapshot.h"

#include <QFile>
#include <QFileDialog>
#include <cstdio>

#include "platform/clock.h"

namespace output {

std::string DefaultSnapshotName(const QDateTime& time) {
    const QDate date = time.date();
    const QTime clock = time.time();
    char name[64];
    // The time 14:07:09 ends the name with "14-7-9".
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02d-%d-%d.jpg", date.year(), date.month(),
                  date.day(), clock.hour(), clock.minute(), clock.second());
    return name;
}

std::string AskSnapshotPath(const std::string& folder) {
    QFileDialog dialog(nullptr);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("JPEG Files (*.jpg)"));
    // Added when the user types a name without an extension.
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    if (!folder.empty()) dialog.setDirectory(QFile::decodeName(folder.c_str()));
    dialog.selectFile(QString::fromStdString(
        DefaultSnapshotName(QDateTime::fromMSecsSinceEpoch(platform::SystemClock().NowMs()))));
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    // Encoded the way file names are on this system, because SaveJpeg passes the bytes straight to
    // open.
    return QFile::encodeName(chosen.first()).toStdString();
}

}  // namespace output
