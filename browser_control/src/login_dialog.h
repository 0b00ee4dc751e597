#pragma once
// The viewer's login dialog. It shows the recorder the password will be sent
// to (the one the viewer was opened for) in fields that cannot be edited.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

class QComboBox;
class QLineEdit;

namespace browser {

class LoginDialog : public QDialog {
public:
    // `text` gives the text of a text id, or "" when there is none.
    LoginDialog(const QString& host, int port, const std::function<QString(std::int32_t)>& text);

    QString User() const;
    QString Password() const;
    std::int32_t NetworkType() const;  // 0 LAN, 1 WAN

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
    QComboBox* m_network;
};

}  // namespace browser
