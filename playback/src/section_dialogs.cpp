/*
 * Lets the user pick a recorded section and turns the pick into store, host and engine calls.
 * OpenPlaylist opens the local store, reads its entries into the engine's section model and runs
 * the flat list in viewer mode or the date tree otherwise. Both dialogs hand back a zero-based
 * section index, or -1 for none. The store keeps one opened source and one selected section
 * between messages, so a store must be opened before its entries are read or a section is
 * selected. The tree can switch to an imported store, whose entries it keeps apart from the model.
 */
#include "section_dialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "hub/interface_values.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "time_search_dialog.h"

namespace replay_ui {
namespace {

// The item data slot that ties a row or tree node to its zero-based section index; both dialogs
// read their choice back from it.
constexpr int kSectionRole = Qt::UserRole;
constexpr std::int32_t kPreviewKeyOrdinals = 9;  // tried after the first key frame

// The parent owns the button. The name becomes its Qt object name, by which findChild can look it
// up.
QPushButton* Button(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    return button;
}

QLabel* Label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// The item is created without a parent; the caller must add it to the tree or to another item,
// which then owns it.
QTreeWidgetItem* TreeItem(const QString& text, std::int32_t section) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kSectionRole, section);
    return item;
}

// Reads whatever store is open at the moment, so each caller sends OBJ_MSG_OPEN_STORE first.
std::vector<playback::SectionListEntry> ReadEntries(const DialogContext& context) {
    return playback::ReadSectionEntries(
        [&](std::int32_t message, MsgArg p1) { return context.Store(message, p1); });
}

}  // namespace

// ------------------------------------------------------------ picture pane

void PicturePane::SetPicture(QImage picture) {
    // A null picture is allowed and empties the pane. update() only schedules the repaint, so
    // several changes in a row cost one paint.
    m_picture = std::move(picture);
    update();
}

void PicturePane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The picture is stretched to the whole pane; its aspect ratio is not kept.
    painter.drawImage(rect(), m_picture);
}

// ------------------------------------------------------------ tree dialog

SectionTreeDialog::SectionTreeDialog(DialogContext& context, QWidget* parent)
    : QDialog(parent), m_context(context) {
    setObjectName("dialog5008");
    context.Localize(this, TXT_PLAYLIST_CAPTION);
    auto* layout = new QHBoxLayout(this);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("ctl9050");
    m_tree->setHeaderHidden(true);
    layout->addWidget(m_tree, 1);

    auto* side = new QVBoxLayout;
    layout->addLayout(side, 2);
    side->addWidget(BuildInfoGroup());
    side->addWidget(BuildSourceGroup());
    side->addWidget(BuildPathGroup());
    side->addWidget(BuildPreviewGroup(), 1);
    side->addLayout(BuildButtons());
    // Connected after the groups are built, because ItemSelected writes to their labels and panes,
    // and before RebuildTree, whose first selection must reach it to fill them.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { ItemSelected(item); });

    // setChecked does not emit clicked, so UseLocal does not run here and the entries OpenPlaylist
    // has just read are used as they are.
    m_local->setChecked(true);
    m_path->setEnabled(false);
    m_browse->setEnabled(false);
    resize(760, 520);
    RebuildTree();
    // With the focus here the arrow keys move through the sections at once.
    m_tree->setFocus();
}

// The chosen section's date, duration and channels, and the time search.
QGroupBox* SectionTreeDialog::BuildInfoGroup() {
    auto* info = new QGroupBox(this);
    info->setObjectName("ctl5058");
    m_context.Localize(info, TXT_INFO);
    auto* infoGrid = new QGridLayout(info);
    // Each row gives the object names of the caption and the value label, the caption text, and
    // the member that keeps the value label for ShowSection to write to.
    const struct {
        const char* label;
        const char* value;
        std::int32_t text;
        QLabel** field;
    } facts[] = {{"ctl5059", "ctl5046", TXT_DATE, &m_date},
                 {"ctl5060", "ctl5047", TXT_DURATION, &m_duration},
                 {"ctl5061", "ctl5048", TXT_CHANNELS, &m_channels}};
    int row = 0;
    for (const auto& fact : facts) {
        QLabel* label = Label(info, fact.label);
        m_context.Localize(label, fact.text);
        *fact.field = Label(info, fact.value);
        infoGrid->addWidget(label, row, 0);
        infoGrid->addWidget(*fact.field, row, 1);
        ++row;
    }
    QPushButton* search = Button(info, "ctl5049");
    m_context.Localize(search, TXT_SEARCH);
    infoGrid->addWidget(search, row, 1);
    connect(search, &QPushButton::clicked, this, [this] { Search(); });
    return info;
}

