// V4L2 capture devices: ioctls on the node, mmap streaming, poll for frames.
#include "platform/video_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

// Repeats a call that a signal interrupted, so callers see only real results.
int Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Driver text fills a fixed array and need not end in a NUL when it is full, so size is tested
// before each byte.
std::string FixedText(const std::uint8_t* text, std::size_t size) {
    std::size_t n = 0;
    while (n < size && text[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(text), n);
}

// A missing or unreadable file gives an empty line, which UsbIdOf takes as "not here".
std::string ReadFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "vvvv:pppp" from the USB device above a node in sysfs, empty when it has none.
std::string UsbIdOf(const std::string& path) {
    std::error_code ec;
    const auto node = std::filesystem::path(path).filename();
    // Resolves the sysfs link to the real device folder, so that going up leads through the
    // hardware's parents.
    auto dir = std::filesystem::canonical("/sys/class/video4linux" / node / "device", ec);
    if (ec) return {};
    // The link usually ends at a USB interface such as "1-2:1.0", while the ids are in its parent
    // "1-2". Four levels are tried, the starting folder included.
    for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        const std::string vendor = ReadFirstLine(dir / "idVendor");
        const std::string product = ReadFirstLine(dir / "idProduct");
        if (!vendor.empty() && !product.empty()) return vendor + ":" + product;
    }
    return {};
}

// An open capture node. It owns the descriptor, which must be in non-blocking mode for WaitFrame.
// Streaming state builds up in order: buffers requested, mapped, queued, stream on. StopStreaming
// takes down however much of that exists, so a start that failed halfway and a running stream end
// the same way.
class V4l2Device final : public VideoDevice {
public:
    V4l2Device(int fd, VideoIdentity identity) : m_fd(fd), m_identity(std::move(identity)) {}
    ~V4l2Device() override {
        // Before close, as both stopping the stream and freeing the buffers need the descriptor.
        StopStreaming();
        ::close(m_fd);
    }

    VideoIdentity Identity() override { return m_identity; }

    std::vector<std::uint32_t> PixelFormats() override {
        std::vector<std::uint32_t> out;
        // The driver ends the list by refusing an index. The bound stops the loop should a driver
        // never refuse.
        for (std::uint32_t i = 0; i < 256; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Ioctl(m_fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
            out.push_back(desc.pixelformat);
        }
        return out;
    }

    std::vector<VideoSizeRange> FrameSizes(std::uint32_t fourcc) override {
        std::vector<VideoSizeRange> out;
        for (std::uint32_t i = 0; i < 256; ++i) {
            v4l2_frmsizeenum size{};
            size.index = i;
            size.pixel_format = fourcc;
            if (Ioctl(m_fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                // A single size is a range whose ends are equal: 640x480 becomes {640, 480, 640,
                // 480}.
                out.push_back({size.discrete.width, size.discrete.height, size.discrete.width,
                               size.discrete.height});
            } else {
                // Only the limits are passed on; the step between sizes is dropped.
                out.push_back({size.stepwise.min_width, size.stepwise.min_height,
                               size.stepwise.max_width, size.stepwise.max_height});
                break;  // a stepwise or continuous range is the only entry
            }
        }
        return out;
    }

    std::optional<VideoControlRange> QueryControl(std::uint32_t id) override {
        v4l2_queryctrl query{};
        query.id = id;
        // A disabled control is reported just like one the device does not have.
        if (Ioctl(m_fd, VIDIOC_QUERYCTRL, &query) != 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED))
            return std::nullopt;
        return VideoControlRange{query.minimum, query.maximum, query.step, query.default_value};
    }

    std::optional<std::int32_t> GetControl(std::uint32_t id) override {
        v4l2_control control{};
        control.id = id;
        if (Ioctl(m_fd, VIDIOC_G_CTRL, &control) != 0) return std::nullopt;
        return control.value;
    }

    bool SetControl(std::uint32_t id, std::int32_t value) override {
        v4l2_control control{};
        control.id = id;
        control.value = value;
        // Drivers may adjust a value instead of refusing it, and the adjusted value is not
        // returned here; GetControl shows what is in force.
        return Ioctl(m_fd, VIDIOC_S_CTRL, &control) == 0;
    }

    std::vector<std::uint64_t> Standards() override {
        std::vector<std::uint64_t> out;
        for (std::uint32_t i = 0; i < 64; ++i) {
            v4l2_standard standard{};
            standard.index = i;
            // Devices without analogue inputs refuse the first index, which gives an empty list.
            if (Ioctl(m_fd, VIDIOC_ENUMSTD, &standard) != 0) break;
            out.push_back(standard.id);
        }
        return out;
    }

    std::optional<std::uint64_t> CurrentStandard() override {
        v4l2_std_id id = 0;
        if (Ioctl(m_fd, VIDIOC_G_STD, &id) != 0) return std::nullopt;
        return id;
    }

    bool SetStandard(std::uint64_t standard) override {
        v4l2_std_id id = standard;
        return Ioctl(m_fd, VIDIOC_S_STD, &id) == 0;
    }

    // Asks for a format and returns the one the driver chose. V4L2 drivers may change the size or
    // even the pixel format and still succeed: a wish for 1000x700 can come back as 960x720, so
    // compare the result with the request. failedStep may be null and is written only on failure.
    std::optional<VideoFormat> SetFormat(std::uint32_t fourcc, std::uint32_t width,
                                         std::uint32_t height, VideoStep* failedStep) override {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        // Leaves the choice of interlacing to the driver.
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(m_fd, VIDIOC_S_FMT, &format) != 0) {
            if (failedStep) *failedStep = VideoStep::SetFormat;
            return std::nullopt;
        }
        return FromV4l2(format);
    }

