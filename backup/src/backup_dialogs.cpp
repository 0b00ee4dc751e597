/*
 * Shows a backup's progress and lets the user pick sections to copy by hand. SetRows fills the
 * source list and keeps the items; Move then carries rows between the two lists, and each row's
 * cells hold its position and size as data, which the total and the run are worked out from. Run
 * checks the choice and the path, hands both to the run hook and locks the button until
 * RunFinished reports the end. The progress window is one reused object: ShowCentred resets it for
 * a run, and ShowFailure keeps it up with the reason. Nothing here copies files or waits for a
 * copy.
 */
#include "backup_dialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "lexicon/text_ids.h"
#include "lexicon/widget_text.h"

namespace backup {
namespace {

// Stored beside the shown text, so that code reads the position and the unrounded size back
// without parsing a cell.
constexpr int kPositionRole = Qt::UserRole;
constexpr int kSizeRole = Qt::UserRole + 1;

// A missing function, a null answer and an empty text all fall back to the built-in English. Both
// sources are read as UTF-8.
QString TextOf(const TextFn& texts, std::int32_t id, const char* builtIn) {
    const char* text = texts ? texts(id) : nullptr;
    return QString::fromUtf8(text != nullptr && *text != '\0' ? text : builtIn);
}

QTableWidget* MakeList(const char* name, QWidget* parent) {
    auto* list = new QTableWidget(0, 4, parent);
    list->setObjectName(name);
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    return list;
}

// Every title and cell whole: the columns no narrower than 100, 50 and 170
// pixels and their texts, the list wide enough to show them all.
void FitList(QTableWidget* list) {
    const int columns = lexicon::FitColumns(list, list->horizontalHeader(), {100, 50, 170});
    // Room for a vertical scroll bar is reserved even while none shows, so that a long list does
    // not lose width from its columns.
    list->setMinimumWidth(columns + 2 * list->frameWidth() +
                          list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
}

// The size column's header names the unit of its figures, before the
// colon a language's text may end with ("Size (MiB):").
QString SizeHeader(QString size) {
    // 0xFF1A is the full-width colon. "Size:" has five characters, so the unit goes in at index 4
    // and gives "Size (MiB):"; "Size" without a colon becomes "Size (MiB)".
    const bool colon = size.endsWith(':') || size.endsWith(QChar(0xFF1A));
    return size.insert(colon ? size.size() - 1 : size.size(), " (MiB)");
}

}  // namespace

// The four cells follow the header order set in SetTexts: date, section, detail, size. The date is
// the start's alone, so a section that runs past midnight shows an end time smaller than its
// start. Positions count from 0 and are shown from 1.
std::vector<QString> RowCells(const SectionSizeItem& item, const QString& stillRecording) {
    const StoreTime& s = item.start;
    const StoreTime& e = item.end;
    QString detail = QString::asprintf("%02d:%02d:%02d - %02d:%02d:%02d", s.hour, s.minute,
                                       s.second, e.hour, e.minute, e.second);
    if (item.stillRecording) detail += ", " + stillRecording;
    return {QString::asprintf("%04d/%02d/%02d", s.year, s.month, s.day),
            QString::number(item.position + 1), detail,
            QString::asprintf("%.2f", static_cast<double>(item.sizeMiB))};
}

// ------------------------------------------------------------------ progress

BackupProgressDialog::BackupProgressDialog(TextFn texts) : m_texts(std::move(texts)) {
    setObjectName("BackupProgressDialog");
    setWindowTitle("Progress");
    setModal(false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setObjectName("ctl2001");
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(420);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("ctl2000");
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName("ctl1");
    m_ok->hide();
    // OK only hides the window; the same object serves the next run.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::hide);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addWidget(m_ok, 0, Qt::AlignRight);
}

// Clears what an earlier run left, including the OK button of a failure, and sets the bar to
// percent.
void BackupProgressDialog::ShowCentred() {
    m_ok->hide();
    m_text->clear();
    SetRange(100);
    adjustSize();
    show();
    // The window is shown first because the frame's size is known only then. With the screen's
    // centre at (959, 539) and a frame of 460 by 120, the corner goes to (729, 479).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = frameGeometry().size();
        move(screen->geometry().center() - QPoint(size.width() / 2, size.height() / 2));
    }
    raise();
}

void BackupProgressDialog::SetRange(int maximum) {
    m_bar->setRange(0, maximum);
    m_bar->setValue(0);
}

void BackupProgressDialog::SetPosition(int position) {
    m_bar->setValue(position);
}

void BackupProgressDialog::SetText(const QString& text) {
    m_text->setText(text);
}

// Shows the window again in case the user closed it during the run. The bar stays where the copy
// stopped, and OK appears only on this path.
void BackupProgressDialog::ShowFailure(const QString& reason) {
    m_text->setText(TextOf(m_texts, TXT_BACKUP_FAILED, "Backup Failed") + "\n" + reason);
    m_ok->show();
    show();
    raise();
}

// -------------------------------------------------------------- manual backup

ManualBackupDialog::ManualBackupDialog(TextFn texts, Hooks hooks)
    : m_texts(std::move(texts)), m_hooks(std::move(hooks)) {
    setObjectName("ManualBackupDialog");
    setModal(true);
    auto* grid = new QGridLayout(this);
    m_sourceLabel = new QLabel(this);
    m_sourceLabel->setObjectName("ctl7000");
    m_destinationLabel = new QLabel(this);
    m_destinationLabel->setObjectName("ctl7001");
    m_source = MakeList("ctl2002", this);
    m_destination = MakeList("ctl2005", this);
    auto* add = new QPushButton(">>", this);
    add->setObjectName("ctl2003");
    auto* remove = new QPushButton("<<", this);
    remove->setObjectName("ctl2004");
    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(add);
    arrows->addWidget(remove);
    arrows->addStretch();

    m_pathLabel = new QLabel(this);
    m_pathLabel->setObjectName("ctl7002");
    m_path = new QLineEdit(this);
    m_path->setObjectName("ctl2006");
    m_path->setMaxLength(255);
    auto* browse = new QPushButton("...", this);
    browse->setObjectName("ctl2007");
    // A starting text only; SetRows and Move replace it with the real sum.
    m_total = new QLabel("1000.0", this);
    m_total->setObjectName("ctl2008");
    m_run = new QPushButton(this);
    m_run->setObjectName("ctl1");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_pathLabel);
    bottom->addWidget(m_path, 1);
    bottom->addWidget(browse);
    bottom->addSpacing(16);
    bottom->addWidget(m_total);
    bottom->addWidget(new QLabel("MiB", this));
    bottom->addSpacing(16);
    bottom->addWidget(m_run);

