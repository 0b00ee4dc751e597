#pragma once
// Skinned windows: one borderless top-level widget per window of the
// description, drawn from a skin bitmap, optionally cut to a region made from
// a colour-key mask picture, optionally stretched into a full-screen bar.
// The widget turns Qt's input into the window manager's codes; the controls
// of the window are painted and hit-tested by the manager, not by widgets.

#include <QBasicTimer>
#include <QKeyEvent>
#include <QPoint>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "control.h"

namespace skin {

class SkinWindowManager;

constexpr std::int32_t kToolWindow = 1;
constexpr std::int32_t kAppWindow = 2;

// The screen size bar windows stretch to.
QSize SkinScreenSize();

// Windows virtual-key numbers the toolkit works with, from a Qt key; 0 for
// keys it has no number for.
std::int32_t VirtualKeyFromQt(int qtKey);
// The text a key press types: none while Ctrl, Alt or Meta is held (those
// are commands, not text).
QString TypedText(const QKeyEvent* event);

class SkinWindowWidget : public QWidget {
public:
    SkinWindowWidget(std::int32_t kind, SkinWindowManager* manager);
    ~SkinWindowWidget() override;

    // Starts moving the window with the pointer (a press on a free part).
    void BeginDrag(const QPoint& globalPress);
    // Cuts the widget off its manager before it is deleted: events that
    // still arrive are dropped.
    void Detach();
    // True while one of its event handlers runs.
    bool InEvent() const { return m_eventDepth > 0; }
    // Starts the 100 ms caret clock of its edit boxes; it stops by itself at
    // the first tick that finds no box of the window holding the focus.
    void StartCaretClock();
    bool CaretClockRuns() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Tab is a key of the skin's own tab rings, not Qt's focus chain.
    bool focusNextPrevChild(bool) override { return false; }

private:
    // Counts the handler that runs for the lifetime of the guard.
    class EventScope {
    public:
        explicit EventScope(SkinWindowWidget* widget) : m_widget(widget) {
            ++m_widget->m_eventDepth;
        }
        ~EventScope() { --m_widget->m_eventDepth; }
        EventScope(const EventScope&) = delete;
        EventScope& operator=(const EventScope&) = delete;

    private:
        SkinWindowWidget* m_widget;
    };

    SkinWindowManager* m_manager;
    int m_eventDepth = 0;
    QBasicTimer m_timer;
    std::optional<QPoint> m_dragOffset;  // pointer position inside the window while dragged by hand
};

// Hands out one widget per (kind, class name) and gives the same widget to a
// window of the same class name in every later build.
class WindowFactory {
public:
    explicit WindowFactory(SkinWindowManager* manager) : m_manager(manager) {}
    ~WindowFactory();
    SkinWindowWidget* Create(std::int32_t kind, const std::string& name);
    template <typename Fn>
    void ForEach(Fn fn) const {
        for (const auto& entry : m_windows) fn(entry.second);
    }

private:
    SkinWindowManager* m_manager;
    std::map<std::pair<std::int32_t, std::string>, SkinWindowWidget*> m_windows;
};

class SkinWindow : public SkinControl {
public:
    SkinWindow() : SkinControl(Kind::Window) {}
    // Takes the factory's widget for the class name ("_SorbaneUI" when empty).
    bool CreateWindow(WindowFactory& factory, std::int32_t id, const std::string& className,
                      std::int32_t kind);
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void LButtonDownInside(std::int32_t x, std::int32_t y) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    SkinWindowWidget* Widget() const { return m_widget; }
    // Where controls that take the window offset are shifted to (bar windows).
    std::int32_t OffsetX() const { return m_barOffsetX; }
    std::int32_t OffsetY() const { return m_barOffsetY; }
    // The bitmap's own height and Y, before a bar window is stretched.
    std::int32_t BitmapHeight() const { return m_bitmapHeight; }

private:
    void PaintTiles(QPainter& painter, std::int32_t image, std::int32_t from, std::int32_t to,
                    std::int32_t step);

    QPointer<SkinWindowWidget> m_widget;
    QSize m_screen;
    std::int32_t m_barOffsetX = 0;
    std::int32_t m_barOffsetY = 0;
    std::int32_t m_bitmapWidth = 0;
    std::int32_t m_bitmapHeight = 0;
};

}  // namespace skin
