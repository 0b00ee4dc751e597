/*
 * Builds the form for alarm mail, FTP and the picture folder, fills it from the settings agent and
 * writes it back on OK. The agent answers with a pointer to its record, so Fill reads through that
 * pointer and accept writes through it, with no separate save call. A test takes another route:
 * the boxes go into a local record for the alarm agent, and the stored settings stay as they are.
 * Both routes pass Refusal first. The control names given in the constructor tie the widgets to
 * their texts in Retranslate.
 */
#include "hotline_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "platform/atomic_file.h"

namespace settings {
namespace {

// Set by the constructor to the dialog built last. A QPointer turns null by itself once the dialog
// is destroyed, so Current cannot hand out a dangling pointer.
QPointer<HotlineDialog> g_current;

// The limit counts QString's 16-bit units, not bytes, so a text with accented letters can take
// more bytes in a record than maxLength suggests.
QLineEdit* Box(QWidget* parent, const char* name, int maxLength, bool password = false) {
    auto* box = Named(new QLineEdit(parent), name);
    box->setMaxLength(maxLength);
    if (password) box->setEchoMode(QLineEdit::Password);
    return box;
}

// Takes the whole trimmed text as a decimal number: " 25 " gives 25, while "", "25a", "-1" and
// "70000" fail. 0 is accepted. On failure *port keeps its old value, so callers set it to 0
// beforehand.
bool ValidPort(const QString& text, std::int32_t* port) {
    bool number = false;
    const int value = text.trimmed().toInt(&number);
    if (!number || value < 0 || value > 65535) return false;
    *port = value;
    return true;
}

// A line break would end a mail header line early. The box shows a single line, but text set by
// the program can still bring one in.
bool HoldsLineBreak(const QLineEdit* box) {
    return box->text().contains('\r') || box->text().contains('\n');
}

}  // namespace

// The order at the end matters: Fill and Retranslate need the widgets to exist, and Retranslate
// finds them by the names given here.
HotlineDialog::HotlineDialog(const PanelContext& context, QWidget* parent)
    : QDialog(parent),
      m_context(context),
      m_wait(std::make_unique<WaitBox>(context, kTickStep, kTickMs)) {
    setObjectName("HotlineDialog");
    setWindowTitle("Hotline");
    auto* layout = new QVBoxLayout(this);

    auto* mail = Named(new QGroupBox("E-Mail", this), "ctl4091");
    auto* mailForm = new QFormLayout(mail);
    auto* serverRow = new QHBoxLayout;
    m_mailServer = Box(mail, "ctl1131", 255);
    m_mailPort = Box(mail, "ctl1265", 5);
    serverRow->addWidget(m_mailServer, 1);
    serverRow->addWidget(new QLabel(":", mail));
    serverRow->addWidget(m_mailPort);
    mailForm->addRow(Named(new QLabel("SMTP Server", mail), "ctl1130"), serverRow);
    m_verify = Named(new QCheckBox("Authentication", mail), "ctl1132");
    mailForm->addRow(m_verify);
    m_mailAccount = Box(mail, "ctl1266", 63);
    mailForm->addRow(Named(new QLabel("ID :", mail), "ctl1262"), m_mailAccount);
    m_mailPassword = Box(mail, "ctl1267", 63, true);
    mailForm->addRow(Named(new QLabel("Password :", mail), "ctl4092"), m_mailPassword);
    m_html = Named(new QCheckBox("HTML format support", mail), "ctl1133");
    // Hidden, yet still in use: Fill puts the stored Html flag into it and MailFromBoxes reads it
    // back, so pressing OK keeps the flag's value.
    m_html->hide();
    m_from = Box(mail, "ctl1151", 127);
    mailForm->addRow(Named(new QLabel("From :", mail), "ctl1153"), m_from);
    m_to = Box(mail, "ctl1152", 127);
    mailForm->addRow(Named(new QLabel("To :", mail), "ctl1154"), m_to);
    m_cc = Box(mail, "ctl1159", 127);
    mailForm->addRow(Named(new QLabel("CC :", mail), "ctl1156"), m_cc);
    m_subject = Box(mail, "ctl1160", 127);
    mailForm->addRow(Named(new QLabel("Subject :", mail), "ctl1157"), m_subject);
    m_body = Named(new QPlainTextEdit(mail), "ctl1161");
    mailForm->addRow(Named(new QLabel("Message text", mail), "ctl1158"), m_body);
    m_testMail = Named(new QPushButton("Test", mail), "ctl4073");
    mailForm->addRow(m_testMail);
    layout->addWidget(mail);

    auto* ftp = Named(new QGroupBox("FTP", this), "ctl4093");
    auto* ftpForm = new QFormLayout(ftp);
    m_ftpServer = Box(ftp, "ctl1270", 255);
    ftpForm->addRow(Named(new QLabel("FTP Server", ftp), "ctl1261"), m_ftpServer);
    m_ftpPort = Box(ftp, "ctl4053", 5);
    ftpForm->addRow(Named(new QLabel("Port", ftp), "ctl1264"), m_ftpPort);
    m_ftpAccount = Box(ftp, "ctl1271", 63);
    ftpForm->addRow(Named(new QLabel("Account:", ftp), "ctl1268"), m_ftpAccount);
    m_ftpPassword = Box(ftp, "ctl4075", 63, true);
    ftpForm->addRow(Named(new QLabel("Password:", ftp), "ctl1269"), m_ftpPassword);
    m_testFtp = Named(new QPushButton("Test", ftp), "ctl4074");
    ftpForm->addRow(m_testFtp);
    layout->addWidget(ftp);

    auto* picture = Named(new QGroupBox("Picture", this), "ctl4105");
    auto* pictureRow = new QHBoxLayout(picture);
    m_pictureFolder = Box(picture, "ctl4103", 255);
    m_browse = Named(new QPushButton("...", picture), "ctl1502");
    pictureRow->addWidget(m_pictureFolder, 1);
    pictureRow->addWidget(m_browse);
    layout->addWidget(picture);

    auto* buttons = new QHBoxLayout;
    m_ok = Named(new QPushButton("OK", this), "ctl1");
    m_cancel = Named(new QPushButton("Cancel", this), "ctl2");
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_testMail, &QPushButton::clicked, this, [this] { TestMail(); });
    connect(m_testFtp, &QPushButton::clicked, this, [this] { TestUpload(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { ChooseFolder(); });
    connect(m_ok, &QPushButton::clicked, this, &HotlineDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &HotlineDialog::reject);

    g_current = this;
    Fill();
    Retranslate();
}

HotlineDialog::~HotlineDialog() {
    // Clears the entry at the start of destruction, before the base classes are torn down. The
    // comparison keeps the entry of a newer dialog if an older one is destroyed after it was
    // built.
    if (g_current == this) g_current = nullptr;
}

HotlineDialog* HotlineDialog::Current() {
    return g_current.data();
}

// Each of the three answers may be null; its boxes then stay empty. An empty port box does not
// count as a valid port.
void HotlineDialog::Fill() {
    if (const auto* ftp = reinterpret_cast<const FtpSettings*>(
            m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_FTP_SETTINGS))) {
        m_ftpServer->setText(FieldString(ftp->Server));
        m_ftpPort->setText(QString::number(ftp->Port));
        m_ftpAccount->setText(FieldString(ftp->Account));
        m_ftpPassword->setText(FieldString(ftp->PassWord));
    }
    // The settings keep the mail text right after the e-mail settings.
    if (const auto* mail = reinterpret_cast<const EmailWithBody*>(
            m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_EMAIL_SETTINGS))) {
        const std::int32_t port = mail->Email.Port;
        m_mailServer->setText(FieldString(mail->Email.Server));
        m_mailPort->setText(QString::number(port));
        m_verify->setChecked(mail->Email.Verify);
        m_mailAccount->setText(FieldString(mail->Email.Account));
        m_mailPassword->setText(FieldString(mail->Email.PassWord));
        m_html->setChecked(mail->Email.Html);
        m_from->setText(FieldString(mail->Email.Sender));
        m_to->setText(FieldString(mail->Email.Reciever));
        m_cc->setText(FieldString(mail->Email.Duplicate));
        m_subject->setText(FieldString(mail->Email.Subject));
        m_body->setPlainText(FieldString(mail->MailBody));
    }
    // The cast to a pointer to a 256-char array, not to plain char, keeps the size in the type
    // that FieldString here and SetField in accept receive.
    if (auto* folder = reinterpret_cast<char(*)[256]>(
            m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_PICTURE_PATH)))
        m_pictureFolder->setText(FieldString(*folder));
}

