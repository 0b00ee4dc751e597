#pragma once
// The device-discovery library "DRMControl" for Vivotek cameras, as the
// discovery library calls it: create a handle with its settings, set the
// callback, start the library's thread, ask the network, stop and close.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The settings of DRMControl_Create: the UDP port the cameras answer on.
struct DrmCreateSettings {
    std::uint32_t reserved;
    std::uint16_t port;  // 9000
    std::uint8_t unused[10];
};

// One device as the library reports it (kind 1 of the callback).
struct DrmDeviceRecord {
    char serverType[44];  // "IP7137-EU"
    std::uint8_t mac[6];
    char ip[64];
    std::int16_t httpPort;
    std::int16_t ftpPort;
    char language[10];
    char cameraName[32];
};

#pragma pack(pop)

static_assert(offsetof(DrmCreateSettings, port) == 4);
static_assert(sizeof(DrmDeviceRecord) == 160);
static_assert(offsetof(DrmDeviceRecord, mac) == 44);
static_assert(offsetof(DrmDeviceRecord, ip) == 50);
static_assert(offsetof(DrmDeviceRecord, httpPort) == 114);
static_assert(offsetof(DrmDeviceRecord, ftpPort) == 116);
static_assert(offsetof(DrmDeviceRecord, language) == 118);
static_assert(offsetof(DrmDeviceRecord, cameraName) == 128);

// Kinds of the callback.
constexpr int kDrmDeviceFound = 1;      // device: a DrmDeviceRecord
constexpr int kDrmThreadStopped = 4;    // device: null
constexpr int kDrmBroadcastFailed = 5;  // device: null

// The probes the library sends to the settings' port: the discovery of every
// device, and the discovery of one device by its MAC address (the 12
// hexadecimal digits follow the probe text).
constexpr char kDrmDiscoveryProbe[] = "DRMCTL-DISCOVER";
constexpr char kDrmMacProbe[] = "DRMCTL-MAC:";

extern "C" {
using DrmCallback = void (*)(void* context, int kind, const DrmDeviceRecord* device);

// Every function answers 0 on success, -1 on failure.
int DRMControl_Create(void** handle, const DrmCreateSettings* settings);
int DRMControl_SetCallback(void* handle, void* context, DrmCallback callback);
int DRMControl_Start(void* handle);
int DRMControl_Discovery(void* handle);
int DRMControl_DiscoveryByMAC(void* handle, const char* mac);
int DRMControl_Stop(void* handle);
int DRMControl_Close(void* handle);
}
