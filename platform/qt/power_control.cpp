/*
 * Asks the login manager over the system D-Bus to restart or switch off the machine. Both requests
 * share one blocking call and differ only in the method name.
 */
#include "platform/power_control.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

namespace platform {
namespace {

// The calling thread can be blocked for up to these ten seconds.
constexpr int kReplyTimeoutMs = 10000;

class LoginManagerPower : public PowerControl {
public:
    bool Reboot(std::string* error) override { return Call(QStringLiteral("Reboot"), error); }
    bool PowerOff(std::string* error) override { return Call(QStringLiteral("PowerOff"), error); }

private:
    static bool Call(const QString& method, std::string* error) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            // The error pointer may be null, and its string is written only on failure, so after a
            // success it keeps its earlier content.
            if (error) *error = "no system bus: " + bus.lastError().message().toStdString();
            return false;
        }
        QDBusMessage request = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), method);
        request << QVariant(false);  // interactive: never ask for a password
        const QDBusMessage reply = bus.call(request, QDBus::Block, kReplyTimeoutMs);
        // A reply that does not come in time also arrives here, as an error message made by Qt.
        // Success means that the request was answered without error, not that the machine is
        // already going down.
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (error) *error = (reply.errorName() + ": " + reply.errorMessage()).toStdString();
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<PowerControl> CreateLoginManagerPower() {
    return std::make_unique<LoginManagerPower>();
}

}  // namespace platform
