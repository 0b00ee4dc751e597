/*
 * Builds the recorder's tabbed settings window and decides when edited settings are checked,
 * written, stored or taken back. ShowFromHub disables the main window, reloads the pages and shows
 * the dialog; OK and Cancel both hide it and enable the main window again. OK first asks the
 * Record and System pages for a refusal, then lets them apply, and SaveSettings has the hub store
 * the result. A Tab value is at once the tab's number, the index of its title and the index of its
 * page in m_pages. When the camera list has changed, either button also stops and restarts the
 * sources.
 */
#include "settings_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

#include "add_camera_wizard.h"
#include "camera_page.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "list_pages.h"
#include "record_page.h"
#include "system_page.h"

#ifndef MOVARA_PROGRAM_VERSION
#error "the program's version is set by the build"
#endif

namespace settings {
namespace {

// A tab's title: text is shown from construction, and Retranslate replaces it with the lexicon's
// entry for textId.
struct TabText {
    const char* text;
    std::int32_t textId;
};

// Must stand in the order of the Tab enum, because the constructor and Retranslate index it by tab
// number: tab 3 is kSchedule and gets "Schedule".
constexpr std::array<TabText, 7> kTabs{{{"Camera", TXT_CAMERA},
                                        {"Record", TXT_RECORD},
                                        {"System", TXT_SYSTEM},
                                        {"Schedule", TXT_SCHEDULE},
                                        {"Alarm", TXT_ALARM},
                                        {"Account", TXT_ACCOUNT},
                                        {"About", TXT_ABOUT}}};

// The manual of each language: English, Traditional and Simplified Chinese.
constexpr std::array<const char*, 3> kHelpFiles{"Manual-en.html", "Manual.html", "Manual-cn.html"};

}  // namespace

// Keeps a reference to context, not a copy, so the context must outlive the box.
AboutBox::AboutBox(const PanelContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_versionLabel = new QLabel("Version:", this);
    m_versionLabel->setObjectName("ctl4074");
    auto* version = new QLabel(MOVARA_PROGRAM_VERSION, this);
    version->setObjectName("ctl4075");
    row->addWidget(m_versionLabel);
    row->addWidget(version);
    row->addStretch();
    layout->addLayout(row);
    // The link is blue, and red while the mouse is over it.
    const QString address = context.Address(kAboutLink).toHtmlEscaped();
    // Holds its own copy of the address, so it still works in the hover handler after the
    // constructor has returned. Both arguments are filled in one pass, so a "%2" inside the
    // address would stay as it is.
    const auto link = [address](const char* colour) {
        return QString("<a href=\"%1\" style=\"color:%2\">%1</a>").arg(address, colour);
    };
    auto* web = new QLabel(link("blue"), this);
    web->setObjectName("AboutLink");
    web->setTextFormat(Qt::RichText);
    connect(web, &QLabel::linkActivated, this,
            [this](const QString& url) { m_context.Open(this, QUrl(url)); });
    // An empty url means that the mouse has left the link. The colour is part of the rich text, so
    // changing it means setting the whole text again.
    connect(web, &QLabel::linkHovered, web, [web, link](const QString& url) {
        web->setText(link(url.isEmpty() ? "blue" : "red"));
    });
    layout->addWidget(web);
    layout->addStretch();
}

void AboutBox::Retranslate() {
    m_context.SetLocalizedText(m_versionLabel, TXT_VERSION);
}

AboutPage::AboutPage(const PanelContext& context, QWidget* parent) : SettingsPage(parent) {
    setObjectName("AboutPage");
    auto* layout = new QVBoxLayout(this);
    m_box = new AboutBox(context, this);
    layout->addWidget(m_box);
}

// The pages and the wizard callback refer to the caller's context, so it must live as long as the
// dialog. The titles stay as written here until Retranslate runs.
SettingsTabDialog::SettingsTabDialog(const PanelContext& context) : m_context(context) {
    setObjectName("SettingsTabDialog");
    setWindowTitle("Dialog");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("ctl4000");
    for (int tab = 0; tab < kTabCount; ++tab) {
        SettingsPage* page = nullptr;
        if (tab == kCamera) {
            page = new CameraPage(
                context, m_tabs, [&context](SourceRecord& record, bool newCamera, QWidget* parent) {
                    return RunAddCameraWizard(context, record, newCamera, parent);
                });
        } else if (tab == kRecord) {
            page = new RecordPage(context, m_tabs);
        } else if (tab == kSystem) {
            page = new SystemPage(context, m_tabs);
        } else if (tab == kSchedule) {
            page = new SchedulePage(context, m_tabs);
        } else if (tab == kAlarm) {
            page = new AlarmPage(context, m_tabs);
        } else if (tab == kAccount) {
            page = new AccountPage(context, m_tabs);
        } else if (tab == kAbout) {
            page = new AboutPage(context, m_tabs);
        } else {
            page = new SettingsPage(m_tabs);  // filled by its own page later
        }
        // Keeps the page's index equal to its tab number. The tab widget owns the pages; m_pages
        // holds plain pointers and deletes nothing.
        m_pages.push_back(page);
        m_tabs->addTab(page, kTabs[static_cast<std::size_t>(tab)].text);
    }
    layout->addWidget(m_tabs);

    auto* buttons = new QHBoxLayout;
    m_help = new QPushButton("?", this);
    m_help->setObjectName("ctl4113");
    m_apply = new QPushButton("Apply", this);
    m_apply->setObjectName("ctl4039");
    // Stays in the layout and connected although hidden, so ApplyCurrent works if the button is
    // shown.
    m_apply->hide();
    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName("ctl1");
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName("ctl2");
    buttons->addWidget(m_help);
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { ApplyCurrent(); });
    connect(m_help, &QPushButton::clicked, this, [this] { OpenHelp(); });
    // Connected after the tabs were added: adding the first one makes it current, and that change
    // must not call Entered while the window is being built. The range test drops the -1 that Qt
    // sends when no tab is current.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        if (tab >= 0 && tab < kTabCount) m_pages[static_cast<std::size_t>(tab)]->Entered();
    });
    hide();
}

