/*
 * Runs a two-page wizard that fills in a camera's source record. The first page picks the kind of
 * source; the second is chosen by that kind and edits either a network address with its login or a
 * local device with a live preview. The wizard works on its own copy of the record, which
 * RunAddCameraWizard hands back on acceptance. Device calls go through the hub, addressed by a
 * category derived from the source type. The device page remembers which previews it started, and
 * these must be stopped under the same category, so pages are closed before they are refilled or
 * left.
 */
#include "add_camera_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "device_preview.h"
#include "hub/capture_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "search_camera_dialog.h"
#include "settings_list_view.h"

namespace settings {

namespace {

// A category of 0 marks a type that no device category serves, such as a record whose kind isn't
// set.
bool IsDeviceKind(std::int32_t type) {
    return DeviceCategory(type) != 0;
}

QLineEdit* TextBox(QWidget* parent, const char* name, int maxLength) {
    auto* box = Named(new QLineEdit(parent), name);
    box->setMaxLength(maxLength);
    return box;
}

}  // namespace

DataSourcePage::DataSourcePage(const PanelContext& context, QWidget* parent)
    : QWidget(parent), m_types(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    auto* prompt = Named(new QLabel(this), "ctl4107");
    context.SetLocalizedText(prompt, TXT_SELECT_DATA_SOURCE);
    layout->addWidget(prompt);
    const struct {
        const char* name;
        std::int32_t type;
        std::int32_t text;
    } kinds[] = {{"ctl4076", SOURCE_CAPTURE_DEVICE, TXT_PC_CAMERA},
                 {"ctl4077", SOURCE_IP_CAMERA, TXT_IP_CAMERA},
                 {"ctl4119", SOURCE_BOARD_INPUT, TXT_ANALOG_CAMERA}};
    for (const auto& kind : kinds) {
        auto* button = Named(new QRadioButton(this), kind.name);
        context.SetLocalizedText(button, kind.text);
        // The source type itself is the button's id, so Show and Checked need no mapping between
        // the two.
        m_types->addButton(button, kind.type);
        layout->addWidget(button);
    }
    layout->addStretch();
}

// An exclusive group won't let its checked button be unchecked. Exclusivity is therefore lifted
// while all buttons are cleared, and a type without a button then leaves none checked.
void DataSourcePage::Show(std::int32_t type) {
    m_types->setExclusive(false);
    for (QAbstractButton* button : m_types->buttons()) button->setChecked(false);
    m_types->setExclusive(true);
    if (QAbstractButton* button = m_types->button(type)) button->setChecked(true);
}

std::int32_t DataSourcePage::Checked() const {
    // checkedId is -1 when nothing is checked. It becomes 0 here, which Next takes as "keep the
    // record's type".
    return std::max(m_types->checkedId(), 0);
}

IpCameraPage::IpCameraPage(const PanelContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_protocols(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    auto* address = new QFormLayout;
    auto* nameLabel = Named(new QLabel(this), "ctl4080");
    m_context.SetLocalizedText(nameLabel, TXT_NAME);
    m_name = TextBox(this, "ctl4051", 79);
    address->addRow(nameLabel, m_name);
    m_url = TextBox(this, "ctl4052", 255);
    address->addRow(Named(new QLabel("URL(rtsp://):", this), "ctl4081"), m_url);
    layout->addLayout(address);

    auto* login = Named(new QGroupBox(this), "ctl4082");
    m_context.SetLocalizedText(login, TXT_LOGIN);
    auto* loginRows = new QFormLayout(login);
    auto* userLabel = Named(new QLabel(this), "ctl4083");
    m_context.SetLocalizedText(userLabel, TXT_USER_NAME);
    m_user = TextBox(this, "ctl4054", 79);
    loginRows->addRow(userLabel, m_user);
    auto* passwordLabel = Named(new QLabel(this), "ctl4084");
    m_context.SetLocalizedText(passwordLabel, TXT_PASSWORD);
    m_password = TextBox(this, "ctl4009", 79);
    m_password->setEchoMode(QLineEdit::Password);
    loginRows->addRow(passwordLabel, m_password);
    layout->addWidget(login);

    auto* protocol = Named(new QGroupBox(this), "ctl4113");
    m_context.SetLocalizedText(protocol, TXT_PROTOCOL);
    auto* protocolRow = new QHBoxLayout(protocol);
    const struct {
        const char* name;
        const char* text;
    } protocols[] = {{"ctl4110", "UDP"}, {"ctl4111", "TCP"}, {"ctl4112", "HTTP"}};
    for (int id = 0; id < 3; ++id) {
        auto* button = Named(new QRadioButton(protocols[id].text, this), protocols[id].name);
        // The id is the position in the array and also the value kept in record.Protocol: 0 for
        // UDP, 1 for TCP, 2 for HTTP.
        m_protocols->addButton(button, id);
        protocolRow->addWidget(button);
    }
    auto* search = Named(new QPushButton(this), "ctl4115");
    m_context.SetLocalizedText(search, TXT_SEARCH);
    protocolRow->addStretch();
    protocolRow->addWidget(search);
    layout->addWidget(protocol);

    auto* audio = Named(new QGroupBox(this), "ctl4027");
    m_context.SetLocalizedText(audio, TXT_AUDIO);
    auto* audioRow = new QHBoxLayout(audio);
    m_audio = Named(new QCheckBox(this), "ctl4124");
    m_context.SetLocalizedText(m_audio, TXT_ENABLE);
    audioRow->addWidget(m_audio);
    layout->addWidget(audio);
    layout->addStretch();
    connect(search, &QPushButton::clicked, this, [this] { Search(); });
}

void IpCameraPage::Show(const SourceRecord& record) {
    m_name->setText(FieldString(record.Name));
    m_url->setText(FieldString(record.Url));
    m_user->setText(FieldString(record.UserName));
    m_password->setText(FieldString(record.PW));
    // Same detour as in DataSourcePage::Show: without it the button of a previous record could
    // stay checked.
    m_protocols->setExclusive(false);
    for (QAbstractButton* button : m_protocols->buttons()) button->setChecked(false);
    m_protocols->setExclusive(true);
    if (QAbstractButton* button = m_protocols->button(record.Protocol)) button->setChecked(true);
    m_audio->setChecked(record.Audio_Enable);
}

void IpCameraPage::Store(SourceRecord& record) const {
    SetField(record.Name, m_name->text());
    SetField(record.Url, m_url->text());
    SetField(record.UserName, m_user->text());
    SetField(record.PW, m_password->text());
    // A stored protocol outside 0 to 2 checks no button. The id is then -1 and the record keeps
    // its value.
    if (m_protocols->checkedId() >= 0) record.Protocol = m_protocols->checkedId();
    record.Audio_Enable = m_audio->isChecked();
}

void IpCameraPage::Search() {
    SearchIpCameraDialog dialog(m_context, this);
    // The typed URL is replaced only by an accepted, non-empty address; the name and login boxes
    // are left alone.
    if (dialog.exec() == QDialog::Accepted && !dialog.Address().isEmpty())
        m_url->setText(dialog.Address());
}

CaptureDevicePage::CaptureDevicePage(const PanelContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    auto* nameLabel = Named(new QLabel(this), "ctl4090");
    m_context.SetLocalizedText(nameLabel, TXT_NAME);
    m_name = TextBox(this, "ctl4051", 79);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name, 1);
    layout->addLayout(nameRow);
    auto* body = new QHBoxLayout;
    m_list = Named(
        new SettingsListCtrl({m_context.Text(TXT_NUMBER, "No."), m_context.Text(TXT_NAME, "Name")},
                             {50, 0}, this),
        "ctl4001");
    m_preview = Named(new DevicePreviewPicture(this), "ctl4055");
    body->addWidget(m_list, 1);
    body->addWidget(m_preview, 1);
    layout->addLayout(body, 1);
    // Select runs before the callback, so the wizard is told once the preview state matches the
    // new row.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        Select(m_list->SelectedRow());
        if (onSelectionChanged) onSelectionChanged();
    });
    // Sets the pace of preview pictures, about 33 a second. The timer doesn't run until Enter
    // starts it.
    m_timer.setInterval(30);
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
}

