/*
 * Lists the hub's camera sources as rows and turns the buttons into hub calls. The records stay in
 * the hub: Source fetches a pointer by slot, and after a change to the source list Refill rebuilds
 * the rows from what the hub then holds. Reload must come first when the window is shown, because
 * it takes the snapshot and clears m_changed. Add, Edit, Remove and Config act on the hub at once
 * and set m_changed, and Restore uses the flag and the snapshot to undo them. Motion and Filter
 * write to other settings and leave both alone.
 */
#include "camera_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>
#include <vector>

#include "camera_picture_dialog.h"
#include "filter_dialog.h"
#include "hub/effects_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "lexicon/widget_text.h"
#include "motion_mask_dialog.h"

namespace settings {
namespace {

// Type given to a snapshot entry whose slot was empty. Restore skips such entries; a merely zeroed
// record would be added as a camera.
constexpr std::int32_t kNoSource = -1;

struct Column {
    std::int32_t textId;
    const char* title;
    int width;
};

// The order must match the cells that Refill puts in a row. Width 0 means no fixed width: the
// constructor skips it and the stretched last section takes the remaining space.
constexpr Column kColumns[] = {{TXT_NAME, "Name", 80},
                               {TXT_TYPE, "Type", 80},
                               {TXT_RESOLUTION, "Resolution", 80},
                               {TXT_DESCRIPTION, "Description", 0}};

QString SizeText(std::int32_t width, std::int32_t height) {
    return QString("%1 x %2").arg(width).arg(height);
}

}  // namespace

// Fields not set here are zero. The four levels start at 50, the middle of the picture dialog's 0
// to 100 sliders, and the size of -1 is what Resolution shows as "Unknow" for an IP camera.
SourceRecord NewCameraRecord() {
    SourceRecord record{};
    record.Type = SOURCE_CAPTURE_DEVICE;
    CopyText(record.Name, "Cam");
    record.Brightness = record.Contrast = record.Saturation = record.Hue = 50;
    record.Index = 0;
    record.Sel = 0;
    record.Width = record.Height = -1;
    record.Protocol = 1;
    record.HttpPort = 80;
    record.Audio_Enable = false;
    record.Audio_CompressedMode = 0;
    return record;
}

std::optional<QUrl> CameraWebPage(const QString& address) {
    const QUrl camera(address.trimmed(), QUrl::StrictMode);
    if (!camera.isValid()) return std::nullopt;
    const QString scheme = camera.scheme().toLower();
    if ((scheme != "rtsp" && scheme != "http") || camera.host().isEmpty()) return std::nullopt;
    // The page address is built from nothing instead of edited from the camera's, so the login,
    // path and query are left behind.
    QUrl page;
    page.setScheme("http");
    page.setHost(camera.host());
    // port() is -1 when the address names none, and the page then uses the http default. An rtsp
    // address with port 8554 gives an http page on port 8554.
    if (camera.port() > 0) page.setPort(camera.port());
    return page;
}

// The wizard may be an empty function, in which case Add and Edit end without touching the hub.
// The texts set here are English defaults that Retranslate replaces.
CameraPage::CameraPage(const PanelContext& context, QWidget* parent, CameraWizard wizard)
    : SettingsPage(parent), m_context(context), m_wizard(std::move(wizard)) {
    setObjectName("CameraPage");
    auto* layout = new QVBoxLayout(this);
    m_list = Named(new QTreeWidget(this), "ctl4001");
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList titles;
    for (const Column& column : kColumns) titles << column.title;
    m_list->setHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        if (kColumns[i].width > 0) m_list->setColumnWidth(i, kColumns[i].width);
    m_list->header()->setStretchLastSection(true);
    layout->addWidget(m_list);

    auto* buttons = new QHBoxLayout;
    m_add = Named(new QPushButton("Add", this), "ctl4002");
    m_edit = Named(new QPushButton("Edit", this), "ctl4003");
    m_delete = Named(new QPushButton("Delete", this), "ctl4004");
    m_config = Named(new QPushButton("Config", this), "ctl4078");
    m_motion = Named(new QPushButton("Motion", this), "ctl4069");
    m_filter = Named(new QPushButton("Filter", this), "ctl4123");
    for (QPushButton* button : {m_add, m_edit, m_delete, m_config, m_motion, m_filter})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, [this] { Add(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { Edit(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { Remove(); });
    connect(m_config, &QPushButton::clicked, this, [this] { Config(); });
    connect(m_motion, &QPushButton::clicked, this, [this] { Motion(); });
    connect(m_filter, &QPushButton::clicked, this, [this] { Filter(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { Edit(); });
}

// The flag and the snapshot are renewed together, so m_changed tells whether the list has moved
// away from this very snapshot.
void CameraPage::Reload() {
    m_changed = false;
    Refill(true);
    m_motion->setEnabled(true);
}

void CameraPage::Retranslate() {
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        m_context.SetLocalizedColumn(m_list, i, kColumns[i].textId);
    m_context.SetLocalizedText(m_add, TXT_ADD);
    m_context.SetLocalizedText(m_edit, TXT_EDIT);
    m_context.SetLocalizedText(m_delete, TXT_DELETE);
    m_context.SetLocalizedText(m_config, TXT_CONFIG);
    m_context.SetLocalizedText(m_motion, TXT_ALARM_MOTION);
    m_context.SetLocalizedText(m_filter, TXT_FILTER);
    FitColumns();
}

void CameraPage::Entered() {
    m_list->setFocus();
}

// The pointer leads into the hub's own record, so writing through it changes the source itself. It
// is null for an empty slot, and should be fetched again after anything that runs an event loop,
// such as a dialog.
SourceRecord* CameraPage::Source(int slot) const {
    return reinterpret_cast<SourceRecord*>(
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE, slot));
}

// Callers use the row as the slot number. This relies on the hub keeping its sources without gaps,
// because Refill adds no row for an empty slot. The result is -1 when nothing is selected.
int CameraPage::SelectedRow() const {
    QTreeWidgetItem* item = m_list->currentItem();
    return item != nullptr ? m_list->indexOfTopLevelItem(item) : -1;
}

QString CameraPage::Resolution(const SourceRecord& source) const {
    if (source.Type == SOURCE_IP_CAMERA) {
        if (source.Width == -1 || source.Height == -1) return "Unknow";
        return SizeText(source.Width, source.Height);
    }
    // A device source stores just an index into the size table of its device, so the table has to
    // be asked from the agent that serves this type.
    const std::int32_t category =
        source.Type == SOURCE_BOARD_INPUT ? OID_CARDDEVICE_AGENT : OID_DEVICE_AGENT;
    const auto* info = reinterpret_cast<const CameraInfoRecord*>(
        m_context.CallHub(category, OBJ_MSG_GET_CAMERA_INFO, source.Index));
    // The smaller of the reported count and the table's capacity is the limit, so Sel cannot index
    // past Sizes. With SizeCount 2, Sel 0 and 1 give a size and Sel 2 gives "Unknow".
    if (info == nullptr || source.Sel < 0 || info->SizeCount <= 0 ||
        source.Sel >= std::min(info->SizeCount, CameraInfoRecord::kMaxSizes))
        return "Unknow";
    return SizeText(info->Sizes[source.Sel].width, info->Sizes[source.Sel].height);
}

// Reload alone passes true. The refills after an edit pass false, since a new snapshot would
// overwrite the list that Restore has to bring back.
void CameraPage::Refill(bool takeSnapshot) {
    m_list->clear();
    for (int slot = 0; slot < kCameraSlots; ++slot) {
        const SourceRecord* source = Source(slot);
        if (takeSnapshot) {
            // A copy, not the pointer, because Edit and Config later overwrite the hub's record in
            // place.
            m_snapshot[static_cast<std::size_t>(slot)] =
                source != nullptr ? *source : SourceRecord{};
            if (source == nullptr) m_snapshot[static_cast<std::size_t>(slot)].Type = kNoSource;
        }
        if (source == nullptr) continue;
        QString type;
        QString description;
        if (source->Type == SOURCE_IP_CAMERA) {
            type = m_context.Text(TXT_IP_CAMERA, "IP Camera");
            description = FieldString(source->Url);
        } else {
            type = source->Type == SOURCE_BOARD_INPUT
                       ? m_context.Text(TXT_ANALOG_CAMERA, "Analog Camera")
                       : m_context.Text(TXT_PC_CAMERA, "PC Camera");
            description = QString("Brightness:%1,Contrast:%2,Saturation:%3,Hue:%4")
                              .arg(source->Brightness)
                              .arg(source->Contrast)
                              .arg(source->Saturation)
                              .arg(source->Hue);
        }
        new QTreeWidgetItem(m_list,
                            {FieldString(source->Name), type, Resolution(*source), description});
    }
    // Clearing the list lost the selection, so the first row is chosen again and the buttons have
    // a source to work on. After editing row 2 the selection is therefore back on row 0.
    if (m_list->topLevelItemCount() > 0) {
        m_list->setCurrentItem(m_list->topLevelItem(0));
        m_list->setFocus();
    }
    FitColumns();
}

void CameraPage::FitColumns() {
    std::vector<int> widths;
    for (const Column& column : kColumns) widths.push_back(column.width);
    lexicon::FitColumns(m_list, m_list->header(), widths);
}

// An IP camera is probed behind the wait box, which says that it may take a while.
void CameraPage::Connect(int slot) {
    WaitBox wait(m_context);
    wait.Start("Waiting..");
    m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_CONNECT_SOURCE, slot);
    wait.Stop();
}

void CameraPage::Add() {
    // Four rows fill the slots, so the check refuses at 4 and lets 3 through. The "4" put into the
    // message is written out and has to follow kCameraSlots.
    if (m_list->topLevelItemCount() > kCameraSlots - 1) {
        m_context.Desktop().message(
            this, m_context.Text(TXT_MAX_CAMERAS, "Maximum %d Cameras!!").replace("%d", "4"),
            m_context.Text(TXT_WRONG, "Wrong"));
        return;
    }
    // The wizard fills a local record, so leaving it without OK adds nothing to the hub.
    SourceRecord record = NewCameraRecord();
    if (!m_wizard || !m_wizard(record, true, this)) return;
    m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_ADD_SOURCE, reinterpret_cast<MsgArg>(&record));
    if (record.Type == SOURCE_IP_CAMERA) {
        // The count is read after the add and the new source is taken to be the last one: with two
        // cameras before, the count is now 3 and slot 2 is connected.
        const auto count = static_cast<std::int32_t>(
            m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT));
        Connect(count - 1);
    }
    m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_REFRESH_SOURCES);
    Refill(false);
    m_changed = true;
}

// The hub may ask before the window was ever shown, when the list is still empty or out of date.
// Refilling first gives Add a true row count for its limit check.
void CameraPage::AddFromHub() {
    Refill(false);
    Add();
}

void CameraPage::Edit() {
    const int row = SelectedRow();
    SourceRecord* source = row >= 0 ? Source(row) : nullptr;
    if (source == nullptr) return;
    // The wizard works on a copy, so cancelling it leaves the hub's record as it was.
    SourceRecord record = *source;
    if (!m_wizard || !m_wizard(record, false, this)) return;
    // The wizard may have run the hub's loop: ask for the record again.
    source = Source(row);
    if (source == nullptr) return;
    *source = record;
    // The new record must be in place before this call and before Connect, since both name the
    // source at most by slot and pass no record.
    m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_REFRESH_SOURCES);
    if (record.Type == SOURCE_IP_CAMERA) Connect(row);
    Refill(false);
    m_changed = true;
}

