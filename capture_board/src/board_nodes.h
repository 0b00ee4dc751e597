#pragma once
// The capture nodes the board SDK's stand-in looks through: the system's V4L2
// nodes, or in a test build the synthetic nodes described beside it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_device.h"

struct BoardNode {
    platform::VideoIdentity identity;
    std::function<std::unique_ptr<platform::VideoDevice>()> open;
    // The ALSA capture device of the node's input (numbered within its
    // device), empty when the node has no sound.
    std::function<std::string(int input)> soundDevice;
};

// In a stable order: bus info, then node.
std::vector<BoardNode> BoardNodes();
