#include "display/picture_convert.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace canvas {

namespace {

// The upper 16 bits of a signed 32-bit product (rounded toward minus infinity).
inline std::int32_t High(std::int32_t a, std::int32_t b) {
    return (a * b) >> 16;
}

inline std::int32_t Saturate(std::int32_t value) {
    value = std::clamp(value, -32768, 32767);
    return std::clamp(value, 0, 255);
}

struct Rgb {
    std::int32_t r, g, b;
};

inline Rgb PixelOf(std::int32_t luma, std::int32_t u, std::int32_t v) {
    const std::int32_t y = High(std::max(luma - 16, 0) * 8, 9539);
    return Rgb{Saturate(y + High(v, 13075)), Saturate(y + (High(u, -3209) + High(v, -6660))),
               Saturate(y + High(u, 16525))};
}

std::uint32_t PackRgb32(Rgb p) {
    return 0xFF000000u | static_cast<std::uint32_t>(p.r) << 16 |
           static_cast<std::uint32_t>(p.g) << 8 | static_cast<std::uint32_t>(p.b);
}

std::uint16_t PackRgb565(Rgb p) {
    return static_cast<std::uint16_t>((p.r & ~7) << 8 | (p.g & ~3) << 3 | p.b >> 3);
}

// The pixels from `x` to the end of the row, pair by pair.
template <typename Pixel, typename Pack>
void ConvertTail(const std::uint8_t* yuy2, Pixel* out, std::int32_t x, std::int32_t width,
                 Pack pack) {
    for (yuy2 += x * 2; x + 1 < width; x += 2, yuy2 += 4) {
        const std::int32_t u = (yuy2[1] - 128) * 8;
        const std::int32_t v = (yuy2[3] - 128) * 8;
        out[x] = pack(PixelOf(yuy2[0], u, v));
        out[x + 1] = pack(PixelOf(yuy2[2], u, v));
    }
}

// Eight pixels at once with the same fixed-point maths: the high half of a
// 16 x 16-bit product is exactly High(), and the saturating adds and the
// clamp give the scalar results bit for bit.
struct Colours8 {
    __m128i b, g, r;  // 0-255 in 16-bit lanes
};

// Eight pixels from their luma and chroma bytes, one per 16-bit lane.
inline Colours8 Convert8(__m128i luma, __m128i u, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_mulhi_epi16(
        _mm_slli_epi16(_mm_max_epi16(_mm_sub_epi16(luma, _mm_set1_epi16(16)), zero), 3),
        _mm_set1_epi16(9539));
    u = _mm_slli_epi16(_mm_sub_epi16(u, _mm_set1_epi16(128)), 3);
    v = _mm_slli_epi16(_mm_sub_epi16(v, _mm_set1_epi16(128)), 3);
    const __m128i top = _mm_set1_epi16(255);
    auto clamp = [&](__m128i value) { return _mm_min_epi16(_mm_max_epi16(value, zero), top); };
    return Colours8{
        clamp(_mm_adds_epi16(y, _mm_mulhi_epi16(u, _mm_set1_epi16(16525)))),
        clamp(_mm_adds_epi16(y, _mm_adds_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(-3209)),
                                               _mm_mulhi_epi16(v, _mm_set1_epi16(-6660))))),
        clamp(_mm_adds_epi16(y, _mm_mulhi_epi16(v, _mm_set1_epi16(13075))))};
}

// Eight pixels of a YUY2 row.
inline Colours8 Convert8(const std::uint8_t* yuy2) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yuy2));
    const __m128i luma = _mm_and_si128(pixels, _mm_set1_epi16(0x00FF));
    const __m128i chroma = _mm_srli_epi16(pixels, 8);  // U0 V0 U1 V1 ...
    const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(2, 2, 0, 0)),
                                          _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 3, 1, 1)),
                                          _MM_SHUFFLE(3, 3, 1, 1));
    return Convert8(luma, u, v);
}

