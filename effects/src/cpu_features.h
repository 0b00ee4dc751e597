#pragma once
// The processor feature word: which instruction sets the processor offers,
// read once with CPUID. The effects kernels choose their path by it.

#include <cstdint>

namespace effects {

// Bits of the feature word.
inline constexpr std::uint32_t kCpuidWorks = 0x1;
inline constexpr std::uint32_t kHasStandardLeaves = 0x2;
inline constexpr std::uint32_t kHasExtendedLeaves = 0x4;
inline constexpr std::uint32_t kTimeStampCounter = 0x10;
inline constexpr std::uint32_t kMmx = 0x20;
inline constexpr std::uint32_t kConditionalMove = 0x40;
inline constexpr std::uint32_t kThreeDNow = 0x80;
inline constexpr std::uint32_t kThreeDNowExtensions = 0x100;
inline constexpr std::uint32_t kMmxExtensions = 0x200;  // SSE or the AMD MMX extensions
inline constexpr std::uint32_t kSse = 0x2600;           // three bits, all set together
inline constexpr std::uint32_t kAmdK6Family = 0x800;
inline constexpr std::uint32_t kLeaf1Edx12 = 0x1000;
inline constexpr std::uint32_t kSse2 = 0x4000;

// The CPUID answers the feature word is made of.
struct CpuidLeaves {
    bool available = false;             // the processor has CPUID
    std::uint32_t maxStandardLeaf = 0;  // leaf 0 EAX
    char vendor[12] = {};               // leaf 0 EBX, EDX, ECX
    std::uint32_t leaf1Eax = 0;
    std::uint32_t leaf1Edx = 0;
    std::uint32_t maxExtendedLeaf = 0;   // leaf 0x80000000 EAX
    std::uint32_t extendedLeaf1Edx = 0;  // leaf 0x80000001 EDX
};

CpuidLeaves ReadCpuidLeaves();
std::uint32_t FeatureWord(const CpuidLeaves& leaves);
// The feature word of the processor this runs on.
std::uint32_t ProcessorFeatures();

}  // namespace effects