    std::optional<VideoFormat> CurrentFormat() override {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(m_fd, VIDIOC_G_FMT, &format) != 0) return std::nullopt;
        return FromV4l2(format);
    }

    // Starts afresh even if a stream is running. On failure, everything done so far is undone and
    // failedStep, if given, names the step that failed.
    bool StartStreaming(std::uint32_t buffers, VideoStep* failedStep) override {
        StopStreaming();
        auto fail = [&](VideoStep step) {
            if (failedStep) *failedStep = step;
            StopStreaming();
            return false;
        };
        v4l2_requestbuffers request{};
        request.count = buffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The driver may grant more or fewer buffers than asked for and writes the number into
        // count, so the loops below use that and not the argument.
        if (Ioctl(m_fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
            return fail(VideoStep::RequestBuffers);
        // Set before mapping, so that a failure from here on also frees the driver's buffers.
        m_requested = true;
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.index = i;
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(m_fd, VIDIOC_QUERYBUF, &buffer) != 0) return fail(VideoStep::MapBuffers);
            // The offset is a token from the driver that selects the buffer, not a position in a
            // file.
            void* p = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd,
                             buffer.m.offset);
            if (p == MAP_FAILED) return fail(VideoStep::MapBuffers);
            // Added in index order: WaitFrame finds buffer i at m_maps[i].
            m_maps.push_back({static_cast<std::uint8_t*>(p), buffer.length});
        }
        // All buffers go to the driver before the stream starts, so it has somewhere to put the
        // first frames.
        for (std::uint32_t i = 0; i < request.count; ++i)
            if (!Queue(i)) return fail(VideoStep::QueueBuffers);
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(m_fd, VIDIOC_STREAMON, &type) != 0) return fail(VideoStep::StreamOn);
        m_streaming = true;
        return true;
    }

    // Waits for one frame, passes it to take and gives the buffer back to the driver. The sample
    // points into the mapped buffer and is valid only during take, because the driver may fill it
    // again afterwards. A negative timeoutMs waits without limit, as poll does.
    WaitResult WaitFrame(int timeoutMs,
                         const std::function<void(const VideoSample&)>& take) override {
        if (!m_streaming) return WaitResult::Failed;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r == 0) return WaitResult::TimedOut;
        // A signal counts as a time-out, so the caller regains control early and can decide
        // whether to go on.
        if (r < 0) return errno == EINTR ? WaitResult::TimedOut : WaitResult::Failed;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return WaitResult::Failed;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        // The descriptor does not block, so a wake-up without a finished frame shows as EAGAIN and
        // not as a hang.
        if (Ioctl(m_fd, VIDIOC_DQBUF, &buffer) != 0)
            return errno == EAGAIN ? WaitResult::TimedOut : WaitResult::Failed;
        // The index comes from the driver and is checked before it selects a mapping.
        if (buffer.index >= m_maps.size()) return WaitResult::Failed;
        const Map& map = m_maps[buffer.index];
        // A frame flagged as damaged is not passed to take, yet its buffer is queued again and the
        // result is still Frame. Callers cannot count frames by the result alone.
        if (!(buffer.flags & V4L2_BUF_FLAG_ERROR))
            take(
                {map.data, std::min<std::uint32_t>(buffer.bytesused, map.length), buffer.sequence});
        // Without this each frame would cost the driver a buffer until none were left to fill.
        return Queue(buffer.index) ? WaitResult::Frame : WaitResult::Failed;
    }

    // Undoes StartStreaming in reverse: stream off, unmap, free. May be called at any stage or
    // twice, since each part runs only if its step was done. Errors are ignored because the
    // teardown has to go on regardless.
    void StopStreaming() override {
        if (m_streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Ioctl(m_fd, VIDIOC_STREAMOFF, &type);
            m_streaming = false;
        }
        // Comes before the buffers are freed, as drivers may refuse to free buffers that are still
        // mapped.
        for (const Map& map : m_maps) ::munmap(map.data, map.length);
        m_maps.clear();
        if (m_requested) {
            // The count stays 0, which asks the driver to free all buffers.
            v4l2_requestbuffers request{};
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            Ioctl(m_fd, VIDIOC_REQBUFS, &request);
            m_requested = false;
        }
    }

