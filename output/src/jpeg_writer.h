#pragma once
// Baseline JPEG files (three components, 4:2:0) from 24-bit pictures.

#include <cstdint>
#include <string>
#include <vector>

namespace output {

// Encodes a blue-green-red picture of `width` x `height` pixels whose rows
// are `strideBytes` apart (top-down) into JPEG bytes; empty on failure.
std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* bgr, int width, int height,
                                     int strideBytes, int quality);

// Encodes the picture and writes it to `path` (mode 0600 for a new file).
// Nothing is left at `path` when the picture cannot be encoded or written.
bool SaveJpeg(const std::string& path, const std::uint8_t* bgr, int width, int height,
              int strideBytes, int quality);

}  // namespace output
