#pragma once
// One capture device of the module: its names, the formats, sizes and
// standards it offers, and its picture controls in percent. Built once per
// device at start-up; the device stays open for the module's life.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/settings_record.h"
#include "platform/video_device.h"

namespace capture {

using TraceFn = std::function<void(const std::string& line)>;

// A device found on the system, not yet opened.
struct DeviceCandidate {
    std::string path;
    platform::VideoIdentity identity;
    std::function<std::unique_ptr<platform::VideoDevice>()> open;
};

// Property codes of the module's messages.
enum PictureProperty : std::int32_t {
    IMGP_BRIGHTNESS = 1,
    IMGP_CONTRAST = 2,
    IMGP_HUE = 3,
    IMGP_SATURATION = 4,
};

// Picture kinds a device is driven in.
enum SubtypeKind : std::int32_t { kKindYuy2 = 1, kKindRgb24 = 2, kKindI420 = 3 };

// Analogue standard flags as the module reports them.
inline constexpr std::int32_t kStandardNtscM = 0x1;
inline constexpr std::int32_t kStandardPalB = 0x10;

// Bytes of one pixel row of a FOURCC the module drives (YUYV, BGR3, YU12's
// luma), without padding; 0 for any other format.
std::uint32_t PackedLineBytes(std::uint32_t fourcc, std::uint32_t width);
// Picture bytes of such a format at a size.
std::uint32_t PictureBytes(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height);

// The name a FOURCC is listed under; empty for one the module does not know.
std::string SubtypeName(std::uint32_t fourcc);

// Percent of a value within a range, and the value of a percent; an empty
// range reads 0 % and has no value to set.
std::int32_t PercentOf(std::int32_t value, std::int32_t minimum, std::int32_t maximum);
std::int32_t ValueOfPercent(std::int32_t percent, std::int32_t minimum, std::int32_t maximum);

class VideoDeviceEntry {
public:
    struct Standard {
        std::int32_t flags;
        std::string name;
    };

    // Null when the device cannot be opened or offers no format.
    static std::unique_ptr<VideoDeviceEntry> Create(const DeviceCandidate& candidate,
                                                    const TraceFn& trace);

    const std::string& Name() const { return m_name; }
    const std::string& PathPart2() const { return m_pathPart2; }
    const std::string& PathPart3() const { return m_pathPart3; }
    std::int32_t Kind() const { return m_kind; }
    std::uint32_t Fourcc() const;
    const std::vector<std::string>& MediaTypes() const { return m_mediaTypes; }
    const std::vector<FrameSize>& Sizes() const { return m_sizes; }
    const std::vector<Standard>& Standards() const { return m_standards; }
    bool HasAnalogDecoder() const { return m_hasDecoder; }

    std::int32_t GetCurrentPercent(std::int32_t property);
    std::int32_t GetDefaultPercent(std::int32_t property);
    void SetPercent(std::int32_t property, std::int32_t percent);

    // Sets the capture format of the entry's kind at a size; the device may
    // choose a size of its own. False when the device refuses.
    bool SetFrameSize(std::int32_t width, std::int32_t height,
                      platform::VideoStep* failedStep = nullptr);
    std::int32_t GetSizeCount() const { return static_cast<std::int32_t>(m_sizes.size()); }
    bool GetResolution(std::int32_t i, std::int32_t* width, std::int32_t* height) const;
    void GetAnalogVideoInfo(CameraInfoRecord* info, std::int32_t* defaultStandard) const;
    void SetStandard(std::int32_t index);

    platform::VideoDevice& Device() { return *m_device; }

private:
    VideoDeviceEntry() = default;
    bool HasControls();

    std::unique_ptr<platform::VideoDevice> m_device;
    TraceFn m_trace;
    std::string m_name;
    std::string m_pathPart2, m_pathPart3;
    std::vector<std::string> m_mediaTypes;
    std::vector<Standard> m_standards;
    std::vector<FrameSize> m_sizes;
    std::int32_t m_kind = kKindRgb24;
    bool m_hasDecoder = false;
    std::int32_t m_tvFormat = 0;
};

// Devices the module holds: device i runs in slot i.
inline constexpr std::int32_t kDeviceSlots = 4;

// The module's devices, numbered alike by the module and by the probe that
// checks them: the candidates in their order that open as devices, at most
// kDeviceSlots, leaving out the inputs of capture boards (the board module's).
std::vector<std::unique_ptr<VideoDeviceEntry>> OpenUsableDevices(
    const std::vector<DeviceCandidate>& candidates, const TraceFn& trace);

}  // namespace capture
