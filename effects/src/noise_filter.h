#pragma once
// The temporal noise filter: per channel an accumulated picture into which
// each new picture is blended wherever nothing moved; the picture then takes
// the accumulated bytes.
//
// Each channel has its own lock. The accumulated picture of a channel is
// handed out by pointer (the filtered picture), so a buffer is never freed
// while the filter lives: a larger size takes a new buffer and keeps the old
// one until the filter ends; a smaller size reuses the buffer.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hub/effects_records.h"
#include "pixel_kernels.h"

namespace effects {

class NoiseFilter {
public:
    static constexpr int kLumaThreshold = 5;
    static constexpr int kChromaThreshold = 5;

    // The blend kernel is chosen by the processor feature word.
    explicit NoiseFilter(std::uint32_t features);

    // A new size makes the next picture the first again. False for a
    // channel or size out of range (nothing changes).
    bool Resize(std::int32_t channel, std::int32_t width, std::int32_t height);
    // 0, the picture filtered in place (unchanged for the first picture and
    // a repeated frame id); -1 for a picture whose size is not the
    // channel's or a channel out of range, the picture untouched.
    int Filter(const NoiseRequest& request);
    // The channel's accumulated picture; null for a channel out of range.
    const std::uint8_t* Filtered(std::int32_t channel);

    BlendFn Kernel() const { return m_blend; }

private:
    struct NoiseSlot {
        std::mutex lock;
        bool firstPending = true;
        std::int32_t width = 10;
        std::int32_t rows = 10;
        std::int32_t lastFrameId = 0;
        std::vector<std::uint8_t> accumulated;
        std::vector<std::vector<std::uint8_t>> retired;  // earlier, smaller buffers
    };

    std::array<NoiseSlot, kEffectChannels> m_slots;
    BlendFn m_blend;
};

}  // namespace effects
