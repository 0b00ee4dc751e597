/*
 * Shows the recorder's video, storage and backup settings in widgets and writes them back when
 * told to. Both classes ask the hub for the settings record or the disk manager at each use and
 * keep no pointer between calls; a null answer ends or shortens the operation. Reload copies the
 * record into the widgets, Refusal checks the typed fields, and Apply copies the widgets back, so
 * edits to these fields wait for Apply. The storage list differs: Add and Delete act on the disk
 * manager at once and then refill the list.
 */
#include "record_page.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "lexicon/widget_text.h"
#include "store/disk_manager.h"

namespace settings {
namespace {

// Encoder rows and the codec each stores; a stored 4 shows as the MJpeg row.
constexpr std::array<std::int32_t, 3> kCodecOfRow{2, 5, 3};
// Entries follow the order of the items added in the constructor. Rates are kept as whole numbers,
// so the row shown as "7.5" stores 7.
constexpr std::array<std::int32_t, 5> kFrameRateOfRow{30, 15, 7, 3, 1};
// Position of "H.264" in the encoder box; it has to move with the item order in the constructor
// and with kCodecOfRow.
constexpr int kH264Row = 2;
constexpr int kQualityRowH264 = 3;   // "40"
constexpr int kQualityRowOther = 7;  // "80"

// Maps a stored codec to its row: 2 gives 0, 5 gives 1, 3 gives 2. The value 4 is not in the
// table, so it is answered before the search. An unknown codec gives -1, on which Reload leaves
// the box alone.
int EncoderRow(std::int32_t codec) {
    if (codec == 4) return 1;
    for (std::size_t row = 0; row < kCodecOfRow.size(); ++row)
        if (kCodecOfRow[row] == codec) return static_cast<int>(row);
    return -1;
}

// The match is exact, with no rounding to a neighbour: 15 gives row 1, while 25 gives -1.
int FrameRateRow(std::int32_t rate) {
    for (std::size_t row = 0; row < kFrameRateOfRow.size(); ++row)
        if (kFrameRateOfRow[row] == rate) return static_cast<int>(row);
    return -1;
}

}  // namespace

// Builds the widgets once and reads no settings; the values come with Reload. The context is kept
// by reference and must outlive the page.
RecordPage::RecordPage(const PanelContext& context, QWidget* parent)
    : SettingsPage(parent), m_context(context) {
    setObjectName("RecordPage");
    auto* layout = new QVBoxLayout(this);

    m_videoGroup = Named(new QGroupBox("Video", this), "ctl4026");
    auto* video = new QGridLayout(m_videoGroup);
    m_encoderLabel = Named(new QLabel("Encoder:", m_videoGroup), "ctl4096");
    m_encoder = Named(new QComboBox(m_videoGroup), "ctl4024");
    m_encoder->addItems({"Mpeg4", "MJpeg", "H.264"});
    m_encoder->setCurrentIndex(0);
    m_frameRateLabel = Named(new QLabel("Record Frame Rate:", m_videoGroup), "ctl4097");
    m_frameRate = Named(new QComboBox(m_videoGroup), "ctl4029");
    m_frameRate->addItems({"30", "15", "7.5", "3", "1"});
    m_qualityLabel = Named(new QLabel("Quality", m_videoGroup), "ctl4101");
    m_quality = Named(new QComboBox(m_videoGroup), "ctl4104");
    // Row n stands for (n + 1) * 10; Reload and Apply convert by that rule, so the step and the
    // start cannot change here alone.
    for (int quality = 10; quality <= 100; quality += 10)
        m_quality->addItem(QString::number(quality));
    m_typeLabel = Named(new QLabel("Record Type:", m_videoGroup), "ctl4102");
    m_type = Named(new QComboBox(m_videoGroup), "ctl4105");
    m_deNoise = Named(new QCheckBox("DeNoise", m_videoGroup), "ctl4059");
    m_deNoise->hide();
    video->addWidget(m_encoderLabel, 0, 0);
    video->addWidget(m_encoder, 0, 1);
    video->addWidget(m_frameRateLabel, 1, 0);
    video->addWidget(m_frameRate, 1, 1);
    video->addWidget(m_qualityLabel, 2, 0);
    video->addWidget(m_quality, 2, 1);
    video->addWidget(m_typeLabel, 3, 0);
    video->addWidget(m_type, 3, 1);
    layout->addWidget(m_videoGroup);

    m_storage = new StorageList(
        context,
        "This disk already holds a storage folder: a second folder on the same disk is refused.",
        this, TXT_SAME_DISK_PATH);
    m_retentionLabel = Named(new QLabel("Retention of hard disk space:", m_storage), "ctl1005");
    m_retention = Named(new QLineEdit(m_storage), "ctl1006");
    // The retention row goes into the storage group's own grid, under the list in row 0 and the
    // buttons in row 1. StorageList makes this page a friend for access to m_layout.
    m_storage->m_layout->addWidget(m_retentionLabel, 2, 0);
    m_storage->m_layout->addWidget(m_retention, 2, 1);
    m_storage->m_layout->addWidget(Named(new QLabel("GB", m_storage), "ctl4106"), 2, 2);
    layout->addWidget(m_storage);

    m_backupGroup = Named(new QGroupBox("Backup", this), "ctl4098");
    auto* backup = new QHBoxLayout(m_backupGroup);
    m_autoGroup = Named(new QGroupBox("Auto-Backup", m_backupGroup), "ctl4099");
    auto* automatic = new QHBoxLayout(m_autoGroup);
    m_backupFolder = Named(new QLineEdit(m_autoGroup), "ctl1431");
    m_browse = Named(new QPushButton("...", m_autoGroup), "ctl1502");
    automatic->addWidget(m_backupFolder);
    automatic->addWidget(m_browse);
    m_manualGroup = Named(new QGroupBox("Manual Backup", m_backupGroup), "ctl4100");
    auto* manual = new QHBoxLayout(m_manualGroup);
    m_run = Named(new QPushButton("Run", m_manualGroup), "ctl1940");
    manual->addWidget(m_run);
    backup->addWidget(m_autoGroup);
    backup->addWidget(m_manualGroup);
    layout->addWidget(m_backupGroup);

    // Runs after all widgets exist, since it touches nearly all of them. It also gives the record
    // type box its items, which are added nowhere else.
    Retranslate();

    // The activated signal comes only from a choice by the user, not from setCurrentIndex. Reload
    // can therefore set the encoder without this default replacing the stored quality.
    connect(m_encoder, &QComboBox::activated, this, [this](int row) {
        m_quality->setCurrentIndex(row == kH264Row ? kQualityRowH264 : kQualityRowOther);
    });
    connect(m_browse, &QPushButton::clicked, this, [this] { ChooseBackupFolder(); });
    connect(m_run, &QPushButton::clicked, this,
            [this] { m_context.CallHub(OID_BACKUP_AGENT, OBJ_MSG_RUN_MANUAL_BACKUP); });
}

// The list starts empty and is filled by Fill. The context is held by reference, so it must
// outlive this group.
StorageList::StorageList(const PanelContext& context, QString refusal, QWidget* parent,
                         std::int32_t refusalTextId)
    : QGroupBox("Storage Path:", parent),
      m_context(context),
      m_refusal(std::move(refusal)),
      m_refusalTextId(refusalTextId) {
    setObjectName("ctl4028");
    m_layout = new QGridLayout(this);
    m_list = Named(new QTreeWidget(this), "ctl4025");
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({"Path", "Free Disk Space", "Disk Space(Used)"});
    FitColumns();
    m_add = Named(new QPushButton("Add", this), "ctl4002");
    m_delete = Named(new QPushButton("Delete", this), "ctl4004");
    // The list spans four columns, so that the buttons can sit at the right in columns 2 and 3.
    m_layout->addWidget(m_list, 0, 0, 1, 4);
    m_layout->addWidget(m_add, 1, 2);
    m_layout->addWidget(m_delete, 1, 3);
    connect(m_add, &QPushButton::clicked, this, [this] { Add(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { Delete(); });
}

void StorageList::Retranslate() {
    m_context.SetLocalizedText(this, TXT_STORAGE_PATH);
    m_context.SetLocalizedColumn(m_list, 0, TXT_PATH);
    m_context.SetLocalizedColumn(m_list, 1, TXT_FREE_DISK_SPACE);
    m_context.SetLocalizedColumn(m_list, 2, TXT_DISK_SPACE_USED);
    m_context.SetLocalizedText(m_add, TXT_ADD);
    m_context.SetLocalizedText(m_delete, TXT_DELETE);
    // The new titles may be longer than the old ones, so the widths are worked out again.
    FitColumns();
}

void StorageList::FitColumns() {
    lexicon::FitColumns(m_list, m_list->header(), {200, 150});
}

// The hub answers with a plain number that holds the pointer; an answer of 0 becomes null, which
// callers test before use.
DiskManager* StorageList::Disks() const {
    return reinterpret_cast<DiskManager*>(
        m_context.CallHub(OID_STORE_AGENT, OBJ_MSG_GET_DISK_MANAGER));
}

// The result points at the record itself, not a copy: what Apply writes through it is at once the
// stored setting.
RecordSettings* RecordPage::Settings() const {
    return reinterpret_cast<RecordSettings*>(
        m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_RECORD_SETTINGS));
}

DiskManager* RecordPage::Disks() const {
    return reinterpret_cast<DiskManager*>(
        m_context.CallHub(OID_STORE_AGENT, OBJ_MSG_GET_DISK_MANAGER));
}

// Can run again at any time after construction, as it only replaces texts and rebuilds the type
// items.
void RecordPage::Retranslate() {
    m_context.SetLocalizedText(m_videoGroup, TXT_VIDEO);
    m_context.SetLocalizedText(m_encoderLabel, TXT_ENCODER);
    m_context.SetLocalizedText(m_frameRateLabel, TXT_RECORD_FRAME_RATE);
    m_context.SetLocalizedText(m_qualityLabel, TXT_QUALITY);
    m_context.SetLocalizedText(m_typeLabel, TXT_RECORD_TYPE);
    m_context.SetLocalizedText(m_deNoise, TXT_DENOISE);
    m_storage->Retranslate();
    m_context.SetLocalizedText(m_retentionLabel, TXT_DISK_RETENTION);
    m_context.SetLocalizedText(m_backupGroup, TXT_BACKUP);
    m_context.SetLocalizedText(m_autoGroup, TXT_AUTO_BACKUP);
    m_context.SetLocalizedText(m_manualGroup, TXT_MANUAL_BACKUP);
    m_context.SetLocalizedText(m_run, TXT_RUN);
    // Clearing the box drops the selection, so the row number is kept and set again. It still fits
    // because the same items return in the same order.
    const int row = m_type->currentIndex();
    m_type->clear();
    m_context.AddLocalizedComboItem(m_type, TXT_RECORD_NORMAL, "Normal");
    m_context.AddLocalizedComboItem(m_type, TXT_RECORD_MOTION, "Motion");
    if (row >= 0) m_type->setCurrentIndex(row);
}

// Overwrites edits not yet applied. The storage list is filled first because it depends on the
// disk manager alone; without a settings record the other fields keep what they show.
void RecordPage::Reload() {
    m_storage->Fill();
    const RecordSettings* settings = Settings();
    if (settings == nullptr) return;
    const int encoder = EncoderRow(settings->CodecType);
    if (encoder >= 0) m_encoder->setCurrentIndex(encoder);
    const int rate = FrameRateRow(settings->FrameRate);
    if (rate >= 0) m_frameRate->setCurrentIndex(rate);
    // Integer division rounds down to a row: 80 gives 8 - 1 = 7, and 45 gives 4 - 1 = 3, shown as
    // "40". A quality below 10 gives -1, no selection, which Apply leaves unstored.
    m_quality->setCurrentIndex(settings->Quality / 10 - 1);
    m_backupFolder->setText(QString::fromUtf8(settings->AutoBackupPath));
    if (DiskManager* disks = Disks()) {
        // The shown text is remembered so that RetentionChanged can tell an edit from a value that
        // was merely cut: a reserve of 0.5 shows as "0".
        m_retentionShown = QString::number(static_cast<int>(disks->ReserveSize()));
        m_retention->setText(m_retentionShown);
    }
    m_deNoise->setChecked(settings->DeNoise);
    // The stored type is the row number itself. A value outside the rows selects nothing, and
    // Apply then skips the type.
    m_type->setCurrentIndex(settings->Type >= 0 && settings->Type < m_type->count() ? settings->Type
                                                                                    : -1);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_backupFolder, m_browse, m_run, m_type})
        widget->setEnabled(true);
}

