/*
 * Lets the operator set the on-screen text, the language, the server port and the display format,
 * and lists this computer's IPv4 addresses. Reload copies the settings record into the controls
 * and into m_enabled, m_color and m_fontIndex; edits change those three members, and Repaint shows
 * them in the swatch and the sample. Apply writes the page back into the record and tells the hub
 * about a new port or language. The display format is the exception, as its Change button acts at
 * once. The network controls are optional, so code that uses them tests for null first.
 */
#include "system_page.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include "hub/messages.h"
#include "lexicon/text_ids.h"

namespace settings {
namespace {

constexpr int kMaxAddresses = 10;
constexpr const char* kSampleText = "123AaBb";

// The index is the row of the size list, so the pixel sizes must match its entries 12, 16 and 23.
// An index other than 0 or 1 gives the 23 pixel font.
QFont SampleFont(int fontIndex) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleStrategy(QFont::PreferAntialias);
    switch (fontIndex) {
        case 0:
            font.setPixelSize(12);
            font.setFixedPitch(true);
            break;
        case 1:
            font.setPixelSize(16);
            font.setFixedPitch(true);
            break;
        default:
            font.setPixelSize(23);
            font.setWeight(QFont::Medium);
            break;
    }
    return font;
}

QComboBox* Combo(const char* name, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    return combo;
}

}  // namespace

// Returns at most kMaxAddresses IPv4 addresses, one for each network interface, leaving out
// loopback. If eth0 has two usable addresses, the first one reported is taken. The list is empty
// when the system call fails.
QStringList PcAddresses() {
    QStringList addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    QSet<QString> seen;
    for (const ifaddrs* item = list; item != nullptr && addresses.size() < kMaxAddresses;
         item = item->ifa_next) {
        // An interface without an address has a null ifa_addr, so this must be tested before the
        // family is read.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
        if ((item->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const QString name = QString::fromLocal8Bit(item->ifa_name);
        if (seen.contains(name)) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        // INADDR_ANY is zero, so it compares correctly without a change of byte order.
        if (address->sin_addr.s_addr == INADDR_ANY) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        // Marked once an address has been converted: an interface whose first entry was skipped
        // can still supply a later one.
        seen.insert(name);
        addresses.push_back(QString::fromLatin1(text));
    }
    // The entries belong to the system's list, and the texts were copied out of it, so it can be
    // released here. The early return above has nothing to release.
    freeifaddrs(list);
    return addresses;
}

void OsdSample::Set(bool enabled, const QColor& color, int fontIndex) {
    m_enabled = enabled;
    m_color = color;
    m_fontIndex = fontIndex;
    update();
}

// Shows what the on-screen text looks like over black; when the text is off, the black background
// is all that remains.
void OsdSample::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_enabled) return;
    painter.setFont(SampleFont(m_fontIndex));
    const QFontMetrics metrics(painter.font());
    // drawText places text by its baseline, so going down by the ascent puts the top of the
    // letters at the top of the widget.
    const int baseline = metrics.ascent();
    painter.setPen(QColor(1, 0, 0));
    // Draws the text eight times, shifted by one pixel in each direction around the centre, which
    // is left out. Together they form a one-pixel outline, and the coloured text must come last to
    // lie on top.
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            if (dx != 0 || dy != 0) painter.drawText(dx, baseline + dy, kSampleText);
        }
    }
    painter.setPen(m_color);
    painter.drawText(0, baseline, kSampleText);
}

// Without withNetwork the network group is not built; m_networkGroup and m_port must then be null,
// as Retranslate, Reload and Apply test them.
SystemPage::SystemPage(const PanelContext& context, QWidget* parent, bool withNetwork)
    : SettingsPage(parent), m_context(context) {
    setObjectName("SystemPage");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildOsdGroup());
    layout->addWidget(BuildLanguageGroup());
    if (withNetwork) layout->addWidget(BuildNetworkGroup());
    layout->addWidget(BuildDisplayGroup());
    layout->addStretch();

    // Needs the groups built above, whose controls it names. It also fills the language list,
    // which is empty until then, so Reload would have no row to select.
    Retranslate();

    connect(m_setting, &QPushButton::clicked, this, [this] { PickColor(); });
    // The signals activated and clicked come from the operator's actions and not from
    // setCurrentIndex or setChecked, so Reload can fill the controls without running these
    // handlers.
    connect(m_size, &QComboBox::activated, this, [this](int row) {
        m_fontIndex = row;
        Repaint();
    });
    connect(m_enable, &QCheckBox::clicked, this, [this](bool checked) {
        m_enabled = checked;
        Repaint();
    });
    connect(m_change, &QPushButton::clicked, this, [this] { ChangeDisplay(); });
}