CaptureDevicePage::~CaptureDevicePage() {
    Close();
}

void CaptureDevicePage::Fill(std::int32_t kind) {
    // Has to come before m_category changes: Close stops the running previews under the category
    // they were started with.
    Close();
    m_category = DeviceCategory(kind);
    // Emptied before the rows, so that a selection change caused by clearing the list finds no
    // device in Select.
    m_devices.clear();
    m_list->Rows().Clear();
    if (m_category == 0) return;
    const auto count =
        static_cast<std::int32_t>(m_context.CallHub(m_category, OBJ_MSG_GET_DEVICE_COUNT));
    for (std::int32_t device = 0; device < count; ++device) {
        const auto* name = reinterpret_cast<const char*>(
            m_context.CallHub(m_category, OBJ_MSG_GET_DEVICE_NAME, device));
        // Devices without a name get no row, so a row number is not a device number. With devices
        // 0, 1 and 2 and no name for 1, rows 0 and 1 map to devices 0 and 2 and are shown as "1"
        // and "3".
        if (name == nullptr) continue;
        m_devices.push_back(device);
        m_list->Rows().AddRow({QString::number(device + 1), QString::fromUtf8(name)});
    }
}

bool CaptureDevicePage::Running(std::int32_t device) const {
    return m_context.CallHub(m_category, OBJ_MSG_IS_DEVICE_RUNNING, device) != 0;
}

