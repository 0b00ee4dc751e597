#pragma once
// The codec libraries' exported functions are plain calls from another
// library: each runs its body through the one boundary guard, so an exception
// answers the export's failure value and leaves one line on standard error
// that names the library and the export.
#include <cstdint>

#include "foundation/boundary.h"

namespace vidforge {

template <typename Body>
std::int32_t GuardedExport(const char* library, const char* name, std::int32_t failure,
                           Body&& body) noexcept {
    return static_cast<std::int32_t>(foundation::Guarded(
        {library, 0, name}, failure, [&] { return static_cast<MsgArg>(body()); }));
}

// For an export that answers nothing.
template <typename Body>
void GuardedExport(const char* library, const char* name, Body&& body) noexcept {
    foundation::Guarded({library, 0, name}, 0, [&] {
        body();
        return MsgArg{0};
    });
}

}  // namespace vidforge