inline void Store8(const Colours8& c, std::uint32_t* out) {
    const __m128i blueGreen = _mm_or_si128(c.b, _mm_slli_epi16(c.g, 8));
    const __m128i redAlpha = _mm_or_si128(c.r, _mm_set1_epi16(static_cast<short>(0xFF00)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blueGreen, redAlpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(blueGreen, redAlpha));
}

inline void Store8(const Colours8& c, std::uint16_t* out) {
    const __m128i red = _mm_slli_epi16(_mm_and_si128(c.r, _mm_set1_epi16(0xF8)), 8);
    const __m128i green = _mm_slli_epi16(_mm_and_si128(c.g, _mm_set1_epi16(0xFC)), 3);
    const __m128i blue = _mm_srli_epi16(c.b, 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(red, _mm_or_si128(green, blue)));
}

// The pixel under the centre of each destination pixel: source index
// first + floor((2d + 1) * span / (2 * count)).
inline std::int32_t Nearest(std::int32_t d, std::int32_t first, std::int32_t span,
                            std::int32_t count) {
    return first +
           static_cast<std::int32_t>((std::int64_t{2} * d + 1) * span / (std::int64_t{2} * count));
}

// The source column under the centre of each pane column, padded to whole
// groups of eight with the last column, so that the last group reads real
// source pixels.
std::vector<std::int32_t> SourceColumns(const ScaleRect& part, std::int32_t width) {
    const auto padded = static_cast<std::size_t>((width + 7) / 8 * 8);
    std::vector<std::int32_t> columns(padded);
    for (std::size_t x = 0; x < padded; ++x) {
        const auto d = static_cast<std::int32_t>(std::min<std::size_t>(x, width - 1));
        columns[x] = Nearest(d, part.x, part.width, width);
    }
    return columns;
}

template <typename Pixel>
Pixel* PaneRow(const ScaleTarget& pane, std::int32_t row) {
    return reinterpret_cast<Pixel*>(pane.destination +
                                    static_cast<std::ptrdiff_t>(row) * pane.stride);
}

// The first `count` (at most eight) pixels of a group.
template <typename Pixel>
inline void StoreGroup(const Colours8& c, Pixel* out, std::int32_t count) {
    if (count >= 8) {
        Store8(c, out);
        return;
    }
    alignas(16) Pixel group[8];
    Store8(c, group);
    std::copy(group, group + count, out);
}

// Runs rows(pixel, first, count) over the pane's rows, with a Pixel of the
// pane's format as `pixel`: in strips on the pool's workers for a large
// pane, else on the calling thread alone.
template <typename Rows>
void InStrips(WorkerPool* pool, const ScaleTarget& pane, const Rows& rows) {
    const auto run = [&](std::int32_t first, std::int32_t count) {
        if (pane.bytesPerPixel == 2)
            rows(std::uint16_t{}, first, count);
        else
            rows(std::uint32_t{}, first, count);
    };
    const std::int64_t pixels = std::int64_t{pane.width} * pane.height;
    const int strips = pool != nullptr && pixels >= kParallelScalePixels
                           ? std::min(pool->JobCount(), pane.height)
                           : 1;
    if (strips == 1) {
        run(0, pane.height);
        return;
    }
    const std::int32_t perStrip = pane.height / strips;
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < strips; ++i) {
        const std::int32_t first = i * perStrip;
        const std::int32_t count = i + 1 == strips ? pane.height - first : perStrip;
        jobs.push_back([&run, first, count] { run(first, count); });
    }
    pool->Run(jobs);
}

bool Drawable(const ScaleRect& part, const ScaleTarget& pane) {
    return pane.width > 0 && pane.height > 0 && part.width > 0 && part.height > 0;
}

// ----------------------------------------------------------------- YUY2

// Where each pane column samples its source row: the byte offset of its
// pixel pair (Y0 U Y1 V), and whether it is the pair's second pixel (-1) or
// its first (0).
struct ColumnMap {
    std::vector<std::int32_t> pair;
    std::vector<std::int32_t> second;
};

// The pairs of four pane columns, one 32-bit word each.
inline __m128i Pairs4(const std::uint8_t* row, const std::int32_t* pair) {
    std::uint32_t w[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&w[i], row + pair[i], 4);
    return _mm_setr_epi32(static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]),
                          static_cast<int>(w[3]));
}

