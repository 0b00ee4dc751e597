/*
 * Checks the YUY2 blend and deinterlace kernels against bytes worked out by hand, and the SSE2
 * path against the plain one on random pictures. The noise filter tests then cover what is kept
 * between calls: the accumulated picture, the last frame id and the size of each channel. The last
 * part feeds made-up CPUID values to the feature word, which decides the kernel a filter uses. The
 * SSE2 kernels are called directly, without asking for the feature first, so the tests need a
 * processor that has it.
 */
#include "pixel_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu_features.h"
#include "motion_detector.h"
#include "noise_filter.h"
#include "yuy2_pictures.h"

namespace {

using effects_test::Picture;
using effects_test::RandomPicture;

struct Kernel {
    const char* name;
    effects::BlendFn blend;
    effects::DeinterlaceFn deinterlace;
};
// Tests that loop over this table hold every path in it to the same expected bytes; the name only
// tells the paths apart in a failure message.
const Kernel kKernels[] = {
    {"plain", effects::BlendPlain, effects::DeinterlacePlain},
    {"sse2", effects::BlendSse2, effects::DeinterlaceSse2},
};

// ------------------------------------------------------------ noise blend

struct BlendCase {
    std::uint8_t oldLuma, oldChroma;  // accumulated
    std::uint8_t newLuma, newChroma;  // input
    std::uint8_t luma, chroma;        // the accumulated pixel after the blend
};

TEST(NoiseBlend, EachPixelIsReplacedOrMovedAQuarterTowardsTheNewBytes) {
    // Traced for old 100 and new 95: a1 = 47 + 50 = 97, then 48 + 50 = 98. For old 2 and new 1: a1
    // = 0 + 1 = 1, then 0 + 1 = 1. Each half is rounded on its own before the sum, which is why a
    // rounding byte average does not give the same result.
    const BlendCase cases[] = {
        {100, 128, 106, 128, 106, 128},  // luma +6: the new pixel
        {100, 128, 100, 122, 100, 122},  // chroma -6: the new pixel
        {100, 100, 104, 104, 101, 101},  // within 5: a1 = 52 + 50, 51 + 50
        {100, 100, 105, 95, 101, 98},    // the thresholds themselves blend
        {2, 2, 1, 1, 1, 1},              // odd new, even old: a byte average would give 2
        {100, 100, 101, 101, 100, 100},  // ... and 101 here
        {255, 0, 250, 5, 254, 1},        // the ends of the range
    };
    // The pixel at lanes of the 16-byte steps and in the tail after them.
    for (const Kernel& kernel : kKernels) {
        // The 22 bytes are 11 pixels: pixels 0 to 7 fill one 16-byte step, and pixels 8 to 10 are
        // the 6 bytes left for the tail.
        for (const int at : {0, 3, 7, 8, 9, 10}) {
            for (const BlendCase& c : cases) {
                std::vector<std::uint8_t> input(22, 7), accumulated(22, 7);
                accumulated[2 * at] = c.oldLuma;
                accumulated[2 * at + 1] = c.oldChroma;
                input[2 * at] = c.newLuma;
                input[2 * at + 1] = c.newChroma;
                kernel.blend(input.data(), accumulated.data(), input.size(), 5, 5);
                EXPECT_EQ(accumulated[2 * at], c.luma)
                    << kernel.name << " pixel " << at << " old " << int(c.oldLuma) << " new "
                    << int(c.newLuma);
                EXPECT_EQ(accumulated[2 * at + 1], c.chroma)
                    << kernel.name << " pixel " << at << " old " << int(c.oldChroma) << " new "
                    << int(c.newChroma);
                // The other pixels (equal bytes) stay.
                for (int other = 0; other < 11; ++other) {
                    if (other == at) continue;
                    // Equal bytes blend to themselves, 3 + 4 = 7 in both steps, so any other value
                    // means that the tested pixel's choice spilled into a neighbour.
                    EXPECT_EQ(accumulated[2 * other], 7) << kernel.name;
                }
            }
        }
    }
}

TEST(NoiseBlend, TheVectorPathGivesThePlainPathsBytes) {
    // The sizes differ in what is left after the 16-byte steps: 7 x 3 is 42 bytes, two steps and
    // 10 over; 704 x 9 divides evenly; 1 x 1 is 2 bytes and never reaches a step.
    for (const auto& [width, height] : {std::pair{7, 3}, {13, 5}, {704, 9}, {1, 1}, {33, 2}}) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            Picture input = RandomPicture(width, height, seed);
            Picture old = RandomPicture(width, height, seed + 100);
            // Near values too, so that both branches are taken.
            for (std::size_t i = 0; i < old.bytes.size(); i += 3)
                old.bytes[i] = static_cast<std::uint8_t>(input.bytes[i] + (i % 11) - 5);
            // A blend overwrites the accumulated bytes, so each path needs its own copy of the
            // same start.
            std::vector<std::uint8_t> plain = old.bytes, vector = old.bytes;
            effects::BlendPlain(input.Data(), plain.data(), plain.size(), 5, 5);
            effects::BlendSse2(input.Data(), vector.data(), vector.size(), 5, 5);
            EXPECT_EQ(plain, vector) << width << "x" << height << " seed " << seed;
        }
    }
}

