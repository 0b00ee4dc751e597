#pragma once
// Records that the capture modules (DirectShow devices and the capture
// board) and the hub exchange.

#include <cstddef>
#include <cstdint>

// Which hub channel each device feeds; device i is the module's i-th usable device.
struct ChannelMapRecord {
    std::int32_t Channel[4];      // hub channel of device i, -1 = not mapped
    std::int32_t Count;           // devices mapped
    std::int32_t StartResult[4];  // result of the last start of device i
    std::int32_t Failed[4];       // 1 when that start failed
    std::int32_t SizeIndex[4];    // frame size to apply at start, -1 = keep
};
static_assert(sizeof(ChannelMapRecord) == 68);
static_assert(offsetof(ChannelMapRecord, Count) == 16 &&
              offsetof(ChannelMapRecord, StartResult) == 20 &&
              offsetof(ChannelMapRecord, Failed) == 36 && offsetof(ChannelMapRecord, SizeIndex) == 52);
