/*
 * Builds descriptions of a camera with one pixel format and four picture controls, and turns them
 * into device candidates through SyntheticCandidate. Tests usually start from Camera and then
 * change formats, controls or standards before calling Candidate.
 */
#pragma once
// Synthetic devices that the capture tests share.
#include <linux/videodev2.h>

#include "synthetic_device.h"
#include "video_device_entry.h"

namespace capture::testing {

inline SyntheticSetup Camera(std::uint32_t fourcc, std::vector<platform::VideoSizeRange> sizes,
                             const std::string& name = "Cam") {
    SyntheticSetup setup;
    setup.name = name;
    setup.busInfo = "usb-synthetic-" + name;
    setup.usbId = "1234:5678";
    setup.formats.push_back({fourcc, std::move(sizes)});
    setup.controls[V4L2_CID_BRIGHTNESS] = {0, 255, 1, 128};
    setup.controls[V4L2_CID_CONTRAST] = {0, 100, 1, 50};
    setup.controls[V4L2_CID_SATURATION] = {-50, 50, 1, 0};
    setup.controls[V4L2_CID_HUE] = {-180, 180, 1, 0};
    return setup;
}

// The minimum and maximum are equal, so the range holds exactly one size.
inline platform::VideoSizeRange Discrete(std::uint32_t w, std::uint32_t h) {
    return {w, h, w, h};
}

inline DeviceCandidate Candidate(const SyntheticSetup& setup) {
    return SyntheticCandidate(setup);
}

}  // namespace capture::testing
