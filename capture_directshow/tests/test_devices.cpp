// The devices of the in-process module tests: whatever the test put here.
#include "test_devices.h"

namespace capture {

std::vector<SyntheticSetup>& TestDevices() {
    static std::vector<SyntheticSetup> devices;
    return devices;
}

DeviceLister SystemDeviceLister() {
    return [] {
        std::vector<DeviceCandidate> out;
        for (const SyntheticSetup& setup : TestDevices()) out.push_back(testing::Candidate(setup));
        return out;
    };
}

}  // namespace capture