// The luma of each column from its pair: the first or the second Y.
inline __m128i Luma4(__m128i pairs, __m128i second) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(second, _mm_and_si128(_mm_srli_epi32(pairs, 16), byte)),
                        _mm_andnot_si128(second, _mm_and_si128(pairs, byte)));
}

// One pane row from one source row, through the column maps.
template <typename Pixel>
void ScaleRow(const std::uint8_t* row, const ColumnMap& columns, std::int32_t width, Pixel* out) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    for (std::int32_t x = 0; x < width; x += 8) {
        const std::int32_t* pair = columns.pair.data() + x;
        const auto* second = reinterpret_cast<const __m128i*>(columns.second.data() + x);
        const __m128i low = Pairs4(row, pair);
        const __m128i high = Pairs4(row, pair + 4);
        const __m128i luma = _mm_packs_epi32(Luma4(low, _mm_loadu_si128(second)),
                                             Luma4(high, _mm_loadu_si128(second + 1)));
        const __m128i u = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, 8), byte),
                                          _mm_and_si128(_mm_srli_epi32(high, 8), byte));
        const __m128i v = _mm_packs_epi32(_mm_srli_epi32(low, 24), _mm_srli_epi32(high, 24));
        StoreGroup(Convert8(luma, u, v), out + x, width - x);
    }
}

inline void ConvertRow(const std::uint8_t* yuy2, std::uint32_t* out, std::int32_t width) {
    ConvertRowToRgb32(yuy2, out, width);
}
inline void ConvertRow(const std::uint8_t* yuy2, std::uint16_t* out, std::int32_t width) {
    ConvertRowToRgb565(yuy2, out, width);
}

template <typename Pixel>
void ScaleRows(const ScaleJob& job, const ColumnMap& columns, std::int32_t firstRow,
               std::int32_t rows) {
    const ScaleTarget& pane = job.pane;
    // Columns one to one (from a whole pixel pair on): the row converter
    // reads the source row straight, without the column maps.
    const bool sameWidth =
        job.sourceRect.width == pane.width && job.sourceRect.x % 2 == 0 && pane.width % 2 == 0;
    for (std::int32_t dy = firstRow; dy < firstRow + rows; ++dy) {
        const std::int32_t sy = Nearest(dy, job.sourceRect.y, job.sourceRect.height, pane.height);
        const std::uint8_t* row = job.source + static_cast<std::ptrdiff_t>(sy) * job.sourceStride;
        Pixel* out = PaneRow<Pixel>(pane, dy);
        if (sameWidth) {
            ConvertRow(row + job.sourceRect.x * 2, out, pane.width);
        } else {
            ScaleRow(row, columns, pane.width, out);
        }
    }
}

// ------------------------------------------------------------ planar 4:2:0

// The luma and chroma of eight pane columns (source columns `columns`),
// one 16-bit lane each. The samples are put together in 32-bit words (Y, U
// and V in its low three bytes) and separated with whole-register steps.
inline void Gather8(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                    const std::int32_t* columns, __m128i* luma, __m128i* blue, __m128i* red) {
    int samples[8];
    for (int i = 0; i < 8; ++i) {
        const std::int32_t sx = columns[i];
        samples[i] = y[sx] | u[sx >> 1] << 8 | v[sx >> 1] << 16;
    }
    // From registers, not through memory: a 16-byte load of words just
    // stored one by one waits for the stores.
    const __m128i low = _mm_setr_epi32(samples[0], samples[1], samples[2], samples[3]);
    const __m128i high = _mm_setr_epi32(samples[4], samples[5], samples[6], samples[7]);
    const __m128i byte = _mm_set1_epi32(0xFF);
    *luma = _mm_packs_epi32(_mm_and_si128(low, byte), _mm_and_si128(high, byte));
    *blue = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, 8), byte),
                            _mm_and_si128(_mm_srli_epi32(high, 8), byte));
    *red = _mm_packs_epi32(_mm_srli_epi32(low, 16), _mm_srli_epi32(high, 16));
}

