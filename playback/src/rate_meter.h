#pragma once
// The frame rate of a channel measured from the positions of the pictures
// shown: the average of up to ten per-interval rates.

#include <cstdint>

class RateMeter {
public:
    // A shown picture at positionMs. An interval above 9999 ms closes the
    // measurement with what was collected; an interval of 0 is ignored.
    void Add(std::uint32_t positionMs);
    void Reset();
    float Rate() const { return m_rate; }

private:
    static constexpr int kSamples = 10;
    void Close();

    float m_samples[kSamples] = {};
    int m_count = 0;
    std::uint32_t m_last = 0;
    float m_rate = 0.0f;
};
