// The devices of the in-process module tests: whatever the test put here.
#include "test_devices.h"

namespace capture {

std::vector<SyntheticSpec>& TestDevices() {
    static std::vector<SyntheticSpec> devices;
    return devices;
}

DeviceLister SystemDeviceLister() {
    return [] {
        std::vector<DeviceCandidate> out;
        for (const SyntheticSpec& spec : TestDevices()) out.push_back(testing::Candidate(spec));
        return out;
    };
}

}  // namespace capture