// Whether the sections are the local store's or an imported one's.
QGroupBox* SectionTreeDialog::BuildSourceGroup() {
    auto* source = new QGroupBox(this);
    source->setObjectName("ctl5056");
    m_context.Localize(source, TXT_SOURCE_INFO);
    auto* sourceRow = new QHBoxLayout(source);
    m_local = new QRadioButton(source);
    m_local->setObjectName("ctl5050");
    m_context.Localize(m_local, TXT_LOCAL);
    m_import = new QRadioButton(source);
    m_import->setObjectName("ctl5051");
    m_context.Localize(m_import, TXT_IMPORT);
    sourceRow->addWidget(m_local);
    sourceRow->addWidget(m_import);
    connect(m_local, &QRadioButton::clicked, this, [this] { UseLocal(); });
    connect(m_import, &QRadioButton::clicked, this, [this] { UseImport(); });
    return source;
}

// The folder of an imported store.
QGroupBox* SectionTreeDialog::BuildPathGroup() {
    auto* pathGroup = new QGroupBox(this);
    pathGroup->setObjectName("ctl5057");
    m_context.Localize(pathGroup, TXT_IMPORT_PATH);
    auto* pathRow = new QHBoxLayout(pathGroup);
    m_path = new QLineEdit(pathGroup);
    m_path->setObjectName("ctl5052");
    m_browse = Button(pathGroup, "ctl5053");
    m_browse->setText("...");
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(m_browse);
    connect(m_browse, &QPushButton::clicked, this, [this] { Browse(); });
    return pathGroup;
}

// The first picture of each channel of the chosen section.
QGroupBox* SectionTreeDialog::BuildPreviewGroup() {
    auto* previewGroup = new QGroupBox(this);
    previewGroup->setObjectName("ctl5068");
    m_context.Localize(previewGroup, TXT_PREVIEW);
    auto* previewGrid = new QGridLayout(previewGroup);
    // The panes form a two by two grid in channel order: channel 2 is named ctl5066 and sits in
    // row 2 / 2 = 1, column 2 % 2 = 0.
    for (int channel = 0; channel < 4; ++channel) {
        auto* pane = new PicturePane(previewGroup);
        pane->setObjectName(QString("ctl%1").arg(5064 + channel));
        pane->setMinimumSize(160, 120);
        previewGrid->addWidget(pane, channel / 2, channel % 2);
        m_previews[static_cast<std::size_t>(channel)] = pane;
    }
    return previewGroup;
}

QHBoxLayout* SectionTreeDialog::BuildButtons() {
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = Button(this, "ctl1");
    QPushButton* cancel = Button(this, "ctl2");
    m_context.Localize(ok, TXT_PLAY);
    m_context.Localize(cancel, TXT_EXIT);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    // Goes through this class's accept, which records the chosen section before the dialog closes.
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    return buttons;
}

// The list behind the tree. Section indexes held by the items are valid only for this list, so a
// change of m_importing or of the list has to be followed by RebuildTree.
const std::vector<playback::SectionListEntry>& SectionTreeDialog::Entries() const {
    return m_importing ? m_imported : m_context.engine->Sections().entries;
}

void SectionTreeDialog::RebuildTree() {
    m_tree->clear();
    const playback::DateTree dates = playback::MakeDateTree(Entries());
    for (const playback::DateTree::Day& day : dates.Days()) {
        // Day and hour items carry a section as well, so selecting one of them shows and chooses a
        // section just as a minute item does.
        QTreeWidgetItem* dayItem = TreeItem(
            QString::asprintf("%04d/%02d/%02d", day.year, day.month, day.day), day.section);
        m_tree->addTopLevelItem(dayItem);
        for (const playback::DateTree::Hour& hour : day.hours) {
            QTreeWidgetItem* hourItem =
                TreeItem(QString::asprintf("%02d", hour.hour), hour.section);
            dayItem->addChild(hourItem);
            // A section that starts at 14:05:07 appears below hour 14 as 05, or as 05:07 when
            // another one shares that minute.
            for (const playback::DateTree::Minute& minute : hour.minutes) {
                // Sections that start in the same minute are told apart by
                // their second.
                const QString text =
                    minute.shared ? QString::asprintf("%02d:%02d", minute.minute, minute.second)
                                  : QString::asprintf("%02d", minute.minute);
                hourItem->addChild(TreeItem(text, minute.section));
            }
        }
    }
    m_tree->expandAll();
    // The old index belonged to the previous list. It is reset before the selection because
    // ShowSection sets it only for a section that exists.
    m_selected = 0;
    if (QTreeWidgetItem* first = m_tree->topLevelItem(0)) {
        // This triggers ItemSelected, which fills the facts and loads the previews.
        m_tree->setCurrentItem(first);
    } else {
        // With no items there is no selection signal, so the fields and panes of the previous list
        // are cleared directly.
        ShowSection(-1);
    }
}

