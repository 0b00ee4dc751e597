#pragma once
// The per-byte work of the noise filter and the deinterlacer on YUY2
// pictures. Each has a plain path and an SSE2 path that give the same bytes;
// both handle any picture size without touching a byte past it.

#include <cstddef>
#include <cstdint>

namespace effects {

// Blends a new picture into the accumulated one, pixel by pixel (a pixel is
// a luma byte and the chroma byte after it). When either byte of a pixel
// differs from the accumulated byte by more than its threshold (luma:
// even bytes, chroma: odd bytes), the pixel takes the new bytes; otherwise
// each accumulated byte h moves a quarter of the way towards the new byte g:
//   a1 = g/2 + (h+1)/2,  h := a1/2 + (h+1)/2   (integer division).
// `bytes` is even.
using BlendFn = void (*)(const std::uint8_t* input, std::uint8_t* accumulated, std::size_t bytes,
                         int lumaThreshold, int chromaThreshold);
void BlendPlain(const std::uint8_t* input, std::uint8_t* accumulated, std::size_t bytes,
                int lumaThreshold, int chromaThreshold);
void BlendSse2(const std::uint8_t* input, std::uint8_t* accumulated, std::size_t bytes,
               int lumaThreshold, int chromaThreshold);

// Removes combing in place: each odd row's byte that lies outside the range
// of the bytes above and below, widened on both sides by their difference,
// takes the rounded-down average (above + below + 1) / 2. The last odd row
// (1 + 2 (height / 2 - 1)) always stays as it is.
using DeinterlaceFn = void (*)(std::uint8_t* pixels, std::int32_t width, std::int32_t height);
void DeinterlacePlain(std::uint8_t* pixels, std::int32_t width, std::int32_t height);
void DeinterlaceSse2(std::uint8_t* pixels, std::int32_t width, std::int32_t height);

}  // namespace effects