void SettingsTabDialog::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // Centres within the available area, which leaves out panels and docks. With an area of
    // 1920x1040 at (0,0) and a window of 600x400, x is 960 - 300 = 660 and y is 520 - 200 = 320.
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
}

// A mode other than 0 never opens a hidden window and reloads nothing, so edits in an open one are
// kept.
void SettingsTabDialog::ShowFromHub(MsgArg mode) {
    if (mode != 0) {
        if (isVisible()) {
            raise();
            activateWindow();
        }
        return;
    }
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 0);
    // Starts a new session: Cancel must not act on an Apply from an earlier showing.
    m_savedWhileShown = false;
    show();
    // Comes after show, because the layout gives the window its real size then, and the position
    // is worked out from width and height.
    CentreOnScreen();
    m_tabs->setCurrentIndex(kCamera);
    for (const int tab : {kRecord, kSystem, kSchedule, kAlarm, kAccount, kCamera, kAbout})
        m_pages[static_cast<std::size_t>(tab)]->Reload();
    raise();
    activateWindow();
}

void SettingsTabDialog::SaveSettings() {
    m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_SAVE_SETTINGS);
}

bool SettingsTabDialog::Accepted(int tab) {
    const QString refusal = m_pages[static_cast<std::size_t>(tab)]->Refusal();
    if (refusal.isEmpty()) return true;
    // The page comes forward before the message, so the operator sees the refused values behind
    // it. Changing the tab also calls the page's Entered.
    m_tabs->setCurrentIndex(tab);
    m_context.Desktop().message(this, refusal, m_context.Text(TXT_WARNING, "Warning"));
    return false;
}

void SettingsTabDialog::Ok() {
    // Both pages are asked before either is applied, so a refusal by System does not leave Record
    // half confirmed. The test stops at the first refusal, so one message appears at a time.
    if (!Accepted(kRecord) || !Accepted(kSystem)) return;
    m_pages[kRecord]->Apply();
    m_pages[kSystem]->Apply();
    SaveSettings();
    hide();
    // The sources are restarted after the settings were applied and saved, and a restart is
    // skipped when the camera list is unchanged.
    if (CameraListChanged()) {
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL);
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL);
    }
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1);
    m_context.CallHub(OID_DISPLAY_AGENT, OBJ_MSG_REDRAW_ALL_PANES);
}

