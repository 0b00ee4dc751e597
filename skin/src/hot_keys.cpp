/*
 * Turns key presses inside the application into command ids for the event router. Records keep
 * each hot key as text; Activate parses that text into a chord and puts it in m_active, the only
 * list eventFilter compares with. A match goes through Pressed, which sends the id if a record
 * still carries it. The constructor loads the file before it enables the keys, and the destructor
 * writes the records back.
 */
#include "hot_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <algorithm>

#include "codes.h"
#include "foundation/config_file.h"
#include "skin/control_ids.h"
#include "toolkit.h"

namespace skin {

namespace {

// Takes digits and lower-case letters only; an upper-case "B" gives -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The key of "<c>", "F<d>", "F1<d>" or a part of five or more characters
// whose fourth and fifth characters are hexadecimal digits (the part starts
// with the plus sign when there is one).
std::optional<int> ParseKeyPart(const std::string& part) {
    // Handles the forms of one to three characters; ParseHotKey decodes the hexadecimal form
    // itself.
    const std::size_t n = part.size();
    if (n == 1) {
        const unsigned char c = static_cast<unsigned char>(part[0]);
        // Qt's codes for letters are the upper-case ASCII values, so "a" and "A" name the same
        // key.
        if (c >= 'a' && c <= 'z') return 'A' + (c - 'a');
        if (c < 0x20 || c > 0x7e) return std::nullopt;
        return c;
    }
    // "F5" gives Key_F1 + 4; the three-character form below turns "F12" into Key_F10 + 2.
    if (n == 2 && part[0] == 'F' && part[1] >= '1' && part[1] <= '9')
        return Qt::Key_F1 + (part[1] - '1');
    if (n == 3 && part[0] == 'F' && part[1] == '1' && part[2] >= '0' && part[2] <= '2')
        return Qt::Key_F10 + (part[2] - '0');
    return std::nullopt;
}

// Qt's key code of a Windows virtual-key number.
std::optional<int> QtKeyOfVirtualKey(int vk) {
    // Digits and letters have the same number in both systems. The function keys run from 112 to
    // 123, so 116 becomes F5.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
    if (vk >= 112 && vk <= 123) return Qt::Key_F1 + (vk - 112);
    switch (vk) {
        case 8:
            return Qt::Key_Backspace;
        case 9:
            return Qt::Key_Tab;
        case 13:
            return Qt::Key_Return;
        case 27:
            return Qt::Key_Escape;
        case 32:
            return Qt::Key_Space;
        case 33:
            return Qt::Key_PageUp;
        case 34:
            return Qt::Key_PageDown;
        case 35:
            return Qt::Key_End;
        case 36:
            return Qt::Key_Home;
        case 37:
            return Qt::Key_Left;
        case 38:
            return Qt::Key_Up;
        case 39:
            return Qt::Key_Right;
        case 40:
            return Qt::Key_Down;
        case 45:
            return Qt::Key_Insert;
        case 46:
            return Qt::Key_Delete;
        default:
            return std::nullopt;
    }
}

std::string Bounded(const char* text, std::size_t maxBytes) {
    std::string s = text == nullptr ? std::string() : std::string(text);
    if (s.size() > maxBytes) s.resize(maxBytes);
    return s;
}

}  // namespace

// The modifier names are matched with exact case anywhere in the text, and the key is what follows
// the last plus sign. "Ctrl+Shift+F5" sets control and shift, and its part "+F5" gives F5. Without
// a usable key the whole text is refused.
std::optional<HotKeyChord> ParseHotKey(const std::string& text) {
    if (text.empty()) return std::nullopt;
    HotKeyChord chord;
    chord.alt = text.find("ALT") != std::string::npos;
    chord.control = text.find("Ctrl") != std::string::npos;
    chord.shift = text.find("Shift") != std::string::npos;
    const std::size_t plus = text.rfind('+');
    std::optional<int> key;
    if (plus == std::string::npos) {
        // With no plus sign the whole text must be a key, so "F5" works and "Ctrl" alone does not.
        key = ParseKeyPart(text);
    } else {
        const std::string part = text.substr(plus);  // with the sign
        if (part.size() >= 5) {
            // Positions 3 and 4 skip the sign and two prefix characters: "+0x1b" gives 1 and 11,
            // so 27, which is Escape. The longest named part, "+F12", has four characters and
            // cannot end up here.
            const int high = HexDigit(part[3]);
            const int low = HexDigit(part[4]);
            if (high >= 0 && low >= 0) key = QtKeyOfVirtualKey(high * 16 + low);
        } else if (part.size() >= 2) {
            key = ParseKeyPart(part.substr(1));
        }
    }
    if (!key) return std::nullopt;
    chord.key = *key;
    return chord;
}

HotKeyManager::HotKeyManager(const std::string& folder)
    : m_hotKeyPath(folder + "/HotKey.txt"), m_osdKeyPath(folder + "/OSDKey.txt") {
    RegisterAs(kHotKeyManagerId);
    Load();
    // Without an application object no filter is installed and no key press arrives, so the
    // application must exist first.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
    EnableAll(true);
}

HotKeyManager::~HotKeyManager() {
    Unregister();
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
    // Writes the records as they are now, including changes made through the list that
    // kGetHotKeyList returns.
    Save();
    m_active.clear();
}

void HotKeyManager::Load() {
    ConfigFile file;
    if (!file.OpenFile(m_hotKeyPath.c_str(), true, false)) return;
    // A missing, negative or non-numeric total reads as no entries, and a larger one is cut to
    // 1024.
    const std::int32_t total = std::clamp(std::atoi(file.GetString("Base", "Total", "0")), 0, 1024);
    for (std::int32_t i = 0; i < total; ++i) {
        const std::string section = "HotKey" + std::to_string(i);
        HotKeyRecord record;
        record.name = Bounded(file.GetString(section.c_str(), "Name", ""), 39);
        record.id = ControlIdByName(file.GetString(section.c_str(), "ID", ""));
        record.hotKey = Bounded(file.GetString(section.c_str(), "HotKey", ""), 39);
        // Records with an unknown id name are dropped, so a list index need not match its section
        // number. If HotKey1 is dropped, HotKey2 gets index 1 and is saved as HotKey1.
        if (record.id != 0) m_hotKeys.push_back(record);
    }
}

bool HotKeyManager::Save() const {
    // An empty list leaves the file on disk as it is.
    if (m_hotKeys.empty()) return false;
    ConfigFile file;
    file.OpenFile(m_hotKeyPath.c_str(), true, true);
    // Starts from nothing, so sections beyond the new total do not survive.
    file.RemoveAllLines();
    bool ok = file.SetString("Base", "Total", std::to_string(m_hotKeys.size()).c_str());
    for (std::size_t i = 0; i < m_hotKeys.size(); ++i) {
        const std::string section = "HotKey" + std::to_string(i);
        const HotKeyRecord& record = m_hotKeys[i];
        const ControlIdEntry* row = ControlIdRow(record.id);
        // The first failed write makes ok false; the remaining writes are then skipped and the
        // file is not saved.
        ok = ok && file.SetString(section.c_str(), "Name", record.name.c_str()) &&
             file.SetString(section.c_str(), "ID", row != nullptr ? row->name : "") &&
             file.SetString(section.c_str(), "HotKey", record.hotKey.c_str());
    }
    return ok && file.Save(true);
}

void HotKeyManager::Activate(const HotKeyRecord& record) {
    std::optional<HotKeyChord> chord = ParseHotKey(record.hotKey);
    // Text that does not parse returns before Deactivate, so a chord already active for this id
    // stays.
    if (!chord) return;
    // Keeps at most one chord for each id.
    Deactivate(record.id);
    m_active.push_back(Active{record.id, *chord});
}

void HotKeyManager::Deactivate(std::int32_t id) {
    m_active.erase(std::remove_if(m_active.begin(), m_active.end(),
                                  [id](const Active& a) { return a.id == id; }),
                   m_active.end());
}

void HotKeyManager::EnableAll(bool on) {
    if (on) {
        for (const HotKeyRecord& record : m_osdKeys) Activate(record);
        // Runs second, so for an id in both lists the chord from m_hotKeys replaces the other one.
        for (const HotKeyRecord& record : m_hotKeys) Activate(record);
    } else {
        // Switching off touches only the ids in m_hotKeys; chords of other ids stay active.
        for (const HotKeyRecord& record : m_hotKeys) Deactivate(record.id);
    }
}

void HotKeyManager::Reset(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(m_hotKeys.size())) return;
    // Needed although Activate also deactivates: if the record's new text does not parse, Activate
    // leaves early and the old chord would go on working.
    Deactivate(m_hotKeys[static_cast<std::size_t>(index)].id);
    Activate(m_hotKeys[static_cast<std::size_t>(index)]);
}