private:
    // One mapped buffer; length is kept because munmap needs it and WaitFrame limits the frame
    // size to it.
    struct Map {
        std::uint8_t* data;
        std::uint32_t length;
    };

    static VideoFormat FromV4l2(const v4l2_format& format) {
        return {format.fmt.pix.pixelformat, format.fmt.pix.width, format.fmt.pix.height,
                format.fmt.pix.bytesperline, format.fmt.pix.sizeimage};
    }

    // Hands a buffer to the driver for filling. Its content must not be used after that until
    // VIDIOC_DQBUF returns it.
    bool Queue(std::uint32_t index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        return Ioctl(m_fd, VIDIOC_QBUF, &buffer) == 0;
    }

    int m_fd;
    VideoIdentity m_identity;
    std::vector<Map> m_maps;
    // Kept apart from m_streaming because buffers can be allocated without the stream running, as
    // after a failed start.
    bool m_requested = false;
    bool m_streaming = false;
};

// Reads who the device is and whether this node can stream video. Nothing is returned when the
// node does not answer as a V4L2 device.
std::optional<VideoIdentity> QueryIdentity(int fd, const std::string& path) {
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return std::nullopt;
    // capabilities describes the whole device, device_caps this node alone. A camera with a second
    // node for metadata reports capture in capabilities on both, so the node's own flags are
    // preferred where the driver supplies them.
    const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    VideoIdentity identity;
    identity.name = FixedText(cap.card, sizeof cap.card);
    identity.busInfo = FixedText(cap.bus_info, sizeof cap.bus_info);
    identity.driver = FixedText(cap.driver, sizeof cap.driver);
    identity.usbId = UsbIdOf(path);
    identity.captureAndStreaming = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
    return identity;
}

}  // namespace

// Lists the nodes in folder that can capture and stream. Each is opened briefly to ask, and nodes
// that cannot be opened are left out. A folder that cannot be read gives an empty list.
std::vector<VideoNode> ListVideoNodes(const std::string& folder) {
    std::vector<VideoNode> nodes;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        // Matches only at the start: "video0" is kept, "media0" is not.
        if (name.rfind("video", 0) != 0) continue;
        const int fd = ::open(item.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        auto identity = QueryIdentity(fd, item.path().string());
        ::close(fd);
        if (identity && identity->captureAndStreaming)
            nodes.push_back({item.path().string(), *identity});
    }
    // Node numbers follow plug order; the bus position does not.
    std::sort(nodes.begin(), nodes.end(), [](const VideoNode& a, const VideoNode& b) {
        if (a.identity.busInfo != b.identity.busInfo)
            return a.identity.busInfo < b.identity.busInfo;
        // Shorter paths first puts "video2" before "video10", which plain text order would
        // reverse.
        if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
        return a.path < b.path;
    });
    return nodes;
}

// Returns null if the node cannot be opened or cannot both capture and stream.
std::unique_ptr<VideoDevice> OpenVideoDevice(const std::string& path) {
    // O_NONBLOCK is what lets WaitFrame fetch frames without hanging.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto identity = QueryIdentity(fd, path);
    if (!identity || !identity->captureAndStreaming) {
        ::close(fd);
        return nullptr;
    }
    // From here on the device object owns the descriptor and closes it.
    return std::make_unique<V4l2Device>(fd, std::move(*identity));
}

}  // namespace platform
