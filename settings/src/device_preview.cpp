/*
 * Turns hub frames of capture devices into images and shows them in a widget. DevicePicture picks
 * the source, the display's frame for a channel or the module's frame for a device, and hands it
 * to the matching converter. Both converters check pointer and size before the YUY2 data is read,
 * and report failure as a null image. The widget ignores null images, so a missed frame leaves the
 * last picture standing.
 */
#include "device_preview.h"

#include <QPainter>

#include "hub/capture_records.h"
#include "hub/frame_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "preview_converter.h"

namespace settings {

namespace {

// Both sides must lie between 1 and 4999; 5000 is already refused.
bool PreviewSize(std::int32_t width, std::int32_t height) {
    return width > 0 && height > 0 && width < kMaxPreviewSide && height < kMaxPreviewSide;
}

}  // namespace

std::int32_t DeviceCategory(std::int32_t kind) {
    if (kind == SOURCE_CAPTURE_DEVICE) return OID_DEVICE_AGENT;
    if (kind == SOURCE_BOARD_INPUT) return OID_CARDDEVICE_AGENT;
    return 0;
}

QImage DisplayFramePicture(const VideoFrame* frame) {
    if (frame == nullptr || frame->data == nullptr) return {};
    const std::int32_t width = frame->header.width;
    const std::int32_t height = frame->header.height;
    if (!PreviewSize(width, height)) return {};
    // The frame's own data length goes along, so the converter can compare it with what the size
    // requires.
    return preview::Yuy2ToImage(frame->data, frame->header.dataLength, width, height);
}

QImage CaptureFramePicture(const CaptureFrameBuffer* frame) {
    if (frame == nullptr) return {};
    const std::int32_t width = frame->width;
    const std::int32_t height = frame->height;
    // Checked before the byte count is formed, because a negative side would turn into a huge
    // std::size_t. A 640 x 480 frame gives 640 * 480 * 2 = 614400 bytes.
    if (!PreviewSize(width, height)) return {};
    // The module's buffer holds the whole picture after its header.
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    return preview::Yuy2ToImage(frame->picture, bytes, width, height);
}

QImage DevicePicture(const PanelContext& context, std::int32_t category, std::int32_t device,
                     std::int32_t channel) {
    // A channel takes precedence, and category and device are then not looked at. Without one,
    // category 0, which DeviceCategory returns for other kinds, ends in a null image instead of a
    // hub call.
    if (channel >= 0)
        return DisplayFramePicture(reinterpret_cast<const VideoFrame*>(
            context.CallHub(OID_DISPLAY_AGENT, OBJ_MSG_GET_FRAME_BUFFER, channel)));
    if (category == 0 || device < 0) return {};
    return CaptureFramePicture(reinterpret_cast<const CaptureFrameBuffer*>(
        context.CallHub(category, OBJ_MSG_GET_FRAME_BUFFER, device)));
}

DevicePreviewPicture::DevicePreviewPicture(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
}

void DevicePreviewPicture::Show(const QImage& picture) {
    if (picture.isNull()) return;
    m_picture = picture;
    update();
}

void DevicePreviewPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Scaling without smoothing keeps the repaint of each live frame cheap.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), m_picture);
}

}  // namespace settings
