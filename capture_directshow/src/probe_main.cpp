// ProbeCap: starts each listed device once, in a process of its own, and
// writes the outcome into the status file beside the program (the layout is
// in device_check.h). Started by the capture module's device check with the
// numbers of the devices to test; a crash inside a driver leaves the device
// it was testing at -1 and the next run resumes after it.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_check.h"
#include "ds_video_cap.h"
#include "graph_cap_module.h"
#include "platform/paths.h"

namespace {

using capture::kDeviceSlots;

// Each argument may hold several numbers separated by spaces; numbers beyond
// the module's devices set nothing.
std::array<bool, kDeviceSlots> DevicesToTest(int argc, char** argv) {
    std::array<bool, kDeviceSlots> flags{};
    for (int a = 1; a < argc; ++a) {
        std::stringstream pieces(argv[a]);
        for (std::string piece; pieces >> piece;) {
            int n = -1;
            const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
            if (ec == std::errc() && end == piece.data() + piece.size() && n >= 0 &&
                n < kDeviceSlots)
                flags[static_cast<std::size_t>(n)] = true;
        }
    }
    return flags;
}

bool PutAt(int fd, std::int64_t offset, std::int32_t value) {
    std::uint8_t bytes[4];
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return ::pwrite(fd, bytes, 4, offset) == 4;
}

}  // namespace

int main(int argc, char** argv) {
    const auto flags = DevicesToTest(argc, argv);
    const auto path = platform::ExecutableFolder() / capture::kStatusFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    std::int32_t next = 0;
    std::uint8_t head[8];
    if (::pread(fd, head, 8, 0) == 8) {
        const auto v =
            static_cast<std::int32_t>(std::uint32_t{head[4]} | std::uint32_t{head[5]} << 8 |
                                      std::uint32_t{head[6]} << 16 | std::uint32_t{head[7]} << 24);
        next = v < 0 ? 0 : v;
    }

    // The module's devices, numbered as the module numbers them: the probe
    // never finds more than the module can hold.
    const auto devices = capture::OpenUsableDevices(capture::SystemDeviceLister()(), nullptr);
    const auto count = static_cast<std::int32_t>(devices.size());
    for (std::int32_t i = next; i < count; ++i) {
        if (!PutAt(fd, 4, i + 1)) break;
        if (!flags[static_cast<std::size_t>(i)]) continue;
        const std::int64_t at = 8 + 4 * std::int64_t{i};
        if (!PutAt(fd, at, capture::kStatusUntested)) break;
        capture::VideoDeviceEntry& entry = *devices[static_cast<std::size_t>(i)];
        platform::VideoFormat format;
        const std::int32_t result = capture::StartStream(entry, 2, &format);
        entry.Device().StopStreaming();
        if (!PutAt(fd, at, result)) break;
    }
    ::close(fd);
    return 0;
}
