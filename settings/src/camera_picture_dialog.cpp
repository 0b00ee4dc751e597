/*
 * Edits the picture, size and audio values of one device camera beside a live preview. The
 * constructor builds the widgets, fills them from the camera and only then connects their signals,
 * so filling sends no level to the device. From then on slider and standard changes go to the
 * device at once, while m_given keeps the values from the start and m_result is completed in
 * accept. Cancelling sends the values in m_given to the device again. Both ways out pass through
 * done, which ends the preview.
 */
#include "camera_picture_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <array>

#include "hub/capture_records.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "preview_converter.h"

namespace settings {
namespace {

// What one slider row needs: its title and text id, the names of its three widgets, and the hub
// message that sets the value on the device.
struct Level {
    const char* title;
    std::int32_t textId;
    const char* sliderName;
    const char* labelName;
    const char* valueName;
    std::int32_t message;
};

// The order is shared by index with Levels, m_sliders, m_values, the array in Defaults and the
// fixed indices in accept. Moving one entry alone would send, say, the contrast value as
// brightness.
constexpr std::array<Level, 4> kLevels{{
    {"Brightness", TXT_BRIGHTNESS, "ctl4038", "ctl4086", "ctl4005", OBJ_MSG_SET_BRIGHTNESS},
    {"Contrast", TXT_CONTRAST, "ctl4039", "ctl4087", "ctl4006", OBJ_MSG_SET_CONTRAST},
    {"Saturation", TXT_SATURATION, "ctl4040", "ctl4089", "ctl4007", OBJ_MSG_SET_SATURATION},
    {"Hue", TXT_HUE, "ctl4041", "ctl4088", "ctl4008", OBJ_MSG_SET_HUE},
}};

std::array<std::int32_t, 4> Levels(const CameraPicture& picture) {
    return {picture.Brightness, picture.Contrast, picture.Saturation, picture.Hue};
}

}  // namespace

// The values are matched by position, so they must follow the member order of CameraPicture.
CameraPicture PictureOf(const SourceRecord& source) {
    return CameraPicture{source.Index,      source.Brightness,   source.Contrast,
                         source.Saturation, source.Hue,          source.Sel,
                         source.SelVS,      source.Audio_Enable, source.Audio_CompressedMode};
}

// The reverse of PictureOf. Fields that CameraPicture does not carry, such as the name, type and
// address, keep their values in the source.
void SetPicture(SourceRecord& source, const CameraPicture& picture) {
    source.Index = picture.Index;
    source.Brightness = picture.Brightness;
    source.Contrast = picture.Contrast;
    source.Saturation = picture.Saturation;
    source.Hue = picture.Hue;
    source.Sel = picture.Sel;
    source.SelVS = picture.SelVS;
    source.Audio_Enable = picture.Audio_Enable;
    source.Audio_CompressedMode = picture.Audio_CompressedMode;
}

// m_category picks the agent that receives the level and standard messages. m_result starts as a
// copy of the given picture, so a value the dialog cannot offer comes back as it was unless a step
// below changes it.
CameraPictureDialog::CameraPictureDialog(const PanelContext& context, bool boardInput,
                                         const CameraPicture& given, QWidget* parent)
    : QDialog(parent),
      m_context(context),
      m_category(boardInput ? OID_CARDDEVICE_AGENT : OID_DEVICE_AGENT),
      m_given(given),
      m_result(given) {
    setObjectName("CameraPictureDialog");
    setWindowTitle("PC Camera Edit Dialog");
    const Parts parts = BuildLayout();
    ShowCamera(boardInput, parts);
    Localize(parts);
    Connect(parts);
    m_preview = std::make_unique<CameraPreview>(
        context,
        boardInput ? CameraPreview::Kind::kBoardInput : CameraPreview::Kind::kCaptureDevice,
        given.Index, -1, CameraPreview::RunningChannel::kMapped);
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    // One tick per 30 ms, so the preview is asked for a picture about 33 times a second.
    m_timer.start(30);
}

// The preview on the left; size, standard, the four levels, audio and the
// buttons on the right.
CameraPictureDialog::Parts CameraPictureDialog::BuildLayout() {
    // Gathers the widgets that only the constructor's later steps need; those used afterwards are
    // members. Qt frees them all through their parents.
    Parts parts;
    auto* layout = new QHBoxLayout(this);
    m_picture = Named(new PreviewPicture(this), "ctl4055");
    m_picture->setFixedSize(320, 240);
    layout->addWidget(m_picture);
    auto* grid = new QGridLayout;
    parts.size = Named(new QLabel("Size:", this), "ctl4085");
    m_sizes = Named(new QComboBox(this), "ctl4037");
    parts.standard = Named(new QLabel("Video Standard:", this), "ctl4090");
    m_standards = Named(new QComboBox(this), "ctl4042");
    grid->addWidget(parts.size, 0, 0);
    grid->addWidget(m_sizes, 0, 1, 1, 2);
    grid->addWidget(parts.standard, 1, 0);
    grid->addWidget(m_standards, 1, 1, 1, 2);
    AddLevels(grid, parts);
    parts.audio = Named(new QGroupBox("Audio", this), "ctl4027");
    auto* audioLayout = new QVBoxLayout(parts.audio);
    m_audio = Named(new QCheckBox("Enable", parts.audio), "ctl4124");
    audioLayout->addWidget(m_audio);
    grid->addWidget(parts.audio, 6, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    parts.defaults = Named(new QPushButton("Default", this), "ctl4079");
    parts.ok = Named(new QPushButton("OK", this), "ctl1");
    parts.cancel = Named(new QPushButton("Cancel", this), "ctl2");
    buttons->addWidget(parts.defaults);
    buttons->addStretch();
    buttons->addWidget(parts.ok);
    buttons->addWidget(parts.cancel);
    grid->addLayout(buttons, 7, 0, 1, 3);
    layout->addLayout(grid);
    return parts;
}

// One row per level: its name, its slider and the slider's value.
void CameraPictureDialog::AddLevels(QGridLayout* grid, Parts& parts) {
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        parts.levels[i] = Named(new QLabel(kLevels[i].title, this), kLevels[i].labelName);
        m_sliders[i] = Named(new QSlider(Qt::Horizontal, this), kLevels[i].sliderName);
        // The range also limits setValue: a stored level of 130 shows as 100, and accept would
        // then store 100.
        m_sliders[i]->setRange(0, 100);
        m_values[i] = Named(new QLineEdit(this), kLevels[i].valueName);
        m_values[i]->setReadOnly(true);
        m_values[i]->setMaximumWidth(48);
        // Size and standard take grid rows 0 and 1, so the levels fill rows 2 to 5. A fifth level
        // would land on row 6, where the audio box is.
        const int row = static_cast<int>(i) + 2;
        grid->addWidget(parts.levels[i], row, 0);
        grid->addWidget(m_sliders[i], row, 1);
        grid->addWidget(m_values[i], row, 2);
    }
}

// The camera's sizes, standards and levels as it has them; audio only for a
// board input.
void CameraPictureDialog::ShowCamera(bool boardInput, const Parts& parts) {
    const CameraPicture& given = m_given;
    const auto* info = reinterpret_cast<const CameraInfoRecord*>(
        m_context.CallHub(m_category, OBJ_MSG_GET_CAMERA_INFO, given.Index));
    if (info != nullptr) {
        // The reported count is held to the table's capacity, and a negative one lists nothing.
        const int sizes = std::clamp(info->SizeCount, 0, CameraInfoRecord::kMaxSizes);
        for (int i = 0; i < sizes; ++i)
            m_sizes->addItem(
                QString("%1 x %2").arg(info->Sizes[i].width).arg(info->Sizes[i].height));
    }
    // A stored size outside the list selects nothing, and accept then keeps the given Sel. The
    // same happens without camera info, when the list is empty.
    m_sizes->setCurrentIndex(given.Sel >= 0 && given.Sel < m_sizes->count() ? given.Sel : -1);
    const std::array<std::int32_t, 4> levels = Levels(given);
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        m_sliders[i]->setValue(levels[i]);
        // The text is read back from the slider, so it shows the limited value and not the stored
        // one.
        m_values[i]->setText(QString::number(m_sliders[i]->value()));
    }
    if (info != nullptr && info->HasAnalogDecoder != 0) {
        const int standards = std::clamp(info->StandardCount, 0, CameraInfoRecord::kMaxStandards);
        for (int i = 0; i < standards; ++i)
            m_standards->addItem(FieldString(info->StandardNames[i]));
        // A stored standard outside the list falls back to the first: with three standards, SelVS
        // 5 or -1 selects entry 0.
        m_standards->setCurrentIndex(given.SelVS >= 0 && given.SelVS < standards ? given.SelVS : 0);
        m_standards->setEnabled(true);
    } else {
        // Without an analog decoder there is no standard to choose. The list stays empty, so
        // accept leaves this -1 in the result.
        m_result.SelVS = -1;
        m_standards->setEnabled(false);
    }
    m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_APPLY_PROC_AMP, given.Index);

    if (boardInput) {
        m_audio->setChecked(given.Audio_Enable);
    } else {
        // The box stays unchecked as well as disabled, so accept reports audio as off for a
        // capture device.
        m_audio->setEnabled(false);
        parts.audio->setEnabled(false);
    }
}

