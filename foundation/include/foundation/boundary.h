#pragma once
// The one rule at every place where a call crosses from one library into
// another (a module's message handler, a callback into the host, the viewer,
// the hub or the skin): no exception crosses it. A call that throws answers
// the boundary's failure value and leaves one line in the log that names the
// boundary, the message and what went wrong.
//
//   MsgArg Entry(int32_t m, MsgArg p1, MsgArg p2) noexcept {
//       return foundation::Guarded({"Host", m, nullptr, LogLine}, 0,
//                                  [&] { return host->OnCallback(m, p1, p2); });
//   }
#include <cstdint>
#include <exception>

#include "foundation/msg_arg.h"

namespace foundation {

// What a module's INIT answers when it could not start. The hub then counts
// the module as not loaded.
inline constexpr MsgArg kInitFailed = -1;

// Where a failed call is written: one line each. Null means standard error.
using BoundaryLog = void (*)(const char* line);

struct BoundaryCall {
    const char* boundary;  // the library or entry point, e.g. "SV_ChunkStore"
    std::int32_t message;
    const char* name;  // the handler's name, or null when only the number is known
    BoundaryLog log = nullptr;
};

// Writes "<boundary>: message <n> (<name>) failed: <what>" to the call's log,
// or to standard error when that log is missing or throws.
void LogBoundaryFailure(const BoundaryCall& call, const char* what) noexcept;

template <class Fn>
MsgArg Guarded(const BoundaryCall& call, MsgArg failure, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::exception& error) {
        LogBoundaryFailure(call, error.what());
    } catch (...) {
        LogBoundaryFailure(call, "unknown exception");
    }
    return failure;
}

}  // namespace foundation
