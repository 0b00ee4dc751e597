#pragma once
// The Schedule Wizard: three pages (job, cycle, time) in which a schedule is
// created or edited. It offers three jobs: Record, Shutdown and Backup.
//
// Control names follow the dialog's control ids ("ctl1431" is the path box);
// the two lists are "jobList" and "cycleList".

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "hub/schedule_records.h"
#include "schedule_manager.h"

class QCheckBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTimeEdit;

// What the wizard needs from the rest of the recorder.
class WizardHost {
public:
    virtual ~WizardHost() = default;
    // A text of the string tables; null or "" when there is none.
    virtual const char* Text(std::uint32_t textId) = 0;
    // The automatic backup folder of the record settings ("" when unset).
    virtual std::string AutoBackupPath() = 0;
    // Stores the folder as the automatic backup folder and tells the settings.
    virtual void SetAutoBackupPath(const std::string& folder) = 0;
    // A folder the operator picks; "" when cancelled.
    virtual QString PickFolder(QWidget* parent, const QString& title) = 0;
    virtual void Warn(QWidget* parent, const QString& caption, const QString& text) = 0;
};

class ScheduleWizard : public QDialog {
public:
    // Edits `schedule` in place when OK is pressed.
    ScheduleWizard(ScheduleRecord& schedule, WizardHost& host, QWidget* parent = nullptr);

    int Page() const;

private:
    QWidget* BuildJobPage();
    QWidget* BuildCyclePage();
    QWidget* BuildTimePage();
    QHBoxLayout* BuildButtons();
    QString Text(std::uint32_t id, const char* fallback) const;
    void JobRowChanged();
    void Next();
    void Back();
    void Finish();
    void ShowPage(int page);
    void LoadTimePage();

    ScheduleRecord& m_schedule;
    WizardHost& m_host;
    QString m_path;  // the page's own path text, for Backup
    QStackedWidget* m_pages;
    QListWidget* m_jobs;
    QLineEdit* m_name;
    QLabel* m_pathLabel;
    QLineEdit* m_pathBox;
    QPushButton* m_browse;
    QListWidget* m_cycles;
    QDateEdit* m_date;
    QTimeEdit* m_startTime;
    QTimeEdit* m_endTime;
    QCheckBox* m_days[7];
    QPushButton* m_ok;
    QPushButton* m_back;
    QPushButton* m_next;
};

// Runs the wizard modally for the schedule manager.
class WizardEditor : public ScheduleEditor {
public:
    explicit WizardEditor(WizardHost& host) : m_host(host) {}
    bool Edit(ScheduleRecord& schedule, bool isNew) override;

private:
    WizardHost& m_host;
};
