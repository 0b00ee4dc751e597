/*
 * Shows the logged events of a date range, one category at a time, in a table that fills while the
 * filter still runs. Reload starts a loader thread; its rows come back through OnLoaded, which
 * keeps them and calls StartFilter, and the filter thread sends batches of row indices to
 * OnPicked, which appends them to the list model. Picking another kind runs only the filter again,
 * over the rows already held. The load and filter numbers and the two busy flags change only on
 * the dialog's thread and so need no lock.
 */
#include "event_viewer_dialog.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <utility>

#include "lexicon/text_ids.h"
#include "platform/clock.h"
#include "platform/thread_post.h"

namespace eventviewer {
namespace {

// Rows the filter examines between two hand-overs to the dialog.
constexpr std::size_t kFilterBatchRows = 2048;

// The size is passed along because a field is a slice of its line with no terminating null. Bytes
// that are not valid UTF-8 become replacement characters.
QString FromBytes(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

LogDate DateOf(const QDate& date) {
    return {date.year(), date.month(), date.day()};
}

struct KindEntry {
    std::int32_t textId;
    const char* english;
};
// The order must match kKindWords: StartFilter uses the index of the picked entry to choose the
// category word. The assertion below compares only the lengths, so two swapped entries would still
// compile and list the wrong events.
constexpr KindEntry kKindEntries[] = {
    {TXT_LOG_ALARM, "Alarm"},   {TXT_LOG_OPERATION, "Operation"}, {TXT_LOG_NETWORK, "Network"},
    {TXT_LOG_SYSTEM, "System"}, {TXT_LOG_EVENT, "Event"},
};
static_assert(std::size(kKindEntries) == std::size(kKindWords));

// The local date now.
QDate Today() {
    return QDateTime::fromMSecsSinceEpoch(platform::SystemClock().NowMs()).date();
}

}  // namespace

// ---------------------------------------------------------------- list

void EventListModel::Show(std::shared_ptr<const EventLogRows> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    // The picks are indices into the previous rows and mean nothing for the new ones.
    m_picked.clear();
    endResetModel();
}

void EventListModel::Append(std::vector<std::uint32_t>&& picked) {
    // An empty batch is normal when no examined row matched; it would give beginInsertRows a last
    // row before the first. With 3 rows listed and 2 picked, the new rows are 3 to 4.
    if (picked.empty()) return;
    const int first = static_cast<int>(m_picked.size());
    beginInsertRows({}, first, first + static_cast<int>(picked.size()) - 1);
    m_picked.insert(m_picked.end(), picked.begin(), picked.end());
    endInsertRows();
}

void EventListModel::Clear() {
    Show(nullptr);
}

void EventListModel::SetHeaders(const QStringList& headers) {
    m_headers = headers;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int EventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_picked.size());
}

int EventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant EventListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !m_rows || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= m_picked.size())
        return {};
    // Two steps: the list row selects an entry of m_picked, and that entry is the index of the row
    // in the whole load.
    const EventLogRow& row = (*m_rows)[m_picked[static_cast<std::size_t>(index.row())]];
    switch (index.column()) {
        case 0:
            // Numbers the row by its place in the list, not in the load: row 7 shows "07", row 123
            // shows "123".
            return QStringLiteral("%1").arg(index.row(), 2, 10, QLatin1Char('0'));
        case 1:
            return FromBytes(row.DateTime());
        case 2:
            return FromBytes(row.Channel());
        case 3:
            return FromBytes(row.Text());
        default:
            return {};
    }
}

QVariant EventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// -------------------------------------------------------------- dialog

