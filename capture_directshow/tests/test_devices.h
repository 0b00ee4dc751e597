#pragma once
#include <vector>

#include "graph_cap_module.h"
#include "synthetic_setups.h"

namespace capture {
// What the module under test finds at its next INIT.
std::vector<SyntheticSetup>& TestDevices();
}  // namespace capture
