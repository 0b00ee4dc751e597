#pragma once
// Records of the display's on-screen texts, sent by the hub's agents.

#include <cstddef>
#include <cstdint>

struct OsdTextItem {
    std::int32_t anchor;  // 0 = slot free, 1-6
    std::int32_t x;
    std::int32_t y;
    char text[256];
    std::int32_t colour;  // 0x00BBGGRR
    std::int32_t referenceWidth;
    std::int32_t referenceHeight;
};
static_assert(sizeof(OsdTextItem) == 280);

struct OsdTextSlot {
    std::int32_t slot;  // 0-19
    OsdTextItem item;
};
static_assert(sizeof(OsdTextSlot) == 284);