// Starts a device at most once and notes it in m_started, the list that Close stops. Callers ask
// Running first, so a device already in use elsewhere isn't noted and Close leaves it running.
void CaptureDevicePage::StartPreview(std::int32_t device) {
    if (m_started.count(device) != 0) return;
    m_context.CallHub(m_category, OBJ_MSG_START_DEVICE_POLL, device, m_newCamera ? 1 : 0);
    m_started.insert(device);
}

// Expects Fill to have listed the devices of the record's kind. It shows the name, starts the
// record's own device if it is listed and idle, greys the used rows and selects the first free
// one.
void CaptureDevicePage::Enter(const SourceRecord& record, bool newCamera) {
    m_newCamera = newCamera;
    m_entryDevice = record.Index;
    m_name->setText(FieldString(record.Name));
    const bool listed =
        std::find(m_devices.begin(), m_devices.end(), record.Index) != m_devices.end();
    if (listed && !Running(record.Index)) StartPreview(record.Index);
    // Greyed before anything is selected, so that no used device gets chosen.
    const QSignalBlocker quiet(m_list->selectionModel());
    m_list->selectionModel()->clearSelection();
    for (std::size_t row = 0; row < m_devices.size(); ++row) {
        const MsgArg user =
            m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_FIND_SOURCE_BY_DEVICE, m_devices[row]);
        // A negative answer means that no source uses the device, so its row stays selectable.
        m_list->SetRowEnabled(static_cast<int>(row), user < 0);
    }
    // Select resets this too, but it isn't called when all rows are greyed.
    m_channel = -1;
    for (int row = 0; row < m_list->Rows().rowCount(); ++row) {
        if (!m_list->IsRowEnabled(row)) continue;
        m_list->SelectRow(row);
        // The blocked selection signal doesn't reach Select, so it is called directly. The
        // wizard's callback stays silent as well, which is why ShowPage updates OK itself
        // afterwards.
        Select(row);
        break;
    }
    m_timer.start();
}

