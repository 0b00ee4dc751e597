/*
 * Fills a table with fired alarms and lets its row count drive the blinking of the host's alarm
 * button. AddAlarm appends a row and wakes the timer; each tick runs Blink, which looks at the row
 * count and the running m_blinks to decide what to send. CleanAll empties the table but leaves the
 * timer alone, so the next tick puts the button out and stops. ShowView and reject form a pair
 * around the host's main window and must stay balanced.
 */
#include "alarm_view.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <utility>

#include "hub/messages.h"
#include "lexicon/text_ids.h"

namespace alarms {

namespace {

// In pixels; with the Description width the columns come to 120 + 60 + 60 + 260 = 500 before the
// frame and scroll bar are added.
constexpr int kDateColumnWidth = 120;
constexpr int kTypeColumnWidth = 60;
constexpr int kChannelColumnWidth = 60;
// The Description column gets at least this much when the view opens.
constexpr int kDescriptionColumnWidth = 260;
constexpr int kOpeningHeight = 300;

// Bounded by the array size, so a field filled to its last byte without a terminating zero is not
// read past its end.
template <std::size_t N>
QString FieldText(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}

}  // namespace

// The timer starts on an empty list: its first tick sends a single 0, which puts the button in a
// known unlit state, and stops.
AlarmView::AlarmView(TextFn texts, HostFn host, std::function<void()> cleanAll)
    : m_texts(std::move(texts)), m_host(std::move(host)), m_cleanAll(std::move(cleanAll)) {
    m_list = new QTableWidget(0, 4, this);
    m_list->setObjectName("ctl12013");
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->setColumnWidth(0, kDateColumnWidth);
    m_list->setColumnWidth(1, kTypeColumnWidth);
    m_list->setColumnWidth(2, kChannelColumnWidth);
    m_list->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for every column, Description included, with the list's
    // frame and a vertical scroll bar.
    const int listWidth = kDateColumnWidth + kTypeColumnWidth + kChannelColumnWidth +
                          kDescriptionColumnWidth + 2 * m_list->frameWidth() +
                          m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_list->setMinimumWidth(listWidth);

    m_clean = new QPushButton(this);
    m_clean->setObjectName("ctl12014");
    // Push buttons in a QDialog are auto-default; without this, Enter in the list could press the
    // button and clear the alarms.
    m_clean->setAutoDefault(false);
    connect(m_clean, &QPushButton::clicked, this, [this] { CleanAll(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_clean);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    resize(sizeHint().expandedTo(QSize(listWidth, kOpeningHeight)));

    m_timer = new QTimer(this);
    m_timer->setInterval(kBlinkIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Blink(); });
    m_timer->start();
    SetTexts();
}

void AlarmView::AddAlarm(const AlarmRule& rule, const AlarmClockTime& now) {
    char when[64];
    std::snprintf(when, sizeof when, "%d/%.2d/%.2d %.2d:%.2d:%.2d", now.Year, now.Month, now.Day,
                  now.Hour, now.Minute, now.Second);
    // Stays empty for an event type other than these two; the row is still added.
    QString type;
    if (rule.EventType == ALARM_TYPE_MOTION)
        type = TextOr(m_texts, TXT_ALARM_MOTION, "Motion");
    else if (rule.EventType == ALARM_TYPE_VIDEO_LOSS)
        type = TextOr(m_texts, TXT_ALARM_SIGNAL_LOST, "Signal Lost");
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    // Channels count from 0 in the rule and from 1 on screen, so channel 0 reads "1". The order
    // here must match the header labels in SetTexts.
    const QString cells[] = {QString::fromLatin1(when), type, QString::number(rule.Channel + 1),
                             FieldText(rule.Description)};
    for (int column = 0; column < 4; ++column)
        m_list->setItem(row, column, new QTableWidgetItem(cells[column]));
    // Starting a running timer would begin its interval again, so a burst of alarms could hold
    // back the blink.
    if (!m_timer->isActive()) m_timer->start();
}

void AlarmView::ShowView() {
    m_host(HUB_MSG_ENABLE_MAIN_WINDOW, 0);
    SetTexts();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void AlarmView::Raise() {
    if (!isVisible()) return;
    raise();
    activateWindow();
}

// Does not call QDialog::reject, so no finished signal is sent and the rows and timer carry on
// while hidden.
void AlarmView::reject() {
    m_host(HUB_MSG_ENABLE_MAIN_WINDOW, 1);
    hide();
}

// On the first paint, and not again, the first row is selected if there is one; later showings
// keep the operator's selection.
bool AlarmView::event(QEvent* event) {
    if (event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        if (m_list->rowCount() > 0) {
            m_list->selectRow(0);
            m_list->setFocus();
        }
    }
    return QDialog::event(event);
}

void AlarmView::Blink() {
    if (m_list->rowCount() > 0) {
        // Even counts send 0 and odd ones 1. The limit is odd, so the wrap from 999999999 to 0
        // keeps the alternation.
        m_host(HUB_MSG_SET_ALARM_BLINK, static_cast<MsgArg>(m_blinks % 2));
        m_blinks = m_blinks >= kBlinkCounterLimit ? 0 : m_blinks + 1;
        return;
    }
    // The button ends unlit: one 0, then nothing until a row comes.
    if (m_blinks % 2 == 0) {
        // An even count means the last value sent was 1, or none was sent yet. After 0, 1 the
        // count is 2, so a 0 follows and the count becomes 3; after 0, 1, 0 it is 3 already and
        // nothing is sent. Left odd, it makes the next alarm light the button on its first tick.
        m_host(HUB_MSG_SET_ALARM_BLINK, 0);
        ++m_blinks;
    }
    m_timer->stop();
}

void AlarmView::CleanAll() {
    m_list->setRowCount(0);
    if (m_cleanAll) m_cleanAll();
}

// Rows already in the list keep the type text of the language they were added in.
void AlarmView::SetTexts() {
    setWindowTitle(TextOr(m_texts, TXT_ALARM_VIEW_CAPTION, "Alarm View Dialog"));
    m_clean->setText(TextOr(m_texts, TXT_ALARM_CLEAN_ALL, "Clean All"));
    m_list->setHorizontalHeaderLabels(
        {TextOr(m_texts, TXT_DATE_TIME, "Date/Time"), TextOr(m_texts, TXT_LOG_EVENT_COLUMN, "Type"),
         TextOr(m_texts, TXT_CHANNEL, "Channel"), TextOr(m_texts, TXT_DESCRIPTION, "Description")});
}

int AlarmView::Rows() const {
    return m_list->rowCount();
}

}  // namespace alarms