// The flags choose which half is checked, so a wrong FTP port does not hold up a mail test; accept
// asks for both. The port value is scratch and only the verdict counts. Ports come before headers,
// so with both wrong the user reads about the port first. Callers go ahead when the result is
// empty.
QString HotlineDialog::Refusal(bool mail, bool ftp) const {
    std::int32_t port = 0;
    if ((mail && !ValidPort(m_mailPort->text(), &port)) ||
        (ftp && !ValidPort(m_ftpPort->text(), &port)))
        return m_context.Text(TXT_PORT_RANGE, "Please enter an integer between 0 and 65535.");
    if (mail && (HoldsLineBreak(m_from) || HoldsLineBreak(m_to) || HoldsLineBreak(m_cc) ||
                 HoldsLineBreak(m_subject)))
        return m_context.Text(TXT_MAIL_HEADER_BREAK,
                              "From, To, CC and Subject cannot hold a line break.");
    return {};
}

// Starts from a zeroed record, so a member that no box fills is sent and stored as zero. A new
// member therefore needs a line here and one in Fill, or OK would reset it.
EmailWithBody HotlineDialog::MailFromBoxes() const {
    EmailWithBody mail{};
    std::int32_t port = 0;
    // The result can be ignored because the callers have passed Refusal; a bad text would leave
    // the 0 set above.
    ValidPort(m_mailPort->text(), &port);
    SetField(mail.Email.Server, m_mailServer->text());
    mail.Email.Port = port;
    SetField(mail.Email.Account, m_mailAccount->text());
    SetField(mail.Email.PassWord, m_mailPassword->text());
    mail.Email.Verify = m_verify->isChecked();
    mail.Email.Html = m_html->isChecked();
    SetField(mail.Email.Sender, m_from->text());
    SetField(mail.Email.Reciever, m_to->text());
    SetField(mail.Email.Duplicate, m_cc->text());
    SetField(mail.Email.Subject, m_subject->text());
    SetField(mail.MailBody, m_body->toPlainText());
    return mail;
}

