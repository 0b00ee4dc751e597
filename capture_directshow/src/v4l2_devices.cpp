// The recorder's devices: the V4L2 capture nodes of the system.
#include "graph_cap_module.h"

namespace capture {

DeviceLister SystemDeviceLister() {
    return [] {
        std::vector<DeviceCandidate> out;
        for (const platform::VideoNode& node : platform::ListVideoNodes()) {
            const std::string path = node.path;
            out.push_back(
                {path, node.identity, [path] { return platform::OpenVideoDevice(path); }});
        }
        return out;
    };
}

}  // namespace capture
