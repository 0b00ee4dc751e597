/*
 * Holds the per-byte arithmetic for noise blending and deinterlacing, each in a plain form and an
 * SSE2 form that handles 16 bytes at a time. The SSE2 loops leave the bytes after the last full
 * block to the plain helpers, so the vector and scalar formulas must stay in step. Both kernels
 * write in place: blending into the accumulated picture, deinterlacing into the odd rows.
 */
#include "pixel_kernels.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace effects {
namespace {

// Roughly a quarter of the new byte g and three quarters of the old byte h, with h / 2 rounded up
// and the other halves down. For g = 104 and h = 100: up is 50, a1 is 52 + 50 = 102, and the
// result is 51 + 50 = 101. Even 255 with 255 gives 255, so no step leaves the byte range.
std::uint8_t BlendByte(std::uint8_t g, std::uint8_t h) {
    const int up = (h + 1) / 2;
    const int a1 = g / 2 + up;
    return static_cast<std::uint8_t>(a1 / 2 + up);
}

void BlendPixels(const std::uint8_t* input, std::uint8_t* accumulated, std::size_t begin,
                 std::size_t end, int lumaThreshold, int chromaThreshold) {
    for (std::size_t i = begin; i + 1 < end; i += 2) {
        const std::uint8_t gy = input[i], gc = input[i + 1];
        const std::uint8_t hy = accumulated[i], hc = accumulated[i + 1];
        // Luma and chroma of a pair are replaced or blended together, so a pixel never mixes new
        // luma with old chroma. With a threshold of 5 a difference of 5 still blends and 6
        // replaces.
        if (std::abs(gy - hy) > lumaThreshold || std::abs(gc - hc) > chromaThreshold) {
            accumulated[i] = gy;
            accumulated[i + 1] = gc;
        } else {
            accumulated[i] = BlendByte(gy, hy);
            accumulated[i + 1] = BlendByte(gc, hc);
        }
    }
}

// Keeps the middle byte only if it lies strictly inside the range of its neighbours widened by
// their difference. For a = 100 and c = 110 the limits are 90 and 120: 95 stays, while 90 or 130
// becomes 105. With equal neighbours the limits meet, so the result is their value.
std::uint8_t DeinterlaceByte(std::uint8_t a, std::uint8_t m, std::uint8_t c) {
    const int lo = std::min(a, c), hi = std::max(a, c);
    const int d = hi - lo;
    const int lo2 = std::max(lo - d, 0), hi2 = std::min(hi + d, 255);
    if (m <= lo2 || m >= hi2) return static_cast<std::uint8_t>((a + c + 1) / 2);
    return m;
}

void DeinterlaceBytes(const std::uint8_t* above, std::uint8_t* middle, const std::uint8_t* below,
                      std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
        middle[i] = DeinterlaceByte(above[i], middle[i], below[i]);
}

// Calls row(above, middle, below, rowBytes) for the odd rows 1, 3, ... but
// the last odd row.
template <typename Row>
void ForEachCombedRow(std::uint8_t* pixels, std::int32_t width, std::int32_t height, Row&& row) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 2;
    // Height 8 gives rows 1, 3 and 5; row 7 has no row below it. Only odd rows are written and
    // only even rows serve as neighbours, so no result depends on a row already changed.
    for (std::int32_t k = 0; k < height / 2 - 1; ++k) {
        std::uint8_t* above = pixels + (2 * k) * rowBytes;
        row(above, above + rowBytes, above + 2 * rowBytes, rowBytes);
    }
}

}  // namespace

void BlendPlain(const std::uint8_t* input, std::uint8_t* accumulated, std::size_t bytes,
                int lumaThreshold, int chromaThreshold) {
    BlendPixels(input, accumulated, 0, bytes, lumaThreshold, chromaThreshold);
}

void DeinterlacePlain(std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
    ForEachCombedRow(
        pixels, width, height,
        [](const std::uint8_t* above, std::uint8_t* middle, const std::uint8_t* below,
           std::size_t rowBytes) { DeinterlaceBytes(above, middle, below, 0, rowBytes); });
}

#if defined(__SSE2__)

