#pragma once
// The recorder's settings window: one tab dialog, made hidden once and only
// hidden by OK and Cancel, whose pages reload on every show.
#include <QDialog>
#include <vector>

#include "panel_context.h"
#include "settings_page.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace settings {

// The program's version, compiled in, and the link to the web site.
class AboutBox : public QWidget {
public:
    AboutBox(const PanelContext& context, QWidget* parent);
    void Retranslate();

private:
    const PanelContext& m_context;
    QLabel* m_versionLabel;
};

class AboutPage : public SettingsPage {
public:
    AboutPage(const PanelContext& context, QWidget* parent);
    void Retranslate() override { m_box->Retranslate(); }

private:
    AboutBox* m_box;
};

class SettingsTabDialog : public QDialog {
public:
    explicit SettingsTabDialog(const PanelContext& context);

    // p2 0: reload every page and show; otherwise raise when shown.
    void ShowFromHub(MsgArg mode);
    void Ok();
    void Cancel();
    void ApplyCurrent();
    void OpenHelp();
    void Retranslate();
    void ReloadBackupFolder();
    void AddCamera();

protected:
    void reject() override;

private:
    enum Tab { kCamera, kRecord, kSystem, kSchedule, kAlarm, kAccount, kAbout, kTabCount };

    bool CameraListChanged() const;
    // False when the page refuses what it shows: it is brought forward and
    // the operator told why.
    bool Accepted(int tab);
    void CentreOnScreen();
    // Writes the settings now: what the operator confirmed survives a crash.
    void SaveSettings();

    const PanelContext& m_context;
    QTabWidget* m_tabs;
    std::vector<SettingsPage*> m_pages;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
    QPushButton* m_help;
    // Apply wrote the settings while the window was open.
    bool m_savedWhileShown = false;
};

}  // namespace settings
