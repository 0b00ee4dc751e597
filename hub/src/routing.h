#pragma once
// Requests inside the hub: route(category, message, p1, p2) reaches the agent
// registered under the category; category 2014 is the host, reached through
// the callback it gave when it bound the hub.

#include <cstdint>

#include "foundation/boundary.h"
#include "foundation/msg_arg.h"
#include "hub/messages.h"
#include "hub/outlet.h"

// Delivers a hub message to an agent; 0 when no agent holds the category.
MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);

// The host's callback record, kept from the host's binding for the hub's life.
void AttachHost(const OutletCallbackRecord* host);
// Calls the host's callback; 0 while no host is attached.
MsgArg CallHost(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
// One trace line to the host (HUB_MSG_TRACE_TEXT).
void TraceToHost(const char* text);

// A request record from a module or the host: category 2014 goes to the host
// when hostCase is true, anything else is routed.
MsgArg RouteRequest(const RouteRecord* record, bool hostCase);

// What the hub's entries (its dispatcher, route-backs and callbacks) answer
// when a call through them fails.
inline constexpr MsgArg kHubCallFailed = -1;

// One line in the hub's log: the host's trace, or standard error while no
// host is attached.
void HubLog(const char* line);

// Route-back handlers, one function per route-back number, since a module
// calls back through a bare function pointer.
//
// The common form: the module's own number carries a RouteRecord*; category
// 2014 reaches the host, any other category is routed. Other numbers: 0.
template <std::int32_t Number>
MsgArg CommonRouteBack(std::int32_t message, MsgArg p1, MsgArg) noexcept {
    if (message != Number) return 0;
    return foundation::Guarded({"Hub", message, "CommonRouteBack", HubLog}, kHubCallFailed, [&] {
        return RouteRequest(reinterpret_cast<const RouteRecord*>(p1), true);
    });
}

// The map module's and the event viewer's form: the record is routed as it
// stands, with no host case.
template <std::int32_t Number>
MsgArg PlainRouteBack(std::int32_t message, MsgArg p1, MsgArg) noexcept {
    if (message != Number) return 0;
    return foundation::Guarded({"Hub", message, "PlainRouteBack", HubLog}, kHubCallFailed, [&] {
        return RouteRequest(reinterpret_cast<const RouteRecord*>(p1), false);
    });
}

// For modules whose route-back answers 0 to everything.
MsgArg NoRouteBack(std::int32_t message, MsgArg p1, MsgArg p2) noexcept;