// Eight pixels read straight from an even column on: eight luma bytes and
// four of each chroma plane, each chroma byte for two pixels.
inline Colours8 Convert8(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const auto twice = [&](const std::uint8_t* chroma) {
        std::int32_t four;
        std::memcpy(&four, chroma, 4);
        const __m128i bytes = _mm_cvtsi32_si128(four);
        return _mm_unpacklo_epi8(_mm_unpacklo_epi8(bytes, bytes), zero);
    };
    const __m128i y =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma)), zero);
    return Convert8(y, twice(u), twice(v));
}

// The rows of the three planes that pane row `dy` samples.
struct PlanarRow {
    const std::uint8_t* y;
    const std::uint8_t* u;
    const std::uint8_t* v;
};
inline PlanarRow SourceRow(const PlanarScaleJob& job, std::int32_t dy) {
    const std::int32_t sy = Nearest(dy, job.sourceRect.y, job.sourceRect.height, job.pane.height);
    const auto at = [&](int plane, std::int32_t row) {
        return job.planes[plane] + static_cast<std::ptrdiff_t>(row) * job.strides[plane];
    };
    return PlanarRow{at(0, sy), at(1, sy / 2), at(2, sy / 2)};
}

// Columns one to one from an even column: the pane columns before this one
// are whole groups of eight read straight, the rest go through the column
// maps.
inline std::int32_t StraightColumns(const PlanarScaleJob& job) {
    return job.sourceRect.width == job.pane.width && job.sourceRect.x % 2 == 0
               ? job.pane.width / 8 * 8
               : 0;
}

// The straight groups from pane column x on, eight pixels at a time.
template <typename Pixel>
inline void ConvertStraight(const PlanarRow& row, std::int32_t x0, std::int32_t x,
                            std::int32_t straight, Pixel* out) {
    for (; x < straight; x += 8) {
        const std::int32_t c = (x0 + x) / 2;
        Store8(Convert8(row.y + x0 + x, row.u + c, row.v + c), out + x);
    }
}

struct StraightBy8 {
    template <typename Pixel>
    [[gnu::always_inline]] void operator()(const PlanarRow& row, std::int32_t x0,
                                           std::int32_t straight, Pixel* out) const {
        ConvertStraight(row, x0, 0, straight, out);
    }
};

// With AVX2 sixteen pixels at once, the maths of Convert8 lane for lane in
// 256-bit registers, so that both give the same pixels.
struct Colours16 {
    __m256i b, g, r;  // 0-255 in 16-bit lanes
};

__attribute__((target("avx2"))) inline __m256i Clamp16(__m256i value) {
    return _mm256_min_epi16(_mm256_max_epi16(value, _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
}

__attribute__((target("avx2"))) inline Colours16 Convert16(__m256i luma, __m256i u, __m256i v) {
    const __m256i y = _mm256_mulhi_epi16(
        _mm256_slli_epi16(
            _mm256_max_epi16(_mm256_sub_epi16(luma, _mm256_set1_epi16(16)), _mm256_setzero_si256()),
            3),
        _mm256_set1_epi16(9539));
    u = _mm256_slli_epi16(_mm256_sub_epi16(u, _mm256_set1_epi16(128)), 3);
    v = _mm256_slli_epi16(_mm256_sub_epi16(v, _mm256_set1_epi16(128)), 3);
    return Colours16{
        Clamp16(_mm256_adds_epi16(y, _mm256_mulhi_epi16(u, _mm256_set1_epi16(16525)))),
        Clamp16(_mm256_adds_epi16(
            y, _mm256_adds_epi16(_mm256_mulhi_epi16(u, _mm256_set1_epi16(-3209)),
                                 _mm256_mulhi_epi16(v, _mm256_set1_epi16(-6660))))),
        Clamp16(_mm256_adds_epi16(y, _mm256_mulhi_epi16(v, _mm256_set1_epi16(13075))))};
}

// Eight chroma bytes, each widened into the 16-bit lanes of two pixels.
__attribute__((target("avx2"))) inline __m256i Twice8(const std::uint8_t* chroma) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chroma));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(bytes, bytes));
}