void CameraPage::Remove() {
    const int row = SelectedRow();
    if (row < 0) return;
    // Takes effect without asking. The source comes back only through the snapshot, when Restore
    // runs.
    m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_REMOVE_SOURCE, row);
    Refill(false);
    m_changed = true;
}

void CameraPage::Config() {
    const int row = SelectedRow();
    const SourceRecord* source = row >= 0 ? Source(row) : nullptr;
    if (source == nullptr) return;
    if (source->Type == SOURCE_IP_CAMERA) {
        // An IP camera is configured on its own web page, so no picture dialog opens for it.
        // Opening the page counts as a change although the record stays the same.
        const std::optional<QUrl> page = CameraWebPage(FieldString(source->Url));
        if (!page) {
            m_context.Desktop().message(this, "Please enter a valid URL.", QString());
            return;
        }
        m_context.Open(this, *page);
        m_changed = true;
        return;
    }
    CameraPictureDialog dialog(m_context, source->Type == SOURCE_BOARD_INPUT, PictureOf(*source),
                               this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog ran an event loop in which the source may have gone, so the earlier pointer is
    // not used again.
    SourceRecord* edited = Source(row);
    if (edited == nullptr) return;
    SetPicture(*edited, dialog.Result());
    m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_REFRESH_CAMERA_INFO, row);
    Refill(false);
    m_changed = true;
}

