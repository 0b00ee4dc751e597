#pragma once
// Hot keys: named command ids bound to key texts ("ALT+F11", "Ctrl+a"),
// reported to the host when pressed. The system-wide registration of other
// platforms has no counterpart under Wayland, so the keys are application
// shortcuts: they act while a window of this program has the keyboard.
//
// The list is read from "HotKey.txt" beside the executable when the library
// is created and written back when it is destroyed, unless it is empty (an
// empty list never replaces a file).

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/registry.h"

namespace skin {

struct HotKeyRecord {
    std::string name;     // at most 39 bytes
    std::int32_t id = 0;  // command id
    std::string hotKey;   // the key text, at most 39 bytes
};

// A parsed key text: Qt modifiers and the key as a Qt key code.
struct HotKeyChord {
    bool alt = false;
    bool control = false;
    bool shift = false;
    int key = 0;  // Qt::Key; letters and digits as their upper-case character
    bool operator==(const HotKeyChord&) const = default;
};

// Parses a key text; nothing when the key part cannot be read (such a text
// registers nothing, instead of taking some earlier key).
std::optional<HotKeyChord> ParseHotKey(const std::string& text);

class HotKeyManager : public RegisteredObject, public QObject {
public:
    // folder: where HotKey.txt is read and written.
    explicit HotKeyManager(const std::string& folder);
    ~HotKeyManager() override;

    // Code 176: every record of both lists is active, or none of the hot-key list.
    void EnableAll(bool on);
    // Codes 174 and 175.
    void Reset(std::int32_t index);
    void Remove(std::int32_t index);
    // Code 171: the router is told the command id.
    void Pressed(std::int32_t id);

    std::vector<HotKeyRecord>& List() { return m_hotKeys; }
    // Writes HotKey.txt when the list holds something; true when written.
    bool Save() const;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Active {
        std::int32_t id;
        HotKeyChord chord;
    };
    void Load();
    void Activate(const HotKeyRecord& record);
    void Deactivate(std::int32_t id);

    std::string m_hotKeyPath;
    std::string m_osdKeyPath;
    std::vector<HotKeyRecord> m_hotKeys;
    std::vector<HotKeyRecord> m_osdKeys;
    std::vector<Active> m_active;
};

}  // namespace skin
