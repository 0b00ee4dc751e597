// The synthetic devices described beside a library, read from the file and
// handed out as plain nodes for the folders that look through them.
#include "capture_directshow/synthetic_nodes.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "synthetic_device.h"

namespace capture {

std::vector<DeviceCandidate> SyntheticCandidatesIn(const std::filesystem::path& folder) {
    std::vector<DeviceCandidate> out;
    const auto file = folder / kSyntheticSetupsFile;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const auto setups = ParseSyntheticSetups(text.str(), &error);
    if (!setups) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
        return out;
    }
    for (SyntheticSetup setup : *setups) {
        // A relative file is beside the description.
        if (!setup.unplugFile.empty() && setup.unplugFile.front() != '/')
            setup.unplugFile = (folder / setup.unplugFile).string();
        out.push_back(SyntheticCandidate(setup));
    }
    return out;
}

std::vector<SyntheticNode> SyntheticNodesIn(const std::filesystem::path& folder) {
    std::vector<SyntheticNode> out;
    for (DeviceCandidate& candidate : SyntheticCandidatesIn(folder))
        out.push_back({std::move(candidate.identity), std::move(candidate.open)});
    return out;
}

}  // namespace capture
