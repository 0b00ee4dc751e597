#pragma once
// The System page: the on-screen display options with a live sample, the
// language, the network server's port beside the PC's IPv4 addresses, and the
// display format, changed at once by "Change".
#include <QColor>
#include <QStringList>
#include <cstdint>

#include "panel_context.h"
#include "settings_page.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace settings {

// The first IPv4 address of each interface, loopback and 0.0.0.0 left out,
// at most ten.
QStringList PcAddresses();

// Paints the OSD sample: black, and when enabled "123AaBb" outlined in
// RGB(1,0,0) in the chosen colour and size.
class OsdSample : public QWidget {
public:
    using QWidget::QWidget;
    void Set(bool enabled, const QColor& color, int fontIndex);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_enabled = false;
    QColor m_color;
    int m_fontIndex = 0;
};

class SystemPage : public SettingsPage {
public:
    static constexpr std::int32_t kDefaultPort = 8080;

    // Without the network part (the viewer's settings), the port is neither
    // shown nor written.
    SystemPage(const PanelContext& context, QWidget* parent, bool withNetwork = true);

    void Reload() override;
    void Apply() override;
    bool Applies() const override { return true; }
    void Retranslate() override;

private:
    QGroupBox* BuildOsdGroup();
    QGroupBox* BuildLanguageGroup();
    QGroupBox* BuildNetworkGroup();
    QGroupBox* BuildDisplayGroup();
    void Repaint();
    void PickColor();
    void ChangeDisplay();

    const PanelContext& m_context;
    bool m_enabled = false;
    QColor m_color;
    int m_fontIndex = 0;

    QGroupBox* m_osdGroup;
    QCheckBox* m_enable;
    QLabel* m_colorLabel;
    QLabel* m_swatch;
    QPushButton* m_setting;
    QLabel* m_sizeLabel;
    QComboBox* m_size;
    OsdSample* m_sample;
    QGroupBox* m_languageGroup;
    QComboBox* m_language;
    QGroupBox* m_networkGroup = nullptr;
    QComboBox* m_addresses = nullptr;
    QLabel* m_portLabel = nullptr;
    QLineEdit* m_port = nullptr;
    QGroupBox* m_displayGroup;
    QComboBox* m_display;
    QPushButton* m_change;
};

}  // namespace settings