// Sixteen pixels read straight from an even column on.
__attribute__((target("avx2"))) inline Colours16 Convert16(const std::uint8_t* luma,
                                                           const std::uint8_t* u,
                                                           const std::uint8_t* v) {
    const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)));
    return Convert16(y, Twice8(u), Twice8(v));
}

__attribute__((target("avx2"))) inline void Store16(const Colours16& c, std::uint32_t* out) {
    const __m256i blueGreen = _mm256_or_si256(c.b, _mm256_slli_epi16(c.g, 8));
    const __m256i redAlpha = _mm256_or_si256(c.r, _mm256_set1_epi16(static_cast<short>(0xFF00)));
    // The unpacks work within each 128-bit half: pixels 0-3 and 8-11, 4-7
    // and 12-15.
    const __m256i low = _mm256_unpacklo_epi16(blueGreen, redAlpha);
    const __m256i high = _mm256_unpackhi_epi16(blueGreen, redAlpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_permute2x128_si256(low, high, 0x31));
}

__attribute__((target("avx2"))) inline void Store16(const Colours16& c, std::uint16_t* out) {
    const __m256i red = _mm256_slli_epi16(_mm256_and_si256(c.r, _mm256_set1_epi16(0xF8)), 8);
    const __m256i green = _mm256_slli_epi16(_mm256_and_si256(c.g, _mm256_set1_epi16(0xFC)), 3);
    const __m256i blue = _mm256_srli_epi16(c.b, 3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(red, _mm256_or_si256(green, blue)));
}

// Sixteen pixels a step, then a last group of eight where one is left.
struct StraightBy16 {
    template <typename Pixel>
    __attribute__((target("avx2"))) void operator()(const PlanarRow& row, std::int32_t x0,
                                                    std::int32_t straight, Pixel* out) const {
        std::int32_t x = 0;
        for (; x + 16 <= straight; x += 16) {
            const std::int32_t c = (x0 + x) / 2;
            Store16(Convert16(row.y + x0 + x, row.u + c, row.v + c), out + x);
        }
        ConvertStraight(row, x0, x, straight, out);
    }
};

// The pane's rows from firstRow on: whole groups read straight where the
// columns are one to one by straight(row, x0, straight, out), the rest
// sampled group by group by sample(row, x, &luma, &blue, &red). Inlined into
// each caller, so that both are compiled with the caller's instructions.
template <typename Pixel, typename Sample, typename Straight = StraightBy8>
[[gnu::always_inline]] inline void PlanarRows(const PlanarScaleJob& job, std::int32_t firstRow,
                                              std::int32_t rows, const Sample& sample,
                                              const Straight& convertStraight = Straight{}) {
    const ScaleTarget& pane = job.pane;
    const std::int32_t straight = StraightColumns(job);
    for (std::int32_t dy = firstRow; dy < firstRow + rows; ++dy) {
        const PlanarRow row = SourceRow(job, dy);
        Pixel* out = PaneRow<Pixel>(pane, dy);
        convertStraight(row, job.sourceRect.x, straight, out);
        for (std::int32_t x = straight; x < pane.width; x += 8) {
            __m128i luma, blue, red;
            sample(row, x, &luma, &blue, &red);
            StoreGroup(Convert8(luma, blue, red), out + x, pane.width - x);
        }
    }
}

// Each group gathered byte by byte through the column maps.
struct GatherGroup {
    const std::vector<std::int32_t>& columns;
    [[gnu::always_inline]] void operator()(const PlanarRow& row, std::int32_t x, __m128i* luma,
                                           __m128i* blue, __m128i* red) const {
        Gather8(row.y, row.u, row.v, columns.data() + x, luma, blue, red);
    }
};

template <typename Pixel>
void ScalePlanarRows(const PlanarScaleJob& job, const std::vector<std::int32_t>& columns,
                     std::int32_t firstRow, std::int32_t rows) {
    PlanarRows<Pixel>(job, firstRow, rows, GatherGroup{columns});
}

