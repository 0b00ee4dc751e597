/*
 * Opens capture devices and turns what they report into the names, sizes, standard flags and
 * percentages the module works with. OpenUsableDevices filters the candidates and passes them to
 * VideoDeviceEntry::Create, which opens the device and reads its standards, formats and sizes once
 * into the entry. The picture kind chosen there decides the FOURCC used for listing sizes and for
 * SetFrameSize. Later calls answer from these stored lists or go to the open device; the current
 * standard is kept in m_tvFormat, which SetStandard updates.
 */
#include "video_device_entry.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#include "capture_board/board_nodes.h"

namespace capture {
namespace {

// Two FOURCCs may share a name, as XBGR32 and BGR32 both give "RGB32"; Create then lists that name
// once.
struct SubtypeRow {
    std::uint32_t fourcc;
    const char* name;
};

// In the order the names are tested; the first match wins.
constexpr SubtypeRow kSubtypes[] = {
    {V4L2_PIX_FMT_UYVY, "UYVY"},     {V4L2_PIX_FMT_Y41P, "Y41P"},
    {V4L2_PIX_FMT_YUYV, "YUY2"},     {V4L2_PIX_FMT_YVYU, "YVYU"},
    {V4L2_PIX_FMT_YVU420, "YV12"},   {V4L2_PIX_FMT_YVU410, "YVU9"},
    {V4L2_PIX_FMT_RGB332, "RGB8"},   {V4L2_PIX_FMT_RGB565, "RGB565"},
    {V4L2_PIX_FMT_RGB555, "RGB555"}, {V4L2_PIX_FMT_BGR24, "RGB24"},
    {V4L2_PIX_FMT_XBGR32, "RGB32"},  {V4L2_PIX_FMT_BGR32, "RGB32"},
    {V4L2_PIX_FMT_ABGR32, "ARGB32"}, {V4L2_PIX_FMT_YUV420, "I420"},
};

// Any unknown property code falls back to brightness, so callers get no error for a wrong code.
std::uint32_t ControlId(std::int32_t property) {
    switch (property) {
        case IMGP_CONTRAST:
            return V4L2_CID_CONTRAST;
        case IMGP_HUE:
            return V4L2_CID_HUE;
        case IMGP_SATURATION:
            return V4L2_CID_SATURATION;
        default:
            return V4L2_CID_BRIGHTNESS;
    }
}

std::uint32_t FourccOfKind(std::int32_t kind) {
    switch (kind) {
        case kKindYuy2:
            return V4L2_PIX_FMT_YUYV;
        case kKindI420:
            return V4L2_PIX_FMT_YUV420;
        default:
            return V4L2_PIX_FMT_BGR24;
    }
}

// The device's standards as the module's flags: NTSC-M where the mask
// holds it, else PAL-B.
std::int32_t FlagsOf(std::uint64_t mask) {
    // Both flags are set when the mask holds both standards: 0x1 | 0x10 = 0x11. Create and
    // SetStandard test NTSC-M first, so such an entry counts as NTSC.
    std::int32_t flags = 0;
    if (mask & V4L2_STD_NTSC_M) flags |= kStandardNtscM;
    if (mask & V4L2_STD_PAL_B) flags |= kStandardPalB;
    return flags;
}

// Takes 64-bit sizes so that a doubled minimum can be range-checked before it is narrowed. Sizes
// out of range and duplicates are dropped; the first occurrence keeps its index, which
// GetResolution uses.
void AddSize(std::vector<FrameSize>* sizes, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    const FrameSize size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    for (const FrameSize& s : *sizes)
        if (s.width == size.width && s.height == size.height) return;
    sizes->push_back(size);
}

}  // namespace

std::uint32_t PackedLineBytes(std::uint32_t fourcc, std::uint32_t width) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV:
            return width * 2;
        case V4L2_PIX_FMT_BGR24:
            return width * 3;
        case V4L2_PIX_FMT_YUV420:
            return width;
        default:
            return 0;
    }
}

// YUV420 adds two chroma planes of half width and half height to the luma: 640x480 gives 307200 +
// 2 * 76800 = 460800 bytes. Odd dimensions round down in the chroma planes. An unknown format
// gives 0.
std::uint32_t PictureBytes(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
    if (fourcc == V4L2_PIX_FMT_YUV420) return width * height + 2 * ((width / 2) * (height / 2));
    return PackedLineBytes(fourcc, width) * height;
}

std::string SubtypeName(std::uint32_t fourcc) {
    for (const SubtypeRow& row : kSubtypes)
        if (row.fourcc == fourcc) return row.name;
    return {};
}

