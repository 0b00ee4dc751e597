#pragma once
// Where alarm pictures go: the SMTP account and message of alarm e-mails, the
// FTP account and the folder of alarm pictures. Test sends a mail or an
// upload through the alarm module with what the boxes hold, while the wait
// box runs until the module reports that the test has finished.
#include <QDialog>
#include <memory>

#include "hub/settings_record.h"
#include "panel_context.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace settings {

class HotlineDialog : public QDialog {
public:
    static constexpr int kTickMs = 30;
    static constexpr int kTickStep = 2;

    HotlineDialog(const PanelContext& context, QWidget* parent);
    ~HotlineDialog() override;

    // The dialog that is open, or null.
    static HotlineDialog* Current();

    void TestMail();
    void TestUpload();
    // The alarm module has finished a test.
    void TestDone();
    bool Sending() const;

    // Writes the boxes into the settings when both ports and the mail
    // headers are valid; otherwise says why and writes nothing.
    void accept() override;

private:
    void Fill();
    void ChooseFolder();
    void Retranslate();
    // Why the boxes cannot be used (both ports, the mail headers), or empty.
    QString Refusal(bool mail, bool ftp) const;
    EmailWithBody MailFromBoxes() const;
    FtpSettings FtpFromBoxes() const;

    const PanelContext& m_context;
    std::unique_ptr<WaitBox> m_wait;

    QLineEdit* m_mailServer;
    QLineEdit* m_mailPort;
    QCheckBox* m_verify;
    QLineEdit* m_mailAccount;
    QLineEdit* m_mailPassword;
    QCheckBox* m_html;
    QLineEdit* m_from;
    QLineEdit* m_to;
    QLineEdit* m_cc;
    QLineEdit* m_subject;
    QPlainTextEdit* m_body;
    QPushButton* m_testMail;
    QLineEdit* m_ftpServer;
    QLineEdit* m_ftpPort;
    QLineEdit* m_ftpAccount;
    QLineEdit* m_ftpPassword;
    QPushButton* m_testFtp;
    QLineEdit* m_pictureFolder;
    QPushButton* m_browse;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace settings
