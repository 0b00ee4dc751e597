// The devices of a test build: the synthetic devices described in the text
// file beside the library or program.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "graph_cap_module.h"
#include "platform/paths.h"
#include "synthetic_device.h"

namespace capture {

DeviceLister SystemDeviceLister() {
    return [] {
        std::vector<DeviceCandidate> out;
        const auto file =
            platform::LibraryFolder(reinterpret_cast<const void*>(&SystemDeviceLister)) /
            kSyntheticSetupsFile;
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
                setup.unplugFile = (file.parent_path() / setup.unplugFile).string();
            out.push_back(SyntheticCandidate(setup));
        }
        return out;
    };
}

}  // namespace capture
