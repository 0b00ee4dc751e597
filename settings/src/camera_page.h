#pragma once
// The Camera tab: the video sources of the input-source manager (at most
// four), added, edited and removed there at once. The page remembers whether
// the list changed since the window was shown, so that OK restarts the
// sources and Cancel puts the list taken at show time back.
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "hub/settings_record.h"
#include "panel_context.h"
#include "settings_page.h"

class QPushButton;
class QTreeWidget;

namespace settings {

// The Add Camera wizard: true on OK with the record filled in.
using CameraWizard = std::function<bool(SourceRecord& record, bool newCamera, QWidget* parent)>;

inline constexpr int kCameraSlots = 4;

// The record Add hands the wizard.
SourceRecord NewCameraRecord();

// The web page of an IP camera's address ("rtsp://" or "http://"): the
// camera's host over http, on the address's port when it names one; the
// user and password never come along. Nothing for an address without both.
std::optional<QUrl> CameraWebPage(const QString& address);

class CameraPage : public SettingsPage {
public:
    CameraPage(const PanelContext& context, QWidget* parent, CameraWizard wizard);

    void Reload() override;
    void Retranslate() override;
    void Entered() override;

    void Add();
    // Add asked for by the hub, whether the window was shown or not.
    void AddFromHub();
    void Edit();
    void Remove();
    void Config();
    void Motion();
    void Filter();
    // Cancel of the window: the list taken at show time goes back.
    void Restore();
    bool Changed() const { return m_changed; }

private:
    void Refill(bool takeSnapshot);
    // Every title and cell whole, no column narrower than its given width.
    void FitColumns();
    int SelectedRow() const;
    SourceRecord* Source(int slot) const;
    QString Resolution(const SourceRecord& source) const;
    void Connect(int slot);

    const PanelContext& m_context;
    CameraWizard m_wizard;
    QTreeWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QPushButton* m_config;
    QPushButton* m_motion;
    QPushButton* m_filter;
    bool m_changed = false;
    std::array<SourceRecord, kCameraSlots> m_snapshot{};
};

}  // namespace settings
