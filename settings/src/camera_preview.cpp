/*
 * Fetches the newest YUY2 picture of one camera through hub calls and copies it into a buffer the
 * caller owns. The first Tick only runs SetUp, which decides where pictures come from and records
 * in flags what it started. Later ticks follow those flags to the display's picture or the device
 * module's own, and both go through CopyPreviewFrame for the size check. Close reads the same
 * flags to undo just what SetUp began, and ends further ticks. The free functions flip and mirror
 * a copied frame in place, and the widget paints an image and passes mouse events to optional
 * handlers.
 */
#include "camera_preview.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "hub/capture_records.h"
#include "hub/frame_records.h"
#include "hub/messages.h"

namespace settings {

bool CopyPreviewFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      PreviewFrame& frame) {
    // A width of at least 2 leaves one whole pixel pair in each row, which MirrorRows relies on.
    if (pixels == nullptr || width < 2 || height < 1) return false;
    if (width >= kPreviewSizeLimit || height >= kPreviewSizeLimit) return false;
    frame.width = width;
    frame.height = height;
    // Stride() reads frame.width, so the size must be set before this line. An odd width loses its
    // last pixel here: 641 gives (641 & ~1) * 2 = 1280 bytes a row.
    frame.pixels.assign(pixels, pixels + frame.Stride() * static_cast<std::size_t>(height));
    return true;
}

void FlipRows(PreviewFrame& frame) {
    const std::size_t stride = frame.Stride();
    std::vector<std::uint8_t> row(stride);
    // Rows swap from the outside in. With height 5, rows 0 and 4 then 1 and 3 change places, and
    // row 2 stays.
    for (std::int32_t top = 0, bottom = frame.height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = frame.pixels.data() + stride * static_cast<std::size_t>(top);
        std::uint8_t* b = frame.pixels.data() + stride * static_cast<std::size_t>(bottom);
        std::memcpy(row.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, row.data(), stride);
    }
}

// Two pixels share four bytes (Y0 U Y1 V): mirrored, the pairs swap ends
// and each pair swaps its two lumas.
void MirrorRows(PreviewFrame& frame) {
    const std::size_t stride = frame.Stride();
    const std::size_t pairs = stride / 4;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        std::uint8_t* row = frame.pixels.data() + stride * static_cast<std::size_t>(y);
        // Needs at least one pair, since pairs - 1 is unsigned and would wrap at zero.
        // CopyPreviewFrame guarantees it by refusing widths below 2.
        for (std::size_t left = 0, right = pairs - 1; left < right; ++left, --right)
            std::swap_ranges(row + left * 4, row + left * 4 + 4, row + right * 4);
        // The bytes Y0 U Y1 V, Y2 u Y3 v are by now Y2 u Y3 v, Y0 U Y1 V; swapping the lumas gives
        // Y3 u Y2 v, Y1 U Y0 V. The chroma bytes stay put because both pixels share them.
        for (std::size_t pair = 0; pair < pairs; ++pair)
            std::swap(row[pair * 4], row[pair * 4 + 2]);
    }
}

CameraPreview::CameraPreview(const PanelContext& context, Kind kind, std::int32_t device,
                             std::int32_t channel, RunningChannel running)
    : m_context(context), m_kind(kind), m_device(device), m_channel(channel), m_running(running) {}

CameraPreview::~CameraPreview() {
    Close();
}

// An IP camera has no category of its own here; SetUp, Tick and Close ask only for the two device
// kinds.
std::int32_t CameraPreview::DeviceCategory() const {
    return m_kind == Kind::kBoardInput ? OID_CARDDEVICE_AGENT : OID_DEVICE_AGENT;
}

void CameraPreview::SetUp() {
    // Set before the hub calls, so a tick arriving before SetUp returns could not start the device
    // a second time.
    m_setUp = true;
    if (m_kind == Kind::kIpCamera) {
        m_context.CallHub(OID_DISPLAY_AGENT, OBJ_MSG_SELECT_PREVIEW_CHANNEL, m_channel);
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_RECONNECT_SOURCE, m_channel);
        m_reconnected = true;
        return;
    }
    // A device that already runs is only watched: m_started stays false, so Close leaves it
    // running.
    if (m_context.CallHub(DeviceCategory(), OBJ_MSG_IS_DEVICE_RUNNING, m_device) != 0) {
        if (m_running == RunningChannel::kMapped)
            m_channel = static_cast<std::int32_t>(
                m_context.CallHub(DeviceCategory(), OBJ_MSG_GET_MAPPED_CHANNEL, m_device));
        m_fromDisplay = true;
        return;
    }
    WaitBox wait(m_context, 2, 30);
    wait.Start("Waiting..");
    m_context.CallHub(DeviceCategory(), OBJ_MSG_START_DEVICE_POLL, m_device);
    wait.Stop();
    m_started = true;
}

bool CameraPreview::Tick(PreviewFrame& frame) {
    // Also covers a Close before the first tick: nothing is set up afterwards.
    if (m_closed) return false;
    if (!m_setUp) {
        SetUp();
        return false;
    }
    if (m_kind == Kind::kIpCamera || m_fromDisplay) {
        const auto* picture = reinterpret_cast<const VideoFrame*>(
            m_kind == Kind::kIpCamera
                ? m_context.CallHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_PREVIEW_FRAME)
                : m_context.CallHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_BUFFER, m_channel));
        // No picture yet is an ordinary result; the caller keeps its previous frame and tries
        // again on the next tick.
        if (picture == nullptr) return false;
        return CopyPreviewFrame(picture->data, picture->header.width, picture->header.height,
                                frame);
    }
    const auto* picture = reinterpret_cast<const CaptureFrameBuffer*>(
        m_context.CallHub(DeviceCategory(), OBJ_MSG_GET_FRAME_BUFFER, m_device));
    if (picture == nullptr) return false;
    return CopyPreviewFrame(picture->picture, picture->width, picture->height, frame);
}

void CameraPreview::Close() {
    // Both an explicit Close and the destructor come here, so the second call must not stop the
    // device again.
    if (m_closed) return;
    m_closed = true;
    if (m_started) m_context.CallHub(DeviceCategory(), OBJ_MSG_STOP_DEVICE, m_device);
    if (m_reconnected) m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_END_RECONNECT, m_channel);
}

PreviewPicture::PreviewPicture(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt reports moves only while a button is held; `moved` is called for plain
    // hovering too.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the whole rectangle, with
    // black when there is no image.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewPicture::SetImage(QImage image) {
    m_image = std::move(image);
    update();
}

void PreviewPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), m_image);
}

void PreviewPicture::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed) pressed(event->position().toPoint());
}

void PreviewPicture::mouseMoveEvent(QMouseEvent* event) {
    if (moved) moved(event->position().toPoint());
}

void PreviewPicture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && released) released(event->position().toPoint());
}

}  // namespace settings