void SectionTreeDialog::ItemSelected(QTreeWidgetItem* item) {
    // Qt reports a null current item when the selection goes away, as it can while the tree is
    // being cleared. RebuildTree then sets the new content itself.
    if (item == nullptr) return;
    ShowSection(item->data(0, kSectionRole).toInt());
}

// Moves the selection to the minute item of the section. Without the childCount test a day or hour
// item carrying the same section would match first. If nothing matches, the selection stays.
void SectionTreeDialog::SelectSection(std::int32_t section) {
    for (QTreeWidgetItemIterator it(m_tree); *it != nullptr; ++it) {
        if ((*it)->childCount() == 0 && (*it)->data(0, kSectionRole).toInt() == section) {
            m_tree->setCurrentItem(*it);
            return;
        }
    }
}

// An index outside the current list blanks the facts and previews but leaves m_selected alone;
// accept therefore checks for an empty list itself.
void SectionTreeDialog::ShowSection(std::int32_t section) {
    const auto& entries = Entries();
    if (section < 0 || static_cast<std::size_t>(section) >= entries.size()) {
        m_date->clear();
        m_duration->clear();
        m_channels->clear();
        for (PicturePane* pane : m_previews) pane->SetPicture({});
        return;
    }
    const playback::SectionListEntry& entry = entries[static_cast<std::size_t>(section)];
    m_date->setText(QString::fromStdString(entry.date));
    m_duration->setText(QString::fromStdString(entry.timeRange));
    m_channels->setText(QString::fromStdString(entry.channels));
    // Set before LoadPreviews, which reads the section from this member.
    m_selected = section;
    LoadPreviews();
}

// The first key frame of each channel that decodes, read once per selection.
void SectionTreeDialog::LoadPreviews() {
    // Each channel is tried on its own, so one without a usable frame does not hold up the others.
    for (std::int32_t channel = 0; channel < 4; ++channel) {
        QImage picture;
        // A frame that cannot be read and one that does not decode end the same way, with a null
        // picture that lets the loop below go on.
        if (auto frame = CopyFrame(m_context, OBJ_MSG_READ_KEY_FRAME, m_selected, channel))
            picture = DecodeToImage(m_context, *frame);
        // Ordinals 1 to 9 follow the first attempt, so a channel costs at most ten reads. The loop
        // ends at the first picture that decodes.
        for (std::int32_t ordinal = 1; picture.isNull() && ordinal <= kPreviewKeyOrdinals;
             ++ordinal) {
            // Section, channel and ordinal are too many for the two message arguments, so they
            // travel in a structure passed by address.
            KeyFrameRequest request{m_selected, channel, ordinal};
            auto frame =
                CopyFrame(m_context, OBJ_MSG_READ_KEY_FRAME_EX, reinterpret_cast<MsgArg>(&request));
            if (frame) picture = DecodeToImage(m_context, *frame);
        }
        // If no attempt succeeded this is a null picture, which replaces the one of the previous
        // section and paints the pane black.
        m_previews[static_cast<std::size_t>(channel)]->SetPicture(std::move(picture));
    }
}

void SectionTreeDialog::UseLocal() {
    m_local->setChecked(true);
    // Cleared before RebuildTree, since Entries() picks the list by this flag.
    m_importing = false;
    m_path->setEnabled(false);
    m_browse->setEnabled(false);
    // Argument 0 opens the local store, where Import passes a folder. It must come before
    // ReadEntries, or an imported store's entries would land in the engine's list.
    m_context.Store(OBJ_MSG_OPEN_STORE, 0);
    m_context.engine->Sections().entries = ReadEntries(m_context);
    RebuildTree();
}

