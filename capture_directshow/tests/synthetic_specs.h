/*
 * Builds SyntheticSpec descriptions of a camera and wraps them as device candidates. A test can
 * alter the spec that Camera returns until it calls Candidate, which takes its own copy.
 */
#pragma once
// Synthetic devices that the capture tests share.
#include <linux/videodev2.h>

#include "synthetic_device.h"
#include "video_device_entry.h"

namespace capture::testing {

inline SyntheticSpec Camera(std::uint32_t fourcc, std::vector<platform::VideoSizeRange> sizes,
                            const std::string& name = "Cam") {
    SyntheticSpec spec;
    spec.name = name;
    spec.busInfo = "usb-synthetic-" + name;
    spec.usbId = "1234:5678";
    spec.formats.push_back({fourcc, std::move(sizes)});
    spec.controls[V4L2_CID_BRIGHTNESS] = {0, 255, 1, 128};
    spec.controls[V4L2_CID_CONTRAST] = {0, 100, 1, 50};
    spec.controls[V4L2_CID_SATURATION] = {-50, 50, 1, 0};
    spec.controls[V4L2_CID_HUE] = {-180, 180, 1, 0};
    return spec;
}

inline platform::VideoSizeRange Discrete(std::uint32_t w, std::uint32_t h) {
    return {w, h, w, h};
}

inline DeviceCandidate Candidate(const SyntheticSpec& spec) {
    // The lambda captures the spec by value, so the candidate can outlive the caller's object and
    // later changes to that object do not reach the device.
    return {"synthetic:" + spec.name, {spec.name, spec.busInfo, spec.usbId, true}, [spec] {
                return MakeSyntheticDevice(spec);
            }};
}

}  // namespace capture::testing
