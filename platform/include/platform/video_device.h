#pragma once
// Video capture devices: the thin layer over V4L2 that the capture module
// talks through (open, ioctl, mmap, poll). Each call is one device step and
// reports which step failed, so that callers can tie their own error codes to
// the steps. Tests put a synthetic device behind the same interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The steps of a device, in the order a start takes them.
enum class VideoStep {
    Open,
    QueryCapability,
    SetFormat,
    RequestBuffers,
    MapBuffers,
    QueueBuffers,
    StreamOn,
    Dequeue,
};

struct VideoIdentity {
    std::string name;     // the card's name
    std::string busInfo;  // where it sits ("usb-0000:00:14.0-1")
    std::string usbId;    // "vvvv:pppp" for a USB device, else empty
    bool captureAndStreaming = false;
    std::string driver;  // the kernel driver's name ("uvcvideo", "tw68")
};

// A frame-size entry of one pixel format: a discrete size has min == max.
struct VideoSizeRange {
    std::uint32_t minWidth = 0, minHeight = 0;
    std::uint32_t maxWidth = 0, maxHeight = 0;
};

struct VideoControlRange {
    std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
};

// What a device agreed to deliver.
struct VideoFormat {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t bytesPerLine = 0;  // may exceed width x bytes per pixel
    std::uint32_t imageBytes = 0;
};

// One filled buffer; the bytes are valid until the call that gave it returns.
struct VideoSample {
    const std::uint8_t* data = nullptr;
    std::uint32_t bytesUsed = 0;
    std::uint32_t sequence = 0;
};

enum class WaitResult { Frame, TimedOut, Failed };

class VideoDevice {
public:
    virtual ~VideoDevice() = default;

    virtual VideoIdentity Identity() = 0;
    // Pixel formats (FOURCC) in the device's order.
    virtual std::vector<std::uint32_t> PixelFormats() = 0;
    virtual std::vector<VideoSizeRange> FrameSizes(std::uint32_t fourcc) = 0;
    // Control ids are V4L2's (V4L2_CID_BRIGHTNESS, ...); none when absent.
    virtual std::optional<VideoControlRange> QueryControl(std::uint32_t id) = 0;
    virtual std::optional<std::int32_t> GetControl(std::uint32_t id) = 0;
    virtual bool SetControl(std::uint32_t id, std::int32_t value) = 0;
    // Analogue standards (v4l2_std_id masks); empty for a device without a decoder.
    virtual std::vector<std::uint64_t> Standards() = 0;
    virtual std::optional<std::uint64_t> CurrentStandard() = 0;
    virtual bool SetStandard(std::uint64_t standard) = 0;

    // Negotiates a format; the device may change the size. On failure
    // `failedStep` says which step failed.
    virtual std::optional<VideoFormat> SetFormat(std::uint32_t fourcc, std::uint32_t width,
                                                 std::uint32_t height, VideoStep* failedStep) = 0;
    virtual std::optional<VideoFormat> CurrentFormat() = 0;
    // Requests, maps and queues `buffers` buffers and turns streaming on.
    virtual bool StartStreaming(std::uint32_t buffers, VideoStep* failedStep) = 0;
    // Waits up to timeoutMs for a filled buffer, shows it to `take` and gives
    // the buffer back to the device.
    virtual WaitResult WaitFrame(int timeoutMs,
                                 const std::function<void(const VideoSample&)>& take) = 0;
    virtual void StopStreaming() = 0;
};

// The nodes a real system offers: capture-and-streaming nodes of /dev (or of
// `folder`), in a stable order (bus info, then node name).
struct VideoNode {
    std::string path;  // "/dev/video0"
    VideoIdentity identity;
};
std::vector<VideoNode> ListVideoNodes(const std::string& folder = "/dev");

// Opens a V4L2 node; none when it cannot be opened or is no capture device.
std::unique_ptr<VideoDevice> OpenVideoDevice(const std::string& path);

}  // namespace platform
