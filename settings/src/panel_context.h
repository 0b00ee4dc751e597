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

class PanelContext {
public:
    PanelContext(HubCall hub, Seams seams, std::filesystem::path programFolder,
                 std::filesystem::path userSettingsFile);

    MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const;

    // The text of the id in the current language; empty when the tables lack it.
    QString Text(std::int32_t textId) const;
    // Sets the text of a button, label or group box, or the caption of a window.
    void SetLocalizedText(QWidget* widget, std::int32_t textId) const;
    void SetLocalizedColumn(QTreeWidget* list, int column, std::int32_t textId) const;
    void AddLocalizedComboItem(QComboBox* combo, std::int32_t textId,
                               const QString& fallback) const;

    // The hub's settings record, or null when the settings agent is not there.
    SettingsRecord* Settings() const;

    // Opens the web page whose address the per-user setting `key` holds, or
    // says why it could not.
    void OpenAddressSetting(QWidget* parent, const char* key) const;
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
    static constexpr int kStep = 10;
    static constexpr int kIntervalMs = 200;

    explicit WaitBox(const PanelContext& context);
    ~WaitBox() override;

    void Start(const char* text);
    void Stop();
    void Advance();
    bool Running() const { return m_timer.isActive(); }

private:
    const PanelContext& m_context;
    QTimer m_timer;
    int m_position = 0;
};

// Windows keeps colours as 0x00BBGGRR; the settings keep that encoding.
QColor FromColorRef(std::int32_t value);
std::int32_t ToColorRef(const QColor& color);

}  // namespace settings
