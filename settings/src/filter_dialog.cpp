/*
 * Lets the user tick picture filters and see them on live frames before accepting them. A timer
 * drives Tick, which has the CameraPreview fill m_frame; ProcessFrame then filters a copy and
 * shows it. Toggling a box runs ProcessFrame again on the stored frame. The given flags stay in
 * m_flags until accept overwrites them, so Cancel needs no undo. Every ending goes through done,
 * which stops the timer and closes the preview.
 */
#include "filter_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "hub/effects_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "preview_converter.h"

namespace settings {
namespace {

// The effects module's slot for previews, apart from the live channels.
constexpr std::int32_t kPreviewEffectsSlot = 4;
// Well below the 32-bit maximum of 2147483647, so adding 1 to the counter cannot overflow.
constexpr std::int32_t kLastFrameCounter = 1999999999;

}  // namespace

FilterDialog::FilterDialog(const PanelContext& context, std::int32_t channel,
                           const SourceRecord& source, const FilterFlags& flags, QWidget* parent)
    : QDialog(parent), m_context(context), m_flags(flags) {
    setObjectName("FilterDialog");
    setWindowTitle("Filter Dialog");
    context.SetLocalizedText(this, TXT_FILTER);
    auto* layout = new QHBoxLayout(this);
    m_picture = Named(new PreviewPicture(this), "ctl4055");
    m_picture->setFixedSize(360, 293);
    layout->addWidget(m_picture);
    auto* side = new QVBoxLayout;
    m_mirror = Named(new QCheckBox("Mirror", this), "ctl4120");
    context.SetLocalizedText(m_mirror, TXT_MIRROR);
    m_invert = Named(new QCheckBox("Invert", this), "ctl4068");
    context.SetLocalizedText(m_invert, TXT_FLIP);
    m_denoise = Named(new QCheckBox("De-Noise", this), "ctl4122");
    context.SetLocalizedText(m_denoise, TXT_DENOISE);
    auto* ok = Named(new QPushButton("OK", this), "ctl1");
    context.SetLocalizedText(ok, TXT_OK);
    auto* cancel = Named(new QPushButton("Cancel", this), "ctl2");
    context.SetLocalizedText(cancel, TXT_CANCEL);
    side->addWidget(m_mirror);
    side->addWidget(m_invert);
    side->addWidget(m_denoise);
    side->addStretch();
    side->addWidget(ok);
    side->addWidget(cancel);
    layout->addLayout(side);

    // The boxes get their state before the toggled handlers are connected, so this does not
    // trigger ProcessFrame.
    m_mirror->setChecked(flags.Mirror);
    m_invert->setChecked(flags.Invert);
    m_denoise->setChecked(flags.DeNoise);
    m_denoise->setEnabled(true);
    // A ticked filter shows on the last picture at once, not only on the next.
    for (QCheckBox* box : {m_mirror, m_invert, m_denoise})
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!m_frame.pixels.empty()) ProcessFrame();
        });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Any type other than IP camera or board input is treated as a capture device.
    const auto kind = source.Type == SOURCE_IP_CAMERA     ? CameraPreview::Kind::kIpCamera
                      : source.Type == SOURCE_BOARD_INPUT ? CameraPreview::Kind::kBoardInput
                                                          : CameraPreview::Kind::kCaptureDevice;
    // An IP camera is addressed by its channel, the other kinds by the source's device index.
    // kGiven makes a device that is already running appear through this dialog's channel.
    m_preview = std::make_unique<CameraPreview>(
        context, kind, source.Type == SOURCE_IP_CAMERA ? channel : source.Index, channel,
        CameraPreview::RunningChannel::kGiven);
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    // Started last, when the widgets and the preview that Tick uses exist. The device itself is
    // set up by the first tick, not by the constructor.
    m_timer.start(30);
}

FilterDialog::~FilterDialog() = default;

const QImage& FilterDialog::Picture() const {
    return m_picture->Image();
}

void FilterDialog::Tick() {
    // The preview is asked first, so setup and frame copying go on while the dialog is hidden;
    // only filtering and display wait for it to be visible.
    if (m_preview->Tick(m_frame) && isVisible()) ProcessFrame();
}

// Works on a copy, so that a filter ticked off shows the picture as it came.
void FilterDialog::ProcessFrame() {
    PreviewFrame work = m_frame;
    // The live picture is mirrored already when the stored flag is on.
    if (m_mirror->isChecked() && !m_flags.Mirror) MirrorRows(work);
    if (m_invert->isChecked()) FlipRows(work);
    if (m_denoise->isChecked()) {
        // The slot is told the frame size before the noise request that uses it.
        ChannelSizeRequest size{kPreviewEffectsSlot, work.width, work.height};
        m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_FRAME_SIZE,
                          reinterpret_cast<MsgArg>(&size));
        // The request points into `work`, and the image below is built from that same buffer.
        // `work` must therefore outlive the call and keep its size.
        NoiseRequest noise{kPreviewEffectsSlot, work.pixels.data(), m_frameCounter, work.width,
                           work.height};
        m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_FILTER_NOISE,
                          reinterpret_cast<MsgArg>(&noise));
    }
    m_picture->SetImage(
        preview::Yuy2ToImage(work.pixels.data(), work.pixels.size(), work.width, work.height));
    // Advances once for each processed frame, including a repeat caused by a toggled box, and goes
    // from 1999999999 back to 0.
    m_frameCounter = m_frameCounter >= kLastFrameCounter ? 0 : m_frameCounter + 1;
}

void FilterDialog::accept() {
    // Copied before QDialog::accept, which ends the dialog through done(), so Result() is complete
    // by the time the caller regains control.
    m_flags.Mirror = m_mirror->isChecked();
    m_flags.Invert = m_invert->isChecked();
    m_flags.DeNoise = m_denoise->isChecked();
    QDialog::accept();
}

// QDialog's accept and reject both arrive here, so OK, Cancel and Escape release the camera at
// once rather than when the dialog object is destroyed.
void FilterDialog::done(int result) {
    m_timer.stop();
    m_preview->Close();
    QDialog::done(result);
}

}  // namespace settings
