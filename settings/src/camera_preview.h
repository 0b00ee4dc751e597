#pragma once
// The live picture of one camera for the camera dialogs. The first tick sets
// the preview up: a capture device that already runs for a channel is shown
// from the display's picture of that channel; another one is started here
// (and stopped again on close); an IP camera is reconnected for preview and
// shown from the display's preview picture. Every later tick copies the
// newest picture, whatever its size below 5000 pixels a side.
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "panel_context.h"

namespace settings {

// A YUY2 picture copied out of the hub: width x height pixels, rows of
// (width & ~1) x 2 bytes, top row first.
struct PreviewFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t Stride() const { return static_cast<std::size_t>(width & ~1) * 2; }
};

// Pictures of this many pixels or more in either direction are skipped.
inline constexpr std::int32_t kPreviewSizeLimit = 5000;

// Copies a picture when its size is usable; false leaves `frame` as it was.
bool CopyPreviewFrame(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      PreviewFrame& frame);

// Turns the picture upside down, and mirrors it left to right.
void FlipRows(PreviewFrame& frame);
void MirrorRows(PreviewFrame& frame);

class CameraPreview {
public:
    enum class Kind { kCaptureDevice = 1, kIpCamera = 2, kBoardInput = 3 };
    // Where a running device's channel comes from: the display channel
    // given here, or the one the device module maps it to.
    enum class RunningChannel { kGiven, kMapped };

    CameraPreview(const PanelContext& context, Kind kind, std::int32_t device, std::int32_t channel,
                  RunningChannel running);
    ~CameraPreview();
    CameraPreview(const CameraPreview&) = delete;
    CameraPreview& operator=(const CameraPreview&) = delete;

    // Sets the preview up on the first call; later calls copy the newest
    // picture into `frame` and say whether there was one.
    bool Tick(PreviewFrame& frame);
    // Stops what the preview started; runs once.
    void Close();

    bool Started() const { return m_started; }

private:
    void SetUp();
    std::int32_t DeviceCategory() const;

    const PanelContext& m_context;
    Kind m_kind;
    std::int32_t m_device;
    std::int32_t m_channel;
    RunningChannel m_running;
    bool m_setUp = false;
    bool m_started = false;      // the device was started here
    bool m_fromDisplay = false;  // the device runs for m_channel
    bool m_reconnected = false;  // an IP camera reconnected for preview
    bool m_closed = false;
};

// The picture control: the image stretched over the whole control; presses,
// moves and releases reported in the control's own coordinates.
class PreviewPicture : public QWidget {
public:
    explicit PreviewPicture(QWidget* parent);

    void SetImage(QImage image);
    const QImage& Image() const { return m_image; }

    std::function<void(QPoint)> pressed;
    std::function<void(QPoint)> moved;
    std::function<void(QPoint)> released;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
};

}  // namespace settings
