// The devices of a test build: the synthetic devices described in the text
// file beside the library or program.
#include "graph_cap_module.h"
#include "platform/paths.h"
#include "synthetic_device.h"

namespace capture {

DeviceLister SystemDeviceLister() {
    return [] {
        return SyntheticCandidatesIn(
            platform::LibraryFolder(reinterpret_cast<const void*>(&SystemDeviceLister)));
    };
}

}  // namespace capture
