#pragma once
// Edits one account for the account page. The record keeps only a hash of
// the password: the password boxes start empty, which keeps the password as
// it is; a typed password must be typed again in Confirm and leaves in the
// record's NewPassword, which the account module hashes and wipes.
#include <QDialog>
#include <QStringList>

#include "accounts/account_record.h"
#include "panel_context.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace settings {

class EditAccountDialog : public QDialog {
public:
    // `otherNames`: the names of the other accounts, which this one may not
    // take. A new account needs a password.
    EditAccountDialog(const PanelContext& context, QWidget* parent, const AccountRecord& account,
                      bool isNew, QStringList otherNames);
    ~EditAccountDialog() override;

    // Checks the boxes: on success the result holds them and true is
    // returned; otherwise the reason is shown and nothing changes.
    bool TryAccept();
    const AccountRecord& Result() const { return m_result; }

    void accept() override;

private:
    void Retranslate();

    const PanelContext& m_context;
    AccountRecord m_result;
    bool m_isNew;
    QStringList m_otherNames;
    QLabel* m_nameLabel;
    QLineEdit* m_name;
    QLabel* m_explainLabel;
    QLineEdit* m_explain;
    QLabel* m_passwordLabel;
    QLineEdit* m_password;
    QLabel* m_confirmLabel;
    QLineEdit* m_confirm;
    QLabel* m_typeLabel;
    QComboBox* m_type;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// Clears a typed password out of a record copy.
void WipeAccountPassword(AccountRecord& account);

}  // namespace settings
