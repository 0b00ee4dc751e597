#pragma once
// The backup's two windows: the progress window that follows a run, and the
// manual backup dialog in which the user moves recorded sections from the
// source list to the destination list, picks a folder and runs the backup.
//
// Both live on the user-interface thread only; a run's reports reach them
// through the job's owner thread (see backup_job.h). Controls carry the
// object names "ctl<id>" of their dialog ids: progress text 2001, bar 2000,
// OK 1; source list 2002, destination list 2005, ">>" 2003, "<<" 2004, path
// 2006, "..." 2007, total 2008, "Run" 1.

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "backup_job.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace backup {

// The text of a text id in the current language; null or empty when there
// is none, and the window uses its built-in English text.
using TextFn = std::function<const char*(std::int32_t textId)>;

class BackupProgressDialog : public QDialog {
public:
    explicit BackupProgressDialog(TextFn texts);

    // Shown on top of every window, in the middle of the screen, with the
    // bar at 0 of 0-100 and no failure.
    void ShowCentred();
    void SetRange(int maximum);
    void SetPosition(int position);
    void SetText(const QString& text);
    // The run failed: the window stays up with the reason and an OK button.
    void ShowFailure(const QString& reason);

private:
    TextFn m_texts;
    QLabel* m_text;
    QProgressBar* m_bar;
    QPushButton* m_ok;
};

class ManualBackupDialog : public QDialog {
public:
    struct Hooks {
        // Starts the backup of the positions (ascending) into the folder;
        // empty when it started, else why not.
        std::function<QString(const std::vector<std::int32_t>&, const QString&)> run;
        // The dialog closes with this path in its folder field.
        std::function<void(const QString&)> keepPath;
        // A folder chosen by the user, or empty. Empty: the system's browser.
        std::function<QString(QWidget* owner, const QString& title, const QString& start)>
            pickFolder;
        // A message for the user. Empty: a message box of this dialog.
        std::function<void(const QString& caption, const QString& text)> message;
    };

    ManualBackupDialog(TextFn texts, Hooks hooks);

    // Fills the source list with the rows and empties the destination list.
    void SetRows(const std::vector<SectionSizeItem>& rows);
    void SetPath(const QString& path);
    // The end of a run this dialog started: "Backup Complete" and the
    // folders written when every chosen section was copied and reads valid,
    // else "Backup Failed" and why (`copied` of `chosen` sections when some
    // were left out).
    void RunFinished(bool ok, const QString& reason, int copied = 0, int chosen = 0,
                     const QStringList& folders = {});
    void SetTexts();

    // The total of the destination list, as shown ("%.2f").
    QString TotalText() const;

private:
    void Move(QTableWidget* from, QTableWidget* to);
    void AppendRow(QTableWidget* list, const SectionSizeItem& item);
    void UpdateTotal();
    void Run();
    // A message box of this dialog with the icon of what it says: success,
    // a doubt, a failure.
    void Message(QMessageBox::Icon icon, const QString& caption, const QString& text);
    QString Text(std::int32_t id, const char* builtIn) const;

    TextFn m_texts;
    Hooks m_hooks;
    std::vector<SectionSizeItem> m_rows;  // every section the lists may show
    QLabel* m_sourceLabel;
    QLabel* m_destinationLabel;
    QLabel* m_pathLabel;
    QTableWidget* m_source;
    QTableWidget* m_destination;
    QLineEdit* m_path;
    QLabel* m_total;
    QPushButton* m_run;
};

// The four cells of a section's row: date, section number, detail, size.
// A section still being recorded has `stillRecording` after its times.
std::vector<QString> RowCells(const SectionSizeItem& item,
                              const QString& stillRecording = "still recording");

}  // namespace backup
