/*
 * Composes the pictures of all panes in one back buffer and shows it in a widget, with icons and
 * texts painted over it. The thread that brings a picture converts it straight into its pane and
 * marks the pane; a timer on the widget's thread turns marks into repaints and stops when nothing
 * changes. m_lock guards the back buffer and the per-channel state, so drawing, painting, mouse
 * input and messages take turns. m_ready is lowered around layout changes, so that pictures
 * arriving meanwhile are dropped instead of waiting.
 */
#include "display_context.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hub/messages.h"
#include "platform/paths.h"
#include "platform/thread_post.h"

namespace canvas {

namespace {

// Pictures are presented every 15 ms while they change; after 150 ms without
// a change the check stops, so that an idle recorder does not wake its
// user-interface thread at all. A change made on that thread (layout, zoom)
// starts it again at once, a new picture from the frame loop through a call
// queued to that thread.
constexpr int kPresentIntervalMs = 15;
constexpr int kIdlePresentsBeforeSleeping = 10;
constexpr int kRecordIconSize = 15;
constexpr QSize kMotionIconSize{14, 19};
constexpr QSize kDefaultWindowSize{800, 600};
constexpr QRgb kOutlineColour = qRgb(1, 0, 0);  // 0x000001 as the text outline

// Red is in the lowest byte and blue in the third, the reverse of QRgb: 0x00FF8000 gives red 0,
// green 128, blue 255. The top byte is ignored.
QColor FromColorRef(std::int32_t colour) {
    const auto value = static_cast<std::uint32_t>(colour);
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

QString TextOf(const OsdTextItem& item) {
    // The text may come from a camera or a remote peer: never read past the field.
    return QString::fromUtf8(item.text,
                             static_cast<qsizetype>(strnlen(item.text, sizeof item.text)));
}

// y is the top of the text, but QPainter places text by its baseline, hence the added ascent.
// Eight copies shifted by one pixel form a dark rim that keeps the text readable on a picture of
// similar colour.
void OutlinedText(QPainter& painter, int x, int y, const QString& text, const QColor& colour) {
    const int baseline = y + painter.fontMetrics().ascent();
    painter.setPen(QColor(kOutlineColour));
    static constexpr int kAround[8][2] = {{-1, 0},  {1, 0}, {0, -1}, {0, 1},
                                          {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    for (const auto& offset : kAround) painter.drawText(x + offset[0], baseline + offset[1], text);
    painter.setPen(colour);
    painter.drawText(x, baseline, text);
}

// An icon of the program's own skin folder; without the file a plain mark
// of the icon's size stands in.
QImage LoadIcon(const char* name, QSize size, QColor fallback) {
    const auto file =
        platform::LibraryFolder(reinterpret_cast<const void*>(&LoadIcon)) / "skins" / name;
    QImage image(QString::fromStdString(file.string()));
    if (!image.isNull()) {
        // Magenta is the icons' transparent colour.
        image = image.convertToFormat(QImage::Format_ARGB32);
        // Runs after the conversion, which provides the alpha channel, and before the scaling,
        // while the pixels still have the file's exact colours. The mask leaves alpha out of the
        // comparison; 0 is fully transparent.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) image.setPixel(x, y, 0);
        return image.scaled(size);
    }
    QImage mark(size, QImage::Format_ARGB32);
    mark.fill(fallback);
    return mark;
}

}  // namespace

// The render window: paints what the context composed and passes on mouse
// and key input.
class DisplayWidget : public QWidget {
public:
    DisplayWidget(DisplayContext* context, QWidget* parent) : QWidget(parent), m_context(context) {
        setMouseTracking(true);
        // Lets the widget take keyboard focus by click or tab; without focus the Escape key would
        // not reach keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
        // Promises Qt that each paint covers the whole exposed region, so Qt does not clear it
        // first. Paint must keep that promise, also when there is no back buffer.
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_timer = startTimer(kPresentIntervalMs);
    }

    // Called on this widget's thread after each check, and to wake the
    // check: whether something changed.
    void Presented(bool changed) {
        if (changed) {
            m_idlePresents = 0;
            if (m_timer == 0) m_timer = startTimer(kPresentIntervalMs);
        } else if (m_timer != 0 && ++m_idlePresents >= kIdlePresentsBeforeSleeping) {
            // m_timer must be 0 before PresentingSleeps is called: that may call straight back
            // with changed true, which starts a new timer only if none is recorded.
            killTimer(m_timer);
            m_timer = 0;
            m_idlePresents = 0;
            m_context->PresentingSleeps();
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override { m_context->Paint(this, event->region()); }
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() == m_timer) m_context->Present();
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The right button never acts by itself; it counts as a held key while the left one is
        // pressed or released.
        if (event->button() == Qt::LeftButton)
            m_context->MouseDown(event->position().toPoint(), Keys(event));
    }
    // Qt sends a double click in place of the second press. Without this, the second of two quick
    // clicks would be lost and an enlarged pane would stay enlarged.
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            m_context->MouseUp(event->position().toPoint(), Keys(event));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        m_context->MouseMove(event->position().toPoint(), Keys(event));
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && m_context->IsFullScreen()) {
            m_context->LeaveFullScreenByKey();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // buttons() tells what is still held after the event, so a right button seen here is held down
    // along with whatever the left one does.
    static int Keys(const QMouseEvent* event) {
        int keys = 0;
        if (event->modifiers() & Qt::ControlModifier) keys |= DisplayContext::kControl;
        if (event->modifiers() & Qt::ShiftModifier) keys |= DisplayContext::kShift;
        if (event->buttons() & Qt::RightButton) keys |= DisplayContext::kRightButton;
        return keys;
    }

    // Not owned. The context deletes the widget in its destructor, so this pointer stays good for
    // the widget's life.
    DisplayContext* m_context;
    int m_timer = 0;  // 0 while the check sleeps
    int m_idlePresents = 0;
};

DisplayContext::DisplayContext(QWidget* parent, std::int32_t format,
                               const OutletCallbackRecord* hub)
    : m_parent(parent), m_format(format >= 0 && format <= 3 ? format : kRgb32), m_hub(hub) {
    // The 16-bit formats save memory traffic only where the screen itself is
    // 16 bits deep; on a deeper screen the window system would convert the
    // whole window on every paint, so the pictures are composed in 32 bits.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    m_sixteenBit = (m_format == kYuvR16 || m_format == kRgb16) && screen && screen->depth() <= 16;
    static constexpr int kPixelSizes[3] = {12, 16, 23};
    for (int i = 0; i < 3; ++i) {
        m_fonts[i] = QFont(QStringLiteral("DejaVu Sans"));
        m_fonts[i].setPixelSize(kPixelSizes[i]);
    }
    m_fonts[2].setWeight(QFont::Medium);
    m_recordIcon = LoadIcon("Record_Icon.bmp", QSize(kRecordIconSize, kRecordIconSize), Qt::red);
    m_motionIcon = LoadIcon("motion_icon.bmp", kMotionIconSize, Qt::yellow);
    m_pool = std::make_unique<WorkerPool>();
    // Lives on the constructing thread, the same as the widget's, so calls posted to it run where
    // the widget and its timer may be touched.
    m_wakeTarget = std::make_unique<QObject>();

    m_widget = new DisplayWidget(this, parent);
    m_widgetThread = m_widget->thread();
    const QSize size = ParentSize();
    m_widget->setGeometry(0, 0, size.width(), size.height());
    m_widget->show();

    // 0, which CallHub also gives without a hub, means that no channel is named; kChannels, one
    // past the last channel, then stands for none.
    const MsgArg big = CallHub(PX_MSG_GET_BIG_PANE_CHANNEL);
    SetBigPaneChannel(big > 0 ? static_cast<std::int32_t>(big) : kChannels);
    platform::MutexLock lock(m_lock);
    ApplyLayoutSize(size);
    SetLayout(LAYOUT_3X3, true);
    m_ready = true;
}

DisplayContext::~DisplayContext() {
    // Pictures not yet begun are turned away first. The widget is deleted here rather than left to
    // its parent, since it calls back into this object; if the parent has already destroyed it,
    // the pointer is null and delete does nothing. Drawing threads must have finished, as nothing
    // here waits for them.
    m_ready = false;
    delete m_widget.data();
    m_pool.reset();
}

QWidget* DisplayContext::Window() const {
    return m_widget.data();
}

QSize DisplayContext::ParentSize() const {
    if (m_parent != nullptr && !m_parent->size().isEmpty()) return m_parent->size();
    return kDefaultWindowSize;
}

// 0 also means that there is no hub to ask, so callers treat it as no answer.
MsgArg DisplayContext::CallHub(std::int32_t message) {
    if (m_hub == nullptr || m_hub->callback == nullptr) return 0;
    return m_hub->callback(message, 0, 0);
}

QImage::Format DisplayContext::ImageFormat() const {
    return m_sixteenBit ? QImage::Format_RGB16 : QImage::Format_RGB32;
}

// Needs m_lock. The buffer is replaced only when the size differs, and its pictures are lost then.
// An empty size leaves a null image, which drawing and painting check for; a new image has
// undefined contents until it is filled.
void DisplayContext::ApplyLayoutSize(QSize size) {
    SetSize(size.width(), size.height());
    if (m_backBuffer.size() != size) {
        m_backBuffer = size.isEmpty() ? QImage() : QImage(size, ImageFormat());
        if (!m_backBuffer.isNull()) m_backBuffer.fill(Qt::black);
    }
}

std::int32_t DisplayContext::GetBigPaneChannel() {
    return SplitLayout::GetBigPaneChannel();
}

QRect DisplayContext::PaneRect(std::int32_t channel) const {
    const PaneRecord pane = GetPaneRecord(channel);
    return QRect(pane.x, pane.y, pane.width, pane.height);
}

// The range test comes first, so a bad number never reaches the pane lookup. A channel without a
// pane has an all-zero record and thus an empty rectangle. Callers hold m_lock.
bool DisplayContext::InLayout(std::int32_t channel) {
    return channel >= 0 && channel < kChannels && !PaneRect(channel).isEmpty();
}

// Asks for a repaint of the whole window. The mark is set before the wake, so a check about to
// fall asleep either sees the mark or gets woken.
void DisplayContext::MarkChanged() {
    m_changed = true;
    SpeedUpPresenting();
}

// Needs m_lock for the region. The pane is added before the flag goes up, so a check that sees the
// flag also finds the pane.
void DisplayContext::MarkPaneChanged(const QRect& pane) {
    m_dirtyPanes += pane;
    m_panesChanged = true;
    SpeedUpPresenting();
}

void DisplayContext::SpeedUpPresenting() {
    // On the widget's own thread the check runs again at once; another
    // thread queues a wake to it, only when the check sleeps.
    if (QThread::currentThread() == m_widgetThread) {
        m_presentAsleep = false;
        if (DisplayWidget* widget = m_widget.data()) widget->Presented(true);
    } else if (m_presentAsleep.exchange(false)) {
        // The exchange lets just one thread queue the wake; others that draw before it runs find
        // false and post nothing.
        platform::PostToThreadOf(m_wakeTarget.get(), [this] {
            if (DisplayWidget* widget = m_widget.data()) widget->Presented(true);
        });
    }
}

void DisplayContext::PresentingSleeps() {
    m_presentAsleep = true;
    // A change marked before another thread could see the mark wakes it now.
    if (m_changed.load() || m_panesChanged.load()) SpeedUpPresenting();
}

void DisplayContext::Present() {
    // A new picture repaints its own pane only: four cameras at their own
    // rates would otherwise repaint the whole window at the check's rate.
    const bool changed = m_changed.exchange(false);
    // The flags are taken down before the region is fetched. A pane added in between is painted
    // now and merely causes one more check with an empty region; in the opposite order its flag
    // could be cleared with the pane still waiting.
    const bool panesChanged = m_panesChanged.exchange(false);
    QRegion panes;
    if (changed || panesChanged) {
        platform::MutexLock lock(m_lock);
        panes.swap(m_dirtyPanes);
    }
    if (DisplayWidget* widget = m_widget.data()) {
        // A full update covers the panes as well, so the region fetched above can be dropped.
        if (changed)
            widget->update();
        else if (panesChanged)
            widget->update(panes);
        widget->Presented(changed || panesChanged);
    }
}

// ------------------------------------------------------------------ layout

void DisplayContext::SetLayout(std::int32_t type, bool reset) {
    // Needs m_lock. Pictures that arrive from here on return before they queue for the lock.
    m_ready = false;
    // A reset also forgets the layout to return to, so the next click on a pane enlarges it again.
    if (reset) m_savedLayoutType = -1;
    // Zoom rectangles are measured in pane pixels and mean nothing once the panes change.
    for (Channel& channel : m_channels) channel.zoom = QRect();
    const std::int32_t before = m_type;
    SplitLayout::SetLayout(type, reset);
    // Panes of another layout lie elsewhere, and the old pictures would show through until new
    // ones cover them.
    if (m_type != before) RepaintAllBlankLocked();
    m_ready = true;
    MarkChanged();
}

// The way in for callers without the lock; SetLayout itself expects it to be held, as MouseDown
// and SetFullScreen do.
void DisplayContext::SetLayoutMessage(std::int32_t type, bool reset) {
    platform::MutexLock lock(m_lock);
    SetLayout(type, reset);
}

void DisplayContext::SetFirstChannelMessage(std::int32_t channel) {
    platform::MutexLock lock(m_lock);
    SetFirstChannel(channel);
}

std::int32_t DisplayContext::FirstChannel() {
    platform::MutexLock lock(m_lock);
    return GetFirstChannel();
}

std::int32_t DisplayContext::LayoutType() {
    platform::MutexLock lock(m_lock);
    return GetLayoutType();
}

bool DisplayContext::IsChannelShown(std::int32_t channel) {
    platform::MutexLock lock(m_lock);
    return InLayout(channel);
}

// The icons vanish together with the picture and come back with the next one, when DrawPicture
// copies the wanted states into the shown ones.
void DisplayContext::PaintBlankLocked(std::int32_t channel) {
    Channel& state = m_channels[channel];
    state.osd.recordShown = false;
    state.osd.motionShown = false;
    if (m_backBuffer.isNull()) return;
    QPainter painter(&m_backBuffer);
    painter.fillRect(PaneRect(channel), Qt::black);
}

void DisplayContext::RepaintAllBlankLocked() {
    for (std::int32_t channel = 0; channel < kChannels; ++channel)
        if (InLayout(channel)) PaintBlankLocked(channel);
    MarkChanged();
}

// ---------------------------------------------------------------- pictures

void DisplayContext::DrawFrame(std::int32_t channel, const VideoFrame* frame) {
    if (frame == nullptr) return;
    const std::int32_t width = frame->header.width;
    // YUY2 carries its chroma once for two pixels: whole pairs only.
    const bool readable = frame->data != nullptr && width % 2 == 0;
    DrawPicture(channel, width, frame->header.height, readable,
                [&](const ScaleRect& part, const ScaleTarget& target) {
                    ScalePicture(m_pool.get(), ScaleJob{frame->data, width * 2, part, target});
                });
}

void DisplayContext::DrawPlanarFrame(std::int32_t channel, const PlanarVideoFrame* frame) {
    if (frame == nullptr) return;
    const std::int32_t width = frame->header.width;
    // Rounded up, since an odd last column has chroma of its own: width 5 needs 3 chroma bytes a
    // row. Strides may be longer than that, for padding, but not shorter.
    const std::int32_t chromaWidth = (width + 1) / 2;
    const bool readable = frame->planes[0] != nullptr && frame->planes[1] != nullptr &&
                          frame->planes[2] != nullptr && frame->strides[0] >= width &&
                          frame->strides[1] >= chromaWidth && frame->strides[2] >= chromaWidth;
    DrawPicture(channel, width, frame->header.height, readable,
                [&](const ScaleRect& part, const ScaleTarget& target) {
                    PlanarScaleJob job{{}, {}, part, target};
                    std::copy_n(frame->planes, 3, job.planes);
                    std::copy_n(frame->strides, 3, job.strides);
                    ScalePlanarPicture(m_pool.get(), job);
                });
}

// The common path of both picture kinds. scale is called once all checks have passed, under
// m_lock, with the part of the picture to show and the pane to fill.
template <typename Scale>
void DisplayContext::DrawPicture(std::int32_t channel, std::int32_t width, std::int32_t height,
                                 bool readable, const Scale& scale) {
    if (channel < 0 || channel >= kChannels) return;
    if (!m_ready || !m_shown) return;
    DrawGate& gate = m_drawGates[channel];
    // A second picture for a channel still being drawn is dropped, not queued; other channels have
    // gates of their own.
    if (!gate.drawAllowed.exchange(false)) return;  // already being drawn
    // Opens the gate again on every way out below. It is declared before the lock and so destroyed
    // after it: the channel accepts its next picture once the lock is free.
    struct Reopen {
        std::atomic<bool>& flag;
        ~Reopen() { flag = true; }
    } reopen{gate.drawAllowed};

    if (!readable || width <= 0 || height <= 0 || width > kMaxPictureSide ||
        height > kMaxPictureSide) {
        // One line per channel at most, so a camera that keeps sending bad pictures does not flood
        // the output. Channels are printed from 1.
        if (!gate.reportedRefusal) {
            gate.reportedRefusal = true;
            std::fprintf(stderr, "Display: channel %d picture of %d x %d refused\n", channel + 1,
                         width, height);
        }
        return;
    }
    // The picture is converted and scaled straight into its pane of the back
    // buffer, under the lock: a copy of each pane would cost more than the
    // other channels' short waits.
    platform::MutexLock lock(m_lock);
    // m_ready is tested again because the layout may have changed while this thread waited for the
    // lock.
    if (!m_ready || !InLayout(channel) || m_backBuffer.isNull()) return;
    Channel& state = m_channels[channel];
    // Clipped to the back buffer, because the scaler writes through a raw pointer.
    const QRect pane = PaneRect(channel).intersected(m_backBuffer.rect());
    if (pane.isEmpty()) return;
    QRect source(0, 0, width, height);
    if (!state.zoom.isNull()) {
        // The zoom rectangle is kept in pane pixels; scale it to the picture.
        const double sx = static_cast<double>(width) / pane.width();
        const double sy = static_cast<double>(height) / pane.height();
        // For a 640 x 480 picture in a 320 x 240 pane both factors are 2, and a zoom from x 10 to
        // 109 shows columns 20 to 218. QRect's right and bottom are inside the rectangle. If
        // nothing is left after clipping, the whole picture is shown.
        source = QRect(QPoint(static_cast<int>(sx * state.zoom.left()),
                              static_cast<int>(sy * state.zoom.top())),
                       QPoint(static_cast<int>(sx * state.zoom.right()),
                              static_cast<int>(sy * state.zoom.bottom())))
                     .intersected(QRect(0, 0, width, height));
        if (source.isEmpty()) source = QRect(0, 0, width, height);
    }
    const int bytesPerPixel = BytesPerPixel();
    // The target starts at the pane's first pixel, 1280 bytes into the row for x 320 at 4 bytes a
    // pixel. Its stride is the back buffer's, so each step down lands in the same pane.
    scale(ScaleRect{source.x(), source.y(), source.width(), source.height()},
          ScaleTarget{m_backBuffer.scanLine(pane.y()) + pane.x() * bytesPerPixel,
                      static_cast<std::int32_t>(m_backBuffer.bytesPerLine()), pane.width(),
                      pane.height(), bytesPerPixel});
    SetChannelSize(channel, width, height);
    state.osd.recordShown = state.record;
    state.osd.motionShown = state.motion;
    MarkPaneChanged(pane);
}

void DisplayContext::ShowBlankFrame(std::int32_t kind) {
    if (kind == 1) {
        static constexpr int kWidth = 320, kHeight = 240;
        std::vector<std::uint8_t> black(static_cast<std::size_t>(kWidth) * kHeight * 2);
        // Luma and chroma bytes alternate in YUY2. Black is luma 16 with chroma 128; a buffer left
        // at zero would show as green.
        for (std::size_t i = 0; i < black.size(); i += 2) {
            black[i] = 16;
            black[i + 1] = 128;
        }
        VideoFrame frame{};
        frame.header.width = kWidth;
        frame.header.height = kHeight;
        frame.data = black.data();
        // Takes the normal path, so it is dropped like any picture if channel 0 has no pane or
        // showing is off.
        DrawFrame(0, &frame);
    } else if (kind == 0) {
        MarkChanged();
        // Present updates the widget and may start its timer, so this has to run on the widget's
        // thread.
        if (m_presentEveryFrame) Present();
    }
}

void DisplayContext::RedrawPane(std::int32_t channel) {
    platform::MutexLock lock(m_lock);
    if (!InLayout(channel)) return;
    PaintBlankLocked(channel);
    MarkChanged();
}

void DisplayContext::Redraw() {
    MarkChanged();
}

// --------------------------------------------------------- indicators, texts

void DisplayContext::SetMotionIcon(std::int32_t channel, bool on) {
    // Stores the wish only; the icon changes with the channel's next picture, so no repaint is
    // asked for.
    if (channel < 0 || channel >= kChannels) return;
    platform::MutexLock lock(m_lock);
    m_channels[channel].motion = on;
}

void DisplayContext::SetRecordIcon(std::int32_t channel, bool on) {
    if (channel < 0 || channel >= kChannels) return;
    platform::MutexLock lock(m_lock);
    m_channels[channel].record = on;
}

void DisplayContext::ClearMotionIcons() {
    platform::MutexLock lock(m_lock);
    for (Channel& channel : m_channels) channel.motion = false;
}

// Bits go off only if all the given ones are on: with flags 1, switching off 3 changes nothing;
// with flags 3, switching off 1 leaves 2.
void DisplayContext::SetOsdFlags(std::uint32_t bits, bool on) {
    if (on) {
        m_osdFlags |= bits;
    } else if ((m_osdFlags & bits) == bits) {
        m_osdFlags &= ~bits;
    }
    MarkChanged();
}

bool DisplayContext::SetOsdText(std::int32_t channel, const OsdTextSlot* slot) {
    if (slot == nullptr || slot->slot < 0 || slot->slot >= kOsdSlots) return false;
    platform::MutexLock lock(m_lock);
    if (!InLayout(channel)) return false;
    OsdTextItem& item = m_channels[channel].osd.items[slot->slot];
    item = slot->item;
    // The sender's text may fill the whole field; its last byte is given up for the terminator.
    item.text[sizeof item.text - 1] = '\0';
    MarkChanged();
    return true;
}

std::int32_t DisplayContext::AddOsdText(std::int32_t channel, const OsdTextSlot* slot) {
    if (slot == nullptr) return -1;
    platform::MutexLock lock(m_lock);
    if (!InLayout(channel)) return -1;
    auto& items = m_channels[channel].osd.items;
    // Searches from the last slot down, which leaves the low numbers longest for SetOsdText.
    // Anchor 0 marks a free slot, so an item added with anchor 0 does not occupy the one it is
    // given.
    for (int index = kOsdSlots - 1; index >= 0; --index) {
        if (items[index].anchor != 0) continue;
        items[index] = slot->item;
        items[index].text[sizeof items[index].text - 1] = '\0';
        MarkChanged();
        return index;
    }
    return -1;
}

void DisplayContext::ClearOsd() {
    platform::MutexLock lock(m_lock);
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        // Channels outside the present layout keep their texts, which appear again when a later
        // layout shows them.
        if (!InLayout(channel)) continue;
        m_channels[channel].osd.items = {};
        PaintBlankLocked(channel);
    }
    MarkChanged();
}

// 0, 1 and 2 select 12, 16 and 23 pixels for the texts in the panes; the message lines keep the
// middle size.
void DisplayContext::SetOsdFont(std::int32_t index) {
    if (index < 0 || index > 2) return;
    platform::MutexLock lock(m_lock);
    m_fontIndex = index;
    MarkChanged();
}

// Reads two items from the pointer, so the caller must supply both; one with anchor 0 is not
// shown.
void DisplayContext::SetMessageLines(const OsdTextItem* lines) {
    if (lines == nullptr) return;
    platform::MutexLock lock(m_lock);
    for (int i = 0; i < 2; ++i) {
        m_messageLines[i] = lines[i];
        m_messageLines[i].text[sizeof lines[i].text - 1] = '\0';
    }
    MarkChanged();
    if (m_widget) m_widget->update();
}

// -------------------------------------------------------- windows and views

void DisplayContext::Show(bool on) {
    // Switching off does not hide the window: DrawPicture drops new pictures and the last ones
    // stay. Switching on also shows a window that a display mode has hidden.
    m_shown = on;
    if (on && m_widget) {
        m_widget->show();
        MarkChanged();
    }
}

void DisplayContext::SetFullScreen(bool on) {
    if (!m_widget) return;
    // Stays down until SetLayout raises it at the end, so no picture is drawn for the old panes
    // while the window changes size.
    m_ready = false;
    QSize size;
    if (on) {
        // Without a parent the widget becomes a window of its own. Qt hides a widget when its
        // parent or window flags change, so both branches have to show it again.
        m_widget->setParent(nullptr);
        m_widget->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        const QScreen* screen = m_parent != nullptr ? m_parent->screen() : m_widget->screen();
        const QRect area =
            screen != nullptr ? screen->geometry() : QRect(QPoint(), kDefaultWindowSize);
        m_widget->setGeometry(area);
        m_widget->showFullScreen();
        m_widget->activateWindow();
        m_widget->setFocus();
        size = area.size();
    } else {
        m_widget->setParent(m_parent);
        m_widget->setWindowFlags(m_parent != nullptr ? Qt::Widget : Qt::Window);
        size = ParentSize();
        m_widget->setGeometry(0, 0, size.width(), size.height());
        m_widget->show();
    }
    m_fullScreen = on;
    // Taken only after the window calls: Qt may paint from within them, and Paint takes the same
    // lock.
    platform::MutexLock lock(m_lock);
    ApplyLayoutSize(size);
    SetLayout(m_type, true);
    // SetLayout blanks the panes only when the type changes, and here it stays the same.
    RepaintAllBlankLocked();
}

void DisplayContext::LeaveFullScreenByKey() {
    SetFullScreen(false);
    // Told after the window is back, and without m_lock held, since the hub may answer with
    // messages that take it.
    CallHub(PX_MSG_FULL_SCREEN_EXITED);
}

void DisplayContext::SetDisplayMode(std::int32_t mode) {
    if (!m_widget) return;
    QSize area = ParentSize();
    const auto* record = reinterpret_cast<const std::int32_t*>(CallHub(PX_MSG_GET_DISPLAY_AREA));
    // The hub's reply is the address of a record of at least four 32-bit numbers, of which the
    // third and fourth are width and height. Unless both are positive, the parent's size stands.
    if (record != nullptr && record[2] > 0 && record[3] > 0) area = QSize(record[2], record[3]);
    QSize layoutSize = area;
    // Mode 1 sits in the parent and mode 3 takes the given area, both hidden; mode 2 is a separate
    // window over the whole screen. Hiding does not stop the composing, which depends on m_shown.
    // Any other number keeps the size and the recorded mode.
    switch (mode) {
        case 1:
            if (m_widget->parentWidget() != m_parent) m_widget->setParent(m_parent);
            m_widget->setGeometry(QRect(QPoint(), ParentSize()));
            m_widget->hide();
            break;
        case 2: {
            m_widget->setParent(nullptr);
            const QScreen* screen = m_widget->screen();
            const QRect full =
                screen != nullptr ? screen->geometry() : QRect(QPoint(), kDefaultWindowSize);
            m_widget->setGeometry(full);
            m_widget->show();
            layoutSize = full.size();
            break;
        }
        case 3:
            m_widget->resize(area);
            m_widget->hide();
            break;
        default: {
            // The braces release the lock before it is taken again below the switch.
            platform::MutexLock lock(m_lock);
            layoutSize = QSize(Width(), Height());
            break;
        }
    }
    if (mode >= 1 && mode <= 3) m_displayMode = mode;
    platform::MutexLock lock(m_lock);
    ApplyLayoutSize(layoutSize);
    MarkChanged();
}

// ------------------------------------------------------------------- mouse

std::int32_t DisplayContext::ChannelAt(QPoint point) const {
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        const QRect pane = PaneRect(channel);
        if (pane.isEmpty()) continue;
        // All four comparisons are strict, so a pane's first column and row belong to no channel:
        // a pane at x 0 that is 320 wide answers for 1 to 319.
        if (point.x() > pane.left() && point.x() < pane.left() + pane.width() &&
            point.y() > pane.top() && point.y() < pane.top() + pane.height())
            return channel;
    }
    return -1;
}

void DisplayContext::MouseDown(QPoint point, int keys) {
    platform::MutexLock lock(m_lock);
    m_pressKeys = keys;
    if (keys & kControl) {
        m_pressPoint = point;
        // -1 when the press is outside the panes; moving and releasing then select nothing.
        m_zoomChannel = ChannelAt(point);
        return;
    }
    // The keys are already remembered, which MouseUp needs to remove a zoom when the right button
    // is held.
    if (keys & (kRightButton | kShift)) return;
    const std::int32_t channel = ChannelAt(point);
    if (channel < 0) return;
    // -1 means that no pane is enlarged. In 3x3 from channel 0, a click on channel 4 saves both
    // values and shows 4 alone; the next click brings back 3x3 from 0. Reset must be false, as it
    // would wipe the saved type at once.
    if (m_savedLayoutType == -1) {
        m_savedLayoutType = m_type;
        m_savedFirstChannel = m_firstChannel;
        m_firstChannel = channel;
        SetLayout(LAYOUT_1X1, false);
    } else {
        const std::int32_t type = m_savedLayoutType;
        m_firstChannel = m_savedFirstChannel;
        m_savedLayoutType = -1;
        SetLayout(type, false);
    }
    MarkChanged();
}

void DisplayContext::MouseMove(QPoint point, int keys) {
    platform::MutexLock lock(m_lock);
    // Control must have been down at the press and still be down; letting go of it freezes the
    // selection where it is.
    if (m_zoomChannel < 0 || !(m_pressKeys & kControl) || !(keys & kControl)) return;
    const QRect pane = PaneRect(m_zoomChannel);
    // Holds the corner inside the pane where the drag began, even when the pointer leaves it: for
    // a pane at 0 that is 320 wide, x stays within 1 to 318.
    point.setX(std::clamp(point.x(), pane.left() + 1, pane.left() + pane.width() - 2));
    point.setY(std::clamp(point.y(), pane.top() + 1, pane.top() + pane.height() - 2));
    // Normalizing allows a drag in any direction, up and to the left included.
    m_zoomSelection = QRect(m_pressPoint, point).normalized();
    MarkChanged();
}

void DisplayContext::MouseUp(QPoint point, int keys) {
    platform::MutexLock lock(m_lock);
    if ((m_pressKeys & kControl) && (keys & kControl) && m_zoomChannel >= 0) {
        const QRect pane = PaneRect(m_zoomChannel);
        point.setX(std::clamp(point.x(), pane.left() + 1, pane.left() + pane.width() - 2));
        point.setY(std::clamp(point.y(), pane.top() + 1, pane.top() + pane.height() - 2));
        const QRect selection = QRect(m_pressPoint, point).normalized();
        // A click without a drag selects a single pixel and leaves the present zoom alone. The
        // stored rectangle is relative to the pane's corner, as DrawPicture expects.
        if (selection.width() > 1 && selection.height() > 1)
            m_channels[m_zoomChannel].zoom = selection.translated(-pane.topLeft());
    } else if ((keys & kRightButton) && (m_pressKeys & kRightButton)) {
        const std::int32_t channel = ChannelAt(point);
        if (channel >= 0) m_channels[channel].zoom = QRect();
    }
    // Cleared on every release, so that a later move cannot continue a finished selection.
    m_pressKeys = 0;
    m_zoomChannel = -1;
    m_zoomSelection = QRect();
    MarkChanged();
}

// ----------------------------------------------------------------- painting

void DisplayContext::PaintPaneOsd(QPainter& painter, std::int32_t channel, const QRect& pane) {
    const PaneOsd& osd = m_channels[channel].osd;
    const std::uint32_t flags = m_osdFlags;
    // Long texts and icons near an edge must not spill into the neighbouring pane.
    painter.setClipRect(pane);
    if ((flags & kRecordIconBit) && osd.recordShown)
        painter.drawImage(pane.topLeft() + osd.recordIcon, m_recordIcon);
    if ((flags & kMotionIconBit) && osd.motionShown)
        painter.drawImage(pane.topLeft() + osd.motionIcon, m_motionIcon);
    const QFontMetrics metrics(painter.font());
    const int left = pane.left(), top = pane.top();
    const int right = pane.left() + pane.width(), bottom = pane.top() + pane.height();
    for (const OsdTextItem& item : osd.items) {
        // Skips free slots, whose anchor is 0, and anchors that have no placement below.
        if (item.anchor < 1 || item.anchor > 6) continue;
        const QString text = TextOf(item);
        const int cx = metrics.horizontalAdvance(text);
        const int cy = metrics.height();
        int x = 0, y = 0;
        switch (item.anchor) {
            case 1:  // from a corner: 1 top left, 2 bottom left, 3 top right, 4 bottom right
            case 2:
            case 3:
            case 4:
                // Offsets are added at every corner, so from the right or bottom they must be
                // negative to land inside: with the right edge at 320, x -100 puts the text at
                // 220.
                x = (item.anchor <= 2 ? left : right) + item.x;
                y = (item.anchor % 2 == 1 ? top : bottom) + item.y;
                break;
            case 5:
                // Half the text's size is taken off to centre it: a pane from 320 to 640 and a
                // text 100 wide, with no offset, give 160 + 320 - 50 = 430.
                x = (right - left) / 2 + item.x + left - cx / 2;
                y = top + item.y + (bottom - top) / 2 - cy / 2;
                break;
            case 6:
                // Positions in a reference size; without one there is no position.
                if (item.referenceWidth <= 0 || item.referenceHeight <= 0) continue;
                // With a reference width of 640, x 320 lies halfway, at 480 in a pane from 320 to
                // 640. The text itself is not scaled.
                x = static_cast<int>(
                    static_cast<double>(right - left) / item.referenceWidth * item.x + left);
                y = static_cast<int>(
                    static_cast<double>(bottom - top) / item.referenceHeight * item.y + top);
                break;
        }
        OutlinedText(painter, x, y, text, FromColorRef(item.colour));
    }
    // The zoom frame and the message lines drawn later are not tied to a pane.
    painter.setClipping(false);
}

void DisplayContext::Paint(QWidget* widget, const QRegion& region) {
    QPainter painter(widget);
    // Held for the whole paint, so no half-converted picture is shown; threads that draw wait
    // meanwhile.
    platform::MutexLock lock(m_lock);
    if (m_backBuffer.isNull()) {
        painter.fillRect(widget->rect(), Qt::black);
        return;
    }
    // Back buffer and widget share coordinates, so each exposed part is copied from the same
    // place. This also wipes old texts there, since they were never in the buffer.
    for (const QRect& part : region) painter.drawImage(part.topLeft(), m_backBuffer, part);
    painter.setFont(m_fonts[m_fontIndex]);
    for (std::int32_t channel = 0; channel < kChannels; ++channel) {
        const QRect pane = PaneRect(channel);
        if (!pane.isEmpty() && region.intersects(pane)) PaintPaneOsd(painter, channel, pane);
    }
    if (!m_zoomSelection.isNull()) {
        painter.setPen(QPen(Qt::red, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_zoomSelection);
    }
    painter.setFont(m_fonts[1]);
    const QFontMetrics metrics(painter.font());
    for (int i = 0; i < 2; ++i) {
        const OsdTextItem& line = m_messageLines[i];
        if (line.anchor == 0) continue;
        const QString text = TextOf(line);
        const int x = Width() / 2 - metrics.horizontalAdvance(text) / 2;
        // The first line starts 50 pixels above the bottom and the second follows one text height
        // plus 5 lower: at height 480 with 19-pixel text, 430 and 454. The item's own x and y are
        // not used.
        const int y = (metrics.height() + 5) * i + Height() - 50;
        OutlinedText(painter, x, y, text, FromColorRef(line.colour));
    }
}

}  // namespace canvas
