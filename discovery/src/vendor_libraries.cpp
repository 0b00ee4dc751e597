// The searches through the makers' own libraries: Axis cameras through
// "CamBeacon", Vivotek cameras through "DRMControl".
#include <cctype>
#include <cstdio>
#include <thread>

#include "platform/dynlib.h"
#include "searchers.h"

namespace discovery {

// ---- Axis ------------------------------------------------------------------

AxisBinding::AxisBinding() = default;
AxisBinding::~AxisBinding() = default;

// Both functions are needed, so a null result means the library is missing or lacks one of them.
// The function pointers point into m_library, which therefore has to stay loaded as long as they
// are used.
CamBeaconGetItemFn AxisBinding::Load(const std::filesystem::path& folder) {
    m_library = platform::DynamicLibrary::Open(folder / "CamBeacon.so");
    m_detect = nullptr;
    m_getItem = nullptr;
    if (m_library) {
        m_detect = m_library->Function<CamBeaconDetectFn>("Detect");
        m_getItem = m_library->Function<CamBeaconGetItemFn>("GetIPCamItem");
    }
    if (m_detect == nullptr || m_getItem == nullptr) m_getItem = nullptr;
    return m_getItem;
}

// Detect fills a list inside the library and returns its length; GetIPCamItem then hands out
// pointers into that list, valid until the next Detect. The texts are therefore copied into
// m_items here. The result can be smaller than found, because null records and those MakeItem
// rejects are skipped.
std::size_t AxisBinding::Run() {
    m_items.clear();
    if (m_detect == nullptr || m_getItem == nullptr) return 0;
    const int found = m_detect();
    for (int i = 0; i < found; ++i) {
        const CamBeaconRecord* record = m_getItem(i);
        if (record == nullptr) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
        auto item = MakeItem(
            "Axis",
            DatagramText(bytes, sizeof *record, offsetof(CamBeaconRecord, ip), sizeof record->ip),
            std::nullopt,
            DatagramText(bytes, sizeof *record, offsetof(CamBeaconRecord, model),
                         sizeof record->model));
        if (item) m_items.push_back(*item);
    }
    return m_items.size();
}

// ---- Vivotek ---------------------------------------------------------------

std::string VivotekSearcher::ModelOf(std::string_view serverType) {
    // "IP7137-EU" gives "IP7137". Without a dash, find returns npos and substr keeps the whole
    // text.
    return std::string(serverType.substr(0, serverType.find('-')));
}

// Separators are dropped wherever they stand, so "00:02:d1:44:55:66" and "0002d1445566" both give
// "0002D1445566". The length check matters because DRMControl_DiscoveryByMAC accepts exactly 12
// characters.
std::optional<std::string> VivotekSearcher::ParseMac(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        // The cast is needed because isxdigit is undefined for negative char values other than
        // EOF.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (digits.size() != 12) return std::nullopt;
    return digits;
}

// Found devices and the end of the thread are reported on the library's receiver thread, a failed
// broadcast on the thread that sent the probe. The record is the receiver's own buffer and is
// overwritten by the next answer, so everything kept from it is copied before returning.
void VivotekSearcher::OnEvent(void* context, int kind, const DrmDeviceRecord* device) {
    auto* self = static_cast<VivotekSearcher*>(context);
    if (kind == kDrmThreadStopped) {
        std::printf("DRM thread stopped\n");
    } else if (kind == kDrmBroadcastFailed) {
        std::printf("broadcast error!!\n");
    } else if (kind == kDrmDeviceFound && device != nullptr) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(device);
        const std::string ip =
            DatagramText(bytes, sizeof *device, offsetof(DrmDeviceRecord, ip), sizeof device->ip);
        const std::string serverType =
            DatagramText(bytes, sizeof *device, offsetof(DrmDeviceRecord, serverType),
                         sizeof device->serverType);
        const std::string name =
            DatagramText(bytes, sizeof *device, offsetof(DrmDeviceRecord, cameraName),
                         sizeof device->cameraName);
        const std::string language = DatagramText(
            bytes, sizeof *device, offsetof(DrmDeviceRecord, language), sizeof device->language);
        std::printf("IP address: %-15s Server Type: %s CameraName:%s\n", ip.c_str(),
                    serverType.c_str(), name.c_str());
        std::printf("MAC address:");
        for (std::uint8_t byte : device->mac) std::printf("%02x", byte);
        std::printf(" HTTP port: %-4d FTP port: %-4d Language: %s\n\n", device->httpPort,
                    device->ftpPort, language.c_str());
        if (auto item = MakeItem("Vivotek", ip, std::nullopt, ModelOf(serverType))) {
            // Taken only for the append, so that printing does not hold up a caller of Items.
            platform::MutexLock hold(self->m_lock);
            self->m_items.push_back(*item);
        }
    }
    std::fflush(stdout);
}

std::size_t VivotekSearcher::Run(const ProbeNetwork& network,
                                 const std::optional<std::string>& mac) {
    {
        // This block ends the lock before the receiver starts; holding it on through
        // DRMControl_Stop could deadlock, since Stop joins a thread that may be waiting for m_lock
        // in OnEvent.
        platform::MutexLock hold(m_lock);
        m_items.clear();
    }
    DrmCreateSettings settings{};
    settings.port = network.Port(kPort);
    void* handle = nullptr;
    if (DRMControl_Create(&handle, &settings) != 0) return 0;
    // The callback must be set before Start, as the library refuses to change it while the
    // receiver runs.
    DRMControl_SetCallback(handle, this, &VivotekSearcher::OnEvent);
    DRMControl_Start(handle);
    std::printf("Start to discover the devices in the LAN\n");
    std::fflush(stdout);
    DRMControl_Discovery(handle);
    // Answers arrive through OnEvent during this sleep, which lasts the full kWait however many
    // cameras have answered.
    std::this_thread::sleep_for(kWait);
    if (mac) {
        std::printf("Discover device by MAC\n");
        std::fflush(stdout);
        DRMControl_DiscoveryByMAC(handle, mac->c_str());
        std::this_thread::sleep_for(kWait);
    }
    // Stop joins the receiver, so no callback can touch this object afterwards and the count below
    // is final.
    DRMControl_Stop(handle);
    DRMControl_Close(handle);
    platform::MutexLock hold(m_lock);
    return m_items.size();
}

// Returns a copy made under the lock, so the caller can walk it while OnEvent appends.
std::vector<CamItem> VivotekSearcher::Items() const {
    platform::MutexLock hold(m_lock);
    return m_items;
}

}  // namespace discovery