// Refreshes this one box and leaves unapplied edits in the other fields alone, unlike Reload.
void RecordPage::ReloadBackupFolder() {
    if (const RecordSettings* settings = Settings())
        m_backupFolder->setText(QString::fromUtf8(settings->AutoBackupPath));
}

// Joins the store's paths with the drive table by device number. Without a disk manager the list
// stays empty.
void StorageList::Fill() {
    m_list->clear();
    DiskManager* disks = Disks();
    if (disks == nullptr) return;
    // Held in a local for the whole loop, because the drive pointer below points into it.
    const std::vector<DriveRow> drives = disks->Drives();
    for (const std::string& path : disks->Paths()) {
        struct stat status {};
        // A path that cannot be examined, such as a folder that is gone, is left out of the list
        // but stays in the store.
        if (::stat(path.c_str(), &status) != 0) continue;
        const DriveRow* drive = nullptr;
        // The device number of the folder's file system identifies its drive, whatever the path
        // looks like.
        for (const DriveRow& row : drives)
            if (row.device == static_cast<std::uint64_t>(status.st_dev)) drive = &row;
        if (drive == nullptr) continue;
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::fromStdString(path));
        // GB of 1024^3 bytes, as the status bar's free space and the retention.
        item->setText(1, QString::asprintf("%.2f GB", static_cast<double>(drive->freeGb)));
        // The total comes first and the used space in brackets: 500 total with 120 free gives
        // "500.00(380.00) GB".
        item->setText(2, QString::asprintf("%.2f(%.2f) GB", static_cast<double>(drive->totalGb),
                                           static_cast<double>(drive->totalGb - drive->freeGb)));
    }
    FitColumns();
}

