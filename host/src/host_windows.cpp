/*
 * Provides the host's progress box and picture window, and closes dialogs that nobody can answer.
 * The closing works through event filters on the application: a filter sees a dialog's Show event,
 * queues the closing and lets the event pass, so the dialog's own loop is running when it ends.
 * BoxDismisser handles message boxes and reports their text, while RejectDialogsFromNowOn ends
 * dialogs of every kind, including those already open. Both need an existing application object
 * and do nothing without one.
 */
#include "host/host_windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdio>

ProgressDialog::ProgressDialog() : m_text(new QLabel(this)), m_bar(new QProgressBar(this)) {
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    m_bar->setRange(0, 4);
    m_bar->setValue(0);
    m_text->setMinimumWidth(300);
}

void ProgressDialog::ShowCentred(bool show) {
    if (!show) {
        hide();
        return;
    }
    // The size must be settled before centring. On a 1920 by 1080 area at the origin, a 300 by 80
    // box has its centre at (149, 39) and moves to (810, 500).
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::show();
    raise();
}

void ProgressDialog::SetText(const QString& text, bool step) {
    m_text->setText(text);
    // The count is used before it is raised, so with the initial range of 4 successive steps show
    // 0, 1, 2, 3, 4 and then stay at 4.
    if (step) m_bar->setValue(std::min(m_steps++, m_bar->maximum()));
}

void ProgressDialog::SetRange(int maximum) {
    // A negative maximum becomes 0, and a range of 0 to 0 makes Qt show a busy indicator. The step
    // count restarts with each new range.
    m_bar->setRange(0, std::max(maximum, 0));
    m_steps = 0;
}

void ProgressDialog::SetPosition(int position) {
    // Leaves the step count alone, so the next stepping text continues from that count and not
    // from this position.
    m_bar->setValue(position);
}

QString ProgressDialog::Text() const {
    return m_text->text();
}

int ProgressDialog::Position() const {
    return m_bar->value();
}

ToolWindow::ToolWindow(const char* objectName) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Has no area until someone sets its geometry, as ShowBackground does with the screen's.
    setGeometry(0, 0, 0, 0);
}

void ToolWindow::SetPicture(const QPixmap& picture) {
    m_picture = picture;
    update();
}

void ToolWindow::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter painter(this);
    // Drawn unscaled from the top left corner, so a picture smaller than the window leaves the
    // rest unpainted.
    painter.drawPixmap(0, 0, m_picture);
}

// Keys and mouse input sent to the window itself are swallowed. The display
// inside it gets its own: Qt hands an event to the child under the pointer
// first, and only what the child leaves reaches this window.
bool ToolWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            // Accepting the event and returning true ends its way here: neither QWidget's handlers
            // nor a parent get it.
            event->accept();
            return true;
        default:
            return QWidget::event(event);
    }
}

namespace {
// Marks a box already dismissed, so that two dismissers report it once.
constexpr const char* kDismissedMark = "movaraDismissed";
}  // namespace

BoxDismisser::BoxDismisser(bool always, Report report)
    : m_always(always), m_report(std::move(report)) {
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
}

BoxDismisser::~BoxDismisser() {
    // A dismisser owned by the application is deleted while the application itself is being
    // destroyed, when instance() is already null.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool BoxDismisser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show || !Dismissing()) return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box == nullptr || box->property(kDismissedMark).toBool()) return false;
    // Marked before anything is reported, so another dismisser that sees the same Show event
    // passes the box over.
    box->setProperty(kDismissedMark, true);
    const QString caption = box->windowTitle();
    const QString text = box->text();
    std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
    // Closed from the box's own loop, which starts right after it shows.
    QPointer<QMessageBox> guarded(box);
    QMetaObject::invokeMethod(
        box,
        [guarded] {
            if (QMessageBox* open = guarded.data()) open->done(QMessageBox::Ok);
        },
        Qt::QueuedConnection);
    // The report is optional: the dismisser for the offscreen platform passes none and leaves only
    // the line on standard error.
    if (m_report) m_report(caption, text);
    return false;
}

void DismissBoxesWithoutScreen(QApplication& application) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) return;
    auto* dismisser = new BoxDismisser(true, nullptr);
    // The application owns the dismisser, which therefore works until the program ends.
    dismisser->setParent(&application);
}

namespace {

void EndDialog(QDialog* dialog) {
    // A box whose only button is OK has no Cancel: it ends as after OK.
    if (auto* box = qobject_cast<QMessageBox*>(dialog); box != nullptr && !box->escapeButton())
        box->done(QMessageBox::Ok);
    else
        dialog->done(QDialog::Rejected);
}

class DialogEnder : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() != QEvent::Show || dialog == nullptr) return false;
        // Ended from the dialog's own loop, which starts right after it shows.
        QPointer<QDialog> guarded(dialog);
        QMetaObject::invokeMethod(
            dialog,
            [guarded] {
                // By now the dialog may have been closed by other means, such as a BoxDismisser;
                // only one still on screen is ended.
                if (guarded && guarded->isVisible()) EndDialog(guarded);
            },
            Qt::QueuedConnection);
        return false;
    }
};

}  // namespace

// Can be called repeatedly: the filter is installed once and stays for the application's lifetime,
// while each call ends the dialogs visible at that moment.
void RejectDialogsFromNowOn() {
    auto* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // Turns null when the application deletes the filter, so the pointer never dangles.
    static QPointer<DialogEnder> ender;
    if (!ender) {
        ender = new DialogEnder;
        ender->setParent(application);
        application->installEventFilter(ender);
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible()) EndDialog(dialog);
    }
}