void CameraPictureDialog::Localize(const Parts& parts) {
    m_context.SetLocalizedText(this, TXT_CAMERA_PICTURE_CAPTION);
    m_context.SetLocalizedText(parts.size, TXT_SIZE);
    m_context.SetLocalizedText(parts.standard, TXT_VIDEO_STANDARD);
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        m_context.SetLocalizedText(parts.levels[i], kLevels[i].textId);
    m_context.SetLocalizedText(parts.audio, TXT_AUDIO);
    m_context.SetLocalizedText(m_audio, TXT_ENABLE);
    m_context.SetLocalizedText(parts.ok, TXT_OK);
    m_context.SetLocalizedText(parts.cancel, TXT_CANCEL);
}

// The levels and the standard take effect on the camera at once.
void CameraPictureDialog::Connect(const Parts& parts) {
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        connect(m_sliders[i], &QSlider::valueChanged, this,
                [this, i](int value) { SendLevel(static_cast<int>(i), value); });
    connect(m_standards, &QComboBox::currentIndexChanged, this, [this](int row) {
        // The index is -1 when the box has no selection, which is no standard to send.
        if (m_standards->count() > 0 && row >= 0)
            m_context.CallHub(m_category, OBJ_MSG_SET_VIDEO_STANDARD, m_given.Index, row);
    });
    connect(parts.defaults, &QPushButton::clicked, this, [this] { Defaults(); });
    connect(parts.ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(parts.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because destroying the preview held by m_preview needs its complete type, which a
// header can do without.
CameraPictureDialog::~CameraPictureDialog() = default;

// Changes the shown number and the device, but not m_result, which takes the levels from the
// sliders in accept.
void CameraPictureDialog::SendLevel(int slider, int value) {
    const auto i = static_cast<std::size_t>(slider);
    m_values[i]->setText(QString::number(value));
    m_context.CallHub(m_category, kLevels[i].message, m_given.Index, value);
}

void CameraPictureDialog::Defaults() {
    const auto* defaults = reinterpret_cast<const ProcAmpDefaults*>(
        m_context.CallHub(m_category, OBJ_MSG_GET_PROC_AMP_DEFAULTS, m_given.Index));
    if (defaults == nullptr) return;
    const std::array<std::int32_t, 4> levels{defaults->Brightness, defaults->Contrast,
                                             defaults->Saturation, defaults->Hue};
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        // A slider already at its default emits no change, so its level would not be sent.
        // Blocking the signal and calling SendLevel directly sends each level exactly once, moved
        // or not.
        const QSignalBlocker block(m_sliders[i]);
        m_sliders[i]->setValue(levels[i]);
        SendLevel(static_cast<int>(i), m_sliders[i]->value());
    }
    // A default standard outside the list is ignored, and the current one stays selected.
    if (m_standards->count() > 0 && defaults->DefaultStandard >= 0 &&
        defaults->DefaultStandard < m_standards->count()) {
        const QSignalBlocker block(m_standards);
        m_standards->setCurrentIndex(defaults->DefaultStandard);
        m_context.CallHub(m_category, OBJ_MSG_SET_VIDEO_STANDARD, m_given.Index,
                          defaults->DefaultStandard);
    }
}

void CameraPictureDialog::Tick() {
    // The preview is ticked before the visibility test, so it keeps running while the dialog is
    // hidden. Without a picture from it, the last image stays.
    if (!m_preview->Tick(m_frame) || !isVisible()) return;
    m_picture->SetImage(preview::Yuy2ToImage(m_frame.pixels.data(), m_frame.pixels.size(),
                                             m_frame.width, m_frame.height));
}

void CameraPictureDialog::accept() {
    // With nothing selected the index is -1, which must not replace the given Sel.
    if (m_sizes->currentIndex() >= 0) m_result.Sel = m_sizes->currentIndex();
    m_result.Brightness = m_sliders[0]->value();
    m_result.Contrast = m_sliders[1]->value();
    m_result.Saturation = m_sliders[2]->value();
    m_result.Hue = m_sliders[3]->value();
    // An empty list means no decoder, and SelVS then keeps the -1 set in ShowCamera.
    if (m_standards->count() > 0) m_result.SelVS = m_standards->currentIndex();
    m_result.Audio_Enable = m_audio->isChecked();
    QDialog::accept();
}

void CameraPictureDialog::reject() {
    // The device already follows the sliders, so cancelling has to send the starting levels again.
    // They come from m_given and not from the sliders, which hold limited values.
    const std::array<std::int32_t, 4> levels = Levels(m_given);
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        m_context.CallHub(m_category, kLevels[i].message, m_given.Index, levels[i]);
    // Sent again only when the camera has standards and came with one chosen; a given SelVS of -1
    // names none to return to.
    if (m_standards->count() > 0 && m_given.SelVS >= 0)
        m_context.CallHub(m_category, OBJ_MSG_SET_VIDEO_STANDARD, m_given.Index, m_given.SelVS);
    QDialog::reject();
}

// QDialog's accept and reject both end here. The timer stops before the preview closes, so no
// further tick reaches a closed preview.
void CameraPictureDialog::done(int result) {
    m_timer.stop();
    m_preview->Close();
    QDialog::done(result);
}

}  // namespace settings