// With SSSE3 the samples of a group of eight pane columns are picked out of
// a few 16-byte loads of the luma row and of each chroma row by byte
// shuffles, one shuffle mask per load, straight into 16-bit lanes. The
// column maps are fixed for a draw, so the loads and masks are worked out
// once per draw. A group whose columns span more than the widest window is
// gathered byte by byte as without SSSE3.
constexpr int kMaxLumaLoads = 4;
// Luma columns less than 64 apart have chroma columns less than 32 apart.
constexpr int kMaxChromaLoads = 2;

struct ShuffleMask {
    alignas(16) std::uint8_t bytes[16];
};
struct ShuffleGroup {
    std::int32_t lumaAt, chromaAt;        // the first byte loaded from each row
    std::int32_t lumaLoads, chromaLoads;  // 0: gathered
    std::int32_t firstMask;               // the luma loads' masks, then the chroma ones'
};
struct ShufflePlan {
    std::vector<ShuffleGroup> groups;  // one per eight pane columns
    std::vector<ShuffleMask> masks;
};

// The 16-byte loads that cover the samples first..last (ascending) of a row
// whose samples end at `end`, at most maxLoads of them: their number (0 if
// more are needed, or the row is too short) and where they start. They
// start at `first` or, near the end of the row, early enough to stay in it.
int Loads(std::int32_t first, std::int32_t last, std::int32_t end, int maxLoads, std::int32_t* at) {
    const int loads = (last - first) / 16 + 1;
    if (loads > maxLoads || end < loads * 16) return 0;
    *at = std::min(first, end - loads * 16);
    return loads;
}

// Mask k moves each of the eight samples found in the k-th load into the
// low byte of its lane and clears the rest (a mask byte with its top bit set
// gives zero).
void AddMasks(const std::int32_t* samples, std::int32_t at, int loads,
              std::vector<ShuffleMask>* masks) {
    for (int k = 0; k < loads; ++k) {
        ShuffleMask mask;
        std::fill(std::begin(mask.bytes), std::end(mask.bytes), std::uint8_t{0x80});
        for (int i = 0; i < 8; ++i) {
            const std::int32_t index = samples[i] - at - 16 * k;
            if (index >= 0 && index < 16) mask.bytes[2 * i] = static_cast<std::uint8_t>(index);
        }
        masks->push_back(mask);
    }
}

ShufflePlan PlanShuffles(const std::vector<std::int32_t>& columns, const ScaleRect& part) {
    const std::int32_t end = part.x + part.width;
    const std::int32_t chromaEnd = (end - 1) / 2 + 1;
    ShufflePlan plan;
    for (std::size_t x = 0; x < columns.size(); x += 8) {
        const std::int32_t* luma = columns.data() + x;
        std::int32_t chroma[8];
        for (int i = 0; i < 8; ++i) chroma[i] = luma[i] / 2;
        ShuffleGroup group{};
        group.lumaLoads = Loads(luma[0], luma[7], end, kMaxLumaLoads, &group.lumaAt);
        if (group.lumaLoads != 0)
            group.chromaLoads =
                Loads(chroma[0], chroma[7], chromaEnd, kMaxChromaLoads, &group.chromaAt);
        if (group.chromaLoads == 0) group.lumaLoads = 0;
        group.firstMask = static_cast<std::int32_t>(plan.masks.size());
        if (group.lumaLoads != 0) {
            AddMasks(luma, group.lumaAt, group.lumaLoads, &plan.masks);
            AddMasks(chroma, group.chromaAt, group.chromaLoads, &plan.masks);
        }
        plan.groups.push_back(group);
    }
    return plan;
}

// The samples that mask k picks out of the k-th load.
__attribute__((target("ssse3"))) inline __m128i ShuffledLoad(const std::uint8_t* row,
                                                             const ShuffleMask* masks, int k) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * k)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(masks[k].bytes)));
}

__attribute__((target("ssse3"))) inline __m128i Shuffled(const std::uint8_t* row,
                                                         const ShuffleMask* masks, int loads) {
    __m128i samples = ShuffledLoad(row, masks, 0);
    for (int k = 1; k < loads; ++k) samples = _mm_or_si128(samples, ShuffledLoad(row, masks, k));
    return samples;
}

