#pragma once
// The Alarm Wizard: a modal dialog of three pages (General, Event, Actions)
// over one rule. "Next >" takes the shown page's values into the rule and
// shows the next page; "< Back" shows the page before; OK, enabled only on
// the last page, takes the actions and accepts. Cancel leaves the rule as it
// was given. Fields of the rule that no page shows keep their values.
//
// Controls carry the object names "ctl<id>" of their dialog ids: OK 1,
// "< Back" 1000, "Next >" 1001; General: Enable 1067, name 1036, description
// 1037, start 3003, end 3004, cancel modes 12000-12002, seconds 12003;
// Event: "Motion" 1071, "Lose Signal" 1072, channel 1073; Actions: Bookmark
// 2067, Play Sound 1069, Save Jpeg 1068, Send E-Mail 1070, Upload FTP 1074
// (the Bookmark box shares id 1067 with Enable, so it is named apart).

#include <QDialog>
#include <cstdint>

#include "alarm_texts.h"
#include "hub/alarm_records.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;

namespace alarms {

// Hold seconds a rule accepts.
inline constexpr std::int32_t kMinHoldSeconds = 1;
inline constexpr std::int32_t kMaxHoldSeconds = 86400;

class AlarmWizard : public QDialog {
public:
    static constexpr int kPages = 3;

    // `rule` is the edit copy: written only by the wizard's steps.
    AlarmWizard(AlarmRule& rule, TextFn texts);

    int Page() const { return m_page; }
    void Back();
    void Next();
    void SetTexts();

protected:
    void accept() override;

private:
    QWidget* BuildGeneralPage();
    void BuildRunTime();
    void BuildLifeCycle();
    QWidget* BuildEventPage();
    QWidget* BuildActionsPage();
    QHBoxLayout* BuildButtons();
    void ShowPage(int page);
    void ShowGeneral();
    void ShowEvent();
    void ShowActions();
    bool TakeGeneral();
    void TakeEvent();
    void TakeActions();
    void FollowCancelMode();

    AlarmRule& m_rule;
    const TextFn m_texts;
    int m_page = 0;

    QStackedWidget* m_pages;
    QPushButton* m_ok;
    QPushButton* m_back;
    QPushButton* m_next;

    // General.
    QCheckBox* m_enable;
    QLabel* m_nameLabel;
    QLineEdit* m_name;
    QLabel* m_descriptionLabel;
    QLineEdit* m_description;
    QGroupBox* m_runTime;
    QLabel* m_startLabel;
    QTimeEdit* m_start;
    QLabel* m_endLabel;
    QTimeEdit* m_end;
    QGroupBox* m_lifeCycle;
    QButtonGroup* m_cancelModes;
    QRadioButton* m_cancelAuto;
    QRadioButton* m_cancelManual;
    QRadioButton* m_cancelAfter;
    QLineEdit* m_seconds;
    QLabel* m_secondsLabel;

    // Event.
    QLabel* m_condition;
    QGroupBox* m_eventType;
    QRadioButton* m_motion;
    QRadioButton* m_signalLost;
    QGroupBox* m_option;
    QLabel* m_channelLabel;
    QComboBox* m_channel;

    // Actions.
    QLabel* m_heading;
    QGroupBox* m_actions;
    QCheckBox* m_bookmark;
    QCheckBox* m_sound;
    QCheckBox* m_snapshot;
    QCheckBox* m_mail;
    QCheckBox* m_ftp;
};

// The hold seconds of a field's text, when it is a whole number in range.
bool ParseHoldSeconds(const QString& text, std::int32_t& seconds);

}  // namespace alarms
