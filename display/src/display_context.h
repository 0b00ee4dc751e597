#pragma once
// The display module's one object: a split-screen layout of sixteen channels
// shown in a render widget inside the host's display window.
//
// Three threads meet here. The frame loop draws pictures (DrawFrame); the
// user-interface thread changes layouts, texts and indicators and paints the
// widget; conversion workers convert strips of a large pane. A picture is
// converted and scaled into its pane of the back buffer in one pass under
// m_lock; every layout, text and indicator change happens under the same
// lock, and the widget paints the back buffer and the on-screen items under
// it. The frame loop never touches
// the widget: it marks the back buffer changed and a timer of the widget's
// own thread repaints it.

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QThread>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "display/picture_convert.h"
#include "display/split_layout.h"
#include "hub/display_records.h"
#include "hub/frame_records.h"
#include "hub/outlet.h"
#include "platform/thread_annotations.h"

namespace canvas {

enum DisplayFormat : std::int32_t { kYuvR16 = 0, kRgb16 = 1, kRgb32 = 2, kYuvR32 = 3 };

constexpr std::uint32_t kRecordIconBit = 4;
constexpr std::uint32_t kMotionIconBit = 8;
constexpr int kOsdSlots = 20;
// The largest picture side the display takes; larger pictures are refused.
constexpr std::int32_t kMaxPictureSide = 4096;

// The on-screen items of one pane.
struct PaneOsd {
    std::array<OsdTextItem, kOsdSlots> items{};
    bool recordShown = false;
    QPoint recordIcon{16, 2};
    bool motionShown = false;
    QPoint motionIcon{0, 2};
};

class DisplayWidget;

class DisplayContext : public SplitLayout {
public:
    // parent: the host's display window (may be null: a window of its own).
    DisplayContext(QWidget* parent, std::int32_t format, const OutletCallbackRecord* hub);
    ~DisplayContext() override;

    // With m_lock held.
    void SetLayout(std::int32_t type, bool reset) override REQUIRES(m_lock);
    std::int32_t GetBigPaneChannel() override;

    // Frame loop (or playback) thread: a YUY2 picture, or a 4:2:0 picture
    // in the decoder's own planes.
    void DrawFrame(std::int32_t channel, const VideoFrame* frame);
    void DrawPlanarFrame(std::int32_t channel, const PlanarVideoFrame* frame);

    // User-interface thread.
    void SetLayoutMessage(std::int32_t type, bool reset);
    void SetFirstChannelMessage(std::int32_t channel);
    std::int32_t FirstChannel();
    std::int32_t LayoutType();
    void SetMotionIcon(std::int32_t channel, bool on);
    void SetRecordIcon(std::int32_t channel, bool on);
    void ClearMotionIcons();
    void SetFullScreen(bool on);
    bool IsFullScreen() const { return m_fullScreen; }
    void SetDisplayMode(std::int32_t mode);
    bool IsChannelShown(std::int32_t channel);
    QWidget* Window() const;
    void Show(bool on);
    void SetOsdFlags(std::uint32_t bits, bool on);
    bool SetOsdText(std::int32_t channel, const OsdTextSlot* slot);
    std::int32_t AddOsdText(std::int32_t channel, const OsdTextSlot* slot);
    void ClearOsd();
    void SetOsdFont(std::int32_t index);
    void SetMessageLines(const OsdTextItem* lines);
    void SetPresentEveryFrame(bool on) { m_presentEveryFrame = on; }
    std::int32_t TestScanLine() const { return 1; }
    void SetScanLineSync(bool on) { m_scanLineSync = on; }
    void RedrawPane(std::int32_t channel);
    void ShowBlankFrame(std::int32_t kind);
    void Redraw();
    // key flags: bit 0 control, bit 1 shift, bit 2 right button held.
    void MouseDown(QPoint point, int keys);
    void MouseUp(QPoint point, int keys);
    void MouseMove(QPoint point, int keys);
    // Esc in full screen.
    void LeaveFullScreenByKey();

