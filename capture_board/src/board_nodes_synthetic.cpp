// Test builds: the synthetic nodes of the capture tests' device file beside
// the library.
#include <string>

#include "capture_board/board_nodes.h"
#include "capture_directshow/synthetic_nodes.h"
#include "platform/paths.h"

std::vector<BoardNode> BoardNodes() {
    std::vector<BoardNode> out;
    const auto folder = platform::LibraryFolder(reinterpret_cast<const void*>(&BoardNodes));
    // A tw686x node takes its sound from ALSA's "null" device: silence, at once.
    for (capture::SyntheticNode& node : capture::SyntheticNodesIn(folder)) {
        const bool sound = node.identity.driver == "tw686x";
        out.push_back({std::move(node.identity), std::move(node.open),
                       [sound](int) { return sound ? std::string("null") : std::string(); }});
    }
    return out;
}