FtpSettings HotlineDialog::FtpFromBoxes() const {
    FtpSettings ftp{};
    // Parses straight into the record, whose Port is already 0 from the initialisation.
    ValidPort(m_ftpPort->text(), &ftp.Port);
    SetField(ftp.Server, m_ftpServer->text());
    SetField(ftp.Account, m_ftpAccount->text());
    SetField(ftp.PassWord, m_ftpPassword->text());
    return ftp;
}

// The wait box starts before the hub call: if the alarm agent reported the end during the call, a
// box started afterwards would miss its TestDone and keep running.
void HotlineDialog::TestMail() {
    if (const QString why = Refusal(true, false); !why.isEmpty()) {
        m_context.Desktop().message(this, why, QString());
        return;
    }
    const QByteArray sending = m_context.Text(TXT_SENDING, "Sending..").toUtf8();
    m_wait->Start(sending.constData());
    // The test mail's text, exactly as typed.
    const QByteArray body = m_body->toPlainText().toUtf8();
    // Mode 0600 lets only the file's owner read and write it. The file is written before the call,
    // so it is in place when the agent gets the message.
    platform::ReplaceFileAtomically(
        m_context.ProgramFolder() / "mail1.txt",
        std::string_view(body.constData(), static_cast<std::size_t>(body.size())), 0600);
    EmailWithBody mail = MailFromBoxes();
    // The record is a local, so the pointer is good only until this function returns.
    m_context.CallHub(OID_ALARM_AGENT, OBJ_MSG_TEST_EMAIL, reinterpret_cast<MsgArg>(&mail), 1);
}

