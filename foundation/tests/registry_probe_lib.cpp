// A test library with its own registry: an object under id 5 that answers
// PROBE_ANSWER. Built twice with different answers.
#include "foundation/export.h"
#include "foundation/registry.h"

namespace {
struct Probe : RegisteredObject {
    Probe() { RegisterAs(5); }
    MsgArg OnMessage(std::int32_t, MsgArg, MsgArg) override { return PROBE_ANSWER; }
} g_probe;
}  // namespace

// Sends to id 5 in this library's registry.
MOVARA_EXPORT MsgArg RegistryProbe(std::int32_t, MsgArg, MsgArg) {
    return SendToObject(5, 0, 0, 0);
}
