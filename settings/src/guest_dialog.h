#pragma once
// The viewing station's settings: the OSD, language and display options of
// the recorder's System page and the storage paths, in one dialog.
#include <QDialog>

#include "panel_context.h"

class QPushButton;

namespace settings {

class StorageList;
class SystemPage;

class GuestSettingsDialog : public QDialog {
public:
    explicit GuestSettingsDialog(const PanelContext& context);

    void ShowFromHub(MsgArg mode);
    void Ok();
    void Cancel();
    void OpenHelp();
    void ShowAbout();
    void Retranslate();

protected:
    void reject() override;

private:
    const PanelContext& m_context;
    SystemPage* m_system;
    StorageList* m_storage;
    QPushButton* m_about;
    QPushButton* m_help;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace settings