// The on-screen text: on or off, its colour and size, and a sample.
QGroupBox* SystemPage::BuildOsdGroup() {
    m_osdGroup = new QGroupBox("OSD", this);
    m_osdGroup->setObjectName("ctl4030");
    auto* osd = new QGridLayout(m_osdGroup);
    m_enable = new QCheckBox("Enable", m_osdGroup);
    m_enable->setObjectName("ctl4058");
    m_colorLabel = new QLabel("Color:", m_osdGroup);
    m_colorLabel->setObjectName("ctl4101");
    m_swatch = new QLabel(m_osdGroup);
    m_swatch->setObjectName("ctl4040");
    m_swatch->setFixedSize(40, 20);
    m_swatch->setAutoFillBackground(true);
    m_setting = new QPushButton("Setting", m_osdGroup);
    m_setting->setObjectName("ctl4022");
    m_sizeLabel = new QLabel("Size:", m_osdGroup);
    m_sizeLabel->setObjectName("ctl4085");
    m_size = Combo("ctl4023", m_osdGroup);
    // The row number is what is stored as OSD_FontIndex, so the order must agree with SampleFont.
    m_size->addItems({"12", "16", "23"});
    m_sample = new OsdSample(m_osdGroup);
    m_sample->setObjectName("ctl4041");
    m_sample->setFixedSize(120, 30);
    osd->addWidget(m_enable, 0, 0);
    osd->addWidget(m_colorLabel, 1, 0);
    osd->addWidget(m_swatch, 1, 1);
    osd->addWidget(m_setting, 1, 2);
    osd->addWidget(m_sizeLabel, 2, 0);
    osd->addWidget(m_size, 2, 1);
    osd->addWidget(m_sample, 3, 0, 1, 3);
    return m_osdGroup;
}

QGroupBox* SystemPage::BuildLanguageGroup() {
    m_languageGroup = new QGroupBox("Language:", this);
    m_languageGroup->setObjectName("ctl4031");
    auto* language = new QVBoxLayout(m_languageGroup);
    m_language = Combo("ctl4014", m_languageGroup);
    language->addWidget(m_language);
    return m_languageGroup;
}

// The address and port of the network server.
QGroupBox* SystemPage::BuildNetworkGroup() {
    m_networkGroup = new QGroupBox("Network", this);
    m_networkGroup->setObjectName("ctl1002");
    auto* network = new QGridLayout(m_networkGroup);
    network->addWidget(new QLabel("IP:", m_networkGroup), 0, 0);
    m_addresses = Combo("ctl4109", m_networkGroup);
    // Read once, when the page is built; a later Reload does not refresh the addresses.
    m_addresses->addItems(PcAddresses());
    network->addWidget(m_addresses, 0, 1);
    m_portLabel = new QLabel("Port:", m_networkGroup);
    m_portLabel->setObjectName("ctl1264");
    m_port = new QLineEdit(m_networkGroup);
    m_port->setObjectName("ctl4053");
    network->addWidget(m_portLabel, 1, 0);
    network->addWidget(m_port, 1, 1);
    return m_networkGroup;
}

// The display's picture format.
QGroupBox* SystemPage::BuildDisplayGroup() {
    m_displayGroup = new QGroupBox("Display", this);
    m_displayGroup->setObjectName("ctl4082");
    auto* display = new QHBoxLayout(m_displayGroup);
    m_display = Combo("ctl4084", m_displayGroup);
    // The row number is stored as DisplayFormat and sent to the display, so entries must not be
    // reordered.
    m_display->addItems({"YUV_R16", "RGB16", "RGB32", "YUV_R32"});
    m_change = new QPushButton("Change", m_displayGroup);
    m_change->setObjectName("ctl4083");
    display->addWidget(m_display);
    display->addWidget(m_change);
    return m_displayGroup;
}

void SystemPage::Retranslate() {
    m_context.SetLocalizedText(m_osdGroup, TXT_OSD);
    m_context.SetLocalizedText(m_enable, TXT_ENABLE);
    m_context.SetLocalizedText(m_colorLabel, TXT_COLOR);
    m_context.SetLocalizedText(m_setting, TXT_SETTING);
    m_context.SetLocalizedText(m_sizeLabel, TXT_SIZE);
    m_context.SetLocalizedText(m_languageGroup, TXT_LANGUAGE);
    if (m_networkGroup != nullptr) {
        m_context.SetLocalizedText(m_networkGroup, TXT_NETWORK);
        m_context.SetLocalizedText(m_portLabel, TXT_PORT);
    }
    m_context.SetLocalizedText(m_displayGroup, TXT_DISPLAY);
    m_context.SetLocalizedText(m_change, TXT_CHANGE);
    // The names are translated by filling the list anew, and clearing it loses the selection, so
    // the row is remembered and set again. The order is fixed: rows 0, 1 and 2 are the values of
    // System.Language.
    const int row = m_language->currentIndex();
    m_language->clear();
    m_context.AddLocalizedComboItem(m_language, TXT_ENGLISH, "English");
    m_context.AddLocalizedComboItem(m_language, TXT_CHINESE_TRADITIONAL, "Chinese(Traditional)");
    m_context.AddLocalizedComboItem(m_language, TXT_CHINESE_SIMPLIFIED, "Chinese(Simplified)");
    if (row >= 0) m_language->setCurrentIndex(row);
}

