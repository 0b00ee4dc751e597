#pragma once
// The Add Camera wizard: the kind of source first, then either the IP
// camera's address and login or a capture device chosen with a live preview.
#include <QDialog>
#include <QTimer>
#include <functional>
#include <set>
#include <vector>

#include "hub/settings_record.h"
#include "panel_context.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace settings {

class DevicePreviewPicture;
class SettingsListCtrl;

// Runs the wizard on the record, as a new camera or on an existing one; true
// on OK with the record filled in.
bool RunAddCameraWizard(const PanelContext& context, SourceRecord& record, bool newCamera,
                        QWidget* parent);

class DataSourcePage : public QWidget {
public:
    DataSourcePage(const PanelContext& context, QWidget* parent);
    // Checks the type's button; none for a type outside 1 to 3.
    void Show(std::int32_t type);
    // The checked type, or 0 when none is checked.
    std::int32_t Checked() const;

private:
    QButtonGroup* m_types;
};

class IpCameraPage : public QWidget {
public:
    IpCameraPage(const PanelContext& context, QWidget* parent);
    void Show(const SourceRecord& record);
    void Store(SourceRecord& record) const;

private:
    void Search();

    const PanelContext& m_context;
    QLineEdit* m_name;
    QLineEdit* m_url;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QButtonGroup* m_protocols;
    QCheckBox* m_audio;
};

class CaptureDevicePage : public QWidget {
public:
    CaptureDevicePage(const PanelContext& context, QWidget* parent);
    ~CaptureDevicePage() override;

    // Lists the devices of the kind (1 capture device, 3 capture board).
    void Fill(std::int32_t kind);
    // Shows the record, starts its device for preview when it does not run,
    // greys the devices that another source uses and selects the first free one.
    void Enter(const SourceRecord& record, bool newCamera);
    bool HasDevice() const;
    // Fills in the chosen device and its size and picture values; false
    // without a chosen device.
    bool Result(SourceRecord& record);
    // Stops every device started for preview.
    void Close();

    SettingsListCtrl& List() { return *m_list; }
    const DevicePreviewPicture& Preview() const { return *m_preview; }
    // Draws the newest picture of the chosen device.
    void Tick();

    // Called when the chosen device changes.
    std::function<void()> onSelectionChanged;

private:
    void Select(int row);
    bool Running(std::int32_t device) const;
    void StartPreview(std::int32_t device);

    const PanelContext& m_context;
    QLineEdit* m_name;
    SettingsListCtrl* m_list;
    DevicePreviewPicture* m_preview;
    QTimer m_timer;
    std::int32_t m_category = 0;
    std::vector<std::int32_t> m_devices;  // the device of each row
    std::set<std::int32_t> m_started;     // devices this page started
    std::int32_t m_entryDevice = -1;
    bool m_newCamera = false;
    std::int32_t m_channel = -1;  // the channel the chosen device feeds, -1 when it does not run
};

class AddCameraWizard : public QDialog {
public:
    AddCameraWizard(const PanelContext& context, const SourceRecord& record, bool newCamera,
                    QWidget* parent = nullptr);

    const SourceRecord& Record() const { return m_record; }
    int Page() const { return m_page; }
    CaptureDevicePage& Devices() { return *m_devicePage; }

    void done(int result) override;

private:
    void ShowPage(int page);
    void Next();
    void Ok();
    void UpdateOk();

    const PanelContext& m_context;
    SourceRecord m_record;
    bool m_newCamera;
    int m_page = 0;
    QStackedWidget* m_pages;
    DataSourcePage* m_sourcePage;
    IpCameraPage* m_ipPage;
    CaptureDevicePage* m_devicePage;
    QWidget* m_emptyPage;
    QPushButton* m_ok;
    QPushButton* m_back;
    QPushButton* m_next;
    WaitBox m_wait;
};

}  // namespace settings