void StorageList::Add() {
    DiskManager* disks = Disks();
    if (disks == nullptr) return;
    QString title = m_context.Text(TXT_SELECT_DIRECTORY);
    if (title.isEmpty()) title = "Select a Directory..";
    const QString folder = m_context.Desktop().pickFolder(this, title);
    // An empty folder means none was picked, and nothing changes.
    if (folder.isEmpty()) return;
    // The store decides on the refusal and reports it as a negative result.
    if (disks->AddPath(folder.toStdString()) < 0)
        m_context.Desktop().message(
            this,
            m_refusalTextId != 0 ? m_context.Text(m_refusalTextId, m_refusal.toUtf8().constData())
                                 : m_refusal,
            "error");
    Fill();
}

void StorageList::Delete() {
    DiskManager* disks = Disks();
    if (disks == nullptr) return;
    const QTreeWidgetItem* item = m_list->currentItem();
    // With no row selected there is nothing to delete.
    if (item == nullptr) return;
    // The list leaves out paths without a drive: remove by the path itself.
    const std::string path = item->text(0).toStdString();
    const std::vector<std::string> paths = disks->Paths();
    // RemovePath wants the index in the store, which can differ from the row. If the second of
    // three paths is not listed, the third sits in row 1 but has index 2.
    for (std::size_t index = 0; index < paths.size(); ++index) {
        if (paths[index] == path) {
            disks->RemovePath(static_cast<std::int32_t>(index));
            break;
        }
    }
    Fill();
}

