/*
 * Turns the processor's CPUID answers into one word of feature bits. The reading step fills a
 * plain record and the decoding step looks at that record alone, so the same record gives the same
 * word on any machine. On a processor other than x86 the record keeps its defaults and the word is
 * 0.
 */
#include "cpu_features.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace effects {
namespace {

bool Bit(std::uint32_t word, int bit) {
    return ((word >> bit) & 1u) != 0;
}

}  // namespace

CpuidLeaves ReadCpuidLeaves() {
    CpuidLeaves leaves;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return leaves;
    leaves.available = true;
    leaves.maxStandardLeaf = eax;
    // The vendor text is spread over EBX, EDX and ECX in that order. The 12 bytes have no
    // terminator, so they must be compared by length.
    std::memcpy(leaves.vendor, &ebx, 4);
    std::memcpy(leaves.vendor + 4, &edx, 4);
    std::memcpy(leaves.vendor + 8, &ecx, 4);
    if (eax >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        leaves.leaf1Eax = eax;
        leaves.leaf1Edx = edx;
    }
    leaves.maxExtendedLeaf = __get_cpuid_max(0x80000000u, nullptr);
    if (leaves.maxExtendedLeaf > 0x80000000u &&
        __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0)
        leaves.extendedLeaf1Edx = edx;
#endif
    return leaves;
}

std::uint32_t FeatureWord(const CpuidLeaves& leaves) {
    if (!leaves.available) return 0;
    std::uint32_t word = kCpuidWorks;
    if (leaves.maxStandardLeaf != 0) {
        word |= kHasStandardLeaves;
        const std::uint32_t edx = leaves.leaf1Edx;
        if (Bit(edx, 4)) word |= kTimeStampCounter;
        if (Bit(edx, 23)) word |= kMmx;
        if (Bit(edx, 15)) word |= kConditionalMove;
        if (Bit(edx, 12)) word |= kLeaf1Edx12;
        // kSse contains the kMmxExtensions bit, so the AMD test further down adds that bit only
        // when SSE did not.
        if (Bit(edx, 25)) word |= kSse;
        if (Bit(edx, 26)) word |= kSse2;
    }
    if (leaves.maxExtendedLeaf <= 0x80000000u) return word;
    word |= kHasExtendedLeaves;
    const std::uint32_t extended = leaves.extendedLeaf1Edx;
    if (Bit(extended, 31)) word |= kThreeDNow;
    if (std::memcmp(leaves.vendor, "AuthenticAMD", 12) != 0) return word;
    if (Bit(extended, 30)) word |= kThreeDNowExtensions;
    if ((word & kMmxExtensions) == 0 && Bit(extended, 22)) word |= kMmxExtensions;
    // The low 12 bits hold family, model and stepping: 0x58C lies in the range below, 0x612 above
    // it.
    const std::uint32_t model = leaves.leaf1Eax & 0xFFFu;
    if (model >= 0x588 && model <= 0x5FF) word |= kAmdK6Family;
    return word;
}

std::uint32_t ProcessorFeatures() {
    return FeatureWord(ReadCpuidLeaves());
}

}  // namespace effects
