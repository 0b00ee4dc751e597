#pragma once
// The agents of the recording store (category OID_STORE_AGENT, module prefix
// SV_) and of playback (OID_PLAYBACK_AGENT, prefix RW_): pure translators of
// the hub vocabulary into the modules' own messages. p1 and p2 pass unchanged.

#include <span>

#include "module_agent.h"

// Each agent's translation table; the agent sends the module's
// initialisation message (SV_MSG_INIT, RW_MSG_INIT) at its step.
std::span<const Translation> StoreAgentTable();
std::span<const Translation> PlaybackAgentTable();
