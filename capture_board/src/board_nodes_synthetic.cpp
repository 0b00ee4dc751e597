// Test builds: the synthetic nodes of the capture tests' device file beside
// the library.
#include <string>

#include "capture_board/board_nodes.h"
#include "graph_cap_module.h"

std::vector<BoardNode> BoardNodes() {
    std::vector<BoardNode> out;
    // A tw686x node takes its sound from ALSA's "null" device: silence, at once.
    for (const capture::DeviceCandidate& candidate : capture::SystemDeviceLister()()) {
        const bool sound = candidate.identity.driver == "tw686x";
        out.push_back({candidate.identity, candidate.open,
                       [sound](int) { return sound ? std::string("null") : std::string(); }});
    }
    return out;
}
