#pragma once
// Keyboard focus without the system's focus: each skinned window keeps a
// ring of tab stops (controls with a TabOrder, groups of them sharing one
// stop), and the tab-order manager moves a focus highlight through the ring
// with Tab and the arrow keys and turns Enter and Esc into control commands.

#include <QWidget>
#include <cstdint>
#include <map>

#include "foundation/registry.h"

namespace skin {

// Virtual keys the toolkit acts on.
constexpr std::int32_t kKeyBackspace = 8;
constexpr std::int32_t kKeyTab = 9;
constexpr std::int32_t kKeyEnter = 13;
constexpr std::int32_t kKeyEsc = 27;
constexpr std::int32_t kKeyEnd = 35;
constexpr std::int32_t kKeyHome = 36;
constexpr std::int32_t kKeyLeft = 37;
constexpr std::int32_t kKeyUp = 38;
constexpr std::int32_t kKeyRight = 39;
constexpr std::int32_t kKeyDown = 40;
constexpr std::int32_t kKeyDelete = 46;

// A control's place in its window's ring.
struct TabEntry {
    std::int32_t controlId = 0;
    std::int32_t tabOrder = 0;
    std::int32_t groupId = 0;
    std::int32_t groupIndex = 0;
    std::map<std::int32_t, std::int32_t> members;  // member index -> control id (groups only)
    std::int32_t groupCursor = 0;
    bool singleSelection = false;
    QWidget* window = nullptr;
};

struct TabRing {
    std::map<std::int32_t, TabEntry> entries;  // by TabOrder
    std::int32_t position = 0;                 // the cursor: an index into entries
    std::int32_t focusedPosition = -1;         // -1 none
    std::int32_t focusedControl = 0;
    std::int32_t sharedCursor = 0;  // one cursor for every group with GroupID above 1000
};

class TabOrderManager : public RegisteredObject {
public:
    TabOrderManager();
    ~TabOrderManager() override;

    // Code 189: adds the control to its window's ring.
    void Add(const TabEntry& entry);
    // Code 125.
    void Clear() { m_rings.clear(); }
    // Code 177: Tab, Up, Down, Left, Right, Enter, Esc in the window's ring.
    void Key(QWidget* window, std::int32_t virtualKey);
    // Code 152: a check box of a single-selection group became checked.
    void SingleSelection(const TabEntry& entry);

    const TabRing* Ring(QWidget* window) const;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    // Ring positions walk the entries in TabOrder order, so gaps between
    // TabOrders leave no hole in the ring.
    TabEntry* EntryAt(TabRing& ring, std::int32_t position);
    std::int32_t ControlOf(TabRing& ring, TabEntry& entry);
    std::int32_t& CursorOf(TabRing& ring, TabEntry& entry);
    void FocusPosition(TabRing& ring, std::int32_t position);

    std::map<QWidget*, TabRing> m_rings;
};

}  // namespace skin
