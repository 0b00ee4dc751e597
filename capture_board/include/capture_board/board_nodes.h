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

// Whether a capture node is an input of a capture board (a node of the tw68
// or tw686x driver). Such nodes belong to the board module: the capture
// module for single devices leaves them alone.
inline bool IsBoardNode(const platform::VideoIdentity& identity) {
    return identity.driver == "tw68" || identity.driver == "tw686x";
}