void SystemPage::Reload() {
    const SettingsRecord* settings = m_context.Settings();
    if (settings == nullptr) return;
    const SystemSettings& system = settings->System;
    // A font index outside 0 to 2 becomes 0: a stored 5 shows size 12, and the next Apply writes
    // 0.
    m_fontIndex = system.OSD_FontIndex >= 0 && system.OSD_FontIndex <= 2 ? system.OSD_FontIndex : 0;
    m_color = FromColorRef(system.OSD_Color);
    m_enabled = system.OSD_Enable;
    m_size->setCurrentIndex(m_fontIndex);
    // An unknown language selects no row instead of pretending to be one of the three.
    m_language->setCurrentIndex(system.Language >= 0 && system.Language <= 2 ? system.Language
                                                                             : -1);
    m_enable->setChecked(m_enabled);
    // A port that is not above 0 shows the server's own default, which it can bind.
    if (m_port != nullptr)
        m_port->setText(QString::number(system.Port > 0 ? system.Port : kDefaultPort));
    m_display->setCurrentIndex(
        system.DisplayFormat >= 0 && system.DisplayFormat <= 3 ? system.DisplayFormat : -1);
    Repaint();
}

// Brings the swatch and the sample in line with the three members; call it after changing one of
// them.
void SystemPage::Repaint() {
    QPalette palette = m_swatch->palette();
    palette.setColor(QPalette::Window, m_color);
    m_swatch->setPalette(palette);
    m_sample->Set(m_enabled, m_color, m_fontIndex);
}

void SystemPage::PickColor() {
    const auto chosen =
        m_context.Desktop().pickColor ? m_context.Desktop().pickColor(m_color, this) : std::nullopt;
    if (!chosen || *chosen == m_color) return;
    m_color = *chosen;
    Repaint();
}

// Acts immediately, without waiting for OK: the display is told first, then the record is changed
// to match, so a later Reload shows the format in use.
void SystemPage::ChangeDisplay() {
    const int row = m_display->currentIndex();
    if (row < 0) return;
    m_context.CallHub(OID_DISPLAY_AGENT, OBJ_MSG_SET_DISPLAY_FORMAT, row);
    if (SettingsRecord* settings = m_context.Settings()) settings->System.DisplayFormat = row;
}

// Changes the record in memory and sends the hub its messages; storing the settings is left to the
// caller. The OSD values come from the members, the others from the controls.
void SystemPage::Apply() {
    SettingsRecord* settings = m_context.Settings();
    if (settings == nullptr) return;
    SystemSettings& system = settings->System;
    system.OSD_Enable = m_enabled;
    system.OSD_FontIndex = m_fontIndex;
    system.OSD_Color = ToColorRef(m_color);

    if (m_port != nullptr) {
        bool number = false;
        const int port = m_port->text().trimmed().toInt(&number);
        // Text that is no number or lies outside 1 to 65535 leaves a valid stored port as it was:
        // " 8080 " is accepted after trimming, "80a" and "70000" are not. The hub hears of the
        // port when it differs from the stored one.
        if (number && port >= 1 && port <= 65535 && port != system.Port) {
            system.Port = port;
            m_context.CallHub(OID_NET_AGENT, OBJ_MSG_SET_SERVER_PORT, port);
        } else if (system.Port <= 0) {
            // Reached with unusable text and no valid stored port, so the record does not keep a
            // port of 0 or below.
            system.Port = kDefaultPort;
        }
    }

    // With no row selected the stored format is kept, even one that this list does not know.
    if (m_display->currentIndex() >= 0) system.DisplayFormat = m_display->currentIndex();
    // Sent after the on-screen text and the display format are in the record, so the message
    // follows the new values.
    m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_UPDATE_CAM_INFO);

    const int language = m_language->currentIndex();
    // Without a selected row the stored language stays, and the hub is asked to switch only when
    // the language really changes.
    if (language >= 0 && language != system.Language) {
        system.Language = language;
        m_context.CallHub(OID_SETTING_AGENT, OBJ_MSG_SET_LANGUAGE, language);
    }
}

}  // namespace settings
