/*
 * Builds three dialogs over the recording store and the audio and settings agents, which are
 * reached through messages of the dialog context. The bookmark list is refilled from the store
 * after a change, and a row's number doubles as the bookmark's index in the messages that fetch or
 * delete it, so the table must keep the store's order. Store records are copied inside WithStore
 * before a nested dialog runs, and fetched again afterwards. A confirmed bookmark becomes a
 * position, which the caller seeks to once the dialog has closed.
 */
#include "bookmark_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <optional>

#include "foundation/containers.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/settings_record.h"
#include "lexicon/text_ids.h"
#include "lexicon/widget_text.h"

namespace replay_ui {
namespace {

constexpr std::int32_t kMaxDeletedRows = 512;

// Milliseconds are dropped, so list times and the section lookup work on whole seconds; accept()
// puts them back for the jump.
StoreTime ToStoreTime(const SysTime& t) {
    return StoreTime{t.year, t.month, t.day, t.hour, t.minute, t.second, 0};
}

// The initialisers are positional: the 0 fills the field SysTime has between month and day, and
// without it the day and what follows would land one field early.
SysTime ToSysTime(const StoreTime& t) {
    return SysTime{t.year, t.month, 0, t.day, t.hour, t.minute, t.second, t.millisecond};
}

QPushButton* Button(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

// ------------------------------------------------------------ edit dialog

BookmarkEditDialog::BookmarkEditDialog(const DialogContext& context, const BookmarkRecord& record,
                                       QWidget* parent)
    : QDialog(parent), m_record(record) {
    setObjectName("dialog5006");
    context.Localize(this, TXT_EDIT_BOOKMARK);
    auto* layout = new QVBoxLayout(this);
    auto* timeRow = new QHBoxLayout;
    auto* timeLabel = new QLabel(this);
    timeLabel->setObjectName("ctl5042");
    context.Localize(timeLabel, TXT_TIME);
    // Written as the list writes it: an unpadded "10:33:0" reads as cut off.
    auto* time = new QLabel(FormatTime(ToStoreTime(record.time)), this);
    time->setObjectName("ctl9028");
    timeRow->addWidget(timeLabel);
    timeRow->addWidget(time);
    layout->addLayout(timeRow);
    auto* markRow = new QHBoxLayout;
    auto* markLabel = new QLabel(this);
    markLabel->setObjectName("ctl5043");
    context.Localize(markLabel, TXT_MARK);
    m_mark = new QLineEdit(QString::fromUtf8(FieldText(record.mark)), this);
    m_mark->setObjectName("ctl9029");
    // This counts UTF-16 units, not bytes: 40 Chinese characters take 120 bytes in UTF-8. The
    // limit therefore acts on typing, and Edited() does the cut to the field's size.
    m_mark->setMaxLength(40);
    markRow->addWidget(markLabel);
    markRow->addWidget(m_mark);
    layout->addLayout(markRow);
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = Button(this, "ctl1");
    QPushButton* cancel = Button(this, "ctl2");
    context.Localize(ok, TXT_DIALOG_OK);
    context.Localize(cancel, TXT_DIALOG_CANCEL);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Starts from the record the dialog was opened with, so its time and other fields come back
// unchanged and just the mark is replaced.
BookmarkRecord BookmarkEditDialog::Edited() const {
    BookmarkRecord record = m_record;
    const QByteArray text = m_mark->text().toUtf8();
    CopyText(record.mark,
             std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    return record;
}

// ------------------------------------------------------------ bookmark dialog

BookmarkDialog::BookmarkDialog(DialogContext& context, QWidget* parent)
    : QDialog(parent), m_context(context) {
    setObjectName("dialog5005");
    context.Localize(this, TXT_BOOKMARK_CAPTION);
    auto* layout = new QVBoxLayout(this);
    m_list = new QTableWidget(0, 4, this);
    m_list->setObjectName("ctl9003");
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->verticalHeader()->hide();
    const std::int32_t columnTexts[] = {TXT_BOOKMARK_NUMBER, TXT_TIME, TXT_MARK, TXT_STATUS};
    for (int column = 0; column < 4; ++column)
        m_list->setHorizontalHeaderItem(column,
                                        new QTableWidgetItem(context.Text(columnTexts[column])));
    m_list->horizontalHeader()->setStretchLastSection(true);
    FitColumns();
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    QPushButton* add = Button(this, "ctl9025");
    QPushButton* remove = Button(this, "ctl5001");
    QPushButton* edit = Button(this, "ctl9027");
    m_ok = Button(this, "ctl1");
    context.Localize(add, TXT_BOOKMARK_ADD);
    context.Localize(remove, TXT_BOOKMARK_DELETE);
    context.Localize(edit, TXT_BOOKMARK_EDIT);
    context.Localize(m_ok, TXT_RUN);
    for (QPushButton* b : {add, remove, edit, m_ok}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { AddBookmark(); });
    connect(remove, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(edit, &QPushButton::clicked, this, [this] { EditSelected(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    // Connected before the first Refill, so selecting row 0 below already sets the state of the OK
    // button.
    connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    resize(560, 360);
    Refill();
    if (m_list->rowCount() > 0) m_list->selectRow(0);
    m_list->setFocus();
}

// Returns copies, so Refill can query the store for each record without holding pointers into its
// list.
std::vector<BookmarkRecord> BookmarkDialog::ReadBookmarks() {
    return m_context.engine->WithStore([this] {
        return CopyListItems<BookmarkRecord>(m_context.Store(OBJ_MSG_GET_BOOKMARK_LIST));
    });
}

// Rebuilds the rows from the store. m_alive runs parallel to them and records whether a section
// was found for each bookmark's time; SelectionChanged reads it to decide on the OK button.
void BookmarkDialog::Refill() {
    const std::vector<BookmarkRecord> records = ReadBookmarks();
    m_list->clearContents();
    m_list->setRowCount(static_cast<int>(records.size()));
    m_alive.assign(records.size(), false);
    for (std::size_t row = 0; row < records.size(); ++row) {
        const BookmarkRecord& record = records[row];
        StoreTime time = ToStoreTime(record.time);
        // -1 is the answer for a time at which no section is found, which marks the bookmark dead.
        const bool alive =
            m_context.Store(OBJ_MSG_FIND_SECTION_BY_TIME, reinterpret_cast<MsgArg>(&time)) != -1;
        m_alive[row] = alive;
        const int r = static_cast<int>(row);
        m_list->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
        m_list->setItem(r, 1, new QTableWidgetItem(FormatTime(time)));
        m_list->setItem(r, 2, new QTableWidgetItem(QString::fromUtf8(FieldText(record.mark))));
        m_list->setItem(r, 3,
                        new QTableWidgetItem(alive ? m_context.TextOr(TXT_BOOKMARK_ALIVE, "Alive")
                                                   : m_context.TextOr(TXT_BOOKMARK_DEAD, "Dead")));
    }
    FitColumns();
    m_ok->setEnabled(false);
    SelectionChanged();
}

void BookmarkDialog::FitColumns() {
    const int columns = lexicon::FitColumns(m_list, m_list->horizontalHeader(), {40, 120, 180});
    // Room for all columns, the frame on both sides and a vertical scroll bar: columns of 500, a
    // frame of 1 and a bar of 14 give 516.
    m_list->setMinimumWidth(
        columns + 2 * m_list->frameWidth() +
        m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list));
}

// The button follows the current row, the one accept() uses, and also needs a selection, since a
// row can stay current after it is deselected. The bound check covers signals that arrive while
// the table and m_alive differ in length, as they can inside Refill.
void BookmarkDialog::SelectionChanged() {
    const int row = m_list->currentRow();
    const bool selected = !m_list->selectionModel()->selectedRows().isEmpty();
    m_ok->setEnabled(selected && row >= 0 && static_cast<std::size_t>(row) < m_alive.size() &&
                     m_alive[static_cast<std::size_t>(row)]);
}

void BookmarkDialog::AddBookmark() {
    BookmarkRecord record{};
    record.time = ToSysTime(m_context.engine->LastShownTime());
    BookmarkEditDialog edit(m_context, record, this);
    if (m_context.run(edit) != QDialog::Accepted) return;
    const BookmarkRecord added = edit.Edited();
    m_context.Store(OBJ_MSG_ADD_BOOKMARK, reinterpret_cast<MsgArg>(&added));
    Refill();
    m_context.Store(OBJ_MSG_SAVE_BOOKMARKS);
}

void BookmarkDialog::DeleteSelected() {
    std::vector<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        rows.push_back(index.row());
    if (rows.empty()) return;
    // Selected rows come in no promised order. Both the cut below, which keeps the lowest 512
    // rows, and the backward walk need them ascending: with rows 2 and 5, deleting 2 first would
    // turn row 5 into row 4.
    std::sort(rows.begin(), rows.end());
    if (rows.size() > static_cast<std::size_t>(kMaxDeletedRows)) rows.resize(kMaxDeletedRows);
    // From the last to the first, so each row number still names its bookmark.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        m_context.Store(OBJ_MSG_DELETE_BOOKMARK, *row);
    Refill();
    m_context.Store(OBJ_MSG_SAVE_BOOKMARKS);
}

void BookmarkDialog::EditSelected() {
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    int row = selected.front().row();
    // With several rows selected, the topmost is edited, whatever order the selection lists them
    // in.
    for (const QModelIndex& index : selected) row = std::min(row, index.row());
    // The copy lets the edit dialog run outside WithStore without keeping a pointer to a record
    // that may have gone by then.
    const auto copy = m_context.engine->WithStore([&]() -> std::optional<BookmarkRecord> {
        const auto* record =
            reinterpret_cast<const BookmarkRecord*>(m_context.Store(OBJ_MSG_GET_BOOKMARK, row));
        if (record == nullptr) return std::nullopt;
        return *record;
    });
    if (!copy) return;
    BookmarkEditDialog edit(m_context, *copy, this);
    if (m_context.run(edit) != QDialog::Accepted) return;
    const BookmarkRecord edited = edit.Edited();
    // The store's record is changed in place; it may have gone meanwhile.
    m_context.engine->WithStore([&] {
        auto* record =
            reinterpret_cast<BookmarkRecord*>(m_context.Store(OBJ_MSG_GET_BOOKMARK, row));
        // Just the mark is written, so the record keeps its time and other fields.
        if (record != nullptr) std::memcpy(record->mark, edited.mark, sizeof record->mark);
    });
    m_context.Store(OBJ_MSG_SAVE_BOOKMARKS);
    Refill();
}

// Closes the dialog with success only if the bookmark still exists; on each early return it stays
// open. m_position is set before QDialog::accept() so that the caller finds it once the dialog has
// run.
void BookmarkDialog::accept() {
    const int row = m_list->currentRow();
    if (row < 0 || m_list->selectionModel()->selectedRows().isEmpty()) return;
    const auto time = m_context.engine->WithStore([&]() -> std::optional<StoreTime> {
        const auto* record =
            reinterpret_cast<const BookmarkRecord*>(m_context.Store(OBJ_MSG_GET_BOOKMARK, row));
        if (record == nullptr) return std::nullopt;
        // To the millisecond: the jump shows the bookmark's own picture.
        StoreTime exact = ToStoreTime(record->time);
        // ToStoreTime cleared this: without it a bookmark at 10:33:05.480 would be sought at
        // 10:33:05.000.
        exact.millisecond = record->time.millisecond;
        return exact;
    });
    if (!time) return;
    StoreTime at = *time;
    m_position = static_cast<std::uint32_t>(
        m_context.Store(OBJ_MSG_SEEK_SECTION_BY_TIME, reinterpret_cast<MsgArg>(&at)));
    QDialog::accept();
}

void RunBookmarkDialog(DialogContext& context) {
    BookmarkDialog dialog(context);
    if (context.run(dialog) != QDialog::Accepted) return;
    // The pictures of the bookmark's moment, which the time then tells; they
    // land beside the screen, which answers at once.
    context.engine->Seek(dialog.Position());
}

// ------------------------------------------------------------ volume

VolumePopup::VolumePopup(const DialogContext& context, int x, int y, QWidget* parent)
    : QDialog(parent, Qt::Popup), m_context(context) {
    setObjectName("dialog5009");
    setWindowTitle("Volume");
    auto* layout = new QVBoxLayout(this);
    m_slider = new QSlider(Qt::Vertical, this);
    m_slider->setObjectName("ctl5054");
    m_slider->setRange(0, 100);
    // The top is loudest: the slider runs from 0 at the top.
    m_slider->setInvertedAppearance(true);
    const auto* settings = reinterpret_cast<const SettingsRecord*>(
        context.Call(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    // The slider holds the distance from the loudest setting: volume 70 becomes 30. Missing
    // settings count as full volume, and a stored value outside 0 to 100 is clamped.
    m_slider->setValue(100 -
                       std::clamp(settings != nullptr ? settings->System.Volume : 100, 0, 100));
    m_mute = new QCheckBox("Mute", this);
    m_mute->setObjectName("ctl5055");
    layout->addWidget(m_slider, 0, Qt::AlignHCenter);
    layout->addWidget(m_mute);
    connect(m_slider, &QSlider::sliderReleased, this, [this] { SliderReleased(); });
    connect(m_mute, &QCheckBox::toggled, this, [this](bool on) {
        m_context.Call(OID_AUDIO_AGENT, OBJ_MSG_MUTE_PLAYBACK, on ? 1 : 0);
    });
    // The final height must be known before the move, since y is the bottom edge: with y at 600
    // and a height of 200 the top goes to 400.
    adjustSize();
    move(x, y - height());
}

// Undoes the inversion of the constructor, sends the volume to the audio agent and then writes it
// into the settings record, where the next pop-up reads it. The record is asked for again instead
// of being kept from the constructor.
void VolumePopup::SliderReleased() {
    const std::int32_t volume = 100 - m_slider->value();
    m_context.Call(OID_AUDIO_AGENT, OBJ_MSG_SET_VOLUME, volume);
    auto* settings =
        reinterpret_cast<SettingsRecord*>(m_context.Call(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
    if (settings != nullptr) settings->System.Volume = volume;
}

}  // namespace replay_ui
