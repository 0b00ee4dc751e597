#pragma once
// The search library "CamBeacon" for Axis cameras, loaded at run time by the
// discovery library: "Detect" searches the network and answers the number of
// cameras; "GetIPCamItem" answers the record of one of them, or null.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct CamBeaconRecord {
    char reserved[40];
    char ip[40];
    char model[40];
};

#pragma pack(pop)

static_assert(offsetof(CamBeaconRecord, ip) == 40);
static_assert(offsetof(CamBeaconRecord, model) == 80);
static_assert(sizeof(CamBeaconRecord) == 120);

// The probe the library broadcasts; a camera answers with its record.
constexpr char kCamBeaconProbe[] = "CAMBEACON-PROBE";
constexpr std::uint16_t kCamBeaconPort = 6606;

extern "C" {
using CamBeaconDetectFn = int (*)();
using CamBeaconGetItemFn = const CamBeaconRecord* (*)(int index);
}
