/*
 * Gathers one rate per interval and publishes their mean in m_rate when the batch is full or a
 * long interval ends it.
 */
#include "rate_meter.h"

void RateMeter::Add(std::uint32_t positionMs) {
    // Unsigned, so a small step backwards wraps to a huge interval and closes the batch.
    const std::uint32_t interval = positionMs - m_last;
    m_last = positionMs;
    if (interval > 9999) {
        Close();
        return;
    }
    if (interval == 0) return;
    m_samples[m_count++] = 1000.0f / static_cast<float>(interval);
    if (m_count == kSamples) Close();
}

void RateMeter::Close() {
    if (m_count == 0) return;
    float sum = 0.0f;
    for (int i = 0; i < m_count; ++i) sum += m_samples[i];
    m_rate = sum / static_cast<float>(m_count);
    m_count = 0;
}

void RateMeter::Reset() {
    *this = RateMeter{};
}