// Same order as TestMail, but it checks only the FTP half and writes no file.
void HotlineDialog::TestUpload() {
    if (const QString why = Refusal(false, true); !why.isEmpty()) {
        m_context.Desktop().message(this, why, QString());
        return;
    }
    const QByteArray sending = m_context.Text(TXT_SENDING, "Sending..").toUtf8();
    m_wait->Start(sending.constData());
    FtpSettings ftp = FtpFromBoxes();
    m_context.CallHub(OID_ALARM_AGENT, OBJ_MSG_TEST_FTP, reinterpret_cast<MsgArg>(&ftp), 0);
}

// Counterpart of the Start in TestMail and TestUpload, neither of which stops the box itself.
void HotlineDialog::TestDone() {
    m_wait->Stop();
}

// The wait box is the only record of a running test; there is no separate flag to keep in step.
bool HotlineDialog::Sending() const {
    return m_wait->Running();
}

void HotlineDialog::ChooseFolder() {
    const QString folder = m_context.Desktop().pickFolder(
        this, m_context.Text(TXT_SELECT_DIRECTORY, "Select a Directory.."));
    // An empty answer leaves the box as it was. A chosen folder reaches the settings only through
    // accept.
    if (!folder.isEmpty()) m_pictureFolder->setText(folder);
}

// Asks the hub for each record again instead of keeping the pointers from Fill. The FTP and mail
// records are replaced whole, and a null answer skips just that part. After a refusal the base
// accept is not reached, so the dialog stays open with what was typed.
void HotlineDialog::accept() {
    if (const QString why = Refusal(true, true); !why.isEmpty()) {
        m_context.Desktop().message(this, why, QString());
        return;
    }
    if (auto* ftp = reinterpret_cast<FtpSettings*>(
            m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_FTP_SETTINGS)))
        *ftp = FtpFromBoxes();
    if (auto* mail = reinterpret_cast<EmailWithBody*>(
            m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_EMAIL_SETTINGS)))
        *mail = MailFromBoxes();
    if (auto* folder = reinterpret_cast<char(*)[256]>(
            m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_PICTURE_PATH)))
        SetField(*folder, m_pictureFolder->text());
    QDialog::accept();
}

// findChild searches by object name through the group boxes too. A control renamed in the
// constructor must be renamed in this table as well, or the lookup yields null.
void HotlineDialog::Retranslate() {
    const struct {
        const char* name;
        std::int32_t textId;
    } texts[] = {{"ctl4091", TXT_MAIL},
                 {"ctl1130", TXT_SMTP_SERVER},
                 {"ctl1132", TXT_AUTHENTICATION},
                 {"ctl1262", TXT_MAIL_ACCOUNT},
                 {"ctl4092", TXT_MAIL_PASSWORD},
                 {"ctl1133", TXT_HTML_FORMAT},
                 {"ctl1153", TXT_MAIL_FROM},
                 {"ctl1154", TXT_MAIL_TO},
                 {"ctl1156", TXT_MAIL_CC},
                 {"ctl1157", TXT_MAIL_SUBJECT},
                 {"ctl1158", TXT_MAIL_MESSAGE},
                 {"ctl4073", TXT_TEST},
                 {"ctl4093", TXT_FTP},
                 {"ctl1261", TXT_FTP_SERVER},
                 {"ctl1264", TXT_FTP_PORT},
                 {"ctl1268", TXT_FTP_ACCOUNT},
                 {"ctl1269", TXT_FTP_PASSWORD},
                 {"ctl4074", TXT_TEST},
                 {"ctl4105", TXT_PICTURE},
                 {"ctl1", TXT_OK},
                 {"ctl2", TXT_CANCEL}};
    m_context.SetLocalizedText(this, TXT_HOTLINE);
    for (const auto& text : texts)
        m_context.SetLocalizedText(findChild<QWidget*>(text.name), text.textId);
}

}  // namespace settings
