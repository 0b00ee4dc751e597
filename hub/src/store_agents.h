#pragma once
// The agents of the recording store (category OID_STORE_AGENT, module prefix
// SV_) and of playback (OID_PLAYBACK_AGENT, prefix RW_): pure translators of
// the hub vocabulary into the modules' own messages. p1 and p2 pass unchanged.

#include <memory>

#include "module_agent.h"

std::unique_ptr<ModuleAgent> CreateStoreAgent();
std::unique_ptr<ModuleAgent> CreatePlaybackAgent();
