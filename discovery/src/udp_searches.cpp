// The searches by UDP broadcast of their own: Acti and AMTK cameras.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hub/fixed_text.h"
#include "platform/clock.h"
#include "searchers.h"

namespace discovery {

// An offset at or past the datagram's end gives an empty text, so callers need not check the
// length first. Bytes above 0x7F are kept as they are.
std::string DatagramText(const std::uint8_t* data, std::size_t length, std::size_t offset,
                         std::size_t maxChars) {
    std::string text;
    for (std::size_t at = offset; at < length && at - offset < maxChars && data[at] != 0; ++at)
        text.push_back(data[at] < 0x20 || data[at] == 0x7F ? '?' : static_cast<char>(data[at]));
    return text;
}

std::optional<CamItem> MakeItem(std::string_view vendor, const std::string& ipText,
                                std::optional<in_addr_t> fallback, std::string_view model) {
    // The address becomes part of a stream URL: only a real address is taken.
    std::optional<in_addr_t> address = ParseAddress(ipText);
    // An Acti answer with an unreadable IP text takes its sender's address here; AMTK passes no
    // fallback.
    if (!address) address = fallback;
    if (!address) return std::nullopt;
    CamItem item{};
    CopyText(item.vendor, vendor);
    CopyText(item.ip, AddressText(*address));
    CopyText(item.model, model);
    return item;
}

// ---- Acti ------------------------------------------------------------------

namespace {
constexpr std::size_t kActiModelOffset = 24;
constexpr std::size_t kActiIpOffset = 32;
}  // namespace

std::optional<CamItem> ActiSearcher::ParseReply(const std::uint8_t* data, std::size_t length,
                                                in_addr_t source) {
    const std::size_t probeLength = sizeof kProbe - 1;
    // The receiver listens on the port the probe is broadcast to, so the program's own probe can
    // come back to it. The length is tested first so that memcmp stays inside the datagram.
    if (length >= probeLength && std::memcmp(data, kProbe, probeLength) == 0) return std::nullopt;
    // A datagram of exactly 32 bytes passes: its model is complete, its IP text is empty, and the
    // sender's address is used.
    if (length < kActiIpOffset) return std::nullopt;
    // The model field runs up to the IP text; a full eight-character model
    // has no terminator of its own.
    return MakeItem("Acti", DatagramText(data, length, kActiIpOffset, sizeof(CamItem::ip) - 1),
                    source,
                    DatagramText(data, length, kActiModelOffset, kActiIpOffset - kActiModelOffset));
}

std::size_t ActiSearcher::Run(const ProbeNetwork& network, Clock::time_point deadline) {
    m_items.clear();
    // The step gets at most 10 s of its own, and less when the detection's deadline is nearer.
    deadline = std::min(deadline, platform::SystemClock().Steady() + kStepLimit);
    // The cameras answer to the probe's port: listen there before asking.
    UdpSocket receiver, sender;
    if (!receiver.Open(network.Port(kPort), true) || !sender.Open(0)) return 0;
    if (!sender.SendTo(network.address, network.Port(kPort), kProbe, sizeof kProbe - 1)) return 0;
    std::uint8_t datagram[kMaxDatagram];
    // Every datagram received, even a rejected one, starts a new silence window: one arriving
    // after 2 s moves the end to 5 s, though never past the deadline. Answers are not compared
    // with each other, so a camera that answers twice is listed twice.
    while (m_items.size() < kMaxReplies) {
        in_addr_t source = 0;
        const ssize_t got = receiver.Receive(
            datagram, sizeof datagram,
            std::min(deadline, platform::SystemClock().Steady() + kSilence), &source);
        if (got < 0) break;  // silence, the deadline or an error
        if (auto item = ParseReply(datagram, static_cast<std::size_t>(got), source))
            m_items.push_back(*item);
    }
    return m_items.size();
}

// ---- AMTK ------------------------------------------------------------------

namespace {
// The model takes bytes 44 to 75 at most and so ends before the key at byte 77.
constexpr std::size_t kAmtkModelOffset = 44;
constexpr std::size_t kAmtkModelChars = 32;
constexpr std::size_t kAmtkKeyOffset = 77;
}  // namespace

std::optional<AmtkSearcher::Device> AmtkSearcher::ParseReply(const std::uint8_t* data,
                                                             std::size_t length) {
    // 81 bytes is just enough for the four key bytes at 77 to 80, which are read below without
    // further checks.
    if (length < kMinReply) return std::nullopt;
    const std::uint8_t* key = data + kAmtkKeyOffset;
    Device device{};
    device.key = static_cast<std::uint32_t>(key[0]) << 24 |
                 static_cast<std::uint32_t>(key[1]) << 16 |
                 static_cast<std::uint32_t>(key[2]) << 8 | key[3];
    char ip[16];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", key[3], key[2], key[1], key[0]);
    auto item = MakeItem("AMTK", ip, std::nullopt,
                         DatagramText(data, length, kAmtkModelOffset, kAmtkModelChars));
    if (!item) return std::nullopt;
    device.item = *item;
    return device;
}

std::size_t AmtkSearcher::Run(const ProbeNetwork& network, Clock::time_point deadline) {
    m_items.clear();
    deadline = std::min(deadline, platform::SystemClock().Steady() + kListen);
    UdpSocket socket;
    // Answers are read from the same socket that sent the probe, so no second one is opened as for
    // Acti. The probe is a byte array, not a text, so its closing zero byte is sent too.
    if (!socket.Open(0) ||
        !socket.SendTo(network.address, network.Port(kPort), kProbe, sizeof kProbe))
        return 0;
    std::vector<Device> devices;
    std::uint8_t datagram[kMaxDatagram];
    for (;;) {
        const ssize_t got = socket.Receive(datagram, sizeof datagram, deadline);
        if (got < 0) break;
        const auto device = ParseReply(datagram, static_cast<std::size_t>(got));
        // Once 255 devices are held, further answers are read and dropped. The loop ends only when
        // Receive fails, so the number of cameras does not shorten the wait.
        if (!device || devices.size() >= kMaxDevices) continue;
        // A device that answers again is recognised by its key, and its first answer is the one
        // kept.
        const bool known = std::any_of(devices.begin(), devices.end(),
                                       [&](const Device& d) { return d.key == device->key; });
        if (!known) devices.push_back(*device);
    }
    for (const Device& device : devices) m_items.push_back(device.item);
    return m_items.size();
}

}  // namespace discovery
