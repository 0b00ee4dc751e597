/*
 * Runs a small modeless settings window made of a system page and a storage list. The object is
 * built hidden and reused: ShowFromHub opens and refills it, while OK and Cancel only hide it. OK
 * applies the system page first. The constructor sets English texts, and Retranslate replaces them
 * and passes the change on to both parts.
 */
#include "guest_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "lexicon/text_ids.h"
#include "record_page.h"
#include "settings_dialog.h"
#include "system_page.h"

namespace settings {

// The window has no parent, so whoever creates it must delete it. The context is kept by reference
// and has to outlive it.
GuestSettingsDialog::GuestSettingsDialog(const PanelContext& context) : m_context(context) {
    setObjectName("GuestSettingsDialog");
    setWindowTitle("Dialog");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_system = new SystemPage(context, this, false);
    m_storage = new StorageList(
        context, "This drive was already chosen, please use another disk drive!!", this);
    layout->addWidget(m_system);
    layout->addWidget(m_storage);
    auto* buttons = new QHBoxLayout;
    m_about = new QPushButton("About", this);
    m_about->setObjectName("ctl12000");
    m_help = new QPushButton("?", this);
    m_help->setObjectName("ctl12001");
    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName("ctl1");
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName("ctl2");
    buttons->addWidget(m_about);
    buttons->addWidget(m_help);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(m_help, &QPushButton::clicked, this, [this] { OpenHelp(); });
    connect(m_about, &QPushButton::clicked, this, [this] { ShowAbout(); });
    hide();
}

void GuestSettingsDialog::ShowFromHub(MsgArg mode) {
    // A nonzero mode only brings an open window to the front; it neither opens a hidden one nor
    // reloads anything, so edits in progress stay.
    if (mode != 0) {
        if (isVisible()) {
            raise();
            activateWindow();
        }
        return;
    }
    // Shown before it is placed, because the layout settles the size on the first show and the
    // centring needs width() and height(). On a 1920 pixel wide area starting at 0, a 600 pixel
    // window lands at 960 - 300 = 660.
    show();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + area.width() / 2 - width() / 2,
             area.y() + area.height() / 2 - height() / 2);
    }
    // Cancel restores nothing itself, so the contents are refreshed at each opening.
    m_system->Reload();
    m_storage->Fill();
    raise();
    activateWindow();
}

void GuestSettingsDialog::Ok() {
    m_system->Apply();
    hide();
}

void GuestSettingsDialog::Cancel() {
    hide();
}

// Escape and the title bar's close button arrive here. Hiding directly bypasses QDialog::done, so
// no finished or rejected signal is sent.
void GuestSettingsDialog::reject() {
    if (isVisible()) Cancel();
}

void GuestSettingsDialog::OpenHelp() {
    const SettingsRecord* settings = m_context.Settings();
    // Without a settings record the language is -1, which falls through to page 1 like every value
    // other than 0 and 2.
    const std::int32_t language = settings != nullptr ? settings->System.Language : -1;
    m_context.OpenAddressSetting(this, language == 0   ? kViewerManualPages[0]
                                       : language == 2 ? kViewerManualPages[2]
                                                       : kViewerManualPages[1]);
}

void GuestSettingsDialog::ShowAbout() {
    // Lives on the stack: exec() blocks until it is closed, and its child widgets go with it on
    // return.
    QDialog about(this);
    about.setObjectName("GuestAboutDialog");
    about.setWindowTitle("About Dialog");
    m_context.SetLocalizedText(&about, TXT_ABOUT);
    auto* layout = new QVBoxLayout(&about);
    auto* box = new AboutBox(m_context, &about);
    box->Retranslate();
    layout->addWidget(box);
    auto* ok = new QPushButton("OK", &about);
    connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
    layout->addWidget(ok);
    about.exec();
}

// The help button is left out because its "?" needs no translation.
void GuestSettingsDialog::Retranslate() {
    m_context.SetLocalizedText(this, TXT_SETTING);
    m_context.SetLocalizedText(m_cancel, TXT_CANCEL);
    m_context.SetLocalizedText(m_ok, TXT_OK);
    m_context.SetLocalizedText(m_about, TXT_ABOUT);
    m_system->Retranslate();
    m_storage->Retranslate();
}

}  // namespace settings