// Only stops the chord. The record stays in the list, so it is still saved, and Reset or
// EnableAll(true) brings it back.
void HotKeyManager::Remove(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(m_hotKeys.size())) return;
    Deactivate(m_hotKeys[static_cast<std::size_t>(index)].id);
}

// Sends the id at most once for each list, and not at all when neither list holds it.
void HotKeyManager::Pressed(std::int32_t id) {
    auto sendIfListed = [id](const std::vector<HotKeyRecord>& list) {
        for (const HotKeyRecord& record : list) {
            if (record.id == id) {
                SendToObject(kEventRouterId, kDeliverHotKey, id, 0);
                return;
            }
        }
    };
    sendIfListed(m_hotKeys);
    sendIfListed(m_osdKeys);
}

bool HotKeyManager::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || m_active.empty())
        return QObject::eventFilter(watched, event);
    // Only events on their way to a widget: the application sees each key
    // once per object it passes through.
    if (!watched->isWidgetType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers();
    HotKeyChord pressed;
    // Only these three modifiers are compared; others, such as the keypad flag, make no
    // difference.
    pressed.alt = mods.testFlag(Qt::AltModifier);
    pressed.control = mods.testFlag(Qt::ControlModifier);
    pressed.shift = mods.testFlag(Qt::ShiftModifier);
    pressed.key = key->key();
    for (const Active& active : m_active) {
        if (active.chord == pressed) {
            // Copied first, because what Pressed sets off may change m_active and leave the
            // reference dangling. For the same reason the loop is left right after the call.
            const std::int32_t id = active.id;
            DispatchGuard guard;
            Pressed(id);
            // Stops the event here, so the widget never sees a key that was used as a hot key.
            return true;
        }
    }
    return false;
}

MsgArg HotKeyManager::OnMessage(std::int32_t code, MsgArg p1, MsgArg) {
    switch (code) {
        case kHotKeyPressed:
            Pressed(static_cast<std::int32_t>(p1));
            return 0;
        case kGetHotKeyList:
            // Hands out the live list, not a copy. A changed text takes effect only once
            // kResetHotKey or kEnableHotKeys parses it again.
            return reinterpret_cast<MsgArg>(&m_hotKeys);
        case kResetHotKey:
            Reset(static_cast<std::int32_t>(p1));
            return 0;
        case kRemoveHotKey:
            Remove(static_cast<std::int32_t>(p1));
            return 0;
        case kEnableHotKeys:
            EnableAll(p1 != 0);
            return 0;
        default:
            return 0;
    }
}

}  // namespace skin