// ----------------------------------------------------------- noise filter

TEST(NoiseFilter, FirstPictureIsKeptThenLaterPicturesAreBlended) {
    effects::NoiseFilter filter(effects::ProcessorFeatures());
    ASSERT_TRUE(filter.Resize(0, 9, 3));  // 9 pixels: a tail after the 16-byte steps
    Picture first(9, 3, 100, 100);
    // This one byte puts pixel (0, 0) 54 away from the next picture, while the rest of the picture
    // is only 4 away.
    first.Luma(0, 0) = 50;
    const std::vector<std::uint8_t> original = first.bytes;
    EXPECT_EQ(filter.Filter({0, first.Data(), 1, 9, 3}), 0);
    EXPECT_EQ(first.bytes, original);

    Picture second(9, 3, 104, 104);
    EXPECT_EQ(filter.Filter({0, second.Data(), 2, 9, 3}), 0);
    EXPECT_EQ(second.Luma(0, 0), 104);  // far from 50: taken
    // The chroma moved only from 100 to 104, which would blend on its own. It is taken whole
    // because the luma of the same pixel is over its threshold.
    EXPECT_EQ(second.Chroma(0, 0), 104);
    // Pixel (8, 2) is the last of the 27, in the 6 bytes after three 16-byte steps. Each of these
    // goes from 100 to 101: a1 = 52 + 50 = 102, then 51 + 50 = 101.
    for (const auto& [x, y] : {std::pair{1, 0}, {8, 0}, {8, 2}}) {
        EXPECT_EQ(second.Luma(x, y), 101) << x << "," << y;
        EXPECT_EQ(second.Chroma(x, y), 101) << x << "," << y;
    }
    // The result is written to both places: the caller's picture and the accumulated picture that
    // the next call blends into.
    EXPECT_EQ(std::memcmp(filter.Filtered(0), second.Data(), second.bytes.size()), 0);

    // The same frame id again: nothing happens to the picture.
    Picture again(9, 3, 0, 0);
    // A repeated id answers 0 like a filtered picture, so the caller cannot tell the two apart by
    // the answer.
    EXPECT_EQ(filter.Filter({0, again.Data(), 2, 9, 3}), 0);
    EXPECT_EQ(again.bytes, Picture(9, 3, 0, 0).bytes);

    // A new size makes the next picture the first again.
    ASSERT_TRUE(filter.Resize(0, 8, 3));
    Picture resized(8, 3, 30, 30);
    EXPECT_EQ(filter.Filter({0, resized.Data(), 3, 8, 3}), 0);
    EXPECT_EQ(resized.bytes, Picture(8, 3, 30, 30).bytes);
}

