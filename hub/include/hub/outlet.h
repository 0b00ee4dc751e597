#pragma once
// The binding protocol shared by the host, the hub and every module library.
//
// Each library exports one function, MsgOutlet. The caller allocates an
// OutletRecord and an OutletCallbackRecord, zero-filled, puts its callback into
// the second and (the hub only) the binding marker into the first, and calls
// MsgOutlet. The callee stores its dispatcher in the first record, may write
// its kind there, keeps the pointer to the second record (its only way back)
// for as long as it is bound, and returns the first. From then on every
// request is dispatcher(message, p1, p2); p1, p2 and the result carry a
// number or a pointer into the callee's memory.
//
// These records never leave the process, so they are laid out for 64 bits:
// pointer-sized words where pointers travel.

#include <cstddef>
#include <cstdint>

#include "foundation/export.h"
#include "foundation/msg_arg.h"

// A message entry point: a module's dispatcher, an agent's route-back
// handler, the host's callback. It never lets an exception out.
using MsgFn = MsgArg (*)(std::int32_t message, MsgArg p1, MsgArg p2);

// Written by the hub before MsgOutlet, compared by every module that checks
// it. 'M' 'S' 'O' and the layout version: a module built against another
// layout of these records refuses to bind.
constexpr std::uint32_t kBindingMarker = 0x4D534F01u;

struct OutletRecord {
    std::int32_t reserved;
    std::uint32_t marker;  // kBindingMarker, written by the hub
    std::int32_t kind;     // written by the callee, optionally (2: recorder-mode module)
    std::int32_t pad;
    MsgFn dispatcher;  // written by the callee
};

struct OutletCallbackRecord {
    std::int32_t reserved[4];
    MsgFn callback;  // the caller's callback, or null for a kind probe
};

// A request from a module (route-back) or from the host (hub message 18003).
struct RouteRecord {
    std::int32_t category;
    std::int32_t message;
    MsgArg p1;
    MsgArg p2;
};

static_assert(offsetof(OutletRecord, marker) == 4 && offsetof(OutletRecord, kind) == 8);
static_assert(offsetof(OutletRecord, dispatcher) == 16 && sizeof(OutletRecord) == 24);
static_assert(offsetof(OutletCallbackRecord, callback) == 16);
static_assert(sizeof(RouteRecord) == 24);

using MsgOutletFn = OutletRecord* (*)(OutletRecord* first, OutletCallbackRecord* second);