std::int32_t PercentOf(std::int32_t value, std::int32_t minimum, std::int32_t maximum) {
    if (maximum <= minimum) return 0;
    return static_cast<std::int32_t>((static_cast<std::int64_t>(value) - minimum) * 100 /
                                     (static_cast<std::int64_t>(maximum) - minimum));
}

// The fraction is cut, so a percentage need not read back the same: 50 % of 0..127 is 63.5, set as
// 63, which PercentOf reads as 49.
std::int32_t ValueOfPercent(std::int32_t percent, std::int32_t minimum, std::int32_t maximum) {
    const double span = static_cast<double>(maximum) - static_cast<double>(minimum);
    return static_cast<std::int32_t>(span * percent * 0.01 + minimum);
}

std::unique_ptr<VideoDeviceEntry> VideoDeviceEntry::Create(const DeviceCandidate& candidate,
                                                           const TraceFn& trace) {
    std::unique_ptr<VideoDeviceEntry> entry(new VideoDeviceEntry);
    entry->m_trace = trace;
    entry->m_name = candidate.identity.name;
    if (trace) trace("DeviceName - " + entry->m_name);
    // Stable across reboots and plugging order: what the device is, where it sits.
    entry->m_pathPart2 = candidate.identity.usbId;
    entry->m_pathPart3 = candidate.identity.busInfo;
    entry->m_device = candidate.open ? candidate.open() : nullptr;
    if (!entry->m_device) return nullptr;
    platform::VideoDevice& device = *entry->m_device;

    const std::vector<std::uint64_t> standards = device.Standards();
    // True for any reported standard, even one that gets no name below, so a decoder may have an
    // empty standards list.
    entry->m_hasDecoder = !standards.empty();
    for (std::uint64_t mask : standards) {
        const std::int32_t flags = FlagsOf(mask);
        const char* name = (flags & kStandardNtscM)  ? "NTSC_M"
                           : (flags & kStandardPalB) ? "PAL_B"
                                                     : nullptr;
        if (name == nullptr) continue;
        const bool listed = std::any_of(entry->m_standards.begin(), entry->m_standards.end(),
                                        [&](const Standard& s) { return s.name == name; });
        if (!listed) entry->m_standards.push_back({flags, name});
    }
    // If the current standard is unknown this stays 0, which matches no entry and makes
    // GetAnalogVideoInfo report -1.
    if (entry->m_hasDecoder) entry->m_tvFormat = FlagsOf(device.CurrentStandard().value_or(0));

    const std::vector<std::uint32_t> formats = device.PixelFormats();
    if (formats.empty()) return nullptr;
    for (std::uint32_t fourcc : formats) {
        // Formats missing from the table all have the empty name, so together they add one empty
        // entry.
        const std::string name = SubtypeName(fourcc);
        if (std::find(entry->m_mediaTypes.begin(), entry->m_mediaTypes.end(), name) ==
            entry->m_mediaTypes.end())
            entry->m_mediaTypes.push_back(name);
    }
    auto offers = [&](const char* name) {
        return std::find(entry->m_mediaTypes.begin(), entry->m_mediaTypes.end(), name) !=
               entry->m_mediaTypes.end();
    };
    // Prefers YUY2, then I420. RGB24 is also the fallback when none of the three is offered. The
    // kind must be set before the sizes are read, since Fourcc() depends on it.
    entry->m_kind = offers("YUY2") ? kKindYuy2 : offers("I420") ? kKindI420 : kKindRgb24;
    // Called for its trace line; a device without controls is still accepted.
    entry->HasControls();

    // Each size range gives its minimum doubled while below the maximum, then the maximum.
    for (const platform::VideoSizeRange& range : device.FrameSizes(entry->Fourcc())) {
        // For 160x120 to 640x480 this adds 160x120 and 320x240, and the line after the loop adds
        // 640x480. The width alone ends the doubling. A fixed size skips the loop and is added
        // once.
        if (range.minWidth > 0) {
            for (int k = 0; k < 31 && (std::int64_t{range.minWidth} << k) < range.maxWidth; ++k)
                AddSize(&entry->m_sizes, std::int64_t{range.minWidth} << k,
                        std::int64_t{range.minHeight} << k);
        }
        AddSize(&entry->m_sizes, range.maxWidth, range.maxHeight);
    }
    return entry;
}

std::uint32_t VideoDeviceEntry::Fourcc() const {
    return FourccOfKind(m_kind);
}

bool VideoDeviceEntry::HasControls() {
    for (std::int32_t p : {IMGP_BRIGHTNESS, IMGP_CONTRAST, IMGP_HUE, IMGP_SATURATION})
        if (m_device->QueryControl(ControlId(p))) return true;
    if (m_trace) m_trace("GetVideoProcAmp() - Fail");
    return false;
}

