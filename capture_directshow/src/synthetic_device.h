#pragma once
// A synthetic capture device for test builds: the sizes, controls and
// standards a test describes, a moving picture whose first bytes carry the
// frame number, and faults injected at chosen steps.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video_device.h"
#include "video_device_entry.h"

namespace capture {

// Switches a test may flip while the device runs.
struct SyntheticFaults {
    std::atomic<bool> stall{false};      // no frame arrives, waits time out
    std::atomic<bool> unplugged{false};  // every wait fails, as after a removal
};

struct SyntheticFormat {
    std::uint32_t fourcc = 0;
    std::vector<platform::VideoSizeRange> sizes;
};

struct SyntheticSetup {
    std::string name = "Synthetic camera";
    std::string busInfo = "platform:synthetic-0";
    std::string usbId;
    std::string driver = "synthetic";
    std::vector<SyntheticFormat> formats;
    std::map<std::uint32_t, platform::VideoControlRange> controls;  // by V4L2 control id
    std::vector<std::uint64_t> standards;
    std::uint64_t currentStandard = 0;
    int frameIntervalMs = 5;
    // Only the frame number changes after the first picture: the device costs
    // next to nothing, as a benchmark of what receives its frames needs.
    bool stillPicture = false;
    // Faults.
    std::optional<platform::VideoStep> failAt;  // this step fails
    std::int32_t bytesUsedDelta = 0;            // added to every frame's bytesused
    std::uint32_t paddingBytes = 0;             // added to each line (bytesperline)
    bool abortAtStreamOn = false;               // the process dies when streaming starts
    bool hangAtStreamOn = false;                // streaming never starts: the call blocks
    // While this file exists the device is unplugged: waits fail and streaming
    // does not start (for a whole recorder, where a test cannot flip a switch).
    std::string unplugFile;
    std::shared_ptr<SyntheticFaults> faults = std::make_shared<SyntheticFaults>();
};

std::unique_ptr<platform::VideoDevice> MakeSyntheticDevice(const SyntheticSetup& setup);
// The device as the module's device list finds it.
DeviceCandidate SyntheticCandidate(const SyntheticSetup& setup);

// Devices described in text, one a line, as the test builds of the module and
// of the probe read them from "SyntheticDevices.txt" beside themselves:
//   name=A format=YUYV size=640x480 size=320x240 standards=ntsc,pal
//   bus=... usb=vvvv:pppp driver=tw68 interval=5 fail=<step> abort-at-streamon hang-at-streamon
//   unplug-file=<file: the device is unplugged while it exists>
// (format YUYV, BGR3 or YU12; steps open, format, reqbufs, mmap, qbuf, streamon,
// dqbuf). Each device has brightness, contrast, saturation and hue. Blank lines
// and lines starting with '#' are skipped; a line with a word it does not know
// is refused with the reason in `error`.
std::optional<std::vector<SyntheticSetup>> ParseSyntheticSetups(const std::string& text,
                                                                std::string* error = nullptr);
inline constexpr const char* kSyntheticSetupsFile = "SyntheticDevices.txt";
// The devices described in that file in `folder` (a relative unplug file is
// taken beside it); none, with the reason on standard error, when the file
// cannot be read or parsed.
std::vector<DeviceCandidate> SyntheticCandidatesIn(const std::filesystem::path& folder);

// The frame number that a synthetic picture carries in its first four bytes.
std::uint32_t SyntheticFrameNumber(const std::uint8_t* picture);

}  // namespace capture
