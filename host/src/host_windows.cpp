#include "host_windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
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
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::show();
    raise();
}

void ProgressDialog::SetText(const QString& text, bool step) {
    m_text->setText(text);
    if (step) m_bar->setValue(std::min(m_steps++, m_bar->maximum()));
}

void ProgressDialog::SetRange(int maximum) {
    m_bar->setRange(0, std::max(maximum, 0));
    m_steps = 0;
}

void ProgressDialog::SetPosition(int position) {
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
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}

void ToolWindow::SetPicture(const QPixmap& picture) {
    m_picture = picture;
    update();
}

void ToolWindow::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

void ToolWindow::keyPressEvent(QKeyEvent* event) {
    event->accept();  // swallowed
}

void DismissBoxesWithoutScreen(QApplication& application) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) return;
    auto* timer = new QTimer(&application);
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) continue;
            std::fprintf(stderr, "%s: %s\n", box->windowTitle().toLocal8Bit().constData(),
                         box->text().toLocal8Bit().constData());
            box->done(QMessageBox::Ok);
        }
    });
    timer->start(20);
}
