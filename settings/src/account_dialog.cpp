/*
 * Builds the account dialog and turns its boxes into an account record. The dialog edits its own
 * copy of the record, and the caller reads that copy after acceptance. OK runs accept, which lets
 * TryAccept check everything before the copy is changed; a refusal shows a message and leaves the
 * dialog open. A typed password sits in the copy until the destructor wipes it, so the result must
 * be taken while the dialog still exists.
 */
#include "account_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounts/password_rule.h"
#include "lexicon/text_ids.h"

namespace settings {
namespace {

// One byte of the field is left for the terminating zero. Line edits count characters, not bytes,
// so text with multi-byte characters can pass this limit and still be too long for the field.
constexpr int kTextCharacters = kAccountTextBytes - 1;

// The text as the record's field would keep it.
QString AsStored(const QString& text) {
    // The round trip through SetField and FieldString lets TryAccept judge and compare the name in
    // its stored form, not as typed.
    char field[kAccountTextBytes];
    SetField(field, text);
    return FieldString(field);
}

}  // namespace

void WipeAccountPassword(AccountRecord& account) {
    // Writing through volatile keeps the compiler from dropping the stores, which it otherwise may
    // do when the memory is not read again, as in the destructor.
    volatile char* bytes = account.NewPassword;
    for (std::size_t i = 0; i < sizeof account.NewPassword; ++i) bytes[i] = 0;
}

EditAccountDialog::EditAccountDialog(const PanelContext& context, QWidget* parent,
                                     const AccountRecord& account, bool isNew,
                                     QStringList otherNames)
    : QDialog(parent),
      m_context(context),
      m_result(account),
      m_isNew(isNew),
      m_otherNames(std::move(otherNames)) {
    // The copied record may carry a password from an earlier edit. An empty NewPassword has to
    // mean that none was typed.
    WipeAccountPassword(m_result);
    setObjectName("EditAccountDialog");
    setWindowTitle("Edit Account Dialog");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_nameLabel = Named(new QLabel("User Name", this), "ctl4090");
    m_name = Named(new QLineEdit(FieldString(account.Name), this), "ctl1522");
    m_explainLabel = Named(new QLabel("Description", this), "ctl1907");
    m_explain = Named(new QLineEdit(FieldString(account.Explain), this), "ctl1523");
    m_passwordLabel = Named(new QLabel("Password", this), "ctl4084");
    m_password = Named(new QLineEdit(this), "ctl1524");
    m_confirmLabel = Named(new QLabel("Confirm:", this), "ctl1938");
    m_confirm = Named(new QLineEdit(this), "ctl1525");
    for (QLineEdit* box : {m_name, m_explain, m_password, m_confirm})
        box->setMaxLength(kTextCharacters);
    for (QLineEdit* box : {m_password, m_confirm}) box->setEchoMode(QLineEdit::Password);
    m_typeLabel = Named(new QLabel("Type:", this), "AccountTypeLabel");
    m_type = Named(new QComboBox(this), "AccountType");
    // The order matters: Retranslate renames items 0 and 1 by index. The type value travels as
    // item data, so translated text doesn't affect what TryAccept stores.
    m_type->addItem("Administrator", ACCOUNT_TYPE_ADMINISTRATOR);
    m_type->addItem("User", ACCOUNT_TYPE_USER);
    // A type other than administrator shows as User, and is stored as ACCOUNT_TYPE_USER on OK.
    m_type->setCurrentIndex(account.Type == ACCOUNT_TYPE_ADMINISTRATOR ? 0 : 1);
    form->addRow(m_nameLabel, m_name);
    form->addRow(m_explainLabel, m_explain);
    form->addRow(m_passwordLabel, m_password);
    form->addRow(m_confirmLabel, m_confirm);
    form->addRow(m_typeLabel, m_type);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    m_ok = Named(new QPushButton("OK", this), "ctl1");
    m_cancel = Named(new QPushButton("Cancel", this), "ctl2");
    m_ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &EditAccountDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &EditAccountDialog::reject);
    // Runs last because it touches the labels, buttons and type items created above.
    Retranslate();
}

