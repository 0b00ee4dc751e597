/*
 * Carries a skinned window from its description to the screen and its input to the manager.
 * WindowFactory owns the widgets, one for each kind and name; SkinWindow gets one from it in
 * CreateWindow, and ApplyDescription then registers the images, sizes and masks the widget and
 * shows it. Qt events enter through SkinWindowWidget, whose handlers hold an EventScope and a
 * DispatchGuard around calls to the manager because these may tear the interface down. After
 * Detach, events no longer reach the manager.
 */
#include "window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "codes.h"
#include "skin/control_ids.h"
#include "toolkit.h"
#include "window_manager.h"

namespace skin {

namespace {
// A point on no control: the pointer left the window.
constexpr int kOutside = -32768;
}  // namespace

QSize SkinScreenSize() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().size() : QSize(1024, 768);
}

std::int32_t VirtualKeyFromQt(int key) {
    // Letters and digits become their ASCII codes, so Key_C gives 65 + 2 = 67; F1 to F12 give 112
    // to 123. A key without a mapping gives 0.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 112 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
            return 9;
        case Qt::Key_Backtab:
            return 9;
        case Qt::Key_Return:
            return 13;
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Space:
            return 32;
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Home:
            return 36;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_Down:
            return 40;
        case Qt::Key_Insert:
            return 45;
        case Qt::Key_Delete:
            return 46;
        default:
            return 0;
    }
}

QString TypedText(const QKeyEvent* event) {
    // With Ctrl, text() can hold a control character that is no typed text. Shift is not tested,
    // so capitals pass, and the key code still reaches RouteKeyEvent.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QString();
    return event->text();
}

// ---- the widget ----

SkinWindowWidget::SkinWindowWidget(std::int32_t kind, SkinWindowManager* manager)
    : QWidget(nullptr, (kind == kToolWindow ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint),
      m_manager(manager) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then does not fill the background, so paintEvent has to cover the area itself, even when
    // detached.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SkinWindowWidget::StartCaretClock() {
    if (m_manager != nullptr && !m_timer.isActive()) m_timer.start(100, this);
}

SkinWindowWidget::~SkinWindowWidget() {
    m_timer.stop();
}

void SkinWindowWidget::Detach() {
    // A widget deleted through deleteLater can outlive the manager. The null pointer makes later
    // events return early.
    m_timer.stop();
    m_manager = nullptr;
}

// When the system takes over the move, no offset is set and mouseMoveEvent stays out of it.
// Otherwise the offset lasts until the release: a press at (310, 220) with the window at (300,
// 200) gives (10, 20), and a pointer at (400, 300) then puts the window at (390, 280).
void SkinWindowWidget::BeginDrag(const QPoint& globalPress) {
    QWindow* handle = windowHandle();
    if (handle != nullptr && handle->startSystemMove()) return;
    // No window manager to move it (or it refused): move it by hand.
    m_dragOffset = globalPress - pos();
}

void SkinWindowWidget::paintEvent(QPaintEvent*) {
    // Declared before the guard, so the guard ends first and deletions it releases run while the
    // scope is still open.
    EventScope scope(this);
    DispatchGuard guard;
    QPainter painter(this);
    if (m_manager == nullptr) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    m_manager->PaintWindow(this, painter);
}

void SkinWindowWidget::mouseMoveEvent(QMouseEvent* event) {
    if (m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        return;
    }
    const QPoint p = event->position().toPoint();
    m_manager->RouteMouse(this, kMouseMove, p.x(), p.y());
}

void SkinWindowWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    const QPoint p = event->position().toPoint();
    // A press makes its window the foreground one, as a window system does.
    m_manager->SetForeground(this);
    m_manager->RouteMouse(this, kMousePress, p.x(), p.y());
}

void SkinWindowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    // The release that ends a drag by hand is kept from the controls, since the moves before it
    // were not routed either.
    if (m_dragOffset) {
        m_dragOffset.reset();
        return;
    }
    const QPoint p = event->position().toPoint();
    m_manager->RouteMouse(this, kMouseRelease, p.x(), p.y());
}

void SkinWindowWidget::mouseDoubleClickEvent(QMouseEvent*) {
    // Skinned windows take the second press of a double click as nothing.
}