void SectionTreeDialog::UseImport() {
    m_import->setChecked(true);
    m_importing = true;
    m_path->setEnabled(true);
    m_browse->setEnabled(true);
    // A path kept from an earlier import is loaded again, because UseLocal may have put the local
    // store in its place. With no path yet, nothing is read until Browse supplies one.
    if (!m_path->text().isEmpty()) Import(m_path->text());
}

void SectionTreeDialog::Import(const QString& path) {
    // Only a path that names a .sct file is taken; anything else leaves the open store and the
    // tree unchanged.
    if (!path.contains(".sct")) return;
    m_path->setText(path);
    const int slash = path.lastIndexOf('/');
    // The store is opened by folder, not by file: /media/disk/list.sct gives /media/disk, and a
    // bare list.sct gives the current folder. The bytes are held in a variable so that the pointer
    // stays valid during the Store call.
    const QByteArray folder = (slash > 0 ? path.left(slash) : QString(".")).toUtf8();
    m_context.Store(OBJ_MSG_OPEN_STORE, reinterpret_cast<MsgArg>(folder.constData()));
    m_imported = ReadEntries(m_context);
    RebuildTree();
}

void SectionTreeDialog::Browse() {
    QString path;
    // A picker set in the context takes the place of the Qt file dialog. Either way an empty path
    // means that the user cancelled.
    if (m_context.pickSectionList) {
        path = m_context.pickSectionList(this);
    } else {
        path = QFileDialog::getOpenFileName(this, QString(), QString(), "SEC Files (*.sct)");
    }
    if (path.isEmpty()) return;
    Import(path);
}

void SectionTreeDialog::Search() {
    // A successful search closes the dialog as rejected, so that OpenPlaylist passes over the
    // selected section and goes on to the chosen moment.
    if (RunTimeSearch(m_context, this)) reject();
}

void SectionTreeDialog::accept() {
    // m_selected is 0 after RebuildTree even when the list is empty, so that case is turned into
    // -1 here.
    m_chosen = Entries().empty() ? -1 : m_selected;
    QDialog::accept();
}

// ------------------------------------------------------------ list dialog

