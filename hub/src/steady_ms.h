#pragma once
// Milliseconds of the monotonic clock, for time-outs and intervals inside the
// hub (never for the times stored with frames).

#include <chrono>
#include <cstdint>

inline std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