void BlendSse2(const std::uint8_t* input, std::uint8_t* accumulated, std::size_t bytes,
               int lumaThreshold, int chromaThreshold) {
    // Thresholds must fit in a byte to be packed into the lanes. 255 is the largest possible
    // distance, so capping there loses nothing.
    const auto luma = static_cast<std::uint8_t>(std::clamp(lumaThreshold, 0, 255));
    const auto chroma = static_cast<std::uint8_t>(std::clamp(chromaThreshold, 0, 255));
    // Byte pairs: luma in the low byte of each 16-bit lane, chroma in the high.
    const __m128i thresholds = _mm_set1_epi16(static_cast<short>(luma | (chroma << 8)));
    const __m128i zero = _mm_setzero_si128();
    // SSE2 has no shift for single bytes. The 16-bit shift drops the lowest bit of the high byte
    // into the top bit of the low byte, and this mask clears it.
    const __m128i low7 = _mm_set1_epi8(0x7F);
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulated + i));
        // Unsigned saturation makes one of the two differences 0, so OR-ing them gives the
        // absolute difference.
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(g, h), _mm_subs_epu8(h, g));
        // A byte differs where distance - threshold stays above 0.
        const __m128i within = _mm_cmpeq_epi8(_mm_subs_epu8(distance, thresholds), zero);
        const __m128i differs = _mm_xor_si128(within, _mm_set1_epi8(-1));
        // A pixel differs when either of its bytes does.
        const __m128i pixel = _mm_or_si128(
            differs, _mm_or_si128(_mm_slli_epi16(differs, 8), _mm_srli_epi16(differs, 8)));
        // ceil(h / 2) is the byte average of h and 0; floor(x / 2) a masked shift.
        const __m128i up = _mm_avg_epu8(h, zero);
        const __m128i a1 = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(g, 1), low7), up);
        const __m128i a2 = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(a1, 1), low7), up);
        const __m128i result = _mm_or_si128(_mm_and_si128(pixel, g), _mm_andnot_si128(pixel, a2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(accumulated + i), result);
    }
    // i is a multiple of 16 and so even, which keeps luma and chroma in phase for the rest. Of 200
    // bytes, the loop takes 192 and this call the last 8.
    BlendPixels(input, accumulated, i, bytes, lumaThreshold, chromaThreshold);
}

void DeinterlaceSse2(std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
    ForEachCombedRow(
        pixels, width, height,
        [](const std::uint8_t* above, std::uint8_t* middle, const std::uint8_t* below,
           std::size_t rowBytes) {
            std::size_t i = 0;
            for (; i + 16 <= rowBytes; i += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
                const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(middle + i));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
                const __m128i lo = _mm_min_epu8(a, c);
                const __m128i hi = _mm_max_epu8(a, c);
                // hi is never below lo, so this cannot wrap. The saturating steps after it do the
                // clamping to 0 and 255 that the plain version does with max and min.
                const __m128i d = _mm_sub_epi8(hi, lo);
                const __m128i lo2 = _mm_subs_epu8(lo, d);
                const __m128i hi2 = _mm_adds_epu8(hi, d);
                // SSE2 has no unsigned byte comparison, so max stands in for it: max(m, lo2)
                // equals lo2 exactly when m <= lo2, and max(m, hi2) equals m exactly when m >=
                // hi2.
                const __m128i atOrBelow = _mm_cmpeq_epi8(_mm_max_epu8(m, lo2), lo2);
                const __m128i atOrAbove = _mm_cmpeq_epi8(_mm_max_epu8(m, hi2), m);
                const __m128i replace = _mm_or_si128(atOrBelow, atOrAbove);
                // This average rounds up, matching (a + c + 1) / 2 in the plain version.
                const __m128i average = _mm_avg_epu8(a, c);
                const __m128i result =
                    _mm_or_si128(_mm_and_si128(replace, average), _mm_andnot_si128(replace, m));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(middle + i), result);
            }
            DeinterlaceBytes(above, middle, below, i, rowBytes);
        });
}

#else

// Builds without SSE2 still define both names, so callers need no conditional code and get the
// plain result.
void BlendSse2(const std::uint8_t* input, std::uint8_t* accumulated, std::size_t bytes,
               int lumaThreshold, int chromaThreshold) {
    BlendPlain(input, accumulated, bytes, lumaThreshold, chromaThreshold);
}

void DeinterlaceSse2(std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
    DeinterlacePlain(pixels, width, height);
}

#endif

}  // namespace effects
