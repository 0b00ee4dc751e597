#pragma once
// Live pictures of a capture device for the camera dialogs: the display's
// picture of the channel the device feeds while it runs, otherwise the newest
// frame of the device's own module. Every picture is converted into an image
// of its own size.
#include <QImage>
#include <QWidget>
#include <cstdint>

#include "panel_context.h"

struct CaptureFrameBuffer;
struct VideoFrame;

namespace settings {

// Frames this large in either direction are not previewed.
inline constexpr int kMaxPreviewSide = 5000;

// A device kind of the sources: SOURCE_CAPTURE_DEVICE or SOURCE_BOARD_INPUT.
// The category of its module, or 0 for another kind.
std::int32_t DeviceCategory(std::int32_t kind);

// The picture of a displayed channel's frame; null for none, a short or
// oversized frame.
QImage DisplayFramePicture(const VideoFrame* frame);
// The picture of a device module's frame; null for none or an oversized one.
QImage CaptureFramePicture(const CaptureFrameBuffer* frame);

// The newest picture of the device: from the display when channel >= 0 (the
// channel it feeds), else from its module.
QImage DevicePicture(const PanelContext& context, std::int32_t category, std::int32_t device,
                     std::int32_t channel);

// A picture stretched over the whole widget, colour on colour.
class DevicePreviewPicture : public QWidget {
public:
    explicit DevicePreviewPicture(QWidget* parent = nullptr);

    // Keeps the picture unless it is null.
    void Show(const QImage& picture);
    const QImage& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

}  // namespace settings
