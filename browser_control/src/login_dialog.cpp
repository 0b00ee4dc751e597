/*
 * Builds the login form in the constructor and hands back what was entered through three getters.
 * Captions pass through TextOr, which prefers the supplied text and falls back to built-in
 * English. The buttons only accept or reject the dialog, so a caller has to look at the result of
 * exec() before using the getters.
 */
#include "login_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace browser {
namespace {

// The fields accept one character less than this: 40 - 1 = 39.
constexpr int kFieldChars = 40;

// An empty std::function would throw when called, so it is tested first; an empty answer counts as
// no text.
QString TextOr(const std::function<QString(std::int32_t)>& text, std::int32_t id,
               const char* fallback) {
    const QString found = text ? text(id) : QString();
    return found.isEmpty() ? QString::fromUtf8(fallback) : found;
}

QLabel* Label(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

LoginDialog::LoginDialog(const QString& host, int port,
                         const std::function<QString(std::int32_t)>& text)
    : m_user(new QLineEdit), m_password(new QLineEdit), m_network(new QComboBox) {
    setObjectName(QStringLiteral("Login Dialog"));
    setWindowTitle(TextOr(text, 0x130063, "Login"));
    m_user->setObjectName(QStringLiteral("ctl1000"));
    m_user->setMaxLength(kFieldChars - 1);
    m_password->setObjectName(QStringLiteral("ctl1001"));
    m_password->setMaxLength(kFieldChars - 1);
    m_password->setEchoMode(QLineEdit::Password);
    m_network->setObjectName(QStringLiteral("ctl1002"));
    m_network->addItems({QStringLiteral("LAN"), QStringLiteral("WAN")});
    m_network->setCurrentIndex(0);
    // Kept in a local only, as nothing reads the address back from the dialog.
    auto* ip = new QLineEdit(host);
    ip->setObjectName(QStringLiteral("ctl1003"));
    ip->setReadOnly(true);
    auto* portField = new QLineEdit(QString::number(port));
    portField->setObjectName(QStringLiteral("ctl1004"));
    portField->setReadOnly(true);

    auto* form = new QFormLayout;
    form->addRow(Label(TextOr(text, 0x130036, "UserName:"), "ctl1007"), m_user);
    form->addRow(Label(TextOr(text, 0x130037, "Password:"), "ctl1008"), m_password);
    form->addRow(Label(TextOr(text, 0x130094, "Network Type:"), "ctl1009"), m_network);
    form->addRow(Label(QStringLiteral("IP:"), "ctl1005"), ip);
    form->addRow(Label(TextOr(text, 0x130092, "Port:"), "ctl1006"), portField);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Made with `this`, it becomes the dialog's layout. Adding the form and the buttons gives the
    // parentless widgets created above the dialog as their parent, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

QString LoginDialog::User() const {
    return m_user->text();
}

QString LoginDialog::Password() const {
    return m_password->text();
}

std::int32_t LoginDialog::NetworkType() const {
    // No selection, index -1, also counts as 0.
    return m_network->currentIndex() == 1 ? 1 : 0;
}

}  // namespace browser