SectionListDialog::SectionListDialog(DialogContext& context, QWidget* parent)
    : QDialog(parent), m_context(context) {
    setObjectName("dialog5000");
    context.Localize(this, TXT_PLAYLIST_CAPTION);
    auto* layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName("ctl5000");
    m_list->setColumnCount(3);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels(
        {context.Text(TXT_SECTION), context.Text(TXT_DURATION), context.Text(TXT_CHANNELS)});
    m_list->setColumnWidth(0, 50);
    m_list->setColumnWidth(1, 200);
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    QPushButton* remove = Button(this, "ctl5001");
    QPushButton* editor = Button(this, "ctl5002");
    QPushButton* search = Button(this, "ctl5046");
    QPushButton* ok = Button(this, "ctl1");
    QPushButton* cancel = Button(this, "ctl2");
    context.Localize(remove, TXT_DELETE);
    context.Localize(editor, TXT_EDITOR);
    context.Localize(search, TXT_SEARCH);
    context.Localize(ok, TXT_PLAY);
    context.Localize(cancel, TXT_EXIT);
    // The clip editor is not part of this system, and the time search is
    // reached from the tree dialog only.
    editor->hide();
    search->hide();
    for (QPushButton* b : {remove, editor, search, ok, cancel}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(remove, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    resize(480, 360);
    Refill();
    m_list->setFocus();
}

// Rebuilds the rows in the order of the engine's entries, so a row's position is also its entry's
// position. The first row becomes current again, after a deletion too.
void SectionListDialog::Refill() {
    m_list->clear();
    for (const playback::SectionListEntry& entry : m_context.engine->Sections().entries) {
        auto* item = new QTreeWidgetItem(
            QStringList{QString::number(entry.number),
                        QString::fromStdString(entry.date + " " + entry.timeRange),
                        QString::fromStdString(entry.channels)});
        item->setData(0, kSectionRole, entry.number - 1);
        m_list->addTopLevelItem(item);
    }
    if (QTreeWidgetItem* first = m_list->topLevelItem(0)) m_list->setCurrentItem(first);
}

void SectionListDialog::DeleteSelected() {
    QTreeWidgetItem* item = m_list->currentItem();
    if (item == nullptr) return;
    // Taken now because Refill destroys the item. The same row is deleted in the store and in the
    // engine's list, which keeps the two in step without reading the store again.
    const int row = m_list->indexOfTopLevelItem(item);
    m_context.Store(OBJ_MSG_DELETE_SECTION, row);
    auto& entries = m_context.engine->Sections().entries;
    if (row >= 0 && static_cast<std::size_t>(row) < entries.size())
        entries.erase(entries.begin() + row);
    // Lets OpenPlaylist refresh the host even when the dialog is then cancelled, as a deletion is
    // not undone by that.
    m_rowsDeleted = true;
    Refill();
}

void SectionListDialog::accept() {
    QTreeWidgetItem* item = m_list->currentItem();
    // With no current row the choice is -1, which OpenPlaylist treats as nothing chosen.
    m_chosen = item != nullptr ? item->data(0, kSectionRole).toInt() : -1;
    QDialog::accept();
}

// ------------------------------------------------------------ the command

std::int32_t OpenPlaylist(DialogContext& context) {
    playback::PlaybackEngine& engine = *context.engine;
    playback::SectionListModel& model = engine.Sections();
    // Cleared on each call; a moment left from an earlier search would otherwise make a plain
    // cancel end as a time search. The result is 0 for nothing to play, 1 for a selected section
    // and 2 for a moment.
    model.momentChosen = false;
    context.Store(OBJ_MSG_OPEN_STORE, 0);
    model.entries = ReadEntries(context);

    if (engine.HostMode() == HOST_MODE_VIEWER) {
        SectionListDialog dialog(context);
        const bool ok = context.run(dialog) == QDialog::Accepted;
        if (ok && dialog.Chosen() >= 0) {
            context.Store(OBJ_MSG_OPEN_STORE, 0);
            context.Store(OBJ_MSG_SELECT_SECTION, dialog.Chosen());
            context.Store(OBJ_MSG_GET_SECTION_DURATION);
            model.selected = dialog.Chosen();
            return 1;
        }
        // The section that was selected may be among the deleted ones, so section 0 is selected
        // and the host gets its duration as the play range. The result is still 0, as nothing was
        // chosen.
        if (!ok && dialog.RowsDeleted()) {
            context.Store(OBJ_MSG_OPEN_STORE, 0);
            context.Store(OBJ_MSG_SELECT_SECTION, 0);
            context.Host(HUB_MSG_SET_PLAY_RANGE, context.Store(OBJ_MSG_GET_SECTION_DURATION));
        }
        return 0;
    }

    SectionTreeDialog dialog(context);
    if (context.run(dialog) == QDialog::Accepted && dialog.Chosen() >= 0) {
        // The store is not reopened in this branch. The index may belong to an imported store, and
        // opening with 0 would put the local one in its place.
        context.Store(OBJ_MSG_SELECT_SECTION, dialog.Chosen());
        context.Store(OBJ_MSG_GET_SECTION_DURATION);
        model.selected = dialog.Chosen();
        return 1;
    }
    if (!model.momentChosen) return 0;
    // The time search chose a moment in the local recordings. Reopening the
    // store drops its time index, so the section is found by the time.
    const playback::PlaybackEngine::Moment moment = engine.ChosenMoment();
    // The progress timer cannot fire while this thread is busy with store calls, so the progress
    // is moved by hand between them.
    engine.ProgressTick();
    context.Store(OBJ_MSG_OPEN_STORE, 0);
    engine.ProgressTick();
    // The message takes the time by address, so it gets a copy of its own that can be written to.
    StoreTime time = moment.time;
    const auto position = static_cast<std::uint32_t>(
        context.Store(OBJ_MSG_SEEK_SECTION_BY_TIME, reinterpret_cast<MsgArg>(&time)));
    engine.ProgressTick();
    // Asked for only after the seek, so that the duration is that of the section found by the
    // time.
    context.Host(HUB_MSG_SET_PLAY_RANGE, context.Store(OBJ_MSG_GET_SECTION_DURATION));
    engine.SetClock(position);
    // Kept in the model because the return value only says that a moment was chosen, not where it
    // lies.
    model.momentPositionMs = position;
    return 2;
}

}  // namespace replay_ui
