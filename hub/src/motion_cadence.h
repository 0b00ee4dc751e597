#pragma once
// Which live pictures the motion detector reads.
//
// The detector takes the first picture of a new size as its reference, then
// tests every ninth new picture against it (answering 0 or 1; every other
// call answers -1) and keeps the tested picture as the next reference. The
// full-size picture it reads costs a conversion of the whole decoded
// picture, so the display agent makes it only for the calls the detector
// reads: every call until the detector's first answer, then the ninth call
// after each answer. When an expected answer does not come (a caller outside
// the live view advanced the detector, or detection is off) every picture is
// made again until the next answer; an answer that comes early was taken
// from the last picture made.

#include <cstdint>

#include "hub/effects_records.h"

class MotionCadence {
public:
    static constexpr int kInterval = kMotionTestInterval;

    // Before a call with a picture of this size: whether the detector may
    // read the picture.
    bool Reads(std::int32_t width, std::int32_t height) {
        if (width != m_width || height != m_height) {
            m_width = width;
            m_height = height;
            m_sinceAnswer = -1;
        }
        return m_sinceAnswer < 0 || m_sinceAnswer + 1 >= kInterval;
    }

    // After the call, with the detector's answer.
    void Answered(std::intptr_t answer) {
        if (answer >= 0) {
            m_sinceAnswer = 0;
        } else if (m_sinceAnswer >= 0 && ++m_sinceAnswer >= kInterval) {
            m_sinceAnswer = -1;  // the expected test did not come
        }
    }

private:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    int m_sinceAnswer = -1;  // calls since the last answer; -1 out of step
};