// Changes the text box only; the folder reaches the settings with Apply. An empty pick keeps the
// old text.
void RecordPage::ChooseBackupFolder() {
    QString title = m_context.Text(TXT_SELECT_DIRECTORY);
    if (title.isEmpty()) title = "Select a Directory..";
    const QString folder = m_context.Desktop().pickFolder(this, title);
    if (!folder.isEmpty()) m_backupFolder->setText(folder);
}

// Checks the fields in turn and returns the first objection; an empty string means there is none.
// The range counts only for an edited retention, so an untouched "0" does not block the other
// settings.
QString RecordPage::Refusal() const {
    if (RetentionChanged() && !RetentionInRange())
        return m_context.Text(TXT_RETENTION_RANGE,
                              "Please enter a Retention between 1 and 4096 GB.");
    // Empty leaves the automatic backup without a folder. A relative folder
    // would land wherever the recorder was started.
    const QString folder = m_backupFolder->text();
    if (folder.isEmpty() || folder.startsWith(QLatin1Char('/'))) return {};
    return m_context.Text(TXT_BACKUP_PATH_NOT_ABSOLUTE,
                          "The backup path must be a full path that begins with /.");
}

// Without a disk manager there is no reserve to change, so the answer is false whatever the field
// holds. Blanks around the number do not count as an edit.
bool RecordPage::RetentionChanged() const {
    return Disks() != nullptr && m_retention->text().trimmed() != m_retentionShown;
}

bool RecordPage::RetentionInRange() const {
    bool number = false;
    // An empty field, "1.5" or other text that is no whole number clears the flag and is out of
    // range; 4096 passes and 4097 does not.
    const int reserve = m_retention->text().trimmed().toInt(&number);
    return number && reserve >= 1 && reserve <= kMaxReserveGb;
}

// Stores what the page shows. A box without a selection leaves its stored value as it was, which
// also keeps -1 from being used as a table index.
void RecordPage::Apply() {
    RecordSettings* settings = Settings();
    if (settings == nullptr) return;
    const int encoder = m_encoder->currentIndex();
    if (encoder >= 0) {
        settings->CodecType = kCodecOfRow[static_cast<std::size_t>(encoder)];
        // The display agent is told of the codec on each Apply, even when it is unchanged.
        m_context.CallHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_RECORD_CODEC, settings->CodecType);
    }
    if (m_frameRate->currentIndex() >= 0)
        settings->FrameRate =
            kFrameRateOfRow[static_cast<std::size_t>(m_frameRate->currentIndex())];
    // The reverse of the step in Reload: row 3 stores 3 * 10 + 10 = 40.
    if (m_quality->currentIndex() >= 0) settings->Quality = m_quality->currentIndex() * 10 + 10;
    CopyText(settings->AutoBackupPath, m_backupFolder->text().toStdString());
    // The range is tested here as well, so a bad number never reaches the store even if Refusal
    // was not asked first.
    if (DiskManager* disks = Disks(); disks != nullptr && RetentionChanged() && RetentionInRange())
        disks->SetReserveSize(static_cast<float>(m_retention->text().trimmed().toInt()));
    settings->DeNoise = m_deNoise->isChecked();
    if (m_type->currentIndex() >= 0) settings->Type = m_type->currentIndex();
}

}  // namespace settings
