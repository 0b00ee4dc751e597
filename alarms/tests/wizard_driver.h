#pragma once
// Driving the module's modal dialogs from inside their own event loop.
#include <QApplication>
#include <QDialog>
#include <QTableWidget>
#include <QTimer>
#include <functional>

namespace alarms {

// Runs `drive` on the modal dialog once one is open; the poll ends with the
// driver.
class WizardDriver {
public:
    explicit WizardDriver(std::function<void(QDialog&)> drive) {
        QObject::connect(&m_poll, &QTimer::timeout, [this, drive] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            m_poll.stop();
            ran = true;
            drive(*dialog);
        });
        m_poll.start(10);
    }
    bool ran = false;

private:
    QTimer m_poll;
};

// The alarm view among the application's windows, by its list.
inline QWidget* TheAlarmView() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->findChild<QTableWidget*>("ctl12013") != nullptr) return w;
    return nullptr;
}

}  // namespace alarms