EditAccountDialog::~EditAccountDialog() {
    WipeAccountPassword(m_result);
}

void EditAccountDialog::Retranslate() {
    if (m_isNew)
        setWindowTitle(m_context.Text(TXT_ADD_ACCOUNT_CAPTION, "Add Account Dialog"));
    else
        m_context.SetLocalizedText(this, TXT_EDIT_ACCOUNT_CAPTION);
    m_context.SetLocalizedText(m_nameLabel, TXT_USER_NAME);
    m_context.SetLocalizedText(m_explainLabel, TXT_DESCRIPTION);
    m_context.SetLocalizedText(m_passwordLabel, TXT_PASSWORD);
    m_context.SetLocalizedText(m_confirmLabel, TXT_CONFIRM_PASSWORD);
    m_context.SetLocalizedText(m_typeLabel, TXT_ACCOUNT_TYPE);
    m_context.SetLocalizedText(m_ok, TXT_OK);
    m_context.SetLocalizedText(m_cancel, TXT_CANCEL);
    m_type->setItemText(0, m_context.Text(TXT_ADMINISTRATOR, "Administrator"));
    m_type->setItemText(1, m_context.Text(TXT_USER, "User"));
}

bool EditAccountDialog::TryAccept() {
    // Both helpers return false, so a failed check can show its message and leave TryAccept in one
    // statement.
    const auto refuseWith = [this](const QString& text) {
        m_context.Desktop().message(this, text, m_context.Text(TXT_WRONG, "Wrong"));
        return false;
    };
    const auto refuse = [this, &refuseWith](std::int32_t textId, const char* fallback) {
        return refuseWith(m_context.Text(textId, fallback));
    };
    const QString name = AsStored(m_name->text());
    // This check also protects name.front() below, which needs a character to look at.
    if (name.isEmpty()) return refuse(TXT_ACCOUNT_NAME_NEEDED, "Please enter a user name.");
    if (name.front().isSpace() || name.contains('\r') || name.contains('\n'))
        return refuse(TXT_ACCOUNT_NAME_FORM,
                      "A user name cannot begin with a blank or hold a line break.");
    // The comparison is case-sensitive: "Bob" and "bob" count as two names.
    if (m_otherNames.contains(name))
        return refuse(TXT_ACCOUNT_NAME_USED, "This user name is already used.");
    // Taken as UTF-8 because the length limit below is in bytes: "é" is one character but takes
    // two.
    const QByteArray password = m_password->text().toUtf8();
    if (password.isEmpty() && m_isNew)
        return refuse(TXT_ACCOUNT_PASSWORD_NEEDED, "A new account needs a password.");
    if (m_password->text() != m_confirm->text())
        return refuse(TXT_ACCOUNT_PASSWORD_MISMATCH, "The password and its confirmation differ.");
    // A password cut to fit would not be the one typed.
    if (password.size() >= kAccountTextBytes)
        return refuse(TXT_ACCOUNT_PASSWORD_LONG, "The password is too long.");
    // An empty password on Edit keeps the one the account has.
    if (!password.isEmpty() &&
        !IsPasswordLongEnough(
            std::string_view(password.constData(), static_cast<std::size_t>(password.size()))))
        return refuseWith(m_context.Text(TXT_ACCOUNT_PASSWORD_SHORT, kPasswordTooShortText)
                              .replace("%d", QString::number(kMinPasswordChars)));

    // Nothing below can refuse any more, so the result never holds a half-checked mix of values.
    SetField(m_result.Name, name);
    SetField(m_result.Explain, m_explain->text());
    // TryAccept can run more than once. Wiping first removes what an earlier run stored, also when
    // the password box is now empty.
    WipeAccountPassword(m_result);
    if (!password.isEmpty()) SetField(m_result.NewPassword, m_password->text());
    m_result.Type = m_type->currentData().toInt();
    return true;
}

void EditAccountDialog::accept() {
    if (!TryAccept()) return;
    // The password is in m_result by now, so the boxes need not keep it while the closed dialog
    // lives on. After a refusal they stay filled for correction.
    m_password->clear();
    m_confirm->clear();
    QDialog::accept();
}

}  // namespace settings
