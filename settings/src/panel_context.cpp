/*
 * Connects the settings pages to the rest of the system. PanelContext turns page requests into hub
 * calls and reads the integer answers as texts or records, with 0 standing for nothing there. It
 * also finds help pages and configured addresses and opens them through the replaceable seams,
 * reporting failures in a message box. WaitBox drives the host's progress box through the same
 * context, which must outlive it, and two functions convert colours.
 */
#include "panel_context.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QTreeWidget>

#include "hub/messages.h"
#include "lexicon/widget_text.h"
#include "platform/user_settings.h"

namespace settings {

Seams DesktopSeams() {
    Seams seams;
    seams.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    seams.pickColor = [](const QColor& current, QWidget* parent) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(current, parent);
        // Qt reports a cancelled dialog as an invalid colour.
        if (!chosen.isValid()) return std::nullopt;
        return chosen;
    };
    seams.message = [](QWidget* parent, const QString& text, const QString& caption) {
        // QMessageBox takes the caption before the text, the seam the text before the caption.
        QMessageBox::information(parent, caption, text);
    };
    seams.pickFolder = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title);
    };
    return seams;
}

PanelContext::PanelContext(HubCall hub, Seams seams, std::filesystem::path programFolder,
                           std::filesystem::path userSettingsFile)
    : m_hub(std::move(hub)),
      m_seams(std::move(seams)),
      m_programFolder(std::move(programFolder)),
      m_userSettingsFile(std::move(userSettingsFile)) {}

MsgArg PanelContext::CallHub(std::int32_t category, std::int32_t message, MsgArg p1,
                             MsgArg p2) const {
    // Calling an empty std::function would throw; answering 0 instead makes texts come out empty
    // and Settings null.
    return m_hub ? m_hub(category, message, p1, p2) : 0;
}

QString PanelContext::Text(std::int32_t textId) const {
    const auto* text = reinterpret_cast<const char*>(
        CallHub(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
    // The text is decoded into a QString of its own, so the agent's pointer is not kept.
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

QString PanelContext::Text(std::int32_t textId, const char* fallback) const {
    const QString text = Text(textId);
    // A text that is present but empty counts as lacking too.
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

void PanelContext::SetLocalizedText(QWidget* widget, std::int32_t textId) const {
    if (widget == nullptr) return;
    const QString text = Text(textId);
    // Without a translation the widget keeps what it shows, so a page can set its English text
    // first and call this afterwards.
    if (!text.isEmpty()) lexicon::SetWidgetText(widget, text);
}

void PanelContext::SetLocalizedColumn(QTreeWidget* list, int column, std::int32_t textId) const {
    if (list == nullptr) return;
    const QString text = Text(textId);
    if (!text.isEmpty()) list->headerItem()->setText(column, text);
}

void PanelContext::AddLocalizedComboItem(QComboBox* combo, std::int32_t textId,
                                         const QString& fallback) const {
    if (combo == nullptr) return;
    const QString text = Text(textId);
    // Adds one item whether or not the text is found, so the rows after it keep their indexes.
    combo->addItem(text.isEmpty() ? fallback : text);
}

namespace {

std::optional<std::string> SetAddress(const std::filesystem::path& file, const char* key) {
    auto address = platform::UserSettings(file).Read(key);
    // An empty entry counts as not set, which leads callers to the installed page.
    if (address && address->empty()) address.reset();
    return address;
}

}  // namespace

QString PanelContext::Address(const AddressSetting& setting) const {
    // The settings file is read at each call, so a changed address takes effect without a restart.
    if (const auto address = SetAddress(m_userSettingsFile, setting.key))
        return QString::fromStdString(*address);
    return QUrl::fromLocalFile(QString::fromStdString(HelpPage(setting.page).string())).toString();
}

std::filesystem::path PanelContext::HelpPage(const char* page) const {
    return m_programFolder / "Help" / page;
}

void PanelContext::OpenHelpPage(QWidget* parent, const char* page) const {
    const std::filesystem::path file = HelpPage(page);
    // Checked here so that a missing page is named to the user instead of being handed to the
    // desktop's opener.
    if (!std::filesystem::is_regular_file(file)) {
        m_seams.message(parent,
                        QString("The help file %1 is missing.").arg(QString::fromStdString(file)),
                        QString());
        return;
    }
    Open(parent, QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void PanelContext::OpenAddressSetting(QWidget* parent, const AddressSetting& setting) const {
    // Only an address someone set is checked: the installed page is ours.
    if (!SetAddress(m_userSettingsFile, setting.key)) {
        OpenHelpPage(parent, setting.page);
        return;
    }
    // Strict parsing rejects a malformed address instead of repairing it. The scheme test then
    // refuses local files and addresses written without http or https; QUrl lowers the scheme's
    // case, so HTTPS passes.
    const QUrl url(Address(setting), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) {
        // The values go in with a single arg call: a %20 inside the address is not taken for a
        // place marker, as it could be with chained calls.
        m_seams.message(parent,
                        QString("%1 is not a web address: see %2 in %3.")
                            .arg(Address(setting), setting.key,
                                 QString::fromStdString(m_userSettingsFile.string())),
                        QString());
        return;
    }
    Open(parent, url);
}

void PanelContext::Open(QWidget* parent, const QUrl& url) const {
    // An absent opener is treated like one that failed. The message seam is called untested, so it
    // must be set.
    if (!m_seams.openUrl || !m_seams.openUrl(url))
        m_seams.message(parent, QString("Cannot open %1.").arg(url.toDisplayString()), QString());
}

SettingsRecord* PanelContext::Settings() const {
    return reinterpret_cast<SettingsRecord*>(CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_SETTINGS));
}

// Only prepares the timer; nothing is shown until Start.
WaitBox::WaitBox(const PanelContext& context, int step, int intervalMs)
    : m_context(context), m_step(step) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Advance(); });
}

WaitBox::~WaitBox() {
    Stop();
}

// Can be called again while running: position, text and timer all start over. The text is passed
// on as a bare pointer, so it must be valid during the call.
void WaitBox::Start(const char* text) {
    m_position = 0;
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS, 1);
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_TEXT, reinterpret_cast<MsgArg>(text));
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, 0);
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_RANGE, 100);
    m_timer.start();
}

void WaitBox::Advance() {
    m_position += m_step;
    // With a step of 10 the box shows 100 once; the next step gives 110 and goes back to 0.
    if (m_position > 100) m_position = 0;
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, m_position);
}

void WaitBox::Stop() {
    // A box not running sends nothing, so a second Stop or the destructor after it does not hide a
    // progress box shown by someone else.
    if (!m_timer.isActive()) return;
    m_timer.stop();
    m_context.CallHub(OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS, 0);
}

QColor FromColorRef(std::int32_t value) {
    // Made unsigned so the shifts bring in no sign bits. 0x00FF8000 gives red 0, green 128, blue
    // 255; the top byte is ignored.
    const auto bits = static_cast<std::uint32_t>(value);
    return QColor(static_cast<int>(bits & 0xFFu), static_cast<int>((bits >> 8) & 0xFFu),
                  static_cast<int>((bits >> 16) & 0xFFu));
}

std::int32_t ToColorRef(const QColor& color) {
    // Red goes into the lowest byte: red 255, green 128, blue 0 gives 0x000080FF. Alpha is dropped
    // and the top byte stays 0, so the result is never negative.
    const auto bits = static_cast<std::uint32_t>(color.red()) |
                      (static_cast<std::uint32_t>(color.green()) << 8) |
                      (static_cast<std::uint32_t>(color.blue()) << 16);
    return static_cast<std::int32_t>(bits);
}

}  // namespace settings
