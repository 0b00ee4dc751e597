/*
 * Holds three registered objects that are reached by message: each registers under a fixed id in
 * its constructor and unregisters in its destructor. Their OnMessage methods unpack the arguments,
 * some of which are pointers carried as numbers, and call the typed method. The router ends in
 * CallHost or handles a system button itself, the cursor manager sets a window's cursor, and the
 * table keeps one bit for each dynamic id.
 */
#include "event_router.h"

#include <QPixmap>

#include "bitmap.h"
#include "codes.h"
#include "hub/messages_skin.h"
#include "skin/control_ids.h"
#include "toolkit.h"

namespace skin {

SkinEventRouter::SkinEventRouter() {
    RegisterAs(kEventRouterId);
}
SkinEventRouter::~SkinEventRouter() {
    Unregister();
}

void SkinEventRouter::Deliver(const SkinEvent& event) {
    switch (event.type) {
        case kEventClick:
            // System buttons are never reported to the host as clicks. Exit has its own message,
            // minimise is done here, and other ids of the range are dropped.
            if (event.controlId >= kSystemButtonFirst && event.controlId <= kSystemButtonLast) {
                if (event.controlId == SYS_BN_EXIT) {
                    CallHost(SKIN_MSG_EXIT, 0, 0);
                } else if (event.controlId == SYS_BN_MINISIZE && event.window != nullptr) {
                    // The event may come from a child widget; window() finds its top-level window,
                    // which is the one to minimise.
                    event.window->window()->showMinimized();
                }
                return;
            }
            CallHost(SKIN_MSG_CLICK, event.controlId, 0);
            return;
        case kEventValueChanged:
            CallHost(SKIN_MSG_VALUE_CHANGED, event.controlId, event.value);
            return;
        case kEventTrackBegin:
            CallHost(SKIN_MSG_TRACK_BEGIN, event.controlId, event.value);
            return;
        case kEventTrackEnd:
            CallHost(SKIN_MSG_TRACK_END, event.controlId, event.value);
            return;
        case kEventHover:
            CallHost(SKIN_MSG_HOVER, event.controlId, 0);
            return;
        case kEventComboSelect:
            CallHost(SKIN_MSG_COMBO_SELECT, event.controlId, event.value);
            return;
        case kEventListSelect:
            CallHost(SKIN_MSG_LIST_SELECT, event.controlId, event.value);
            return;
        case kEventEditFocus:
            CallHost(SKIN_EVENT_EDIT_FOCUS, event.controlId, 0);
            return;
        case kEventWindowPos:
            CallHost(SKIN_MSG_WINDOW_POS_CHANGED, 0, 0);
            return;
        default:
            return;
    }
}

// Sorts by id range: hot key commands get their own message, system buttons go through Deliver,
// and other ids reach the host just like a click on that control.
void SkinEventRouter::DeliverHotKey(std::int32_t commandId) {
    if (commandId >= kHotKeyCommandFirst && commandId <= kHotKeyCommandLast) {
        CallHost(SKIN_MSG_HOTKEY, commandId, 0);
    } else if (commandId >= kSystemButtonFirst && commandId <= kSystemButtonLast) {
        // A system button with no window: 6245 exits, 6246 has nothing to minimise.
        Deliver(SkinEvent{nullptr, commandId, kEventClick, 0});
    } else {
        CallHost(SKIN_MSG_CLICK, commandId, 0);
    }
}

MsgArg SkinEventRouter::OnMessage(std::int32_t code, MsgArg p1, MsgArg) {
    if (code == kDeliverEvent && p1 != 0) Deliver(*reinterpret_cast<const SkinEvent*>(p1));
    if (code == kDeliverHotKey) DeliverHotKey(static_cast<std::int32_t>(p1));
    return 0;
}

// A failed read and a failed decode both give an empty result, which Select later shows as a blank
// cursor.
std::optional<QCursor> LoadCursorFile(const std::string& path) {
    bool ok = false;
    std::vector<std::uint8_t> bytes = ReadWholeFile(path, 1u << 20, &ok);
    if (!ok) return std::nullopt;
    CursorPicture picture;
    if (!DecodeCursor(bytes, &picture)) return std::nullopt;
    return QCursor(QPixmap::fromImage(picture.image), picture.hotX, picture.hotY);
}

// Cursors and pixmaps need a running QGuiApplication, so construct this after it. Entry 0 is
// always filled; entries 1 and 2 depend on the skin's files.
SkinCursorManager::SkinCursorManager(const std::string& skinFolder) {
    RegisterAs(kCursorManagerId);
    m_cursors[0] = QCursor(Qt::ArrowCursor);
    m_cursors[1] = LoadCursorFile(skinFolder + "/cursor/Hand.cur");
    m_cursors[2] = LoadCursorFile(skinFolder + "/cursor/edit.cur");
}

SkinCursorManager::~SkinCursorManager() {
    Unregister();
}

void SkinCursorManager::Select(QWidget* window, std::int32_t index) {
    if (window == nullptr || index < 0 || index > 2) return;
    if (m_cursors[index]) {
        window->setCursor(*m_cursors[index]);
    } else {
        // A cursor that did not load hides the pointer instead of falling back to the arrow.
        window->setCursor(Qt::BlankCursor);
    }
}

MsgArg SkinCursorManager::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    if (code == kSelectCursor)
        Select(reinterpret_cast<QWidget*>(p1), static_cast<std::int32_t>(p2));
    return 0;
}

ControlIdTable::ControlIdTable() {
    RegisterAs(kControlIdTableId);
}
ControlIdTable::~ControlIdTable() {
    Unregister();
}

// Scans from the bottom, so a freed id is the next one given out if no lower one is free. If the
// first three are taken and the second is freed, the next call returns kDynamicListIdFirst + 1.
std::int32_t ControlIdTable::AllocateDynamicId() {
    for (std::size_t i = 0; i < m_taken.size(); ++i) {
        if (!m_taken[i]) {
            m_taken[i] = true;
            return kDynamicListIdFirst + static_cast<std::int32_t>(i);
        }
    }
    return 0;
}

// Clears the bit at id minus kDynamicListIdFirst; freeing an id that is already free changes
// nothing.
void ControlIdTable::FreeDynamicId(std::int32_t id) {
    if (id < kDynamicListIdFirst || id >= kDynamicListIdFirst + kDynamicListIdCount) return;
    m_taken[static_cast<std::size_t>(id - kDynamicListIdFirst)] = false;
}

MsgArg ControlIdTable::OnMessage(std::int32_t code, MsgArg p1, MsgArg) {
    switch (code) {
        case kIdByName:
            // A null name gives 0, the same answer as an unknown name.
            return p1 == 0 ? 0 : ControlIdByName(reinterpret_cast<const char*>(p1));
        case kIdRow:
            // The row's address goes back as a number, for the caller to cast to a pointer.
            return reinterpret_cast<MsgArg>(ControlIdRow(static_cast<std::int32_t>(p1)));
        case kAllocateListId:
            return AllocateDynamicId();
        case kFreeListId:
            FreeDynamicId(static_cast<std::int32_t>(p1));
            return 0;
        default:
            return 0;
    }
}

}  // namespace skin
