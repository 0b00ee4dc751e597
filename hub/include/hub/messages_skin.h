#pragma once
// The skin block: messages a host sends to the skin toolkit (PelkSkin) and the
// callbacks the toolkit sends back through the host's OutletCallbackRecord.
// Numbers outside 22001-22054, the callback numbers and the two spare numbers
// (22041, 22042) are answered with 0 by the toolkit.

#include <cstdint>

// Host -> toolkit.
constexpr std::int32_t SKIN_MSG_CREATE_UI = 22001;
constexpr std::int32_t SKIN_MSG_DESTROY_UI = 22002;
constexpr std::int32_t SKIN_MSG_SET_VALUE = 22003;
constexpr std::int32_t SKIN_MSG_SHOW_CONTROL = 22004;
constexpr std::int32_t SKIN_MSG_CHANGE_SKIN = 22006;
constexpr std::int32_t SKIN_MSG_SET_STATE = 22009;
constexpr std::int32_t SKIN_MSG_SET_DISPLAY_WINDOW = 22011;
constexpr std::int32_t SKIN_MSG_GET_STATE = 22012;
constexpr std::int32_t SKIN_MSG_LOAD_UI_FILE = 22013;
constexpr std::int32_t SKIN_MSG_SET_RANGE = 22014;
constexpr std::int32_t SKIN_MSG_SET_TEXT = 22015;
constexpr std::int32_t SKIN_MSG_GET_MAIN_WINDOW = 22018;
constexpr std::int32_t SKIN_MSG_IS_UI_VISIBLE = 22019;
constexpr std::int32_t SKIN_MSG_MOVE_CONTROL = 22020;
constexpr std::int32_t SKIN_MSG_GET_RECT = 22021;
constexpr std::int32_t SKIN_MSG_REDRAW = 22022;
constexpr std::int32_t SKIN_MSG_REDRAW_CONTROL = 22023;
constexpr std::int32_t SKIN_MSG_SET_FRAME = 22024;
constexpr std::int32_t SKIN_MSG_GET_FRAME_COUNT = 22025;
constexpr std::int32_t SKIN_MSG_INSERT_ITEM = 22028;
constexpr std::int32_t SKIN_MSG_APPEND_ITEM = 22029;
constexpr std::int32_t SKIN_MSG_DELETE_ITEM = 22030;
constexpr std::int32_t SKIN_MSG_CLEAR_ITEMS = 22031;
constexpr std::int32_t SKIN_MSG_SET_SELECTION = 22032;
constexpr std::int32_t SKIN_MSG_SEND_KEY = 22034;
constexpr std::int32_t SKIN_MSG_GET_ID_BY_NAME = 22035;
constexpr std::int32_t SKIN_MSG_SET_FOCUS = 22036;
constexpr std::int32_t SKIN_MSG_GET_TEXT = 22037;
constexpr std::int32_t SKIN_MSG_GET_SELECTION = 22038;
constexpr std::int32_t SKIN_MSG_GET_SELECTED_TEXT = 22039;
constexpr std::int32_t SKIN_MSG_GET_HIGHLIGHT = 22040;
constexpr std::int32_t SKIN_MSG_GET_THUMB_POS = 22043;
constexpr std::int32_t SKIN_MSG_GET_HOTKEY_LIST = 22044;
constexpr std::int32_t SKIN_MSG_RESET_HOTKEY = 22045;
constexpr std::int32_t SKIN_MSG_REMOVE_HOTKEY = 22046;
constexpr std::int32_t SKIN_MSG_ENABLE_HOTKEYS = 22047;
constexpr std::int32_t SKIN_MSG_SHOW_WINDOW = 22049;
constexpr std::int32_t SKIN_MSG_MOVE_WINDOW = 22050;
constexpr std::int32_t SKIN_MSG_CREATE_CHILD_WINDOW = 22051;
constexpr std::int32_t SKIN_MSG_SET_ICON = 22052;
constexpr std::int32_t SKIN_MSG_SET_TITLE = 22053;
constexpr std::int32_t SKIN_MSG_GET_WINDOW = 22054;

// Toolkit -> host (callbacks and the text request).
constexpr std::int32_t SKIN_MSG_EXIT = 22005;
constexpr std::int32_t SKIN_MSG_CLICK = 22007;
constexpr std::int32_t SKIN_MSG_LIST_SELECT = 22008;
constexpr std::int32_t SKIN_MSG_VALUE_CHANGED = 22010;
constexpr std::int32_t SKIN_MSG_TRACK_BEGIN = 22016;
constexpr std::int32_t SKIN_MSG_TRACK_END = 22017;
constexpr std::int32_t SKIN_MSG_HOVER = 22026;
constexpr std::int32_t SKIN_MSG_COMBO_SELECT = 22027;
constexpr std::int32_t SKIN_MSG_HOTKEY = 22033;
constexpr std::int32_t SKIN_MSG_GET_STRING = 22048;
constexpr std::int32_t SKIN_MSG_WINDOW_POS_CHANGED = 22062;

// The two spare numbers of the block; they have no function.
constexpr std::int32_t SKIN_MSG_SPARE_1 = 22041;
constexpr std::int32_t SKIN_MSG_SPARE_2 = 22042;

constexpr std::int32_t SKIN_MSG_FIRST = 22001;
constexpr std::int32_t SKIN_MSG_LAST = 22062;

// Callback number the toolkit uses when an edit box built from the
// description takes the focus highlight (outside the block; hosts ignore it).
constexpr std::int32_t SKIN_EVENT_EDIT_FOCUS = 8;
