// CamBeacon: the search library for Axis cameras. "Detect" broadcasts one
// probe ("CAMBEACON-PROBE") to UDP port 6606 and collects, for 1.5 s, the
// answers: each camera answers with its CamBeaconRecord (120 bytes: its IP
// address text at byte 40, its model text at byte 80). A record whose IP
// text is not an address takes the sender's address; each address counts
// once; at most 64 cameras are kept.
#include "discovery/cam_beacon.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "foundation/export.h"
#include "hub/fixed_text.h"
#include "platform/clock.h"
#include "udp_socket.h"

namespace {

constexpr std::size_t kMaxCameras = 64;
constexpr auto kListen = std::chrono::milliseconds(1500);

std::vector<CamBeaconRecord>& Cameras() {
    static std::vector<CamBeaconRecord> cameras;
    return cameras;
}

int Search() {
    using namespace discovery;
    auto& cameras = Cameras();
    cameras.clear();
    const ProbeNetwork network = ProbeNetwork::FromEnvironment();
    UdpSocket socket;
    if (!socket.Open(0) || !socket.SendTo(network.address, network.Port(kCamBeaconPort),
                                          kCamBeaconProbe, sizeof kCamBeaconProbe - 1))
        return 0;
    const auto deadline = platform::SystemClock().Steady() + kListen;
    CamBeaconRecord record{};
    in_addr_t source = 0;
    ssize_t got;
    while ((got = socket.Receive(&record, sizeof record, deadline, &source)) >= 0) {
        if (got != static_cast<ssize_t>(sizeof record) || cameras.size() >= kMaxCameras) continue;
        const std::string ip(FieldText(record.ip));
        if (!ParseAddress(ip)) CopyText(record.ip, AddressText(source));
        CopyText(record.model, std::string(FieldText(record.model)));
        const bool known = std::any_of(
            cameras.begin(), cameras.end(),
            [&](const CamBeaconRecord& c) { return std::strcmp(c.ip, record.ip) == 0; });
        if (!known) cameras.push_back(record);
    }
    return static_cast<int>(cameras.size());
}

}  // namespace

MOVARA_EXPORT int Detect() {
    try {
        return Search();
    } catch (const std::exception&) {
        return 0;
    }
}

MOVARA_EXPORT const CamBeaconRecord* GetIPCamItem(int index) {
    const auto& cameras = Cameras();
    if (index < 0 || static_cast<std::size_t>(index) >= cameras.size()) return nullptr;
    return &cameras[static_cast<std::size_t>(index)];
}
