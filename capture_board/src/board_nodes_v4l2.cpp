#include "board_nodes.h"

std::vector<BoardNode> BoardNodes() {
    std::vector<BoardNode> out;
    for (const platform::VideoNode& node : platform::ListVideoNodes()) {
        const std::string path = node.path;
        out.push_back({node.identity, [path] { return platform::OpenVideoDevice(path); }});
    }
    return out;
}
