#pragma once
#include <cstdint>

// The recorder serves up to four cameras, channels 0 to 3.
constexpr std::int32_t kChannelCount = 4;
