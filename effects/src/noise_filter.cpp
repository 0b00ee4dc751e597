/*
 * Smooths noise over time by blending each new picture into a per-channel accumulated one and
 * copying the outcome back over the input. Resize sets the size that Filter insists on and makes
 * the next picture seed the accumulation. The blend kernel is fixed at construction.
 */
#include "noise_filter.h"

#include <cstring>

#include "cpu_features.h"
#include "motion_detector.h"

namespace effects {

NoiseFilter::NoiseFilter(std::uint32_t features)
    : m_blend((features & kSse2) != 0 ? BlendSse2 : BlendPlain) {
    for (NoiseSlot& slot : m_slots) slot.accumulated.assign(PictureBytes(slot.width, slot.rows), 0);
}

bool NoiseFilter::Resize(std::int32_t channel, std::int32_t width, std::int32_t height) {
    const std::size_t bytes = PictureBytes(width, height);
    if (channel < 0 || channel >= kEffectChannels || bytes == 0) return false;
    NoiseSlot& slot = m_slots[channel];
    std::lock_guard guard(slot.lock);
    if (width == slot.width && height == slot.rows) return true;
    slot.width = width;
    slot.rows = height;
    // Moving the vector keeps its storage at the same address, so pointers from Filtered stay
    // readable. Within the capacity, resize does not reallocate. Old contents do not matter,
    // because firstPending has the next picture overwrite them.
    if (bytes > slot.accumulated.capacity()) {
        slot.retired.push_back(std::move(slot.accumulated));
        slot.accumulated = std::vector<std::uint8_t>(bytes, 0);
    } else {
        slot.accumulated.resize(bytes);
    }
    slot.firstPending = true;
    return true;
}

int NoiseFilter::Filter(const NoiseRequest& request) {
    if (request.channel < 0 || request.channel >= kEffectChannels || request.pixels == nullptr)
        return -1;
    NoiseSlot& slot = m_slots[request.channel];
    std::lock_guard guard(slot.lock);
    if (request.width != slot.width || request.height != slot.rows) return -1;
    // A repeated frame must not be blended twice, which would weight it more heavily.
    if (request.frameId == slot.lastFrameId) return 0;
    slot.lastFrameId = request.frameId;
    const std::size_t bytes = slot.accumulated.size();
    if (slot.firstPending) {
        std::memcpy(slot.accumulated.data(), request.pixels, bytes);
        slot.firstPending = false;
        return 0;
    }
    m_blend(request.pixels, slot.accumulated.data(), bytes, kLumaThreshold, kChromaThreshold);
    std::memcpy(request.pixels, slot.accumulated.data(), bytes);
    return 0;
}

const std::uint8_t* NoiseFilter::Filtered(std::int32_t channel) {
    if (channel < 0 || channel >= kEffectChannels) return nullptr;
    NoiseSlot& slot = m_slots[channel];
    // The lock keeps Resize from swapping the buffer while its address is read.
    std::lock_guard guard(slot.lock);
    return slot.accumulated.data();
}

}  // namespace effects
