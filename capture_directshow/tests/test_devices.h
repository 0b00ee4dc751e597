#pragma once
#include <vector>

#include "graph_cap_module.h"
#include "synthetic_specs.h"

namespace capture {
// What the module under test finds at its next INIT.
std::vector<SyntheticSpec>& TestDevices();
}  // namespace capture
