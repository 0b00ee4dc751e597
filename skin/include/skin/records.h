#pragma once
// Records that hosts pass with the skin messages (see hub/messages_skin.h).
// They stay inside the process; their layout is fixed so that every host and
// the toolkit agree on it.

#include <cstddef>
#include <cstdint>

// p1 of SKIN_MSG_CREATE_UI: the skin folder, then the description file name
// as a NUL-terminated text starting at byte 256.
struct SkinPaths {
    char folder[256];
    char fileName[256];
};

// p2 of SKIN_MSG_INSERT_ITEM and SKIN_MSG_APPEND_ITEM.
struct SkinListItem {
    std::int32_t index;  // insert position
    char text[256];
    std::int32_t data;  // list boxes: picture id shown beside the item when nonzero
};

struct SkinPoint {
    std::int32_t x;
    std::int32_t y;
};

struct SkinRange {
    std::int32_t min;
    std::int32_t max;
};

// A control's rectangle in its window's client coordinates.
struct SkinRect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

// p1 of SKIN_MSG_CREATE_CHILD_WINDOW, in WIN_MAIN client coordinates.
struct SkinEdgeRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

static_assert(offsetof(SkinPaths, fileName) == 256);
static_assert(sizeof(SkinListItem) == 264 && offsetof(SkinListItem, data) == 260);
static_assert(sizeof(SkinPoint) == 8 && sizeof(SkinRange) == 8);
static_assert(sizeof(SkinRect) == 16 && sizeof(SkinEdgeRect) == 16);
