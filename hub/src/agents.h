#pragma once
// The agents of the module libraries, created by the loader in its order.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "module_agent.h"

// The agent of a module category, not yet bound; null for a category that
// has no module library. Agents that keep files keep them in `folder`.
std::unique_ptr<ModuleAgent> CreateModuleAgent(std::int32_t category,
                                               const std::filesystem::path& folder);
