/*
 * Keeps one ring of tab stops per window and turns key codes into kFocus, kEnter and kEscape
 * messages to controls. Requests arrive in OnMessage: Add fills the rings, and Key moves a cursor
 * through them. A stop with members is a group, whose cursor picks the control that stands for it.
 * The ring's position is where the keys have moved to, while focusedPosition and focusedControl
 * record who was last given the focus, so that it can be taken away again.
 */
#include "tab_order.h"

#include <iterator>

#include "codes.h"
#include "toolkit.h"

namespace skin {

namespace {
// The member index of a control: GroupIndex - 1, or the next free one when
// GroupIndex is 0 or less.
std::int32_t MemberIndex(const TabEntry& group, std::int32_t groupIndex) {
    return groupIndex > 0 ? groupIndex - 1 : static_cast<std::int32_t>(group.members.size());
}
}  // namespace

TabOrderManager::TabOrderManager() {
    RegisterAs(kTabOrderManagerId);
}

TabOrderManager::~TabOrderManager() {
    Unregister();
}

void TabOrderManager::Add(const TabEntry& entry) {
    TabRing& ring = m_rings[entry.window];
    // A control outside a group takes over the stop at its TabOrder, replacing what was there. Its
    // member list is emptied because ControlOf and Key treat a stop without members as a single
    // control.
    if (entry.groupId == 0) {
        TabEntry copy = entry;
        copy.members.clear();
        ring.entries[entry.tabOrder] = copy;
        return;
    }
    auto found = ring.entries.find(entry.tabOrder);
    if (found != ring.entries.end()) {
        // A later member only joins the map; the stop keeps the other fields of the entry that
        // created it. GroupIndex 3 is stored under key 2, and a repeated index replaces the
        // earlier control.
        found->second.members[MemberIndex(found->second, entry.groupIndex)] = entry.controlId;
        return;
    }
    TabEntry group = entry;
    // Emptied before MemberIndex runs, so a first member without a GroupIndex gets key 0.
    group.members.clear();
    group.members[MemberIndex(group, entry.groupIndex)] = entry.controlId;
    ring.entries[entry.tabOrder] = group;
}

const TabRing* TabOrderManager::Ring(QWidget* window) const {
    auto found = m_rings.find(window);
    return found == m_rings.end() ? nullptr : &found->second;
}

TabEntry* TabOrderManager::EntryAt(TabRing& ring, std::int32_t position) {
    if (position < 0 || position >= static_cast<std::int32_t>(ring.entries.size())) return nullptr;
    return &std::next(ring.entries.begin(), position)->second;
}

std::int32_t& TabOrderManager::CursorOf(TabRing& ring, TabEntry& entry) {
    // Returned by reference so that Key's left and right steps stay in the group or the ring.
    return entry.groupId <= 1000 ? entry.groupCursor : ring.sharedCursor;
}

std::int32_t TabOrderManager::ControlOf(TabRing& ring, TabEntry& entry) {
    if (entry.members.empty()) return entry.controlId;
    const std::int32_t count = static_cast<std::int32_t>(entry.members.size());
    std::int32_t cursor = CursorOf(ring, entry);
    // The shared cursor may have been moved in a longer group: 4 left there is out of range for a
    // group of three and picks its first member. The local copy leaves the stored cursor
    // unchanged.
    if (cursor < 0 || cursor >= count) cursor = 0;
    return std::next(entry.members.begin(), cursor)->second;
}

void TabOrderManager::FocusPosition(TabRing& ring, std::int32_t position) {
    TabEntry* entry = EntryAt(ring, position);
    if (entry == nullptr) return;
    const std::int32_t control = ControlOf(ring, *entry);
    SendToObject(control, kFocus, 1, 0);
    // A control that is focused again is skipped here; otherwise it would lose the focus it was
    // just sent.
    if (ring.focusedPosition != -1 && ring.focusedControl != control)
        SendToObject(ring.focusedControl, kFocus, 0, 0);
    ring.focusedPosition = position;
    ring.focusedControl = control;
}

void TabOrderManager::Key(QWidget* window, std::int32_t virtualKey) {
    auto found = m_rings.find(window);
    if (found == m_rings.end() || found->second.entries.empty()) return;
    TabRing& ring = found->second;
    const std::int32_t count = static_cast<std::int32_t>(ring.entries.size());
    switch (virtualKey) {
        case kKeyTab:
        case kKeyDown:
            ring.position = ring.position + 1 >= count ? 0 : ring.position + 1;
            FocusPosition(ring, ring.position);
            return;
        case kKeyUp:
            ring.position = ring.position - 1 < 0 ? count - 1 : ring.position - 1;
            FocusPosition(ring, ring.position);
            return;
        case kKeyLeft:
        case kKeyRight: {
            TabEntry* entry = EntryAt(ring, ring.position);
            if (entry == nullptr) return;
            std::int32_t member = entry->controlId;
            if (!entry->members.empty()) {
                const std::int32_t members = static_cast<std::int32_t>(entry->members.size());
                std::int32_t& cursor = CursorOf(ring, *entry);
                if (cursor < 0 || cursor >= members) cursor = 0;
                // Adding members - 1 keeps the left operand from going negative: 0 of three
                // becomes 2 % 3 = 2.
                cursor = virtualKey == kKeyRight ? (cursor + 1) % members
                                                 : (cursor + members - 1) % members;
                member = std::next(entry->members.begin(), cursor)->second;
            }
            SendToObject(member, kFocus, 1, 0);
            if (member != ring.focusedControl && ring.focusedControl != 0)
                SendToObject(ring.focusedControl, kFocus, 0, 0);
            ring.focusedControl = member;
            ring.focusedPosition = ring.position;
            return;
        }
        case kKeyEnter:
        case kKeyEsc: {
            // Enter and Esc go to the stop that was last focused and do nothing until there is
            // one.
            if (ring.focusedPosition == -1) return;
            TabEntry* entry = EntryAt(ring, ring.focusedPosition);
            if (entry == nullptr) return;
            SendToObject(ControlOf(ring, *entry), virtualKey == kKeyEnter ? kEnter : kEscape, 0, 0);
            return;
        }
        default:
            return;
    }
}

void TabOrderManager::SingleSelection(const TabEntry& entry) {
    if (!entry.singleSelection || entry.groupId == 0) return;
    auto ring = m_rings.find(entry.window);
    if (ring == m_rings.end()) return;
    auto group = ring->second.entries.find(entry.tabOrder);
    if (group == ring->second.entries.end()) return;
    // A copy: unchecking a member must not change the list being walked.
    const std::map<std::int32_t, std::int32_t> members = group->second.members;
    for (const auto& member : members) {
        // The control named by the entry keeps its state; the others are sent state 0.
        if (member.second != entry.controlId) SendToObject(member.second, kSetState, 0, 0);
    }
}

MsgArg TabOrderManager::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kClearRings:
            Clear();
            return 0;
        case kSingleSelection:
            if (p1 != 0) SingleSelection(*reinterpret_cast<const TabEntry*>(p1));
            return 0;
        case kTabKey:
            Key(reinterpret_cast<QWidget*>(p1), static_cast<std::int32_t>(p2));
            return 0;
        case kRegisterTabStop:
            if (p1 != 0) Add(*reinterpret_cast<const TabEntry*>(p1));
            return 0;
        default:
            return 0;
    }
}

}  // namespace skin
