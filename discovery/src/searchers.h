#pragma once
// The four makers' camera searches. Each run asks the network once and keeps
// the cameras of that run as CamItem records, in the order they answered.
// Every run ends by its deadline at the latest.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/cam_beacon.h"
#include "discovery/drm_control.h"
#include "hub/finder_records.h"
#include "platform/thread_annotations.h"
#include "udp_socket.h"

namespace platform {
class DynamicLibrary;
}

namespace discovery {

// A text of a received datagram: from offset up to a NUL, maxChars or the
// datagram's end, whichever comes first; control characters become '?'.
std::string DatagramText(const std::uint8_t* data, std::size_t length, std::size_t offset,
                         std::size_t maxChars);

// A camera item; an IP text that is not a dotted IPv4 address is replaced
// by the fallback address (the sender of the answer), and none is made when
// there is no fallback either.
std::optional<CamItem> MakeItem(std::string_view vendor, const std::string& ipText,
                                std::optional<in_addr_t> fallback, std::string_view model);

class ActiSearcher {
public:
    static constexpr std::uint16_t kPort = 6005;
    static constexpr char kProbe[] = "80503736";
    static constexpr std::size_t kMaxReplies = 512;
    static constexpr std::size_t kMaxDatagram = 280;
    static constexpr auto kSilence = std::chrono::milliseconds(3000);
    static constexpr auto kStepLimit = std::chrono::seconds(10);

    // One answer: the model at byte 24 (up to the IP text at 32), the IP
    // text at byte 32. None for the probe itself and for datagrams too short
    // to hold a model.
    static std::optional<CamItem> ParseReply(const std::uint8_t* data, std::size_t length,
                                             in_addr_t source);

    // Broadcasts the probe and collects answers until 3 s pass without one,
    // 512 are kept or the deadline comes.
    std::size_t Run(const ProbeNetwork& network, Clock::time_point deadline);
    const std::vector<CamItem>& Items() const { return m_items; }

private:
    std::vector<CamItem> m_items;
};

class AmtkSearcher {
public:
    static constexpr std::uint16_t kPort = 4416;
    static constexpr std::uint8_t kProbe[8] = {0x41, 0x76, 0x43, 0x6D, 0x31, 0x30, 0x14, 0x00};
    static constexpr std::size_t kMaxDevices = 255;
    static constexpr std::size_t kMinReply = 81;
    static constexpr std::size_t kMaxDatagram = 512;
    static constexpr auto kListen = std::chrono::seconds(10);

    struct Device {
        std::uint32_t key;  // big-endian word at byte 77
        CamItem item;       // IP address from bytes 80, 79, 78, 77; model at 44
    };
    // None for a datagram shorter than 81 bytes.
    static std::optional<Device> ParseReply(const std::uint8_t* data, std::size_t length);

    // Broadcasts the probe and listens for 10 s (or to the deadline); one
    // camera per key, at most 255.
    std::size_t Run(const ProbeNetwork& network, Clock::time_point deadline);
    const std::vector<CamItem>& Items() const { return m_items; }

private:
    std::vector<CamItem> m_items;
};

class VivotekSearcher {
public:
    static constexpr std::uint16_t kPort = 9000;
    static constexpr auto kWait = std::chrono::milliseconds(1000);

    // The model of a server type: the text before its first '-'.
    static std::string ModelOf(std::string_view serverType);
    // The configured MAC address of the search by MAC: 12 hexadecimal digits
    // (separators ':' and '-' are dropped), or none.
    static std::optional<std::string> ParseMac(std::string_view text);

    // Asks the DRMControl library for the devices of the network, and for
    // the one with the MAC address when one is given.
    std::size_t Run(const ProbeNetwork& network, const std::optional<std::string>& mac);
    std::vector<CamItem> Items() const;

private:
    static void OnEvent(void* context, int kind, const DrmDeviceRecord* device);

    mutable platform::Mutex m_lock;  // the library calls back on its own thread
    std::vector<CamItem> m_items GUARDED_BY(m_lock);
};

class AxisBinding {
public:
    AxisBinding();
    ~AxisBinding();
    // Loads "CamBeacon.so" from the folder and resolves both functions; the
    // item function, or null when the library or either function is missing.
    CamBeaconGetItemFn Load(const std::filesystem::path& folder);
    std::size_t Run();
    const std::vector<CamItem>& Items() const { return m_items; }

private:
    std::unique_ptr<platform::DynamicLibrary> m_library;
    CamBeaconDetectFn m_detect = nullptr;
    CamBeaconGetItemFn m_getItem = nullptr;
    std::vector<CamItem> m_items;
};

}  // namespace discovery