void SettingsTabDialog::Cancel() {
    hide();
    if (CameraListChanged()) {
        // Restored before the restart, so that the sources come back with the earlier cameras. The
        // cast relies on the constructor having put a CameraPage at kCamera.
        static_cast<CameraPage*>(m_pages[kCamera])->Restore();
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL);
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL);
        // An Apply wrote the cameras that are now taken back.
        if (m_savedWhileShown) SaveSettings();
    }
    for (const int tab : {kAlarm, kSchedule, kAccount})
        static_cast<ListPage*>(m_pages[static_cast<std::size_t>(tab)])->Restore();
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_ENABLE_MAIN_WINDOW, 1);
}

// Escape and the window's close button are Cancel.
void SettingsTabDialog::reject() {
    // QDialog's own reject is not called, since Cancel does the hiding. The test keeps a hidden
    // window from restoring pages or enabling the main window a second time.
    if (isVisible()) Cancel();
}

void SettingsTabDialog::ApplyCurrent() {
    const int tab = m_tabs->currentIndex();
    // Pages whose Applies is false, the default in SettingsPage, are left alone, and nothing is
    // saved for them.
    if (tab < 0 || tab >= kTabCount || !m_pages[static_cast<std::size_t>(tab)]->Applies()) return;
    if (!Accepted(tab)) return;
    m_pages[static_cast<std::size_t>(tab)]->Apply();
    SaveSettings();
    // Tells Cancel that stored settings may hold cameras it has to take back.
    m_savedWhileShown = true;
}

void SettingsTabDialog::OpenHelp() {
    const SettingsRecord* settings = m_context.Settings();
    // Missing settings give -1, which the range test below turns into the manual's web page.
    // Language 2 opens Manual-cn.html; 3 is past the end of the table and opens the web page too.
    const std::int32_t language = settings != nullptr ? settings->System.Language : -1;
    if (language < 0 || language >= static_cast<std::int32_t>(kHelpFiles.size())) {
        m_context.OpenAddressSetting(this, kManualPage);
        return;
    }
    m_context.OpenHelpPage(this, kHelpFiles[static_cast<std::size_t>(language)]);
}

bool SettingsTabDialog::CameraListChanged() const {
    return static_cast<const CameraPage*>(m_pages[kCamera])->Changed();
}

// The first run's camera: the sources restart once a camera was added, since
// no OK of the settings window does it.
void SettingsTabDialog::AddCamera() {
    const auto count = [this] {
        return m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT);
    };
    // The number of sources before and after shows whether a camera was added. When it is the
    // same, nothing is restarted or saved.
    const MsgArg before = count();
    static_cast<CameraPage*>(m_pages[kCamera])->AddFromHub();
    if (count() != before) {
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_STOP_ALL);
        m_context.CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_START_ALL);
        SaveSettings();
    }
}

void SettingsTabDialog::ReloadBackupFolder() {
    static_cast<RecordPage*>(m_pages[kRecord])->ReloadBackupFolder();
}

void SettingsTabDialog::Retranslate() {
    m_context.SetLocalizedText(this, TXT_SETTING);
    m_context.SetLocalizedText(m_cancel, TXT_CANCEL);
    m_context.SetLocalizedText(m_ok, TXT_OK);
    for (int tab = 0; tab < kTabCount; ++tab) {
        const QString text = m_context.Text(kTabs[static_cast<std::size_t>(tab)].textId);
        // A tab keeps its present title when the lexicon has no text for it.
        if (!text.isEmpty()) m_tabs->setTabText(tab, text);
    }
    for (const int tab : {kCamera, kRecord, kSystem, kSchedule, kAlarm, kAccount, kAbout})
        m_pages[static_cast<std::size_t>(tab)]->Retranslate();
}

}  // namespace settings