void SkinWindowWidget::leaveEvent(QEvent*) {
    if (m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    m_manager->RouteMouse(this, kMouseMove, kOutside, kOutside);
}

void SkinWindowWidget::keyPressEvent(QKeyEvent* event) {
    if (m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    m_manager->RouteKeyEvent(this, event->key(), TypedText(event));
}

void SkinWindowWidget::closeEvent(QCloseEvent* event) {
    // The system's close command (Alt+F4) does nothing to a skinned window.
    event->ignore();
}

void SkinWindowWidget::moveEvent(QMoveEvent*) {
    if (!isVisible() || m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    m_manager->WindowPositionChanged(this);
}

void SkinWindowWidget::resizeEvent(QResizeEvent*) {
    if (!isVisible() || m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    m_manager->WindowPositionChanged(this);
}

void SkinWindowWidget::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId() || m_manager == nullptr) return;
    EventScope scope(this);
    DispatchGuard guard;
    if (!m_manager->Tick(this)) m_timer.stop();
}

// ---- the factory ----

WindowFactory::~WindowFactory() {
    for (auto& entry : m_windows) {
        // Detached first, because a widget inside one of its own events is only marked for
        // deletion and can receive events until Qt removes it.
        entry.second->Detach();
        DeleteWidget(entry.second, entry.second->InEvent());
    }
}

// An unknown kind gives null, which SkinWindow carries as an empty m_widget. Asking twice for the
// same kind and name returns the same widget.
SkinWindowWidget* WindowFactory::Create(std::int32_t kind, const std::string& name) {
    if (kind != kToolWindow && kind != kAppWindow) return nullptr;
    auto key = std::make_pair(kind, name);
    auto found = m_windows.find(key);
    if (found != m_windows.end()) return found->second;
    auto* widget = new SkinWindowWidget(kind, m_manager);
    widget->setObjectName(QString::fromStdString(name));
    m_windows.emplace(key, widget);
    return widget;
}

// ---- the skinned window ----

bool SkinWindow::CreateWindow(WindowFactory& factory, std::int32_t id, const std::string& className,
                              std::int32_t kind) {
    m_widget = factory.Create(kind, className.empty() ? std::string("_SorbaneUI") : className);
    SetParentWindow(m_widget.data());
    return Create(id, className, kind);
}

void SkinWindow::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    m_screen = SkinScreenSize();
    ControlRecord placed = record;
    // Paint needs the bitmap's own size later, and for bars placed.h is overwritten with the
    // screen height.
    m_bitmapWidth = record.w;
    m_bitmapHeight = record.h;
    const std::string path = SkinFilePath(skinFolder, record.fileName);
    const bool bar = record.style == 2 || record.style == 3;
    ImageRecord image;
    image.path = path;
    image.drawX = record.x;
    image.drawY = record.y;
    image.width = record.w;
    image.height = record.h;
    image.controlId = m_id;
    image.mask = record.mask;
    image.maskColour = record.maskColour;
    // Styles 2 and 3 are bars along the bottom of a window as large as the screen; other styles
    // use the record's own size. On a 1024 by 768 screen a style 3 bar of 800 by 60 gets the
    // offsets (1024 - 800) / 2 = 112 and 768 - 60 = 708.
    if (bar) {
        m_barOffsetY = m_screen.height() - record.h;
        m_barOffsetX = record.style == 3 ? (m_screen.width() - record.w) / 2 : 0;
        // A bitmap wider than the screen would give a negative offset; its offset becomes 0
        // instead.
        if (m_barOffsetX < 0) m_barOffsetX = 0;
        placed.y = record.y + m_barOffsetY;
        placed.h = m_screen.height();
        image.drawY = placed.y;
        image.drawX = record.x + m_barOffsetX;
        image.width = m_screen.width();
        image.height = m_screen.height();
    } else {
        m_barOffsetX = 0;
        m_barOffsetY = 0;
    }
    AddImage(0, image);
    if (bar) {
        // Image 1 is the tile for the right of the bitmap, image 2 the one for the left, which
        // only the centred style 3 has.
        for (int i = 0; i < (record.style == 3 ? 2 : 1); ++i) {
            const EdgeRect& s = record.stretch[i];
            ImageRecord tile = image;
            tile.srcX = s.left;
            tile.srcY = s.top;
            tile.width = s.right;
            tile.height = s.bottom;
            tile.drawX = record.x + s.left;
            tile.mask = false;
            AddImage(1 + i, tile);
        }
    }
    if (m_widget) {
        if (bar) {
            m_widget->resize(m_screen);
        } else {
            m_widget->resize(std::max(record.w, 1), std::max(record.h, 1));
        }
    }
    QRegion region;
    if (record.makeRgn == 1 && !bar) {
        ImageRecord mask;
        mask.path = SkinFilePath(skinFolder, record.maskFileName);
        mask.width = record.w;
        mask.height = record.h;
        mask.controlId = m_id;
        mask.maskColour = record.maskColour;
        mask.makeRegion = true;
        SkinImageService* images = CurrentToolkit().images;
        if (m_id > kWindowIdFirst && m_id <= kWindowIdLast && images != nullptr) {
            // Index 1 is free here: it holds a tile for bars, and bars do not get this far. The
            // region is taken from the registered image, not from this local record.
            images->RegisterImage(m_id, 1, &mask);
            const ImageRecord* registered = images->Image(m_id, 1);
            if (registered != nullptr) region = registered->region;
        }
    }
    if (m_widget) {
        if (!region.isEmpty()) {
            m_widget->setMask(region);
        } else {
            // Removes the mask of an earlier description, so that the window is a full rectangle
            // again.
            m_widget->clearMask();
        }
    }
    // placed carries the shifted y of a bar. Showing comes last, once size, mask and record are
    // set.
    ApplyRecord(placed);
    if (m_widget) m_widget->show();
}

void SkinWindow::PaintTiles(QPainter& painter, std::int32_t image, std::int32_t from,
                            std::int32_t to, std::int32_t step) {
    // A tile without width would never advance: nothing is tiled then.
    if (step <= 0) return;
    SkinImageService* images = CurrentToolkit().images;
    if (images == nullptr) return;
    // The range ends before to, and the last tile is narrowed to fit: 912 to 1024 in steps of 50
    // draws widths 50, 50 and 12.
    for (std::int32_t x = from; x < to; x += step) {
        const std::int32_t width = std::min(step, to - x);
        images->Draw(painter, m_id, image, x, m_record.y, width, m_bitmapHeight);
    }
}

void SkinWindow::Paint(QPainter& painter) {
    SkinImageService* images = CurrentToolkit().images;
    if (images == nullptr) return;
    const std::int32_t style = m_record.style;
    if (style == 2) {
        images->Draw(painter, m_id, 0);
        PaintTiles(painter, 1, m_bitmapWidth, m_screen.width(),
                   m_record.stretch[0].right - m_record.stretch[0].left);
    } else if (style == 3) {
        // With an 800-wide bitmap centred on 1024 pixels, image 2 fills 0 to 112 and image 1 fills
        // 912 to 1024.
        images->Draw(painter, m_id, 0);
        PaintTiles(painter, 2, 0, m_barOffsetX,
                   m_record.stretch[1].right - m_record.stretch[1].left);
        PaintTiles(painter, 1, m_barOffsetX + m_bitmapWidth, m_screen.width(),
                   m_record.stretch[0].right - m_record.stretch[0].left);
    } else {
        images->Draw(painter, m_id, 0);
    }
}

void SkinWindow::LButtonDownInside(std::int32_t x, std::int32_t y) {
    // Any free part of a window other than WIN_MAIN drags it.
    if (m_id == WIN_MAIN || !m_widget) return;
    // BeginDrag subtracts pos() from the point, so it must be in screen coordinates; x and y are
    // relative to the window.
    m_widget->BeginDrag(m_widget->mapToGlobal(QPoint(x, y)));
}

MsgArg SkinWindow::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kRepaint:
        case kRepaintUnder:
            // update() only schedules the paint, so several requests before the next paint are
            // merged.
            if (m_widget) m_widget->update();
            return 0;
        case kShowWindow:
            if (SkinWindowWidget* widget = m_widget.data()) widget->setVisible(p1 != 0);
            return 0;
        case kMoveWindow:
            if (m_widget) {
                m_widget->move(static_cast<int>(p1), static_cast<int>(p2));
                m_widget->show();
            }
            return 0;
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

}  // namespace skin