// Each group shuffled out of its loads, or gathered where it spans too far.
struct ShuffleGroups {
    const std::vector<std::int32_t>& columns;
    const ShufflePlan& plan;
    __attribute__((target("ssse3"))) void operator()(const PlanarRow& row, std::int32_t x,
                                                     __m128i* luma, __m128i* blue,
                                                     __m128i* red) const {
        const ShuffleGroup& group = plan.groups[static_cast<std::size_t>(x / 8)];
        if (group.lumaLoads == 0) {
            Gather8(row.y, row.u, row.v, columns.data() + x, luma, blue, red);
            return;
        }
        const ShuffleMask* masks = plan.masks.data() + group.firstMask;
        *luma = Shuffled(row.y + group.lumaAt, masks, group.lumaLoads);
        masks += group.lumaLoads;
        *blue = Shuffled(row.u + group.chromaAt, masks, group.chromaLoads);
        *red = Shuffled(row.v + group.chromaAt, masks, group.chromaLoads);
    }
};

template <typename Pixel>
__attribute__((target("ssse3"))) void ShufflePlanarRows(const PlanarScaleJob& job,
                                                        const ShuffleGroups& groups,
                                                        std::int32_t firstRow, std::int32_t rows) {
    PlanarRows<Pixel>(job, firstRow, rows, groups);
}

// As ShufflePlanarRows, the straight groups sixteen pixels at a time.
template <typename Pixel>
__attribute__((target("avx2"))) void WidePlanarRows(const PlanarScaleJob& job,
                                                    const ShuffleGroups& groups,
                                                    std::int32_t firstRow, std::int32_t rows) {
    PlanarRows<Pixel>(job, firstRow, rows, groups, StraightBy16{});
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

}  // namespace

void ConvertRowToRgb32(const std::uint8_t* yuy2, std::uint32_t* rgb32, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) Store8(Convert8(yuy2 + x * 2), rgb32 + x);
    ConvertTail(yuy2, rgb32, x, width, PackRgb32);
}

void ConvertRowToRgb565(const std::uint8_t* yuy2, std::uint16_t* rgb565, std::int32_t width) {
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) Store8(Convert8(yuy2 + x * 2), rgb565 + x);
    ConvertTail(yuy2, rgb565, x, width, PackRgb565);
}

void RunConvertJob(const ConvertJob& job) {
    const std::size_t sourceRowBytes = static_cast<std::size_t>(job.width) * 2;
    for (std::int32_t row = 0; row < job.rows; ++row) {
        const std::uint8_t* source = job.source + sourceRowBytes * row;
        std::uint8_t* destination =
            job.destination + static_cast<std::size_t>(job.destinationRowBytes) * row;
        if (job.destinationRowBytes == job.width * 2)
            ConvertRowToRgb565(source, reinterpret_cast<std::uint16_t*>(destination), job.width);
        else
            ConvertRowToRgb32(source, reinterpret_cast<std::uint32_t*>(destination), job.width);
    }
}

WorkerPool::WorkerPool(int workers) {
    if (workers < 0) {
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        workers = static_cast<int>(processors) - 1;
    }
    m_jobs.assign(static_cast<std::size_t>(workers), nullptr);
    for (int k = 0; k < workers; ++k) m_threads.emplace_back([this, k] { WorkerLoop(k); });
}

WorkerPool::~WorkerPool() {
    {
        platform::MutexLock lock(m_lock);
        m_stop = true;
    }
    m_start.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void WorkerPool::WorkerLoop(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void()>* job = nullptr;
        {
            platform::MutexLock lock(m_lock);
            while (!m_stop && m_batch == seen) lock.Wait(m_start);
            if (m_stop) return;
            seen = m_batch;
            job = m_jobs[static_cast<std::size_t>(index)];
        }
        if (job != nullptr) (*job)();
        {
            platform::MutexLock lock(m_lock);
            m_jobs[static_cast<std::size_t>(index)] = nullptr;
            if (--m_pending == 0) m_done.notify_one();
        }
    }
}

