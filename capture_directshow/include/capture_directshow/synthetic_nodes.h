#pragma once
// Test builds only: the synthetic capture devices that a test describes in
// "SyntheticDevices.txt", as another folder's stand-in lists them (the board
// stand-in's test flavour looks through them for its inputs).
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/video_device.h"

namespace capture {

struct SyntheticNode {
    platform::VideoIdentity identity;
    std::function<std::unique_ptr<platform::VideoDevice>()> open;
};

// The devices described in the file of that name in `folder`, in the file's
// order; a file that cannot be read or parsed gives none and says why on
// standard error.
std::vector<SyntheticNode> SyntheticNodesIn(const std::filesystem::path& folder);

}  // namespace capture
