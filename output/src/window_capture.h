#pragma once
// The picture of a window, or of the whole screen, kept until the next one.

#include <QImage>
#include <memory>

class QWidget;

namespace output {

class WindowCapture {
public:
    // Takes the picture of `window`, or of the primary screen when it is
    // null, in place of the previous one. Null when no picture could be
    // taken (no application object, no screen, an empty window); the
    // previous picture is gone either way.
    const QImage* Capture(QWidget* window);
    // The last picture taken, or null.
    const QImage* Last() const { return m_picture.get(); }
    void Clear() { m_picture.reset(); }

private:
    std::unique_ptr<QImage> m_picture;
};

}  // namespace output
