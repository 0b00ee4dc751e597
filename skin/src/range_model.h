#pragma once
// Maps a value range onto a pixel track (sliders, scroll bars, progress bars).

#include <cstdint>

namespace skin {

class RangeModel {
public:
    void SetDirection(std::int32_t direction) { m_direction = direction; }
    std::int32_t GetDirection() const { return m_direction; }
    // The value is not clamped into the new range.
    void SetRange(std::int32_t min, std::int32_t max) {
        m_min = min;
        m_max = max;
    }
    std::int32_t GetMin() const { return m_min; }
    std::int32_t GetMax() const { return m_max; }
    void SetTrack(std::int32_t start, std::int32_t end) {
        m_trackStart = start;
        m_trackEnd = end;
        m_lastPixel = start;
    }
    std::int32_t GetTrackStart() const { return m_trackStart; }
    std::int32_t GetTrackEnd() const { return m_trackEnd; }
    // Ignored unless min <= v <= max; moves the pixel with the value.
    void SetValue(std::int32_t v);
    std::int32_t GetValue() const { return m_value; }
    // Clamped into the track.
    void SetPixelPos(std::int32_t p);
    std::int32_t GetPixelPos() const { return m_pixel; }
    // Rounded conversions. An empty range or a track without length maps
    // everything onto the track start and the minimum.
    void ValueFromPixel();
    void PixelFromValue();
    // Takes x (horizontal) or y (vertical) as the wanted pixel; true when the
    // pixel moved. Other directions never track.
    bool Track(std::int32_t x, std::int32_t y);
    // True once per change of the value since the last call.
    bool TakeChange();

private:
    std::int32_t m_direction = 0;
    std::int32_t m_pixel = 0;
    std::int32_t m_trackStart = 0;
    std::int32_t m_trackEnd = 0;
    std::int32_t m_lastPixel = 0;
    std::int32_t m_value = 0;
    std::int32_t m_lastReported = 0;
    std::int32_t m_min = 0;
    std::int32_t m_max = 0;
};

}  // namespace skin
