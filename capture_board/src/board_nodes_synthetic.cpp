// Test builds: the synthetic nodes of the capture tests' device file beside
// the library.
#include "board_nodes.h"
#include "graph_cap_module.h"

std::vector<BoardNode> BoardNodes() {
    std::vector<BoardNode> out;
    for (const capture::DeviceCandidate& candidate : capture::SystemDeviceLister()())
        out.push_back({candidate.identity, candidate.open});
    return out;
}
