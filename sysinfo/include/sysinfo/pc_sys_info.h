#pragma once
// The PC description that HostSurvey collects and the host writes to its
// trace at start. The record is copied whole by the host, so its layout is
// fixed: zero-terminated UTF-8 texts cut to their fields.

#include <cstddef>
#include <cstdint>

struct PcDisplayInfo {
    char manufacturer[100];
    char chip[100];
    char memory[100];
    char mode[100];
};

struct PcSysInfoRecord {
    char processor[200];
    char systemManufacturer[100];
    char systemModel[100];
    char physicalMemory[100];
    char graphicsVersion[100];  // the graphics stack in place of a DirectX version
    char operatingSystem[100];
    std::int32_t displayCount;  // every display found, also beyond kMaxDisplays
    PcDisplayInfo displays[10];
};

constexpr int kMaxPcDisplays = 10;

static_assert(sizeof(PcDisplayInfo) == 400);
static_assert(offsetof(PcSysInfoRecord, displayCount) == 700);
static_assert(offsetof(PcSysInfoRecord, displays) == 704);
static_assert(sizeof(PcSysInfoRecord) == 4704);

// The library's exports, resolved by name.
using PcSysInfoInitFn = std::int32_t (*)();
using GetPcSysInfoFn = const PcSysInfoRecord* (*)();
