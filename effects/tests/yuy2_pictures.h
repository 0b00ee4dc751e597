/*
 * Holds tightly packed pictures of two bytes per pixel, luma in the even byte and chroma in the
 * odd one, filled flat or with repeatable noise.
 */
#pragma once
// Small YUY2 pictures for the effects tests.

#include <cstdint>
#include <random>
#include <vector>

namespace effects_test {

struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;

    Picture(std::int32_t w, std::int32_t h, std::uint8_t luma = 0, std::uint8_t chroma = 128)
        : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 2) {
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = luma;
            bytes[i + 1] = chroma;
        }
    }
    std::uint8_t& Luma(std::int32_t x, std::int32_t y) {
        return bytes[(static_cast<std::size_t>(y) * width + x) * 2];
    }
    // At width 4, the chroma of pixel (1, 2) is byte (2 * 4 + 1) * 2 + 1 = 19.
    std::uint8_t& Chroma(std::int32_t x, std::int32_t y) {
        return bytes[(static_cast<std::size_t>(y) * width + x) * 2 + 1];
    }
    std::uint8_t* Data() { return bytes.data(); }
};

// The standard fixes the sequence of std::mt19937, so equal sizes and seeds give equal bytes.
inline Picture RandomPicture(std::int32_t w, std::int32_t h, std::uint32_t seed) {
    Picture picture(w, h);
    std::mt19937 random(seed);
    for (auto& byte : picture.bytes) byte = static_cast<std::uint8_t>(random());
    return picture;
}

}  // namespace effects_test