    // The widget's paint step.
    void Paint(QWidget* widget, const QRegion& region);
    void Present();
    // The widget's thread: the check stopped after a while without changes.
    void PresentingSleeps();

    static constexpr int kControl = 1, kShift = 2, kRightButton = 4;

private:
    struct Channel {
        bool motion = false;
        bool record = false;
        PaneOsd osd;
        QRect zoom;  // relative to the pane; null = none
    };
    // One channel's drawing: whoever clears drawAllowed draws the channel
    // and alone touches reportedRefusal until it sets the flag again.
    struct DrawGate {
        std::atomic<bool> drawAllowed{true};
        bool reportedRefusal = false;
    };

    // Everything both kinds of picture share: the checks (`readable`: the
    // source's own), the pane, the zoom, the indicators and the repaint.
    // scale(part, target) converts the part shown into the target.
    template <typename Scale>
    void DrawPicture(std::int32_t channel, std::int32_t width, std::int32_t height, bool readable,
                     const Scale& scale);
    QImage::Format ImageFormat() const;
    int BytesPerPixel() const { return ImageFormat() == QImage::Format_RGB16 ? 2 : 4; }
    QRect PaneRect(std::int32_t channel) const;  // pixels of the current layout
    bool InLayout(std::int32_t channel);
    void PaintBlankLocked(std::int32_t channel) REQUIRES(m_lock);
    void RepaintAllBlankLocked() REQUIRES(m_lock);
    std::int32_t ChannelAt(QPoint point) const;
    void ApplyLayoutSize(QSize size) REQUIRES(m_lock);
    QSize ParentSize() const;
    MsgArg CallHub(std::int32_t message);
    void MarkChanged();                                        // the whole window
    void MarkPaneChanged(const QRect& pane) REQUIRES(m_lock);  // one pane
    void SpeedUpPresenting();
    void PaintPaneOsd(class QPainter& painter, std::int32_t channel, const QRect& pane)
        REQUIRES(m_lock);

    QWidget* m_parent;
    QPointer<DisplayWidget> m_widget;   // the host may delete its window first
    QThread* m_widgetThread = nullptr;  // set once, before any other thread draws
    std::int32_t m_format;
    bool m_sixteenBit = false;  // pictures composed in 16 bits
    const OutletCallbackRecord* m_hub;
    std::unique_ptr<WorkerPool> m_pool;

    mutable platform::Mutex m_lock;  // layout, on-screen items and the back buffer
    QImage m_backBuffer GUARDED_BY(m_lock);
    std::array<Channel, kChannels> m_channels GUARDED_BY(m_lock);
    std::array<DrawGate, kChannels> m_drawGates;
    std::array<OsdTextItem, 2> m_messageLines GUARDED_BY(m_lock){};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_shown{false};
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_panesChanged{false};
    std::atomic<bool> m_presentAsleep{false};
    // Lives on the widget's thread: wakes from other threads are queued to it
    // (and dropped with it).
    std::unique_ptr<QObject> m_wakeTarget;
    QRegion m_dirtyPanes GUARDED_BY(m_lock);  // panes with new pictures
    std::atomic<std::uint32_t> m_osdFlags{0xFFFFFFFFu};
    // From here on the user-interface thread's own: fonts and icons, the
    // window's mode, the mouse and the presenting options.
    int m_fontIndex = 1;
    std::array<QFont, 3> m_fonts;
    QImage m_recordIcon;
    QImage m_motionIcon;
    bool m_fullScreen = false;
    std::int32_t m_displayMode = 1;
    std::int32_t m_savedLayoutType = -1;
    std::int32_t m_savedFirstChannel = 0;
    int m_pressKeys = 0;
    QPoint m_pressPoint;
    std::int32_t m_zoomChannel = -1;
    QRect m_zoomSelection;  // window coordinates, null = none
    bool m_presentEveryFrame = false;
    bool m_scanLineSync = true;
    bool m_layoutTypeChanged = false;
};

}  // namespace canvas