// 0 can mean the minimum, a missing control, a failed read or an empty range; callers cannot tell
// these apart.
std::int32_t VideoDeviceEntry::GetCurrentPercent(std::int32_t property) {
    const auto range = m_device->QueryControl(ControlId(property));
    if (!range) return 0;
    const auto value = m_device->GetControl(ControlId(property));
    return value ? PercentOf(*value, range->minimum, range->maximum) : 0;
}

std::int32_t VideoDeviceEntry::GetDefaultPercent(std::int32_t property) {
    const auto range = m_device->QueryControl(ControlId(property));
    return range ? PercentOf(range->defaultValue, range->minimum, range->maximum) : 0;
}

// A missing control or an empty range is silently ignored, and the device's answer is not passed
// on.
void VideoDeviceEntry::SetPercent(std::int32_t property, std::int32_t percent) {
    const auto range = m_device->QueryControl(ControlId(property));
    if (!range || range->maximum <= range->minimum) return;
    m_device->SetControl(ControlId(property),
                         ValueOfPercent(percent, range->minimum, range->maximum));
}

bool VideoDeviceEntry::SetFrameSize(std::int32_t width, std::int32_t height,
                                    platform::VideoStep* failedStep) {
    // Checked before the casts, which would turn a negative size into a huge unsigned one.
    // failedStep is not written on this path.
    if (width <= 0 || height <= 0) return false;
    return m_device
        ->SetFormat(Fourcc(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    failedStep)
        .has_value();
}

bool VideoDeviceEntry::GetResolution(std::int32_t i, std::int32_t* width,
                                     std::int32_t* height) const {
    // On false the outputs are left untouched.
    if (i < 0 || i >= GetSizeCount()) return false;
    *width = m_sizes[static_cast<std::size_t>(i)].width;
    *height = m_sizes[static_cast<std::size_t>(i)].height;
    return true;
}

// *defaultStandard is written only when an NTSC-M entry is among those copied, so the caller must
// set it beforehand. CurrentStandard stays -1 when no entry shares a flag with m_tvFormat.
void VideoDeviceEntry::GetAnalogVideoInfo(CameraInfoRecord* info,
                                          std::int32_t* defaultStandard) const {
    info->HasAnalogDecoder = m_hasDecoder ? 1 : 0;
    const std::size_t count =
        std::min<std::size_t>(m_standards.size(), CameraInfoRecord::kMaxStandards);
    info->StandardCount = static_cast<std::int32_t>(count);
    info->CurrentStandard = -1;
    for (std::size_t i = 0; i < count; ++i) {
        if (m_standards[i].flags & m_tvFormat) info->CurrentStandard = static_cast<std::int32_t>(i);
        if (m_standards[i].flags & kStandardNtscM) *defaultStandard = static_cast<std::int32_t>(i);
        // Clearing the field first and copying one byte less than its size keeps a long name
        // terminated.
        std::memset(info->StandardNames[i], 0, CameraInfoRecord::kStandardNameBytes);
        std::strncpy(info->StandardNames[i], m_standards[i].name.c_str(),
                     CameraInfoRecord::kStandardNameBytes - 1);
    }
}

std::vector<std::unique_ptr<VideoDeviceEntry>> OpenUsableDevices(
    const std::vector<DeviceCandidate>& candidates, const TraceFn& trace) {
    std::vector<std::unique_ptr<VideoDeviceEntry>> out;
    for (const DeviceCandidate& candidate : candidates) {
        // A device without a slot of its own is not listed.
        if (static_cast<std::int32_t>(out.size()) >= kDeviceSlots) break;
        // Tested before Create, so a board's nodes are neither opened here nor counted against the
        // slots. Candidates that fail to open take no slot either, so later ones move up.
        if (IsBoardNode(candidate.identity)) continue;
        if (auto entry = VideoDeviceEntry::Create(candidate, trace))
            out.push_back(std::move(entry));
    }
    return out;
}

// The index is a position in m_standards, as in GetAnalogVideoInfo. m_tvFormat changes only when
// the device accepts the standard, so a refused switch leaves the reported one as it was.
void VideoDeviceEntry::SetStandard(std::int32_t index) {
    if (!m_hasDecoder || index < 0 || static_cast<std::size_t>(index) >= m_standards.size()) return;
    const std::int32_t flags = m_standards[static_cast<std::size_t>(index)].flags;
    if (flags & kStandardNtscM) {
        if (m_device->SetStandard(V4L2_STD_NTSC_M)) m_tvFormat = kStandardNtscM;
    } else if (flags & kStandardPalB) {
        if (m_device->SetStandard(V4L2_STD_PAL_B)) m_tvFormat = kStandardPalB;
    }
}

}  // namespace capture