TEST(NoiseFilter, APictureOfAnotherSizeIsLeftUntouched) {
    effects::NoiseFilter filter(effects::ProcessorFeatures());
    ASSERT_TRUE(filter.Resize(1, 64, 48));
    Picture first(64, 48, 100);
    ASSERT_EQ(filter.Filter({1, first.Data(), 1, 64, 48}), 0);
    // A smaller picture (the channel was resized by another thread after the
    // caller's resize): refused, neither read nor written.
    Picture small(32, 24, 104);
    // The size in the request is compared with the channel's own, so the refusal comes before any
    // of the picture's bytes are used.
    EXPECT_EQ(filter.Filter({1, small.Data(), 2, 32, 24}), -1);
    EXPECT_EQ(small.bytes, Picture(32, 24, 104).bytes);
    EXPECT_EQ(filter.Filter({16, small.Data(), 3, 32, 24}), -1);
    EXPECT_EQ(filter.Filtered(16), nullptr);
}

TEST(NoiseFilter, AHandedOutFilteredPictureOutlivesAResize) {
    effects::NoiseFilter filter(effects::ProcessorFeatures());
    ASSERT_TRUE(filter.Resize(2, 16, 8));
    Picture first(16, 8, 77);
    ASSERT_EQ(filter.Filter({2, first.Data(), 1, 16, 8}), 0);
    // The pointer is taken while the channel needs 256 bytes; the resize to 640 x 480 needs
    // 614400, more than that buffer was made for.
    const std::uint8_t* shown = filter.Filtered(2);
    ASSERT_TRUE(filter.Resize(2, 640, 480));
    // Index 254 is the luma byte of the last pixel, so the old picture has to be there to its end.
    EXPECT_EQ(shown[16 * 8 * 2 - 2], 77);  // still readable (the sanitizer build checks)
    ASSERT_TRUE(filter.Resize(2, 320, 240));
    const std::uint8_t* smaller = filter.Filtered(2);
    ASSERT_TRUE(filter.Resize(2, 640, 480));
    // The address was taken at 320 x 240 and must still serve four times as many bytes, so the
    // earlier resize down must not have given up the larger buffer.
    EXPECT_EQ(filter.Filtered(2), smaller);  // a buffer large enough is kept
}

TEST(NoiseFilter, TheKernelFollowsTheProcessorFeatures) {
    // The constructor takes the feature word as an argument, so either choice can be tested on any
    // processor. The kernels are only compared by address here, not run.
    EXPECT_EQ(effects::NoiseFilter(effects::kSse2).Kernel(), effects::BlendSse2);
    EXPECT_EQ(effects::NoiseFilter(effects::kMmx | effects::kSse).Kernel(), effects::BlendPlain);
}

// ------------------------------------------------------------ deinterlace

TEST(Deinterlace, OddBytesOutsideTheWidenedRangeTakeTheAverage) {
    // Above 100, below 120: the range 80..140 widened by their difference 20.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {79, 110}, {80, 110}, {81, 81}, {110, 110}, {139, 139}, {140, 110}, {250, 110},
    };
    for (const Kernel& kernel : kKernels) {
        // The bounds count as outside: 80 and 140 take the average (100 + 120 + 1) / 2 = 110,
        // while 81 and 139 stay as they are.
        for (const auto& [middle, expected] : cases) {
            // 20 pixels: 40 bytes per row, two 16-byte steps and a tail.
            Picture picture(20, 4, 100, 100);
            for (int x = 0; x < 20; ++x) {
                picture.Luma(x, 2) = picture.Chroma(x, 2) = 120;
                picture.Luma(x, 1) = picture.Chroma(x, 1) = middle;
                picture.Luma(x, 3) = picture.Chroma(x, 3) = 3;
            }
            kernel.deinterlace(picture.Data(), 20, 4);
            for (int x = 0; x < 20; ++x) {
                EXPECT_EQ(picture.Luma(x, 1), expected) << kernel.name << " " << int(middle);
                EXPECT_EQ(picture.Chroma(x, 1), expected) << kernel.name << " " << int(middle);
                EXPECT_EQ(picture.Luma(x, 3), 3) << kernel.name;  // no row below: stays
            }
        }
    }
}

