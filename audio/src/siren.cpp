/*
 * Builds a complete WAVE file in memory: a 44-byte header, then three seconds of 16-bit mono sound
 * whose pitch is swept by a cosine and summed into a running phase.
 */
#include "audio/siren.h"

#include <cmath>
#include <numbers>

namespace audio {
namespace {

constexpr int kRate = 22050;
constexpr int kSeconds = 3;
// The pitch sweeps up and down between these once per cycle.
constexpr double kLowHz = 600.0;
constexpr double kHighHz = 1300.0;
// Two whole cycles fit in kSeconds, and the average of 950 Hz gives 2850 full turns, so the wave
// ends at the phase it began with.
constexpr double kCycleSeconds = 1.5;
constexpr double kAmplitude = 12000.0;

// Appends the low byte first, as WAVE requires: 22050 (0x5622) in two bytes becomes 22 56.
void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

std::vector<std::uint8_t> MakeSirenWave() {
    constexpr std::uint32_t samples = kRate * kSeconds;
    constexpr std::uint32_t dataBytes = samples * 2;
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 132300 data bytes give 132336.
    PutWord(out, 36 + dataBytes, 4);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutWord(out, 16, 4);
    PutWord(out, 1, 2);  // PCM
    PutWord(out, 1, 2);  // mono
    PutWord(out, kRate, 4);
    PutWord(out, kRate * 2, 4);
    PutWord(out, 2, 2);
    PutWord(out, 16, 2);
    PutTag(out, "data");
    PutWord(out, dataBytes, 4);
    // The phase is the integral of the swept frequency, so the tone glides
    // without clicks.
    double phase = 0.0;
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Runs from 0 to 1 and back: 600 Hz at t = 0, 1300 Hz at 0.75 s, 600 Hz again at 1.5 s.
        const double sweep = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / kCycleSeconds);
        phase += 2.0 * std::numbers::pi * (kLowHz + (kHighHz - kLowHz) * sweep) / kRate;
        const auto value = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(phase)));
        PutWord(out, static_cast<std::uint16_t>(value), 2);
    }
    return out;
}

}  // namespace audio