void CameraPage::Motion() {
    const int row = SelectedRow();
    const SourceRecord* source = row >= 0 ? Source(row) : nullptr;
    if (source == nullptr) return;
    auto* stored = reinterpret_cast<MotionSettings*>(
        m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_MOTION_SETTINGS, row));
    if (stored == nullptr) return;
    // The settings as they were before the dialog, kept by value so that they can be sent again on
    // Cancel.
    const MotionSettings kept = *stored;
    MotionMaskDialog dialog(m_context, row, *source, kept, this);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const MotionSettings& result = accepted ? dialog.Result() : kept;
    if (accepted) *stored = result;
    // Runs after OK and Cancel alike: the effect agent gets either the new settings or the kept
    // ones, so its region mode and mask agree with what is stored.
    m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_MASK_MODE, row, result.RegionMode);
    if (auto* mask = reinterpret_cast<MotionGrid*>(
            m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_GET_MOTION_MASK, row)))
        LoadMask(*mask, result);
}

void CameraPage::Filter() {
    const int row = SelectedRow();
    const SourceRecord* source = row >= 0 ? Source(row) : nullptr;
    SettingsRecord* settings = m_context.Settings();
    // The row indexes Filters directly, so it is checked against the number of channels before the
    // reference is taken.
    if (source == nullptr || settings == nullptr || row >= kChannelCount) return;
    FilterFlags& flags = settings->Filters[row];
    FilterDialog dialog(m_context, row, *source, flags, this);
    if (dialog.exec() == QDialog::Accepted) flags = dialog.Result();
}

// Does nothing for an unchanged list, which spares the sources a needless clear and refresh.
// Otherwise the manager is emptied first, so that the old records do not join the current ones,
// and they go back in slot order. A snapshot of two cameras gives two adds and one refresh.
// m_changed stays set until the next Reload.
void CameraPage::Restore() {
    if (!m_changed) return;
    m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_CLEAR_ALL);
    for (SourceRecord& source : m_snapshot)
        if (source.Type != kNoSource)
            m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_ADD_SOURCE,
                              reinterpret_cast<MsgArg>(&source));
    m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_REFRESH_SOURCES);
}

}  // namespace settings
