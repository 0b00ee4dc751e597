#pragma once
// The login dialog, the first-run administrator dialog and the prompt that
// runs them for the account manager, on Qt Widgets.
//
// Every text comes from the string tables by text id through the module's
// route to the hub; a built-in English text stands in when the request
// returns nothing (no string-table module bound).

#include <QDialog>
#include <cstdint>
#include <functional>

#include "account_manager.h"
#include "lexicon/text_ids.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The text of a text id, or null/"" when there is none.
using TextLookup = std::function<const char*(std::uint32_t textId)>;

// Dialog 6000: user name box 1000, password box 1001, labels 1013 and 1014,
// OK (1) and Cancel (2). Both boxes take at most 39 bytes, the stored length.
class LoginDialog : public QDialog {
public:
    explicit LoginDialog(TextLookup texts, QWidget* parent = nullptr);
    // The typed name and password; the password box is emptied.
    void TakeCredentials(TypedCredentials& typed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Every text from the string tables, asked for when the dialog is made.
    void Retranslate();

    TextLookup m_texts;
    QLabel* m_nameLabel;
    QLabel* m_passwordLabel;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    bool m_shown = false;
};

// The first-run dialog: name, password and its confirmation. OK closes it
// only when the name is not empty, the password passes the rule every account's
// password passes (accounts/password_rule.h) and the confirmation matches;
// otherwise it says why and stays open.
class AdministratorDialog : public QDialog {
public:
    explicit AdministratorDialog(TextLookup texts, QWidget* parent = nullptr);
    void TakeCredentials(TypedCredentials& typed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TryAccept();

    TextLookup m_texts;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QLabel* m_problem;
};

// Runs the dialogs modally on the calling (user-interface) thread.
class QtLoginPrompt : public LoginPrompt {
public:
    explicit QtLoginPrompt(TextLookup texts = nullptr) : m_texts(std::move(texts)) {}
    bool HasDisplay() override;
    bool AskCredentials(TypedCredentials& typed) override;
    void ShowLoginWarning() override;
    bool AskAdministrator(TypedCredentials& administrator) override;

private:
    TextLookup m_texts;
};
