// DRMControl: the device-discovery library for Vivotek cameras. A handle
// owns one UDP socket and, between Start and Stop, a thread that receives
// the devices' answers: each device answers a probe with its
// DrmDeviceRecord (160 bytes), which goes to the callback as kind 1 (a
// record whose IP text is not an address takes the sender's address).
// Discovery broadcasts "DRMCTL-DISCOVER" to the settings' port;
// DiscoveryByMAC sends "DRMCTL-MAC:" and the 12 digits, which only that
// device answers. A probe that cannot be sent is reported as kind 5; the end
// of the thread as kind 4.
#include "discovery/drm_control.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "foundation/export.h"
#include "hub/fixed_text.h"
#include "platform/clock.h"
#include "udp_socket.h"

namespace {

using discovery::Clock;

struct DrmHandle {
    std::uint16_t port = 0;
    discovery::ProbeNetwork network;
    DrmCallback callback = nullptr;
    void* context = nullptr;
    discovery::UdpSocket socket;
    std::thread receiver;
    std::atomic<bool> running{false};
};

void Notify(DrmHandle& handle, int kind, const DrmDeviceRecord* device) {
    if (handle.callback != nullptr) handle.callback(handle.context, kind, device);
}

void Receive(DrmHandle* handle) {
    DrmDeviceRecord record{};
    while (handle->running.load()) {
        in_addr_t source = 0;
        const ssize_t got = handle->socket.Receive(
            &record, sizeof record,
            platform::SystemClock().Steady() + std::chrono::milliseconds(50), &source);
        if (got == discovery::UdpSocket::kTimedOut) continue;
        if (got < 0) break;
        if (got != static_cast<ssize_t>(sizeof record)) continue;
        if (!discovery::ParseAddress(std::string(FieldText(record.ip))))
            CopyText(record.ip, discovery::AddressText(source));
        Notify(*handle, kDrmDeviceFound, &record);
    }
    Notify(*handle, kDrmThreadStopped, nullptr);
}

bool SendProbe(DrmHandle* handle, const std::string& probe) {
    if (handle->socket.SendTo(handle->network.address, handle->port, probe.data(), probe.size()))
        return true;
    Notify(*handle, kDrmBroadcastFailed, nullptr);
    return false;
}

}  // namespace

MOVARA_EXPORT int DRMControl_Create(void** handle, const DrmCreateSettings* settings) {
    if (handle == nullptr || settings == nullptr) return -1;
    try {
        auto* made = new DrmHandle;
        made->port = settings->port;
        made->network = discovery::ProbeNetwork::FromEnvironment();
        if (!made->socket.Open(0)) {
            delete made;
            return -1;
        }
        *handle = made;
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

MOVARA_EXPORT int DRMControl_SetCallback(void* handle, void* context, DrmCallback callback) {
    auto* drm = static_cast<DrmHandle*>(handle);
    if (drm == nullptr || drm->running.load()) return -1;
    drm->context = context;
    drm->callback = callback;
    return 0;
}

MOVARA_EXPORT int DRMControl_Start(void* handle) {
    auto* drm = static_cast<DrmHandle*>(handle);
    if (drm == nullptr || drm->running.load()) return -1;
    try {
        drm->running = true;
        drm->receiver = std::thread(Receive, drm);
        return 0;
    } catch (const std::exception&) {
        drm->running = false;
        return -1;
    }
}

MOVARA_EXPORT int DRMControl_Discovery(void* handle) {
    auto* drm = static_cast<DrmHandle*>(handle);
    if (drm == nullptr) return -1;
    return SendProbe(drm, kDrmDiscoveryProbe) ? 0 : -1;
}

MOVARA_EXPORT int DRMControl_DiscoveryByMAC(void* handle, const char* mac) {
    auto* drm = static_cast<DrmHandle*>(handle);
    if (drm == nullptr || mac == nullptr || std::strlen(mac) != 12) return -1;
    return SendProbe(drm, std::string(kDrmMacProbe) + mac) ? 0 : -1;
}

MOVARA_EXPORT int DRMControl_Stop(void* handle) {
    auto* drm = static_cast<DrmHandle*>(handle);
    if (drm == nullptr) return -1;
    drm->running = false;
    if (drm->receiver.joinable()) drm->receiver.join();
    return 0;
}

MOVARA_EXPORT int DRMControl_Close(void* handle) {
    auto* drm = static_cast<DrmHandle*>(handle);
    if (drm == nullptr) return -1;
    DRMControl_Stop(drm);
    delete drm;
    return 0;
}
