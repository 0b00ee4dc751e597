/*
 * Carries messages between the hub's agents and the host program. Agents are reached by category
 * through the registry, the host through one callback record that AttachHost stores in an atomic
 * pointer. Until a host is attached, calls to it answer 0 and log lines go to standard error.
 */
#include "routing.h"

#include <atomic>
#include <cstdio>

#include "foundation/registry.h"

namespace {
std::atomic<const OutletCallbackRecord*> g_host{nullptr};
}

MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
    return SendToObject(category, message, p1, p2);
}

void AttachHost(const OutletCallbackRecord* host) {
    g_host.store(host);
}

MsgArg CallHost(std::int32_t message, MsgArg p1, MsgArg p2) {
    // The pointer is read once into a local, so the null check and the call see the same record.
    const OutletCallbackRecord* host = g_host.load();
    if (host == nullptr || host->callback == nullptr) return 0;
    return host->callback(message, p1, p2);
}

void TraceToHost(const char* text) {
    CallHost(HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(text), 0);
}

void HubLog(const char* line) {
    // The record is checked here because CallHost's 0 would not tell a missing host from a host
    // that answered 0.
    const OutletCallbackRecord* host = g_host.load();
    if (host == nullptr || host->callback == nullptr) {
        std::fprintf(stderr, "%s\n", line);
        return;
    }
    host->callback(HUB_MSG_TRACE_TEXT, reinterpret_cast<MsgArg>(line), 0);
}

MsgArg RouteRequest(const RouteRecord* record, bool hostCase) {
    if (record == nullptr) return 0;
    if (hostCase && record->category == OID_HOST_AGENT)
        return CallHost(record->message, record->p1, record->p2);
    return Route(record->category, record->message, record->p1, record->p2);
}

MsgArg NoRouteBack(std::int32_t, MsgArg, MsgArg) noexcept {
    return 0;
}
