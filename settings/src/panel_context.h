#pragma once
// What every page of the settings window shares: the way back to the hub,
// the texts of the current language, the wait box, and the narrow seams
// (desktop opener, colour picker, message box) that tests replace.
#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "foundation/msg_arg.h"
#include "hub/fixed_text.h"
#include "hub/settings_record.h"

class QComboBox;
class QTreeWidget;
class QWidget;

namespace settings {

// A request to another part of the system: category, message, p1, p2.
using HubCall = std::function<MsgArg(std::int32_t, std::int32_t, MsgArg, MsgArg)>;

struct Seams {
    // Opens a file or a web page with the desktop's opener; false when it could not.
    std::function<bool(const QUrl&)> openUrl;
    // The colour chooser: nothing when the user cancelled.
    std::function<std::optional<QColor>(const QColor& current, QWidget* parent)> pickColor;
    // A message box with one OK button (caption may be empty).
    std::function<void(QWidget* parent, const QString& text, const QString& caption)> message;
    // The folder chooser: empty when the user cancelled.
    std::function<QString(QWidget* parent, const QString& title)> pickFolder;
};

// The desktop's own opener, colour chooser and message box.
Seams DesktopSeams();

// Pages the windows open: each is a per-user setting, in which an installer
// may put a web address; without one, the page of the manual installed in the
// folder "Help" beside the program.
struct AddressSetting {
    const char* key;
    const char* page;  // the installed page, in the folder "Help"
};
inline constexpr AddressSetting kManualPage{"Help/ManualAddress", "index.html"};
inline constexpr AddressSetting kAboutLink{"About/Link", "index.html"};
inline constexpr AddressSetting kViewerManualPages[3] = {
    {"Viewer/ManualEnglish", "Manual-en.html"},
    {"Viewer/Manual", "Manual.html"},
    {"Viewer/ManualSimplified", "Manual-cn.html"}};

class PanelContext {
public:
    PanelContext(HubCall hub, Seams seams, std::filesystem::path programFolder,
                 std::filesystem::path userSettingsFile);

    MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const;

    // The text of the id in the current language; empty when the tables lack it.
    QString Text(std::int32_t textId) const;
    // The same, or `fallback` when the tables lack it.
    QString Text(std::int32_t textId, const char* fallback) const;
    // Sets the text of a button, label or group box, or the caption of a window.
    void SetLocalizedText(QWidget* widget, std::int32_t textId) const;
    void SetLocalizedColumn(QTreeWidget* list, int column, std::int32_t textId) const;
    void AddLocalizedComboItem(QComboBox* combo, std::int32_t textId,
                               const QString& fallback) const;

    // The hub's settings record, or null when the settings agent is not there.
    SettingsRecord* Settings() const;

    // The address the setting holds, or the installed page's when it holds none.
    QString Address(const AddressSetting& setting) const;
    // Opens the web page the setting holds, or the installed page; or says
    // why it could not.
    void OpenAddressSetting(QWidget* parent, const AddressSetting& setting) const;
    // The page of the installed manual, and opening it (a missing page is
    // reported, not opened).
    std::filesystem::path HelpPage(const char* page) const;
    void OpenHelpPage(QWidget* parent, const char* page) const;
    // Opens the URL with the desktop's opener, or says it could not.
    void Open(QWidget* parent, const QUrl& url) const;

    const Seams& Desktop() const { return m_seams; }
    const std::filesystem::path& ProgramFolder() const { return m_programFolder; }
    const std::filesystem::path& UserSettingsFile() const { return m_userSettingsFile; }

private:
    HubCall m_hub;
    Seams m_seams;
    std::filesystem::path m_programFolder;
    std::filesystem::path m_userSettingsFile;
};

// The host's progress box used as a wait box: shown at 0 of 100 with a text,
// advanced by a fixed step on its own timer (past 100 back to 0), hidden at Stop.
class WaitBox : public QObject {
public:
    explicit WaitBox(const PanelContext& context, int step = 10, int intervalMs = 200);
    ~WaitBox() override;

    void Start(const char* text);
    void Stop();
    void Advance();
    bool Running() const { return m_timer.isActive(); }

private:
    const PanelContext& m_context;
    int m_step;
    QTimer m_timer;
    int m_position = 0;
};

// The widget, named by its control id ("ctl4002") for the tests.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// The text of a fixed field of a record, read as UTF-8.
template <std::size_t N>
QString FieldString(const char (&field)[N]) {
    const std::string_view text = FieldText(field);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Writes the text into a fixed field as UTF-8, cut between characters.
template <std::size_t N>
void SetField(char (&field)[N], const QString& text) {
    const QByteArray bytes = text.toUtf8();
    CopyText(field, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Windows keeps colours as 0x00BBGGRR; the settings keep that encoding.
QColor FromColorRef(std::int32_t value);
std::int32_t ToColorRef(const QColor& color);

}  // namespace settings