void WorkerPool::RunBatch(const std::function<void()>* jobs, int count) {
    if (count <= 0) return;
    if (count == 1 || m_threads.empty()) {
        for (int i = 0; i < count; ++i) jobs[i]();
        return;
    }
    {
        platform::MutexLock lock(m_lock);
        for (std::size_t k = 0; k < m_jobs.size(); ++k)
            m_jobs[k] = static_cast<int>(k) + 1 < count ? &jobs[k + 1] : nullptr;
        m_pending = static_cast<int>(m_threads.size());
        ++m_batch;
    }
    m_start.notify_all();
    jobs[0]();
    platform::MutexLock lock(m_lock);
    while (m_pending != 0) lock.Wait(m_done);
}

void WorkerPool::Run(const std::vector<std::function<void()>>& jobs) {
    const int perBatch = JobCount();
    for (std::size_t at = 0; at < jobs.size(); at += static_cast<std::size_t>(perBatch)) {
        const int count = static_cast<int>(std::min<std::size_t>(perBatch, jobs.size() - at));
        RunBatch(jobs.data() + at, count);
    }
}

void ConvertPicture(WorkerPool* pool, const std::uint8_t* yuy2, std::int32_t width,
                    std::int32_t height, std::uint8_t* destination, int bytesPerPixel) {
    const std::int32_t rowBytes = width * bytesPerPixel;
    const int strips = pool != nullptr ? std::min(pool->JobCount(), std::max(1, height)) : 1;
    const std::int32_t rowsPerStrip = height / strips;
    std::vector<ConvertJob> parts;
    for (int i = 0; i < strips; ++i) {
        const std::int32_t firstRow = i * rowsPerStrip;
        const std::int32_t rows = i + 1 == strips ? height - firstRow : rowsPerStrip;
        parts.push_back(ConvertJob{yuy2 + static_cast<std::size_t>(firstRow) * width * 2,
                                   destination + static_cast<std::size_t>(firstRow) * rowBytes,
                                   rowBytes, width, rows});
    }
    if (pool == nullptr || strips == 1) {
        for (const ConvertJob& part : parts) RunConvertJob(part);
        return;
    }
    std::vector<std::function<void()>> jobs;
    for (const ConvertJob& part : parts) jobs.push_back([&part] { RunConvertJob(part); });
    pool->Run(jobs);
}

void ScalePicture(WorkerPool* pool, const ScaleJob& job) {
    if (!Drawable(job.sourceRect, job.pane)) return;
    ColumnMap columns;
    for (const std::int32_t sx : SourceColumns(job.sourceRect, job.pane.width)) {
        columns.pair.push_back((sx & ~1) * 2);
        columns.second.push_back(sx % 2 != 0 ? -1 : 0);
    }
    InStrips(pool, job.pane, [&](auto pixel, std::int32_t first, std::int32_t count) {
        ScaleRows<decltype(pixel)>(job, columns, first, count);
    });
}

void ScalePlanarPicture(WorkerPool* pool, const PlanarScaleJob& job,
                        ScalerInstructions instructions) {
    if (!Drawable(job.sourceRect, job.pane)) return;
    const std::vector<std::int32_t> columns = SourceColumns(job.sourceRect, job.pane.width);
    if (instructions != ScalerInstructions::kSse2 && HasSsse3()) {
        const ShufflePlan plan = PlanShuffles(columns, job.sourceRect);
        const ShuffleGroups groups{columns, plan};
        // Only rows with sixteen columns read straight gain from AVX2; the
        // others keep the code that samples them fastest.
        const bool wide =
            instructions == ScalerInstructions::kFastest && StraightColumns(job) >= 16 && HasAvx2();
        InStrips(pool, job.pane, [&](auto pixel, std::int32_t first, std::int32_t count) {
            if (wide)
                WidePlanarRows<decltype(pixel)>(job, groups, first, count);
            else
                ShufflePlanarRows<decltype(pixel)>(job, groups, first, count);
        });
        return;
    }
    InStrips(pool, job.pane, [&](auto pixel, std::int32_t first, std::int32_t count) {
        ScalePlanarRows<decltype(pixel)>(job, columns, first, count);
    });
}

}  // namespace canvas