void CaptureDevicePage::Select(int row) {
    // -1 stands for no mapped channel and stays in place for devices that this page previews
    // itself.
    m_channel = -1;
    if (row < 0 || static_cast<std::size_t>(row) >= m_devices.size()) return;
    const std::int32_t device = m_devices[static_cast<std::size_t>(row)];
    // A device that is already running isn't started again; its picture is fetched through the
    // channel it is mapped to.
    if (Running(device)) {
        m_channel = static_cast<std::int32_t>(
            m_context.CallHub(m_category, OBJ_MSG_GET_MAPPED_CHANNEL, device));
        return;
    }
    // StartPreview has the same guard, but leaving here also spares the user a wait box when
    // returning to a device already started.
    if (m_started.count(device) != 0) return;
    WaitBox wait(m_context, 2, 30);
    wait.Start("Waiting..");
    StartPreview(device);
    wait.Stop();
}

bool CaptureDevicePage::HasDevice() const {
    const int row = m_list->SelectedRow();
    return row >= 0 && static_cast<std::size_t>(row) < m_devices.size();
}

void CaptureDevicePage::Tick() {
    // The timer can fire before the wizard has switched to this page or while no row is selected.
    // HasDevice also keeps the index below within m_devices.
    if (!isVisible() || !HasDevice()) return;
    const std::int32_t device = m_devices[static_cast<std::size_t>(m_list->SelectedRow())];
    m_preview->Show(DevicePicture(m_context, m_category, device, m_channel));
}

bool CaptureDevicePage::Result(SourceRecord& record) {
    // Without a device the record is left untouched and the wizard stays open.
    if (!HasDevice()) return false;
    const std::int32_t device = m_devices[static_cast<std::size_t>(m_list->SelectedRow())];
    // Stops the device that Enter started, if it did. Erasing it keeps Close from stopping it a
    // second time. This comes before the Running check below, which asks about the state after the
    // stop.
    if (m_started.erase(m_entryDevice) != 0)
        m_context.CallHub(m_category, OBJ_MSG_STOP_DEVICE, m_entryDevice);
    SetField(record.Name, m_name->text());
    record.Index = device;
    // A running device keeps the size index and picture settings already in the record.
    if (Running(device)) return true;
    // A new camera starts from the device's default size, an existing one takes the current size.
    // Without camera info, Sel stays as it was.
    if (const auto* info = reinterpret_cast<const CameraInfoRecord*>(
            m_context.CallHub(m_category, OBJ_MSG_GET_CAMERA_INFO, device)))
        record.Sel = m_newCamera ? info->DefaultSizeIndex : info->CurrentSizeIndex;
    // An existing camera keeps its own brightness, contrast, saturation and hue; the device's
    // defaults are for new cameras.
    if (!m_newCamera) return true;
    if (const auto* defaults = reinterpret_cast<const ProcAmpDefaults*>(
            m_context.CallHub(m_category, OBJ_MSG_GET_PROC_AMP_DEFAULTS, device))) {
        record.Brightness = defaults->Brightness;
        record.Contrast = defaults->Contrast;
        record.Saturation = defaults->Saturation;
        record.Hue = defaults->Hue;
    }
    return true;
}

// May be called repeatedly: Fill, ShowPage, done and the destructor all do so. After the first
// call m_started is empty and no device is stopped twice.
void CaptureDevicePage::Close() {
    m_timer.stop();
    for (const std::int32_t device : m_started)
        m_context.CallHub(m_category, OBJ_MSG_STOP_DEVICE, device);
    m_started.clear();
    m_channel = -1;
}

