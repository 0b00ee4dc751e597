/*
 * Edits one alarm rule through three pages whose controls are all built once and live as long as
 * the dialog. The rule is the only store between pages: ShowPage fills a page's controls from it,
 * and Next or accept writes them back through the matching Take method. Building must come first,
 * since SetTexts and the Show methods use the controls without checking them. A new setting
 * therefore needs a control in a Build method, a caption in SetTexts, and a line in both the Show
 * and the Take method of its page.
 */
#include "alarm_wizard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cstring>
#include <utility>

#include "lexicon/text_ids.h"

namespace alarms {

namespace {

// Sizes in bytes, the terminating zero included.
constexpr int kNameLength = sizeof(AlarmRule::Name);
constexpr int kDescriptionLength = sizeof(AlarmRule::Description);

// Stops at the first zero or at the end of the array, so a field with no terminating zero is still
// read within its bounds.
template <std::size_t N>
QString FieldText(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}

// The text into a fixed field, cut at a whole character so that the field
// keeps its terminating zero.
template <std::size_t N>
void SetField(char (&field)[N], const QString& text) {
    // The edit fields limit characters, but the record limits UTF-8 bytes, so a text the field
    // accepted can still be too long here. With N = 8, four "é" take 8 bytes, which leaves no room
    // for the zero; one is dropped and 6 bytes are stored.
    QString cut = text;
    QByteArray bytes = cut.toUtf8();
    while (static_cast<std::size_t>(bytes.size()) >= N) {
        cut.chop(1);
        bytes = cut.toUtf8();
    }
    // Clears the whole field first, so the end of a longer earlier text does not remain in the
    // record behind the new one.
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Leaves out the seconds, which the page neither shows nor edits.
QTime TimeOf(const AlarmClockTime& t) {
    return QTime(t.Hour, t.Minute);
}

// Writes just the hour and minute; the other parts of the clock time keep what the rule had.
void SetTime(AlarmClockTime& t, const QTime& time) {
    t.Hour = static_cast<std::uint16_t>(time.hour());
    t.Minute = static_cast<std::uint16_t>(time.minute());
}

// Gives the widget back with its own type, so it can be created, named and assigned in one
// expression.
template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace

// Writes `seconds` only on success, which lets TakeGeneral pass in the rule's present value as the
// fallback. Blanks around the number are ignored: " 30 " gives 30, while "0", "86401", "1.5" and
// an empty text are refused. The range is checked on the 64-bit value, so a huge number is refused
// instead of wrapping in the cast.
bool ParseHoldSeconds(const QString& text, std::int32_t& seconds) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < kMinHoldSeconds || value > kMaxHoldSeconds) return false;
    seconds = static_cast<std::int32_t>(value);
    return true;
}

// Keeps a reference to the rule, which must outlive the dialog.
AlarmWizard::AlarmWizard(AlarmRule& rule, TextFn texts) : m_rule(rule), m_texts(std::move(texts)) {
    setModal(true);

    // The order of adding gives the page indexes that ShowPage, Next and accept rely on: 0
    // general, 1 event, 2 actions.
    m_pages = new QStackedWidget;
    m_pages->addWidget(BuildGeneralPage());
    m_pages->addWidget(BuildEventPage());
    m_pages->addWidget(BuildActionsPage());

    auto* buttons = BuildButtons();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addLayout(buttons);

    SetTexts();
    ShowPage(0);
}

// The general page: enabling, name, description, run time and life cycle.
QWidget* AlarmWizard::BuildGeneralPage() {
    auto* general = new QWidget;
    m_enable = Named(new QCheckBox, "ctl1067");
    m_nameLabel = new QLabel;
    m_name = Named(new QLineEdit, "ctl1036");
    // Counts characters, leaving one place for the zero; SetField does the exact cut in bytes.
    m_name->setMaxLength(kNameLength - 1);
    m_descriptionLabel = new QLabel;
    m_description = Named(new QLineEdit, "ctl1037");
    m_description->setMaxLength(kDescriptionLength - 1);
    // Both groups must exist before they are added to the layout below.
    BuildRunTime();
    BuildLifeCycle();
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(m_enable);
    generalLayout->addWidget(m_nameLabel);
    generalLayout->addWidget(m_name);
    generalLayout->addWidget(m_descriptionLabel);
    generalLayout->addWidget(m_description);
    generalLayout->addWidget(m_runTime);
    generalLayout->addWidget(m_lifeCycle);

    return general;
}

// The hours of the day the rule watches.
void AlarmWizard::BuildRunTime() {
    m_runTime = new QGroupBox;
    m_startLabel = new QLabel;
    m_start = Named(new QTimeEdit, "ctl3003");
    m_start->setDisplayFormat("HH:mm");
    m_endLabel = new QLabel;
    m_end = Named(new QTimeEdit, "ctl3004");
    m_end->setDisplayFormat("HH:mm");
    auto* runTime = new QGridLayout(m_runTime);
    runTime->addWidget(m_startLabel, 0, 0);
    runTime->addWidget(m_start, 0, 1);
    runTime->addWidget(m_endLabel, 1, 0);
    runTime->addWidget(m_end, 1, 1);
}

// How a raised alarm ends: by itself, by the operator, or after some seconds.
void AlarmWizard::BuildLifeCycle() {
    m_lifeCycle = new QGroupBox;
    m_cancelAuto = Named(new QRadioButton, "ctl12000");
    m_cancelManual = Named(new QRadioButton, "ctl12001");
    m_cancelAfter = Named(new QRadioButton, "ctl12002");
    m_cancelModes = new QButtonGroup(this);
    // The button ids are the rule's CancelMode values themselves, so ShowGeneral can look a button
    // up by the stored value and TakeGeneral can store the checked id unchanged.
    m_cancelModes->addButton(m_cancelAuto, ALARM_CANCEL_AUTO);
    m_cancelModes->addButton(m_cancelManual, ALARM_CANCEL_MANUAL);
    m_cancelModes->addButton(m_cancelAfter, ALARM_CANCEL_AFTER_SECONDS);
    // Fires for the button going off as well as the one going on; FollowCancelMode reads the
    // present state, so running twice does no harm. Nothing is checked while the page is being
    // built, so it does not run before m_seconds exists.
    connect(m_cancelModes, &QButtonGroup::idToggled, this, [this] { FollowCancelMode(); });
    m_seconds = Named(new QLineEdit, "ctl12003");
    m_secondsLabel = new QLabel;
    auto* after = new QHBoxLayout;
    after->addWidget(m_cancelAfter);
    after->addWidget(m_seconds);
    after->addWidget(m_secondsLabel);
    auto* lifeCycle = new QVBoxLayout(m_lifeCycle);
    lifeCycle->addWidget(m_cancelAuto);
    lifeCycle->addWidget(m_cancelManual);
    lifeCycle->addLayout(after);
}

// The event page: the kind of event and its channel.
QWidget* AlarmWizard::BuildEventPage() {
    auto* event = new QWidget;
    m_condition = new QLabel;
    m_eventType = new QGroupBox;
    // These two have no button group: radio buttons under the same parent exclude each other by
    // default.
    m_motion = Named(new QRadioButton, "ctl1071");
    m_signalLost = Named(new QRadioButton, "ctl1072");
    auto* eventType = new QVBoxLayout(m_eventType);
    eventType->addWidget(m_motion);
    eventType->addWidget(m_signalLost);
    m_option = new QGroupBox;
    m_channelLabel = new QLabel;
    m_channel = Named(new QComboBox, "ctl1073");
    // The item index is the rule's channel and the text is one higher: index 0 shows "1".
    // ShowEvent and TakeEvent depend on this order.
    for (int channel = 1; channel <= kAlarmChannels; ++channel)
        m_channel->addItem(QString::number(channel));
    auto* option = new QHBoxLayout(m_option);
    option->addWidget(m_channelLabel);
    option->addWidget(m_channel);
    auto* eventLayout = new QVBoxLayout(event);
    eventLayout->addWidget(m_condition);
    eventLayout->addWidget(m_eventType);
    eventLayout->addWidget(m_option);
    eventLayout->addStretch();

    return event;
}

// The actions page: what a raised alarm does.
QWidget* AlarmWizard::BuildActionsPage() {
    auto* actions = new QWidget;
    m_heading = new QLabel;
    m_heading->setWordWrap(true);
    m_actions = new QGroupBox;
    m_bookmark = Named(new QCheckBox, "ctl2067");
    m_sound = Named(new QCheckBox, "ctl1069");
    m_snapshot = Named(new QCheckBox, "ctl1068");
    m_mail = Named(new QCheckBox, "ctl1070");
    m_ftp = Named(new QCheckBox, "ctl1074");
    auto* boxes = new QVBoxLayout(m_actions);
    for (QCheckBox* box : {m_bookmark, m_sound, m_snapshot, m_mail, m_ftp}) boxes->addWidget(box);
    auto* actionsLayout = new QVBoxLayout(actions);
    actionsLayout->addWidget(m_heading);
    actionsLayout->addWidget(m_actions);
    actionsLayout->addStretch();

    return actions;
}

// Back, Next and OK under the pages.
QHBoxLayout* AlarmWizard::BuildButtons() {
    m_back = Named(new QPushButton, "ctl1000");
    m_next = Named(new QPushButton, "ctl1001");
    m_ok = Named(new QPushButton, "ctl1");
    // Keeps Enter in a text field from pressing one of these buttons and turning the page.
    for (QPushButton* button : {m_back, m_next, m_ok}) button->setAutoDefault(false);
    connect(m_back, &QPushButton::clicked, this, [this] { Back(); });
    connect(m_next, &QPushButton::clicked, this, [this] { Next(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_ok);
    return buttons;
}

// Changes captions and no values, so it can run again after a language change without losing what
// is typed.
void AlarmWizard::SetTexts() {
    setWindowTitle(TextOr(m_texts, TXT_ALARM_WIZARD, "Alarm Wizard"));
    m_ok->setText(TextOr(m_texts, TXT_ALARM_WIZARD_OK, "OK"));
    m_back->setText(TextOr(m_texts, TXT_ALARM_WIZARD_BACK, "< Back"));
    m_next->setText(TextOr(m_texts, TXT_ALARM_WIZARD_NEXT, "Next >"));

    m_enable->setText(TextOr(m_texts, TXT_ALARM_ENABLE, "Enable"));
    m_nameLabel->setText(TextOr(m_texts, TXT_ALARM_NAME, "Name"));
    m_descriptionLabel->setText(TextOr(m_texts, TXT_ALARM_DESCRIPTION, "Description"));
    m_runTime->setTitle(TextOr(m_texts, TXT_ALARM_RUN_TIME, "Run Time"));
    m_startLabel->setText(TextOr(m_texts, TXT_START_TIME, "Start Time:"));
    m_endLabel->setText(TextOr(m_texts, TXT_END_TIME, "End Time:"));
    m_lifeCycle->setTitle(TextOr(m_texts, TXT_ALARM_LIFE_CYCLE, "Life Cycle"));
    m_cancelAuto->setText(
        TextOr(m_texts, TXT_ALARM_CANCEL_AUTOMATIC, "Automatic cancel event when event disappear"));
    m_cancelManual->setText(
        TextOr(m_texts, TXT_ALARM_CANCEL_MANUAL, "Manual cancel event or event last triggered"));
    m_cancelAfter->setText(TextOr(m_texts, TXT_ALARM_CANCEL_AFTER, "Cancel event after"));
    m_secondsLabel->setText(TextOr(m_texts, TXT_ALARM_SECONDS, "Sec"));

    m_condition->setText(TextOr(m_texts, TXT_ALARM_EVENT_CONDITION, "Event Condition"));
    m_eventType->setTitle(TextOr(m_texts, TXT_ALARM_EVENT_TYPE, "Event Type:"));
    m_motion->setText(TextOr(m_texts, TXT_ALARM_MOTION, "Motion"));
    m_signalLost->setText(TextOr(m_texts, TXT_ALARM_SIGNAL_LOST, "Lose Signal"));
    m_option->setTitle(TextOr(m_texts, TXT_ALARM_OPTION, "Option"));
    m_channelLabel->setText(TextOr(m_texts, TXT_ALARM_CHANNEL, "Channel:"));

    m_actions->setTitle(TextOr(m_texts, TXT_ALARM_ACTIONS, "Actions"));
    // Has no English text to fall back on, so the heading stays blank when the string tables give
    // none.
    m_heading->setText(TextOr(m_texts, TXT_ALARM_ACTIONS_HEADING, ""));
    m_sound->setText(TextOr(m_texts, TXT_ALARM_PLAY_SOUND, "Play Sound"));
    m_mail->setText(TextOr(m_texts, TXT_ALARM_SEND_MAIL, "Send E-Mail"));
    m_ftp->setText(TextOr(m_texts, TXT_ALARM_UPLOAD_FTP, "Upload FTP"));
    m_bookmark->setText(TextOr(m_texts, TXT_ALARM_BOOKMARK, "Bookmark"));
    m_snapshot->setText(TextOr(m_texts, TXT_ALARM_SAVE_JPEG, "Save Jpeg"));
}

// Expects a page from 0 to kPages - 1. Refilling from the rule replaces whatever the page's
// controls held before. Page 0 enables Next alone, page 1 Back and Next, page 2 Back and OK.
void AlarmWizard::ShowPage(int page) {
    m_page = page;
    m_pages->setCurrentIndex(page);
    switch (page) {
        case 0:
            ShowGeneral();
            break;
        case 1:
            ShowEvent();
            break;
        default:
            ShowActions();
            break;
    }
    m_back->setEnabled(page > 0);
    m_next->setEnabled(page < kPages - 1);
    m_ok->setEnabled(page == kPages - 1);
}

void AlarmWizard::ShowGeneral() {
    m_enable->setChecked(m_rule.Enabled != 0);
    m_name->setText(FieldText(m_rule.Name));
    m_description->setText(FieldText(m_rule.Description));
    m_start->setTime(TimeOf(m_rule.Start));
    m_end->setTime(TimeOf(m_rule.End));
    // A stored mode that matches no button gives null here, and the automatic mode is checked
    // instead.
    QAbstractButton* mode = m_cancelModes->button(m_rule.CancelMode);
    (mode != nullptr ? mode : m_cancelAuto)->setChecked(true);
    m_seconds->setText(QString::number(m_rule.HoldSeconds));
    // Needed besides the signal: checking a button that is already checked emits nothing, and the
    // seconds field must match the mode on every showing.
    FollowCancelMode();
}

// An event type other than motion is shown as lost signal, so that one button is always checked.
void AlarmWizard::ShowEvent() {
    (m_rule.EventType == ALARM_TYPE_MOTION ? m_motion : m_signalLost)->setChecked(true);
    // A channel outside the list selects the first entry; passing the page with Next then stores
    // that choice.
    m_channel->setCurrentIndex(
        m_rule.Channel >= 0 && m_rule.Channel < kAlarmChannels ? m_rule.Channel : 0);
}

void AlarmWizard::ShowActions() {
    m_bookmark->setChecked(m_rule.Bookmark != 0);
    m_sound->setChecked(m_rule.Sound != 0);
    m_snapshot->setChecked(m_rule.Snapshot != 0);
    m_mail->setChecked(m_rule.EMail != 0);
    m_ftp->setChecked(m_rule.Ftp != 0);
}

// The seconds count only for "Cancel event after": there they must be a
// whole number in range, or the field takes the focus and the page stays.
// For the other modes a number out of range leaves the rule's seconds.
bool AlarmWizard::TakeGeneral() {
    // Starts from the rule's own value, which ParseHoldSeconds leaves alone when it refuses the
    // text.
    std::int32_t seconds = m_rule.HoldSeconds;
    const bool valid = ParseHoldSeconds(m_seconds->text(), seconds);
    // Checked before the first write, so a refused page leaves the rule wholly unchanged.
    if (!valid && m_cancelAfter->isChecked()) {
        QApplication::beep();
        m_seconds->setFocus();
        m_seconds->selectAll();
        return false;
    }
    m_rule.Enabled = m_enable->isChecked() ? 1 : 0;
    SetField(m_rule.Name, m_name->text());
    SetField(m_rule.Description, m_description->text());
    SetTime(m_rule.Start, m_start->time());
    SetTime(m_rule.End, m_end->time());
    // checkedId is -1 when no button is checked, which must not reach the rule.
    m_rule.CancelMode =
        m_cancelModes->checkedId() < 0 ? ALARM_CANCEL_AUTO : m_cancelModes->checkedId();
    m_rule.HoldSeconds = seconds;
    return true;
}

void AlarmWizard::TakeEvent() {
    m_rule.EventType = m_motion->isChecked() ? ALARM_TYPE_MOTION : ALARM_TYPE_VIDEO_LOSS;
    // A combo box without a selection has index -1; the rule then gets channel 0.
    m_rule.Channel = m_channel->currentIndex() < 0 ? 0 : m_channel->currentIndex();
}

void AlarmWizard::TakeActions() {
    m_rule.Bookmark = m_bookmark->isChecked() ? 1 : 0;
    m_rule.Sound = m_sound->isChecked() ? 1 : 0;
    m_rule.Snapshot = m_snapshot->isChecked() ? 1 : 0;
    m_rule.EMail = m_mail->isChecked() ? 1 : 0;
    m_rule.Ftp = m_ftp->isChecked() ? 1 : 0;
}

// Disables the field but keeps its text, so switching modes back and forth does not lose the
// number.
void AlarmWizard::FollowCancelMode() {
    m_seconds->setEnabled(m_cancelAfter->isChecked());
}

// Takes nothing from the page being left: its edits since the last Next are dropped, and coming
// back shows the rule's values again.
void AlarmWizard::Back() {
    if (m_page > 0) ShowPage(m_page - 1);
}

void AlarmWizard::Next() {
    if (m_page >= kPages - 1) return;
    // The values must be in the rule before ShowPage moves on, since going back later refills this
    // page from the rule. A refusal keeps the page open with the seconds selected.
    if (m_page == 0 && !TakeGeneral()) return;
    if (m_page == 1) TakeEvent();
    ShowPage(m_page + 1);
}

void AlarmWizard::accept() {
    // Holds even if accept is reached some other way than the OK button: the dialog cannot close
    // as accepted before the earlier pages have been passed.
    if (m_page != kPages - 1) return;
    // Comes before the base call, so the rule is complete when the dialog reports acceptance.
    TakeActions();
    QDialog::accept();
}

}  // namespace alarms
