/*
 * Asks for names and passwords in modal Qt dialogs and hands them to the caller as fixed-size
 * UTF-8 fields. QtLoginPrompt is the way in: it builds a dialog on the stack, runs it, and calls
 * TakeCredentials only after OK, so Cancel leaves the caller's struct as it was. Both dialogs
 * share the same kind of text box, which refuses what a field cannot hold, and TakeText, which
 * wipes its own UTF-8 copy and empties the box. The prompt's text lookup is copied into each
 * dialog, with English texts behind it.
 */
#include "login_dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QValidator>

#include "account_text.h"
#include "accounts/password_rule.h"

namespace {

// The localised text of an id, or the built-in English one.
QString Text(const TextLookup& texts, std::uint32_t id, const char* fallback) {
    // An unset lookup is legal: QtLoginPrompt defaults it to nullptr, and calling an empty
    // std::function would throw, so it is tested first.
    const char* text = texts ? texts(id) : nullptr;
    // fromUtf8 copies the bytes, so the looked-up pointer need not outlive this call.
    return QString::fromUtf8(text != nullptr && text[0] != '\0' ? text : fallback);
}

// Refuses input beyond what an account field stores (39 bytes of UTF-8), so
// that nothing typed is dropped silently.
class StoredLengthValidator : public QValidator {
public:
    explicit StoredLengthValidator(QObject* parent) : QValidator(parent) {}
    State validate(QString& input, int&) const override {
        // Counts bytes, not characters: 20 letters of two bytes each make 40 bytes and are
        // refused, though the box's length limit alone would let them in. Invalid, unlike
        // Intermediate, makes the line edit reject the keystroke or paste at once.
        return input.toUtf8().size() < kAccountTextBytes ? Acceptable : Invalid;
    }
};

QLineEdit* NewTextBox(QWidget* parent, const char* objectName, bool password) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(objectName);
    box->setMaxLength(kAccountTextBytes - 1);
    // The box is the validator's parent and deletes it; setValidator itself takes no ownership.
    box->setValidator(new StoredLengthValidator(box));
    if (password) box->setEchoMode(QLineEdit::Password);
    return box;
}

// Copies a box's text into a fixed field and empties the box.
void TakeText(QLineEdit* box, char* field, std::size_t size) {
    QByteArray bytes = box->text().toUtf8();
    CopyAccountText(field, size, std::string_view(bytes.constData(), bytes.size()));
    // Must come after the copy, since the view handed to CopyAccountText points into these bytes.
    WipeSecret(bytes.data(), bytes.size());
    box->clear();
}

// Half the screen's width and height minus half the dialog's own.
void CentreOnScreen(QWidget* dialog) {
    const QScreen* screen = dialog->screen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    // Starts from the screen's own origin, which need not be 0,0 with several monitors. On a
    // screen at x 1920 and 1920 wide, a dialog 300 wide lands at 1920 + 960 - 150 = 2730.
    dialog->move(area.x() + area.width() / 2 - dialog->width() / 2,
                 area.y() + area.height() / 2 - dialog->height() / 2);
}

}  // namespace

// ------------------------------------------------------------ LoginDialog

LoginDialog::LoginDialog(TextLookup texts, QWidget* parent)
    : QDialog(parent), m_texts(std::move(texts)) {
    setObjectName("dlg6000");
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName("ctl1013");
    m_passwordLabel = new QLabel(this);
    m_passwordLabel->setObjectName("ctl1014");
    m_name = NewTextBox(this, "ctl1000", false);
    m_password = NewTextBox(this, "ctl1001", true);
    m_ok = new QPushButton(this);
    m_ok->setObjectName("ctl1");
    m_ok->setDefault(true);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName("ctl2");

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(m_passwordLabel, 1, 0);
    grid->addWidget(m_password, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    grid->addLayout(buttons, 2, 0, 1, 2);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Runs last because it writes to labels and buttons that must exist by now.
    Retranslate();
}

void LoginDialog::Retranslate() {
    setWindowTitle(Text(m_texts, TXT_LOGIN, "Login Dialog"));
    m_nameLabel->setText(Text(m_texts, TXT_USER_NAME, "Username:"));
    m_passwordLabel->setText(Text(m_texts, TXT_PASSWORD, "Password:"));
    m_ok->setText(Text(m_texts, TXT_OK, "OK"));
    m_cancel->setText(Text(m_texts, TXT_CANCEL, "Cancel"));
}

void LoginDialog::TakeCredentials(TypedCredentials& typed) {
    TakeText(m_name, typed.name, sizeof typed.name);
    TakeText(m_password, typed.password, sizeof typed.password);
}

void LoginDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred here and not in the constructor, where the layout has not yet given the dialog its
    // size.
    CentreOnScreen(this);
    // Only the first show moves the focus; a later one leaves it where the user had it.
    if (!m_shown) m_name->setFocus(Qt::OtherFocusReason);
    m_shown = true;
}