AddCameraWizard::AddCameraWizard(const PanelContext& context, const SourceRecord& record,
                                 bool newCamera, QWidget* parent)
    : QDialog(parent),
      m_context(context),
      m_record(record),
      m_newCamera(newCamera),
      m_wait(context) {
    m_context.SetLocalizedText(this, TXT_ADD_CAMERA_CAPTION);
    auto* layout = new QVBoxLayout(this);
    m_pages = new QStackedWidget(this);
    m_sourcePage = Named(new DataSourcePage(context, m_pages), "page4018");
    m_ipPage = Named(new IpCameraPage(context, m_pages), "page4019");
    m_devicePage = Named(new CaptureDevicePage(context, m_pages), "page4020");
    // Shown on the second page for a type that is neither an IP camera nor a device kind. OK stays
    // disabled there.
    m_emptyPage = new QWidget(m_pages);
    for (QWidget* page :
         std::initializer_list<QWidget*>{m_sourcePage, m_ipPage, m_devicePage, m_emptyPage})
        m_pages->addWidget(page);
    layout->addWidget(m_pages, 1);
    auto* buttons = new QHBoxLayout;
    m_back = Named(new QPushButton(this), "ctl1000");
    m_context.SetLocalizedText(m_back, TXT_BACK);
    m_next = Named(new QPushButton(this), "ctl1001");
    m_context.SetLocalizedText(m_next, TXT_NEXT_PAGE);
    m_ok = Named(new QPushButton(this), "ctl1");
    m_context.SetLocalizedText(m_ok, TXT_OK);
    auto* cancel = Named(new QPushButton(this), "ctl2");
    m_context.SetLocalizedText(cancel, TXT_CANCEL);
    buttons->addStretch();
    for (QPushButton* button : {m_back, m_next, m_ok, cancel}) {
        // Dialog buttons are auto-default otherwise, and Enter in a text box could then press one
        // of them.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(m_back, &QPushButton::clicked, this, [this] { ShowPage(0); });
    connect(m_next, &QPushButton::clicked, this, [this] { Next(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_devicePage->onSelectionChanged = [this] { UpdateOk(); };
    ShowPage(0);
}

void AddCameraWizard::ShowPage(int page) {
    // Leaving the device page ends its previews.
    m_devicePage->Close();
    m_page = page;
    m_back->setEnabled(page == 1);
    m_next->setEnabled(page == 0);
    if (page == 0) {
        // Page 0 is filled from m_record, so Back shows the kind chosen before.
        m_sourcePage->Show(m_record.Type);
        m_pages->setCurrentWidget(m_sourcePage);
        m_ok->setEnabled(false);
        return;
    }
    if (m_record.Type == SOURCE_IP_CAMERA) {
        m_ipPage->Show(m_record);
        m_pages->setCurrentWidget(m_ipPage);
    } else if (IsDeviceKind(m_record.Type)) {
        // Listing the devices and starting a preview happen while the wait box is up. The page is
        // switched to afterwards, when its list is complete.
        m_wait.Start("Waiting..");
        m_devicePage->Fill(m_record.Type);
        m_devicePage->Enter(m_record, m_newCamera);
        m_wait.Stop();
        m_pages->setCurrentWidget(m_devicePage);
    } else {
        m_pages->setCurrentWidget(m_emptyPage);
    }
    UpdateOk();
}

void AddCameraWizard::UpdateOk() {
    // On the first page OK stays disabled, whatever the hidden device page reports.
    if (m_page != 1) return;
    m_ok->setEnabled(m_record.Type == SOURCE_IP_CAMERA ||
                     (IsDeviceKind(m_record.Type) && m_devicePage->HasDevice()));
}

void AddCameraWizard::Next() {
    // Going on without a choice keeps the type the record came with, which may lead to the empty
    // page.
    if (const std::int32_t type = m_sourcePage->Checked(); type != 0) m_record.Type = type;
    ShowPage(1);
}

void AddCameraWizard::Ok() {
    if (m_page != 1) return;
    if (m_record.Type == SOURCE_IP_CAMERA) {
        m_ipPage->Store(m_record);
    } else if (!IsDeviceKind(m_record.Type) || !m_devicePage->Result(m_record)) {
        return;
    }
    accept();
}

// Accepting and rejecting both end in done, so previews are stopped for OK, Cancel and Escape
// alike.
void AddCameraWizard::done(int result) {
    m_devicePage->Close();
    QDialog::done(result);
}

bool RunAddCameraWizard(const PanelContext& context, SourceRecord& record, bool newCamera,
                        QWidget* parent) {
    AddCameraWizard wizard(context, record, newCamera, parent);
    // The caller's record is written after acceptance alone; cancelling leaves it as it was.
    if (wizard.exec() != QDialog::Accepted) return false;
    record = wizard.Record();
    return true;
}

}  // namespace settings