TEST(Deinterlace, AFlatAreaGivesEveryOddRowItsValueButTheLast) {
    for (const Kernel& kernel : kKernels) {
        for (const int height : {10, 9}) {
            Picture picture = RandomPicture(37, height, 5);
            // With 60 above and below, the difference is 0 and the range is a single value, so
            // whatever random byte lies between ends up as (60 + 60 + 1) / 2 = 60.
            for (int y = 0; y < height; y += 2)
                for (int x = 0; x < 37; ++x) picture.Luma(x, y) = picture.Chroma(x, y) = 60;
            const Picture before = picture;
            kernel.deinterlace(picture.Data(), 37, height);
            // The loop stops before row 7, which is the last odd row at height 9: 1 + 2 * (9 / 2 -
            // 1) = 7. At height 10 the last one is row 9.
            for (int y = 1; y < 7; y += 2)
                for (int x = 0; x < 37; ++x) {
                    EXPECT_EQ(picture.Luma(x, y), 60) << kernel.name << " " << x << "," << y;
                    EXPECT_EQ(picture.Chroma(x, y), 60) << kernel.name << " " << x << "," << y;
                }
            // The last odd row stays, also when an odd height has a row below it.
            const int last = height % 2 == 0 ? height - 1 : height - 2;
            for (int x = 0; x < 37; ++x)
                EXPECT_EQ(picture.Luma(x, last), before.bytes[(last * 37 + x) * 2]) << kernel.name;
        }
    }
}

TEST(Deinterlace, SmallAndOddPicturesStayInsideTheirBytes) {
    for (const Kernel& kernel : kKernels) {
        for (const auto& [width, height] : {std::pair{1, 1}, {3, 3}, {5, 2}, {9, 4}, {7, 5}}) {
            // Exactly the picture's bytes on the heap: the sanitizer sees any overrun.
            Picture picture = RandomPicture(width, height, 9);
            const Picture before = picture;
            kernel.deinterlace(picture.Data(), width, height);
            // Below four rows there is at most one odd row, and being the last one it stays, so
            // the whole picture must come back unchanged. The taller sizes are here only for the
            // bounds.
            if (height < 4) {
                EXPECT_EQ(picture.bytes, before.bytes) << kernel.name;
            }
        }
        // A null picture with a valid size must simply return; there is nothing to compare
        // afterwards.
        kernel.deinterlace(nullptr, 16, 16);
    }
}

TEST(Deinterlace, TheVectorPathGivesThePlainPathsBytes) {
    // A row of 8 pixels is exactly one 16-byte step and one of 704 is 88 steps; 13, 9 and 101
    // pixels leave a tail in every row.
    for (const auto& [width, height] : {std::pair{704, 576}, {13, 7}, {9, 4}, {8, 10}, {101, 33}}) {
        Picture picture = RandomPicture(width, height, static_cast<std::uint32_t>(width));
        // Smooth rows too, so that both branches are taken.
        for (int y = 0; y < height; y += 4)
            for (int x = 0; x < width; ++x) picture.Luma(x, y) = static_cast<std::uint8_t>(x);
        Picture plain = picture, vector = picture;
        effects::DeinterlacePlain(plain.Data(), width, height);
        effects::DeinterlaceSse2(vector.Data(), width, height);
        EXPECT_EQ(plain.bytes, vector.bytes) << width << "x" << height;
        // Without this, two kernels that did nothing would agree and pass.
        EXPECT_NE(plain.bytes, picture.bytes) << width << "x" << height;
    }
}

// ----------------------------------------------------- processor features

