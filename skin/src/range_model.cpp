/*
 * Converts linearly between a value in m_min..m_max and a pixel on the track from m_trackStart to
 * m_trackEnd, in double so that full 32-bit spans cannot overflow. SetValue moves the pixel along,
 * while Track and SetPixelPos leave the value alone until ValueFromPixel is called. TakeChange
 * compares the value with the last one it reported.
 */
#include "range_model.h"

#include <algorithm>
#include <cmath>

namespace skin {

namespace {
std::int32_t ToInt(double v) {
    // NaN fails this comparison too and becomes INT32_MIN; casting an out-of-range double to an
    // integer would be undefined.
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}
}  // namespace

void RangeModel::SetValue(std::int32_t v) {
    if (v < m_min || v > m_max) return;
    m_value = v;
    PixelFromValue();
    m_lastPixel = m_pixel;
}

void RangeModel::SetPixelPos(std::int32_t p) {
    const std::int32_t low = std::min(m_trackStart, m_trackEnd);
    const std::int32_t high = std::max(m_trackStart, m_trackEnd);
    m_pixel = std::clamp(p, low, high);
}

void RangeModel::ValueFromPixel() {
    const double span = static_cast<double>(m_trackEnd) - m_trackStart;
    if (span == 0 || m_max == m_min) {
        m_value = m_min;
        return;
    }
    const double v = (static_cast<double>(m_pixel) - m_trackStart) *
                         (static_cast<double>(m_max) - m_min) / span +
                     m_min + 0.5;
    m_value = ToInt(std::trunc(v));
}

void RangeModel::PixelFromValue() {
    const double range = static_cast<double>(m_max) - m_min;
    if (range == 0 || m_trackEnd == m_trackStart) {
        m_pixel = m_trackStart;
        return;
    }
    // The track may run backwards: start 100, end 0 and value 3 of 0 to 10 give -30 + 100.5 =
    // 70.5, cut to 70.
    const double p = (static_cast<double>(m_trackEnd) - m_trackStart) *
                         (static_cast<double>(m_value) - m_min) / range +
                     m_trackStart + 0.5;
    m_pixel = ToInt(std::trunc(p));
}

bool RangeModel::Track(std::int32_t x, std::int32_t y) {
    std::int32_t wanted;
    if (m_direction == 0) {
        wanted = x;
    } else if (m_direction == 1) {
        wanted = y;
    } else {
        return false;
    }
    if (wanted == m_lastPixel) return false;
    SetPixelPos(wanted);
    m_lastPixel = m_pixel;
    return true;
}

bool RangeModel::TakeChange() {
    if (m_value == m_lastReported) return false;
    m_lastReported = m_value;
    return true;
}

}  // namespace skin