EventViewerDialog::EventViewerDialog(std::filesystem::path logFolder, TextFn texts)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_logFolder(std::move(logFolder)),
      m_texts(std::move(texts)),
      m_kind(new QComboBox(this)),
      m_kindLabel(new QLabel(this)),
      m_startLabel(new QLabel(this)),
      m_endLabel(new QLabel(this)),
      m_start(new QDateEdit(Today(), this)),
      m_end(new QDateEdit(Today(), this)),
      m_refresh(new QPushButton(this)),
      m_list(new QTableView(this)),
      m_progress(new QProgressBar(this)),
      m_model(new EventListModel(this)) {
    setObjectName("EventViewerDialog");
    setModal(false);
    m_kind->setObjectName("ctl1000");
    m_kindLabel->setObjectName("ctl1014");
    m_startLabel->setObjectName("ctl1008");
    m_start->setObjectName("ctl1009");
    m_endLabel->setObjectName("ctl1012");
    m_end->setObjectName("ctl1011");
    m_list->setObjectName("ctl1006");
    m_refresh->setObjectName("ctl1007");
    m_progress->setObjectName("ctl1013");

    // The entries go in before currentIndexChanged is connected below, so filling the box starts
    // no filter. SetTexts replaces the English words at the end of the constructor.
    for (const KindEntry& entry : kKindEntries) m_kind->addItem(QString::fromUtf8(entry.english));
    m_kind->setCurrentIndex(0);
    for (QDateEdit* picker : {m_start, m_end}) {
        picker->setCalendarPopup(true);
        picker->setDisplayFormat("yyyy/MM/dd");
    }
    // Gives DatesPicked something to compare with, so that leaving a picker unchanged loads
    // nothing. The constructor itself starts no load.
    m_first = m_last = DateOf(m_start->date());

    m_list->setModel(m_model);
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 40);
    m_list->setColumnWidth(1, 120);
    m_list->setColumnWidth(2, 70);
    // A range of 0 to 0 would turn the bar into a busy indicator, so an idle bar spans 0 to 1.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_kindLabel, 0, 0);
    layout->addWidget(m_kind, 0, 1);
    layout->addWidget(m_startLabel, 0, 2);
    layout->addWidget(m_start, 0, 3);
    layout->addWidget(m_endLabel, 0, 4);
    layout->addWidget(m_end, 0, 5);
    layout->addWidget(m_refresh, 0, 6);
    layout->addWidget(m_list, 1, 0, 1, 7);
    layout->addWidget(m_progress, 2, 0, 1, 7);
    resize(640, 420);

    connect(m_refresh, &QPushButton::clicked, this, [this] { Reload(); });
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { StartFilter(); });
    for (QDateEdit* picker : {m_start, m_end}) {
        // This signal also comes when the picker merely loses focus; DatesPicked sorts out the
        // cases where no date changed.
        connect(picker, &QDateEdit::editingFinished, this, [this] { DatesPicked(); });
        // Queued: the picker takes the date after the calendar's signal.
        connect(
            picker->calendarWidget(), &QCalendarWidget::clicked, this, [this] { DatesPicked(); },
            Qt::QueuedConnection);
    }
    SetTexts();
}

// Both threads use this dialog, and destroying a std::thread that is still joinable ends the
// program, so they are joined before any member goes.
EventViewerDialog::~EventViewerDialog() {
    Stop(m_filter);
    Stop(m_loader);
}

// The flag is set before the join, or the join would last until the whole walk is done. A worker
// that never started has a null flag, and the joinable test returns before it is touched.
void EventViewerDialog::Stop(Worker& worker) {
    if (!worker.thread.joinable()) return;
    worker.stop->store(true);
    worker.thread.join();
}

QString EventViewerDialog::Text(std::int32_t textId, const char* english) const {
    const char* text = m_texts ? m_texts(textId) : nullptr;
    return QString::fromUtf8(text != nullptr && text[0] != '\0' ? text : english);
}

void EventViewerDialog::SetTexts() {
    setWindowTitle(Text(TXT_EVENT_VIEWER, "EventView"));
    m_kindLabel->setText(Text(TXT_CATEGORY, "Category:"));
    m_startLabel->setText(Text(TXT_DATE, "Date:"));
    m_endLabel->setText(Text(TXT_DATE_TO, "To:"));
    m_refresh->setText(Text(TXT_SEARCH, "Refresh"));
    m_model->SetHeaders({Text(TXT_NUMBER, "No."), Text(TXT_DATE_TIME, "Date/Time"),
                         Text(TXT_LOG_CHANNEL_COLUMN, "Channel"),
                         Text(TXT_LOG_EVENT_COLUMN, "Event")});
    // Changing the text of an item leaves the current index alone, so a change of language does
    // not restart the filter.
    for (int i = 0; i < static_cast<int>(std::size(kKindEntries)); ++i)
        m_kind->setItemText(i, Text(kKindEntries[i].textId, kKindEntries[i].english));
}