    grid->addWidget(m_sourceLabel, 0, 0);
    grid->addWidget(m_destinationLabel, 0, 2);
    grid->addWidget(m_source, 1, 0);
    grid->addLayout(arrows, 1, 1);
    grid->addWidget(m_destination, 1, 2);
    grid->addLayout(bottom, 2, 0, 1, 3);
    resize(900, 420);

    connect(add, &QPushButton::clicked, this, [this] { Move(m_source, m_destination); });
    connect(remove, &QPushButton::clicked, this, [this] { Move(m_destination, m_source); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString title = Text(TXT_SELECT_DIRECTORY, "Select a Directory..");
        // The hook, when set, takes the place of Qt's folder dialog. An empty answer means the
        // user cancelled, and the path stays as it was.
        const QString folder = m_hooks.pickFolder
                                   ? m_hooks.pickFolder(this, title, m_path->text())
                                   : QFileDialog::getExistingDirectory(this, title, m_path->text());
        if (!folder.isEmpty()) m_path->setText(folder);
    });
    connect(m_run, &QPushButton::clicked, this, [this] { Run(); });
    // Runs however the dialog is closed, reject() included, so the path is kept even when no
    // backup was started.
    connect(this, &QDialog::finished, this, [this] {
        if (m_hooks.keepPath) m_hooks.keepPath(m_path->text());
    });
    // Comes last because it writes to the labels, the lists and the run button made above.
    SetTexts();
}

QString ManualBackupDialog::Text(std::int32_t id, const char* builtIn) const {
    return TextOf(m_texts, id, builtIn);
}

// May be called again before each opening to fetch the texts anew. New headers can need other
// widths, hence the refit of both lists.
void ManualBackupDialog::SetTexts() {
    setWindowTitle(Text(TXT_MANUAL_BACKUP, "Manual Backup Dialog"));
    m_run->setText(Text(TXT_RUN, "Run"));
    m_sourceLabel->setText(Text(TXT_SOURCE, "Source:"));
    m_destinationLabel->setText(Text(TXT_DESTINATION, "Destination:"));
    m_pathLabel->setText(Text(TXT_DESTINATION_PATH, "Destination Path:"));
    const QStringList headers = {Text(TXT_DATE, "Date"), Text(TXT_SECTION, "Section"),
                                 Text(TXT_DETAIL, "Detail"), SizeHeader(Text(TXT_SIZE, "Size"))};
    m_source->setHorizontalHeaderLabels(headers);
    m_destination->setHorizontalHeaderLabels(headers);
    FitList(m_source);
    FitList(m_destination);
}

void ManualBackupDialog::AppendRow(QTableWidget* list, const SectionSizeItem& item) {
    const int row = list->rowCount();
    list->insertRow(row);
    const std::vector<QString> cells =
        RowCells(item, Text(TXT_BACKUP_STILL_RECORDING, "still recording"));
    // All four cells carry both values: Move and Run read the position from column 0, TotalText
    // the size from column 3.
    for (int column = 0; column < 4; ++column) {
        auto* cell = new QTableWidgetItem(cells[static_cast<std::size_t>(column)]);
        cell->setData(kPositionRole, item.position);
        cell->setData(kSizeRole, static_cast<double>(item.sizeMiB));
        list->setItem(row, column, cell);
    }
}

// Starts a fresh choice: whatever was in the destination list is dropped. m_rows stays the full
// set that Move looks items up in, whichever list shows them.
void ManualBackupDialog::SetRows(const std::vector<SectionSizeItem>& rows) {
    m_rows = rows;
    m_source->setRowCount(0);
    m_destination->setRowCount(0);
    for (const SectionSizeItem& item : m_rows) AppendRow(m_source, item);
    FitList(m_source);
    FitList(m_destination);
    UpdateTotal();
}

void ManualBackupDialog::SetPath(const QString& path) {
    m_path->setText(path);
}

void ManualBackupDialog::Move(QTableWidget* from, QTableWidget* to) {
    // The set puts the selected rows in ascending order, so they arrive in the order they had in
    // the list, whatever order they were clicked in.
    std::set<int> picked;
    for (const QModelIndex& index : from->selectionModel()->selectedRows()) {
        picked.insert(index.row());
    }
    for (int row : picked) {
        // Row numbers shift with every move, so the item is found by its stored position.
        const int position = from->item(row, 0)->data(kPositionRole).toInt();
        const auto item = std::find_if(m_rows.begin(), m_rows.end(), [&](const SectionSizeItem& r) {
            return r.position == position;
        });
        if (item != m_rows.end()) AppendRow(to, *item);
    }
    // Removes from the bottom up so that the remaining numbers stay right: with rows 1 and 3
    // picked, taking out 1 first would turn row 3 into row 2.
    for (auto row = picked.rbegin(); row != picked.rend(); ++row) from->removeRow(*row);
    FitList(from);
    FitList(to);
    UpdateTotal();
}

void ManualBackupDialog::UpdateTotal() {
    m_total->setText(TotalText());
}

QString ManualBackupDialog::TotalText() const {
    double total = 0;
    for (int row = 0; row < m_destination->rowCount(); ++row) {
        total += m_destination->item(row, 3)->data(kSizeRole).toDouble();
    }
    return QString::asprintf("%.2f", total);
}

// The hook answers with an empty string once the run has started, or with the reason it was
// refused. After a refusal the button stays enabled and the user can try again.
void ManualBackupDialog::Run() {
    if (m_destination->rowCount() == 0) {
        Message(QMessageBox::Warning, Text(TXT_WARNING, "Warning"),
                Text(TXT_BACKUP_CHOOSE_SECTIONS, "Choose the sections to back up"));
        return;
    }
    const QString path = m_path->text().trimmed();
    if (path.isEmpty()) {
        Message(QMessageBox::Warning, Text(TXT_WARNING, "Warning"),
                Text(TXT_SELECT_BACKUP_PATH, "Please select a path for backup!!"));
        return;
    }
    // A relative folder would land wherever the recorder was started.
    if (!path.startsWith(QLatin1Char('/'))) {
        Message(QMessageBox::Warning, Text(TXT_WARNING, "Warning"),
                Text(TXT_BACKUP_PATH_NOT_ABSOLUTE,
                     "The backup path must be a full path that begins with /."));
        return;
    }
    std::vector<std::int32_t> positions;
    for (int row = 0; row < m_destination->rowCount(); ++row) {
        positions.push_back(m_destination->item(row, 0)->data(kPositionRole).toInt());
    }
    // Rows stand in the order they were moved over; the hook gets the positions ascending.
    std::sort(positions.begin(), positions.end());
    const QString refused = m_hooks.run ? m_hooks.run(positions, path) : QString("no backup");
    if (refused.isEmpty()) {
        m_run->setEnabled(false);  // until the run ends
        return;
    }
    Message(QMessageBox::Critical, Text(TXT_BACKUP_COMPLETE_CAPTION, "Warning"),
            Text(TXT_BACKUP_FAILED, "Backup Failed") + "\n" + refused);
}

// Called when the copy ends, not when it starts. The folders are used only on success, the reason
// and the counts only on failure.
void ManualBackupDialog::RunFinished(bool ok, const QString& reason, int copied, int chosen,
                                     const QStringList& folders) {
    m_run->setEnabled(true);
    if (ok) {
        QString text = Text(TXT_BACKUP_COMPLETE, "Backup Complete");
        if (!folders.isEmpty()) {
            // The text's "%s"; no printf on a text from a file.
            QString where = Text(TXT_BACKUP_WRITTEN_TO, "The copy is in %s");
            const qsizetype at = where.indexOf("%s");
            // Folders go one to a line in place of the marker, or after the text when a
            // translation has no marker.
            const QString list = folders.join("\n");
            if (at >= 0) {
                where.replace(at, 2, list);
            } else {
                where += " " + list;
            }
            text += "\n" + where;
        }
        Message(QMessageBox::Information, Text(TXT_BACKUP_COMPLETE_CAPTION, "Warning"), text);
        return;
    }
    QString text = Text(TXT_BACKUP_FAILED, "Backup Failed");
    // The counts appear only when sections are missing: 2 copied of 5 chosen gives "2 of 5
    // sections were copied."
    if (chosen > 0 && copied < chosen) {
        // The text's two "%d" in turn; no printf on a text from a file.
        QString counts = Text(TXT_BACKUP_SECTIONS_COPIED, "%d of %d sections were copied.");
        // The first number replaces the first marker, so the second pass finds the next one. A
        // text with a single marker shows only the copied count.
        for (const int number : {copied, chosen}) {
            const qsizetype at = counts.indexOf("%d");
            if (at >= 0) counts.replace(at, 2, QString::number(number));
        }
        text += "\n" + counts;
    }
    Message(QMessageBox::Critical, Text(TXT_BACKUP_COMPLETE_CAPTION, "Warning"),
            text + "\n" + reason);
}

void ManualBackupDialog::Message(QMessageBox::Icon icon, const QString& caption,
                                 const QString& text) {
    if (m_hooks.message) {
        m_hooks.message(caption, text);
        return;
    }
    // open() returns at once, so the box must live on the heap; it deletes itself when closed.
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace backup
