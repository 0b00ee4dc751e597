#pragma once
// The toolkit's internal codes: what one of its objects asks of another
// through the registry (SendToObject) or by calling OnMessage. One enum per
// kind of receiver; the numbers are fixed, and the window manager hands the
// codes it forwards to a control on unchanged.

#include <cstdint>

namespace skin {

// The window manager and every control.
enum ControlCode : std::int32_t {
    kBuild = 100,  // p1 host display window
    kTeardown = 101,
    kRepaint = 102,    // manager: p2 window, 0 for every window
    kMouseMove = 103,  // (x, y) in the window
    kMousePress = 104,
    kMouseRelease = 105,
    kMouseDoubleClick = 108,  // only from drop-down list windows
    kGetSkinFolder = 114,     // -> text
    kShow = 116,              // p1 nonzero: shown
    kSetValue = 118,          // p1 value of a range control
    kPartChanged = 119,       // (owner tag, value) from a part to its owner;
                              // a scroll bar steps by the tag of its spin
    kSetState = 123,          // p1 nonzero: latched or checked
    kGetState = 124,          // -> 1 when latched or checked
    kSetRange = 127,          // (min, max)
    kSetText = 128,           // p1 text
    kGetMainWindow = 129,     // -> window of WIN_MAIN
    kIsUiVisible = 130,       // -> 1 when up and WIN_MAIN is visible
    kSetDisplayWindow = 133,  // p1 the host's display window
    kMoveTo = 134,            // (x, y) of a picture
    kRepaintUnder = 135,      // windows: p1 SkinRect* to repaint
    kGetRect = 136,           // -> SkinRect*
    kSetFrame = 142,          // p1 frame of an animation
    kGetFrameCount = 143,     // -> frames of an animation
    kStopDrag = 144,          // a scroll bar lets its thumb go
    kKeyboardHover = 145,     // p1 nonzero: highlight without an event
    kEnter = 146,             // Enter while the control has the focus
    kFocus = 147,             // p1 nonzero: keyboard focus highlight
    kInsertItem = 148,        // p1 SkinListItem*
    kAppendItem = 149,        // p1 SkinListItem*
    kDeleteItem = 150,        // p1 index
    kClearItems = 151,
    kSendKey = 153,          // p1 virtual key
    kEscape = 154,           // Esc while the control has the focus
    kSetParentWindow = 155,  // p1 window of a picture
    kSetItemPicture = 156,   // (index, picture id)
    kRedrawControl = 157,    // p1 id: that control repaints
    kGetText = 158,          // -> text
    kGetSelectedText = 159,  // -> copy of the selected item's text
    kGetHighlight = 160,     // -> 1 while the pointer or the focus is on it
    kGetParentWindow = 161,  // -> window
    kIsOwnList = 162,        // p1 id -> 1 when that is the control's list
    kGetThumbPos = 163,      // -> SkinPoint*
    kKey = 177,              // (window, virtual key) key press
    kItemChosen = 182,       // (index, notify) from a list to its owner
    kSetSelection = 184,     // p1 index, without an event
    kGetSelection = 185,     // -> selected index
    kShowWindow = 190,       // p1 nonzero: shown
    kMoveWindow = 191,       // (x, y) on the screen
};

// A drop-down list (SkinDropList). Its item codes are the controls' ones, so
// that combo and list boxes pass them on unchanged.
enum DropListCode : std::int32_t {
    kListRedraw = kRepaint,
    kListPlace = 118,              // (x, y) on the screen or in the embedding window
    kListScrolled = kPartChanged,  // (tag, value) from its scroll bar: first visible item
    kListShow = 141,               // p1 nonzero: shown
    kListActivate = kKeyboardHover,
    kListChoose = kEnter,     // choose the current item
    kListHighlight = kFocus,  // p1 nonzero: red frame round the current item
    kListInsert = kInsertItem,
    kListAppend = kAppendItem,
    kListDelete = kDeleteItem,
    kListClear = kClearItems,
    kListSetPicture = kSetItemPicture,
    kListIsForeground = kGetHighlight,  // -> 1 when its window is the foreground one
    kListKey = kKey,
    kListItemText = 183,  // p1 index -> text, null past the end
    kListSetCurrent = kSetSelection,
    kListGetCurrent = kGetSelection,
    kListIsVisible = 186,    // -> 1 when shown
    kListHiddenCount = 187,  // -> items that do not fit its height
};

// The image service.
enum ImageServiceCode : std::int32_t {
    kGenerateId = 113,  // -> an id for a part the toolkit builds itself
    kClearImages = 125,
};

// The event router and the cursor manager.
enum RouterCode : std::int32_t {
    kDeliverEvent = 117,   // p1 SkinEvent*
    kDeliverHotKey = 172,  // p1 command id
};
enum CursorCode : std::int32_t {
    kSelectCursor = 170,  // (window, 0 arrow, 1 hand, 2 edit)
};

// The control-ID table.
enum IdTableCode : std::int32_t {
    kIdByName = 131,        // p1 name -> control id, 0 when unknown
    kIdRow = 132,           // p1 control id -> its ControlIdEntry*
    kAllocateListId = 180,  // -> a free dynamic id, 0 when none is left
    kFreeListId = 181,      // p1 dynamic id
};

// The tool tip.
enum ToolTipCode : std::int32_t {
    kTipRegister = 166,  // p1 ToolTipEntry*
    kTipTick = 167,
};

// The tab-order manager.
enum TabOrderCode : std::int32_t {
    kClearRings = 125,
    kSingleSelection = 152,  // p1 TabEntry* of a check box that became checked
    kTabKey = 177,           // (window, virtual key)
    kRegisterTabStop = 189,  // p1 TabEntry*
};

// The hot-key manager.
enum HotKeyCode : std::int32_t {
    kHotKeyPressed = 171,  // p1 command id
    kGetHotKeyList = 173,  // -> the list
    kResetHotKey = 174,    // p1 index
    kRemoveHotKey = 175,   // p1 index
    kEnableHotKeys = 176,  // p1 nonzero: register all, else unregister
};

}  // namespace skin