void EventViewerDialog::Clear() {
    Stop(m_filter);
    Stop(m_loader);
    // Calls posted before the joins may still be queued. New numbers make OnLoaded and OnPicked
    // drop them, so they cannot refill the emptied list.
    ++m_load;
    ++m_filterNumber;
    m_loading = m_filtering = false;
    m_model->Clear();
    m_rows.reset();
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
}

void EventViewerDialog::DatesPicked() {
    LogDate first = DateOf(m_start->date());
    LogDate last = DateOf(m_end->date());
    // Compares the range in sorted order, so exchanging the two dates does not reload. Reload
    // stores the new range, which means that a second signal for the same change finds nothing to
    // do.
    if (last < first) std::swap(first, last);
    if (first != m_first || last != m_last) Reload();
}

void EventViewerDialog::Reload() {
    Clear();
    m_first = DateOf(m_start->date());
    m_last = DateOf(m_end->date());
    if (m_last < m_first) std::swap(m_first, m_last);

    m_loading = true;
    // Taken after Clear has raised the number, so the result carries the number of this load.
    const std::uint64_t load = m_load;
    // Each run gets a flag of its own, since the previous one may already be set; the thread holds
    // a share of it.
    m_loader.stop = std::make_shared<std::atomic<bool>>(false);
    m_loader.thread = std::thread([this, load, stop = m_loader.stop, folder = m_logFolder,
                                   first = m_first, last = m_last] {
        auto rows = std::make_shared<const EventLogRows>(LoadEventLog(folder, first, last, *stop));
        // A stopped load returns only the rows read so far, which must not pass for a complete
        // result.
        if (stop->load()) return;
        platform::PostToThreadOf(this, [this, load, rows] { OnLoaded(load, rows); });
    });
}

void EventViewerDialog::OnLoaded(std::uint64_t load, std::shared_ptr<const EventLogRows> rows) {
    if (load != m_load) return;                              // a load that was stopped
    if (m_loader.thread.joinable()) m_loader.thread.join();  // it has ended its work
    m_loading = false;
    m_rows = std::move(rows);
    // An empty load still gets a range of 0 to 1, for the same reason as the idle bar.
    m_progress->setRange(0, std::max(1, static_cast<int>(m_rows->size())));
    StartFilter();
}

void EventViewerDialog::StartFilter() {
    Stop(m_filter);
    ++m_filterNumber;
    m_filtering = false;
    // Empties the list for the new kind; while a load is under way m_rows is null and the list
    // stays empty.
    m_model->Show(m_rows);
    m_progress->setValue(0);
    if (!m_rows) return;  // the load under way starts the filter when it ends

    // A combo box without a selection reports index -1, which becomes the first kind.
    const int entry =
        std::clamp(m_kind->currentIndex(), 0, static_cast<int>(std::size(kKindWords)) - 1);
    m_filtering = true;
    const std::uint64_t filter = m_filterNumber;
    m_filter.stop = std::make_shared<std::atomic<bool>>(false);
    // The captured share keeps the rows alive even if the dialog lets go of them. The kind is a
    // view of a string literal, so copying the view is enough.
    m_filter.thread = std::thread([this, filter, stop = m_filter.stop, rows = m_rows,
                                   kind = kKindWords[entry]] {
        const std::size_t total = rows->size();
        FilterEventLog(*rows, kind, *stop, kFilterBatchRows,
                       [&](std::vector<std::uint32_t>&& picked, std::size_t examined) {
                           // With 5000 rows the calls come at 2048, 4096 and 5000 examined, and
                           // only the last equals the total and counts as done. An empty load gets
                           // one call with 0 of 0, so the filter still finishes.
                           platform::PostToThreadOf(this, [this, filter, picked = std::move(picked),
                                                           examined, total]() mutable {
                               OnPicked(filter, std::move(picked), examined, examined == total);
                           });
                       });
    });
}

void EventViewerDialog::OnPicked(std::uint64_t filter, std::vector<std::uint32_t> picked,
                                 std::size_t examined, bool done) {
    if (filter != m_filterNumber) return;  // a filter that was stopped
    m_model->Append(std::move(picked));
    m_progress->setValue(static_cast<int>(examined));
    if (done) {
        // The final batch is the last thing the walk hands over, so this join waits only for the
        // thread to return.
        if (m_filter.thread.joinable()) m_filter.thread.join();
        m_filtering = false;
    }
}

}  // namespace eventviewer