struct FeatureCase {
    const char* name;
    effects::CpuidLeaves leaves;
    std::uint32_t word;
};

effects::CpuidLeaves Leaves(const char* vendor, std::uint32_t maxStandard, std::uint32_t eax1,
                            std::uint32_t edx1, std::uint32_t maxExtended,
                            std::uint32_t extendedEdx) {
    effects::CpuidLeaves leaves;
    leaves.available = true;
    leaves.maxStandardLeaf = maxStandard;
    // The vendor is exactly 12 characters, copied without the terminating zero.
    std::memcpy(leaves.vendor, vendor, 12);
    leaves.leaf1Eax = eax1;
    leaves.leaf1Edx = edx1;
    leaves.maxExtendedLeaf = maxExtended;
    leaves.extendedLeaf1Edx = extendedEdx;
    return leaves;
}

TEST(ProcessorFeatures, TheWordIsMadeOfTheCpuidBits) {
    constexpr std::uint32_t tsc = 1u << 4, cmov = 1u << 15, mmx = 1u << 23, sse = 1u << 25,
                            sse2 = 1u << 26, bit12 = 1u << 12;
    // Bits are offered that must be ignored: all of edx when leaf 0 is the highest, and all
    // extended bits when the highest extended leaf is 0x80000000. Extended bits 31, 30 and 22 are
    // the same for intel, athlon and the other vendor; all three get 0x80, but only the athlon
    // gets 0x100.
    const FeatureCase cases[] = {
        {"no cpuid", effects::CpuidLeaves{}, 0},
        {"leaf 0 only", Leaves("GenuineIntel", 0, 0, 0xFFFFFFFF, 0, 0), 0x1},
        {"intel",
         Leaves("GenuineIntel", 13, 0x6F6, tsc | cmov | mmx | sse | sse2, 0x80000008,
                (1u << 31) | (1u << 30) | (1u << 22)),
         0x1 | 0x2 | 0x4 | 0x10 | 0x40 | 0x20 | 0x2600 | 0x4000 | 0x80},
        {"intel, no extended leaves", Leaves("GenuineIntel", 2, 0, mmx | bit12, 0x80000000, ~0u),
         0x1 | 0x2 | 0x20 | 0x1000},
        {"amd k6-2",
         Leaves("AuthenticAMD", 1, 0x58C, tsc | mmx, 0x80000005, (1u << 31) | (1u << 22)),
         0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x80 | 0x200 | 0x800},
        {"amd athlon",
         Leaves("AuthenticAMD", 1, 0x642, mmx | sse, 0x80000008,
                (1u << 31) | (1u << 30) | (1u << 22)),
         0x1 | 0x2 | 0x4 | 0x20 | 0x2600 | 0x80 | 0x100},
        {"other vendor",
         Leaves("CyrixInstead", 1, 0x58C, mmx, 0x80000005, (1u << 31) | (1u << 30) | (1u << 22)),
         0x1 | 0x2 | 0x4 | 0x20 | 0x80},
    };
    // The whole word is compared, so a bit too many fails just as a missing one does.
    for (const FeatureCase& c : cases) EXPECT_EQ(effects::FeatureWord(c.leaves), c.word) << c.name;
}

TEST(ProcessorFeatures, ThisProcessorsWordAgreesWithTheCompiler) {
    const std::uint32_t word = effects::ProcessorFeatures();
    EXPECT_EQ((word & effects::kSse2) != 0, __builtin_cpu_supports("sse2") != 0);
    // SSE is compared as a whole mask. It accounts for several bits in the words above, and the
    // k6-2 has 0x200 without SSE, so a test for any common bit could pass wrongly.
    EXPECT_EQ((word & effects::kSse) == effects::kSse, __builtin_cpu_supports("sse") != 0);
    EXPECT_EQ((word & effects::kMmx) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((word & effects::kConditionalMove) != 0, __builtin_cpu_supports("cmov") != 0);
}

}  // namespace