// ---------------------------------------------------- AdministratorDialog

AdministratorDialog::AdministratorDialog(TextLookup texts, QWidget* parent)
    : QDialog(parent), m_texts(texts) {
    setObjectName("dlgAdministrator");
    setWindowTitle("Create the administrator account");
    auto* intro = new QLabel(
        "No account exists yet. Choose the name and password of the administrator.", this);
    intro->setWordWrap(true);
    m_name = NewTextBox(this, "adminName", false);
    m_password = NewTextBox(this, "adminPassword", true);
    m_confirm = NewTextBox(this, "adminConfirm", true);
    m_problem = new QLabel(this);
    m_problem->setObjectName("adminProblem");
    auto* ok = new QPushButton(Text(texts, TXT_OK, "OK"), this);
    ok->setObjectName("ctl1");
    ok->setDefault(true);
    auto* cancel = new QPushButton(Text(texts, TXT_CANCEL, "Cancel"), this);
    cancel->setObjectName("ctl2");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(Text(texts, TXT_USER_NAME, "Username:"), this), 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(new QLabel(Text(texts, TXT_PASSWORD, "Password:"), this), 1, 0);
    grid->addWidget(m_password, 1, 1);
    grid->addWidget(new QLabel("Confirm:", this), 2, 0);
    grid->addWidget(m_confirm, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    column->addWidget(intro);
    column->addLayout(grid);
    column->addWidget(m_problem);
    column->addLayout(buttons);

    // OK goes to TryAccept and not straight to accept, so the dialog closes only when the checks
    // pass.
    connect(ok, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

namespace {
// Whether the typed password passes the rule; the copy is wiped.
bool PasswordPassesRule(const QLineEdit* box) {
    QByteArray bytes = box->text().toUtf8();
    const bool passes = IsPasswordLongEnough(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    WipeSecret(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return passes;
}
}  // namespace

// Checks in order and shows the first problem only. Every failure falls through to the common end,
// which empties both password boxes; success returns early, because TakeCredentials still has to
// read the password.
void AdministratorDialog::TryAccept() {
    const QString name = m_name->text();
    // The emptiness check comes first and makes name.front() below valid, as front() needs a
    // non-empty string.
    if (name.trimmed().isEmpty()) {
        m_problem->setText("Please enter a user name.");
    } else if (name.front().isSpace() || name.contains('\n') || name.contains('\r')) {
        m_problem->setText("A user name cannot start with a blank or hold a line break.");
    } else if (!PasswordPassesRule(m_password)) {
        // The minimum replaces %d in whichever text was found; a text without it stays as it is.
        m_problem->setText(Text(m_texts, TXT_ACCOUNT_PASSWORD_SHORT, kPasswordTooShortText)
                               .replace("%d", QString::number(kMinPasswordChars)));
    } else if (m_password->text() != m_confirm->text()) {
        m_problem->setText("The two passwords differ.");
    } else {
        accept();
        return;
    }
    m_password->clear();
    m_confirm->clear();
    m_password->setFocus(Qt::OtherFocusReason);
}

void AdministratorDialog::TakeCredentials(TypedCredentials& typed) {
    TakeText(m_name, typed.name, sizeof typed.name);
    TakeText(m_password, typed.password, sizeof typed.password);
    // The confirmation is not handed over, but it holds the same password and must be emptied too.
    m_confirm->clear();
}

void AdministratorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnScreen(this);
    m_name->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------- QtLoginPrompt

namespace {
// Dialogs need a widget application; the host always creates one.
bool CanShowDialogs() {
    // A plain QCoreApplication or QGuiApplication, or none at all, gives null here; constructing a
    // widget then would abort the program.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}
}  // namespace

bool QtLoginPrompt::HasDisplay() {
    if (!CanShowDialogs()) return false;
    // Dialogs can run on these two Qt platforms, but nobody sees them, so a caller would wait for
    // an answer that cannot come.
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

bool QtLoginPrompt::AskCredentials(TypedCredentials& typed) {
    if (!CanShowDialogs()) return false;
    LoginDialog dialog(m_texts);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.TakeCredentials(typed);
    return true;
}

void QtLoginPrompt::ShowLoginWarning() {
    if (!CanShowDialogs()) return;
    QMessageBox box(QMessageBox::Warning, Text(m_texts, TXT_LOGIN_FAILED, "Login failed!"),
                    Text(m_texts, TXT_LOGIN_INCORRECT, "Wrong user name or password!"),
                    QMessageBox::Ok);
    box.setObjectName("loginWarning");
    box.exec();
}

bool QtLoginPrompt::AskAdministrator(TypedCredentials& administrator) {
    if (!CanShowDialogs()) return false;
    AdministratorDialog dialog(m_texts);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.TakeCredentials(administrator);
    return true;
}
