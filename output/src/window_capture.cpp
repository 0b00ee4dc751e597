#include "window_capture.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace output {

const QImage* WindowCapture::Capture(QWidget* window) {
    m_picture.reset();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    QPixmap pixmap;
    if (window != nullptr) {
        pixmap = window->grab();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The whole screen where the window system allows it (X11); under
        // Wayland only the program's own windows can be taken.
        pixmap = screen->grabWindow(0);
    }
    if (pixmap.isNull()) return nullptr;
    m_picture = std::make_unique<QImage>(pixmap.toImage().convertToFormat(QImage::Format_BGR888));
    if (m_picture->isNull()) m_picture.reset();
    return m_picture.get();
}

}  // namespace output
