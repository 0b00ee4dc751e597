/*
 * Runs a three-page dialog that writes the operator's choices into the schedule it was given. The
 * constructor builds the pages and buttons, connects them and shows page 0. Next stores the job
 * and name, then the cycle, in the record as it leaves each page; the date, times and days are
 * stored by Finish. The record therefore changes before OK, and callers have to pass one they can
 * throw away. The backup folder waits in m_path and reaches the host only in Finish, so a
 * cancelled wizard leaves that setting alone.
 */
#include "schedule_wizard.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "hub/fixed_text.h"
#include "lexicon/text_ids.h"

namespace {

// The job of each row of the job list.
constexpr std::int32_t kJobRows[] = {JOB_START_RECORD, JOB_SHUTDOWN, JOB_BACKUP};
// The index of JOB_BACKUP in kJobRows. The table, this index and the order of the items added in
// BuildJobPage have to change together.
constexpr int kBackupRow = 2;

// Gives -1 for a job outside the table. Select turns that into no selection, and Next then leaves
// the stored job alone.
int JobRow(std::int32_t job) {
    for (int row = 0; row < 3; ++row)
        if (kJobRows[row] == job) return row;
    return -1;
}

QListWidget* List(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

void Select(QListWidget* list, int row) {
    list->clearSelection();
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    if (row < 0) list->setCurrentItem(nullptr, QItemSelectionModel::Clear);
}

// Reads the selection and not the current row, since a Qt list can have a current row that is not
// selected.
int SelectedRow(const QListWidget* list) {
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

// A time whose parts read 0 gives an invalid QDate. QDateEdit::setDate ignores such a date, so the
// picker keeps the value it had.
QDate DateOf(const ScheduleTime& time) {
    return QDate(time.Year, time.Month, time.Day);
}

QTime TimeOf(const ScheduleTime& time) {
    return QTime(time.Hour, time.Minute);
}

// Seconds and milliseconds stay as they were, because the pickers do not offer them.
void SetTime(ScheduleTime& time, QDate date, QTime clock) {
    time.Year = static_cast<std::uint16_t>(date.year());
    time.Month = static_cast<std::uint16_t>(date.month());
    time.Day = static_cast<std::uint16_t>(date.day());
    // Qt counts Monday as 1 to Sunday as 7. The remainder makes Sunday 0 and leaves the others:
    // Wednesday 3 stays 3, Sunday 7 becomes 0.
    time.DayOfWeek = static_cast<std::uint16_t>(date.dayOfWeek() % 7);
    time.Hour = static_cast<std::uint16_t>(clock.hour());
    time.Minute = static_cast<std::uint16_t>(clock.minute());
}

}  // namespace

// The builders create the widgets that the connections and the initial values use, so they have to
// run first.
ScheduleWizard::ScheduleWizard(ScheduleRecord& schedule, WizardHost& host, QWidget* parent)
    : QDialog(parent), m_schedule(schedule), m_host(host) {
    setWindowTitle(Text(TXT_SCHEDULE_WIZARD, "Schedule Wizard"));
    m_pages = new QStackedWidget(this);
    // The order of these calls sets the page numbers 0, 1 and 2 that ShowPage, Next and Back rely
    // on.
    m_pages->addWidget(BuildJobPage());
    m_pages->addWidget(BuildCyclePage());
    m_pages->addWidget(BuildTimePage());
    auto* buttons = BuildButtons();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addLayout(buttons);

    connect(m_jobs, &QListWidget::itemSelectionChanged, this, [this] { JobRowChanged(); });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString folder =
            m_host.PickFolder(this, Text(TXT_SELECT_DIRECTORY, "Select a Directory.."));
        if (!folder.isEmpty()) m_pathBox->setText(folder);
    });
    connect(m_next, &QPushButton::clicked, this, [this] { Next(); });
    connect(m_back, &QPushButton::clicked, this, [this] { Back(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { Finish(); });

    m_name->setText(QString::fromUtf8(std::string(FieldText(schedule.Name)).c_str()));
    // A cycle outside 0 to 2 selects no row, and Next then keeps the stored value unless the
    // operator picks one.
    Select(m_cycles, schedule.Cycle >= 0 && schedule.Cycle <= 2 ? schedule.Cycle : -1);
    Select(m_jobs, JobRow(schedule.Job));
    // Called directly because a selection that stays empty sends no signal. Without it the path
    // controls would remain visible for a job that is not in the list.
    JobRowChanged();
    ShowPage(0);
}

// Page 0: the job, its name and, for Backup, the folder.
QWidget* ScheduleWizard::BuildJobPage() {
    auto* jobPage = new QWidget(m_pages);
    auto* jobGrid = new QGridLayout(jobPage);
    jobGrid->addWidget(new QLabel(Text(TXT_SELECT_JOB, "Select Job:"), jobPage), 0, 0, 1, 3);
    m_jobs = List(jobPage, "jobList");
    m_jobs->addItem(Text(TXT_RECORD, "Record"));
    m_jobs->addItem(Text(TXT_SHUTDOWN, "Shutdown"));
    m_jobs->addItem(Text(TXT_BACKUP, "Backup"));
    jobGrid->addWidget(m_jobs, 1, 0, 1, 3);
    jobGrid->addWidget(new QLabel(Text(TXT_NAME, "Name:"), jobPage), 2, 0);
    m_name = new QLineEdit(jobPage);
    m_name->setObjectName("ctl3002");
    // One less than the field size leaves room for the terminating zero.
    m_name->setMaxLength(static_cast<int>(sizeof(m_schedule.Name)) - 1);
    jobGrid->addWidget(m_name, 2, 1, 1, 2);
    m_pathLabel = new QLabel(QStringLiteral("Path:"), jobPage);
    m_pathLabel->setObjectName("ctl3012");
    m_pathBox = new QLineEdit(jobPage);
    m_pathBox->setObjectName("ctl1431");
    m_browse = new QPushButton(QStringLiteral("..."), jobPage);
    m_browse->setObjectName("ctl3011");
    jobGrid->addWidget(m_pathLabel, 3, 0);
    jobGrid->addWidget(m_pathBox, 3, 1);
    jobGrid->addWidget(m_browse, 3, 2);
    return jobPage;
}

// Page 1: the cycle.
QWidget* ScheduleWizard::BuildCyclePage() {
    auto* cyclePage = new QWidget(m_pages);
    auto* cycleBox = new QVBoxLayout(cyclePage);
    cycleBox->addWidget(new QLabel(Text(TXT_SELECT_CYCLE, "Select cycle:"), cyclePage));
    m_cycles = List(cyclePage, "cycleList");
    // The row number itself is stored as the cycle, so these items have to stay in the order of
    // the cycle values.
    m_cycles->addItem(Text(TXT_ONCE, "Once"));
    m_cycles->addItem(Text(TXT_DAILY, "Daily"));
    m_cycles->addItem(Text(TXT_WEEKLY, "Weekly"));
    cycleBox->addWidget(m_cycles);
    return cyclePage;
}

// Page 2: the date, the start and end times, the weekly days.
QWidget* ScheduleWizard::BuildTimePage() {
    auto* timePage = new QWidget(m_pages);
    auto* timeGrid = new QGridLayout(timePage);
    m_date = new QDateEdit(timePage);
    m_date->setObjectName("ctl1013");
    m_date->setCalendarPopup(true);
    m_startTime = new QTimeEdit(timePage);
    m_startTime->setObjectName("ctl3003");
    m_endTime = new QTimeEdit(timePage);
    m_endTime->setObjectName("ctl3004");
    for (QTimeEdit* picker : {m_startTime, m_endTime}) picker->setDisplayFormat("AP hh:mm");
    timeGrid->addWidget(new QLabel(Text(TXT_START_DATE, "Start Date:"), timePage), 0, 0);
    timeGrid->addWidget(m_date, 0, 1);
    timeGrid->addWidget(new QLabel(Text(TXT_START_TIME, "Start Time:"), timePage), 1, 0);
    timeGrid->addWidget(m_startTime, 1, 1);
    timeGrid->addWidget(new QLabel(Text(TXT_END_TIME, "End Time:"), timePage), 2, 0);
    timeGrid->addWidget(m_endTime, 2, 1);
    auto* days = new QGroupBox(Text(TXT_SELECT_DAYS, "Select Days:"), timePage);
    auto* dayGrid = new QGridLayout(days);
    static const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    for (int day = 0; day < 7; ++day) {
        // The seven day texts need consecutive ids from TXT_SUNDAY on. The box index is also the
        // bit number in DayFlag, with Sunday as bit 0.
        m_days[day] = new QCheckBox(Text(TXT_SUNDAY + day, kDayNames[day]), days);
        m_days[day]->setObjectName(QStringLiteral("ctl%1").arg(1006 + day));
        // Four boxes to a row: Wednesday (3) lands at row 0, column 3, and Thursday (4) at row 1,
        // column 0.
        dayGrid->addWidget(m_days[day], day / 4, day % 4);
    }
    timeGrid->addWidget(days, 3, 0, 1, 2);
    return timePage;
}

QHBoxLayout* ScheduleWizard::BuildButtons() {
    m_back = new QPushButton(Text(TXT_BACK, "< Back"), this);
    m_back->setObjectName("ctl1000");
    m_next = new QPushButton(Text(TXT_NEXT_PAGE, "Next >"), this);
    m_next->setObjectName("ctl1001");
    m_ok = new QPushButton(Text(TXT_OK, "OK"), this);
    m_ok->setObjectName("ctl1");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {m_back, m_next, m_ok}) {
        // Push buttons in a QDialog are auto-default, so Enter in a text field could click one of
        // these three. This turns that off for them.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    return buttons;
}

int ScheduleWizard::Page() const {
    return m_pages->currentIndex();
}

// The fallback is used for a null or an empty text, so a label stays readable when the string
// table has no entry. fromUtf8 copies the characters, so the host's pointer is not kept.
QString ScheduleWizard::Text(std::uint32_t id, const char* fallback) const {
    const char* text = m_host.Text(id);
    return QString::fromUtf8(text != nullptr && text[0] != '\0' ? text : fallback);
}

// Each time Backup becomes selected the path box is refilled, from the host's folder if there is
// one, otherwise from the path last accepted by Next. Text typed before switching to another job
// and back is replaced. Coming back from page 1 does not change the selection, so the box then
// keeps its text.
void ScheduleWizard::JobRowChanged() {
    const bool backup = SelectedRow(m_jobs) == kBackupRow;
    for (QWidget* widget : {static_cast<QWidget*>(m_pathLabel), static_cast<QWidget*>(m_pathBox),
                            static_cast<QWidget*>(m_browse)})
        widget->setVisible(backup);
    if (!backup) return;
    const std::string folder = m_host.AutoBackupPath();
    m_pathBox->setText(folder.empty() ? m_path : QString::fromStdString(folder));
}

// OK is enabled on page 2 alone, so Finish runs after LoadTimePage has filled the pickers it
// reads.
void ScheduleWizard::ShowPage(int page) {
    m_pages->setCurrentIndex(page);
    m_ok->setEnabled(page == 2);
    m_back->setEnabled(page > 0);
    m_next->setEnabled(page < 2);
    if (page == 2) LoadTimePage();
}

// Runs at every entry to page 2 and shows what the record holds. Choices made there are not stored
// until Finish, so going back and forward again brings the record's values back.
void ScheduleWizard::LoadTimePage() {
    m_date->setDate(DateOf(m_schedule.Start));
    m_startTime->setTime(TimeOf(m_schedule.Start));
    m_endTime->setTime(TimeOf(m_schedule.End));
    // Bit n stands for day n: a DayFlag of 10 (2 + 8) checks Monday and Wednesday.
    for (int day = 0; day < 7; ++day)
        m_days[day]->setChecked((m_schedule.DayFlag & (1 << day)) != 0);
}

void ScheduleWizard::Next() {
    if (Page() == 0) {
        // With no row selected (an edited job the wizard does not offer), the job stays.
        const int row = SelectedRow(m_jobs);
        // Job and name are stored before the folder is checked. A refused folder leaves the wizard
        // on page 0 with both already in the record.
        if (row >= 0) m_schedule.Job = kJobRows[row];
        CopyText(m_schedule.Name, m_name->text().toUtf8().toStdString());
        if (row == kBackupRow) {
            if (m_pathBox->text().isEmpty()) {
                m_host.Warn(this, Text(TXT_WARNING, "Warning"),
                            Text(TXT_SELECT_BACKUP_PATH, "Please select a path for backup!!"));
                return;
            }
            // A relative folder would land wherever the recorder was started.
            if (!m_pathBox->text().startsWith(QLatin1Char('/'))) {
                m_host.Warn(this, Text(TXT_WARNING, "Warning"),
                            Text(TXT_BACKUP_PATH_NOT_ABSOLUTE,
                                 "The backup path must be a full path that begins with /."));
                return;
            }
            m_path = m_pathBox->text();
        }
        ShowPage(1);
    } else if (Page() == 1) {
        const int row = SelectedRow(m_cycles);
        if (row >= 0) m_schedule.Cycle = row;
        const bool weekly = m_schedule.Cycle == SCHEDULE_WEEKLY;
        // A weekly schedule goes by its days and the others by the date, so only the matching
        // controls are enabled. Disabled controls keep their values, and Finish still reads them.
        m_date->setEnabled(!weekly);
        for (QCheckBox* day : m_days) day->setEnabled(weekly);
        ShowPage(2);
    }
}

void ScheduleWizard::Back() {
    if (Page() > 0) ShowPage(Page() - 1);
}

// The one date goes into both Start and End, which differ only in their clock times. DayFlag is
// rebuilt from zero so that days unchecked here are dropped.
void ScheduleWizard::Finish() {
    SetTime(m_schedule.Start, m_date->date(), m_startTime->time());
    SetTime(m_schedule.End, m_date->date(), m_endTime->time());
    m_schedule.DayFlag = 0;
    for (int day = 0; day < 7; ++day)
        if (m_days[day]->isChecked()) m_schedule.DayFlag |= 1 << day;
    // Uses the path that Next accepted on page 0, not the current text of the box.
    if (m_schedule.Job == JOB_BACKUP) m_host.SetAutoBackupPath(m_path.toStdString());
    accept();
}

// exec runs a nested event loop until the dialog closes, so other messages can be handled
// meanwhile. Closing the window or pressing Escape rejects the dialog and gives false. New and
// existing schedules are treated alike.
bool WizardEditor::Edit(ScheduleRecord& schedule, bool) {
    ScheduleWizard wizard(schedule, m_host);
    return wizard.exec() == QDialog::Accepted;
}
