/*
 * Reads ids out of H.264 parameter sets and slices, remembers the latest sets, and builds copies
 * of access units with missing sets put in; for MPEG-4 part 2 it measures and keeps the
 * configuration headers. The id readers run on a bit reader that undoes emulation prevention, and
 * they write their outputs only on success. Note stores what they yield, and Complete compares the
 * ids used in a unit with those it carries to choose what to add from the store. Complete takes
 * spans with offsets into the very buffer passed as the unit, as SplitAnnexB produces them for its
 * own input.
 */
#include "codec_headers.h"

#include <set>

namespace streampull {

namespace {
// Larger ids mean the bytes are not a usable header, so the readers refuse them instead of storing
// or looking up a set under a nonsense id.
constexpr std::uint32_t kMaxSpsId = 31;
constexpr std::uint32_t kMaxPpsId = 255;
constexpr std::uint32_t kMaxSliceType = 9;

bool IsSlice(int type) {
    return type >= 1 && type <= kNalIdr;
}

// A span with no bytes after its start code gives 0, which matches no type tested here, so the
// byte past it is not read.
int NalType(const std::uint8_t* unit, const NalSpan& span) {
    return span.nal < span.end ? unit[span.nal] & 0x1F : 0;
}

void AppendNal(const std::vector<std::uint8_t>& nal, std::vector<std::uint8_t>* out) {
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), nal.begin(), nal.end());
}

// MPEG-4 part 2 start code values.
bool IsVideoObjectLayer(std::uint8_t code) {
    return code >= 0x20 && code <= 0x2F;
}
constexpr std::uint8_t kGroupOfVops = 0xB3;
constexpr std::uint8_t kVop = 0xB6;
}  // namespace

// Delivers bits from the most significant end of each byte. The emulation check runs only at a
// byte boundary, before the first bit of a new byte is taken.
bool RbspBitReader::Bit(std::uint32_t* bit) {
    if (m_failed) return false;
    if (m_bit == 0) {
        // 00 00 03 in the payload stands for 00 00: the 03 is not data.
        if (m_zeros >= 2 && m_byte < m_size && m_data[m_byte] == 3) {
            ++m_byte;
            // The zero run starts again after the skipped byte. In 00 00 03 03 the first 03 is
            // dropped and the second is read as data.
            m_zeros = 0;
        }
        // Checked after the skip, because the dropped 03 may have been the last byte.
        if (m_byte >= m_size) {
            m_failed = true;
            return false;
        }
    }
    *bit = (m_data[m_byte] >> (7 - m_bit)) & 1u;
    if (++m_bit == 8) {
        m_zeros = m_data[m_byte] == 0 ? m_zeros + 1 : 0;
        m_bit = 0;
        ++m_byte;
    }
    return true;
}

// A count of 0 succeeds with value 0, which UnsignedGolomb relies on for its shortest code. A
// count outside 0 to 32 also leaves the reader failed.
bool RbspBitReader::Bits(int count, std::uint32_t* value) {
    if (count < 0 || count > 32) {
        m_failed = true;
        return false;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        std::uint32_t bit = 0;
        if (!Bit(&bit)) return false;
        v = (v << 1) | bit;
    }
    *value = v;
    return true;
}

// Counts zeros up to the first 1, then reads that many more bits. For 00101 there are two zeros
// and the suffix 01, so the value is (4 - 1) + 1 = 4; a lone 1 gives 0.
bool RbspBitReader::UnsignedGolomb(std::uint32_t* value) {
    int zeros = 0;
    for (;;) {
        std::uint32_t bit = 0;
        if (!Bit(&bit)) return false;
        if (bit != 0) break;
        // With 32 zeros the shift below would be as wide as the type, which is undefined; 31 is
        // the longest prefix whose value fits 32 bits.
        if (++zeros > 31) {
            m_failed = true;
            return false;
        }
    }
    std::uint32_t suffix = 0;
    if (!Bits(zeros, &suffix)) return false;
    *value = ((std::uint32_t(1) << zeros) - 1u) + suffix;
    return true;
}

bool SpsIdOf(const std::uint8_t* nal, std::size_t size, std::uint32_t* spsId) {
    if (size < 2 || (nal[0] & 0x1F) != kNalSps) return false;
    RbspBitReader reader(nal + 1, size - 1);
    std::uint32_t profileConstraintsLevel = 0;
    std::uint32_t id = 0;
    // The id comes after three fixed bytes (profile, constraint flags, level), which are read only
    // to get past them.
    if (!reader.Bits(24, &profileConstraintsLevel) || !reader.UnsignedGolomb(&id) || id > kMaxSpsId)
        return false;
    *spsId = id;
    return true;
}

bool PpsIdsOf(const std::uint8_t* nal, std::size_t size, std::uint32_t* ppsId,
              std::uint32_t* spsId) {
    if (size < 2 || (nal[0] & 0x1F) != kNalPps) return false;
    RbspBitReader reader(nal + 1, size - 1);
    std::uint32_t pps = 0;
    std::uint32_t sps = 0;
    if (!reader.UnsignedGolomb(&pps) || pps > kMaxPpsId || !reader.UnsignedGolomb(&sps) ||
        sps > kMaxSpsId)
        return false;
    *ppsId = pps;
    *spsId = sps;
    return true;
}

bool SlicePpsIdOf(const std::uint8_t* nal, std::size_t size, std::uint32_t* ppsId) {
    if (size < 2 || !IsSlice(nal[0] & 0x1F)) return false;
    RbspBitReader reader(nal + 1, size - 1);
    // The PPS id is the third code of a slice header, so the two before it must be decoded to find
    // where it starts.
    std::uint32_t firstMacroblock = 0;
    std::uint32_t sliceType = 0;
    std::uint32_t pps = 0;
    if (!reader.UnsignedGolomb(&firstMacroblock) || !reader.UnsignedGolomb(&sliceType) ||
        sliceType > kMaxSliceType || !reader.UnsignedGolomb(&pps) || pps > kMaxPpsId)
        return false;
    *ppsId = pps;
    return true;
}

std::vector<NalSpan> SplitAnnexB(const std::uint8_t* data, std::size_t size) {
    std::vector<NalSpan> spans;
    for (std::size_t i = 0; i + 3 <= size;) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            ++i;
            continue;
        }
        // A zero just before 00 00 01 belongs to this start code, not to the unit before. For 00
        // 00 00 01 65 the match is at 1, giving start 0 and nal 4.
        const std::size_t start = i > 0 && data[i - 1] == 0 ? i - 1 : i;
        if (!spans.empty()) spans.back().end = start;
        // The end is provisional: the next start code pulls it back, and the last unit keeps the
        // buffer's end.
        spans.push_back({start, i + 3, size});
        i += 3;
    }
    return spans;
}

void H264ParameterSets::Clear() {
    m_sps.clear();
    m_pps.clear();
    m_anyPps = false;
    m_newestPps = 0;
}

void H264ParameterSets::Note(const std::uint8_t* nal, std::size_t size) {
    if (size == 0 || size > kMaxSetBytes) return;
    std::uint32_t spsId = 0;
    std::uint32_t ppsId = 0;
    if (SpsIdOf(nal, size, &spsId)) {
        std::vector<std::uint8_t>& kept = m_sps[spsId];
        kept.assign(nal, nal + size);
    } else if (PpsIdsOf(nal, size, &ppsId, &spsId)) {
        Pps& kept = m_pps[ppsId];
        kept.nal.assign(nal, nal + size);
        // Kept beside the bytes so that Complete can go from a picture set to its sequence set
        // without parsing again.
        kept.spsId = spsId;
        m_anyPps = true;
        m_newestPps = ppsId;
    }
}

void H264ParameterSets::NoteAll(const std::uint8_t* data, std::size_t size) {
    for (const NalSpan& span : SplitAnnexB(data, size)) Note(data + span.nal, span.end - span.nal);
}

// Works in three steps: collect the ids present and wanted, pick the stored sets that are lacking,
// then copy the unit with those inserted. The result must not share storage with the unit, as it
// is cleared before the unit is copied.
bool H264ParameterSets::Complete(const std::uint8_t* unit, const std::vector<NalSpan>& nals,
                                 std::vector<std::uint8_t>* out) const {
    std::set<std::uint32_t> unitSps;
    std::map<std::uint32_t, std::uint32_t> unitPps;  // id -> its SPS id
    std::set<std::uint32_t> wantedPps;
    bool unitHasPps = false;
    std::uint32_t lastUnitPps = 0;
    for (const NalSpan& span : nals) {
        const std::uint8_t* nal = unit + span.nal;
        const std::size_t size = span.end - span.nal;
        const int type = NalType(unit, span);
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (type == kNalSps && SpsIdOf(nal, size, &a)) {
            unitSps.insert(a);
        } else if (type == kNalPps && PpsIdsOf(nal, size, &a, &b)) {
            unitPps[a] = b;
            unitHasPps = true;
            lastUnitPps = a;
        } else if (type == kNalIdr && SlicePpsIdOf(nal, size, &a)) {
            wantedPps.insert(a);
        }
    }
    // Slices whose header does not read: the picture set that came last.
    if (wantedPps.empty()) {
        // Reached only when no IDR slice gave an id. A PPS inside the unit is preferred to the
        // newest stored one.
        if (unitHasPps)
            wantedPps.insert(lastUnitPps);
        else if (m_anyPps)
            wantedPps.insert(m_newestPps);
        else
            return false;
    }

    std::vector<const std::vector<std::uint8_t>*> addPps;
    std::set<std::uint32_t> wantedSps;
    for (const std::uint32_t id : wantedPps) {
        const auto inUnit = unitPps.find(id);
        if (inUnit != unitPps.end()) {
            // A PPS already in the unit needs no copy, but the SPS it names may still be missing.
            wantedSps.insert(inUnit->second);
            continue;
        }
        const auto known = m_pps.find(id);
        if (known == m_pps.end()) continue;  // never seen: nothing to add
        addPps.push_back(&known->second.nal);
        wantedSps.insert(known->second.spsId);
    }
    std::vector<const std::vector<std::uint8_t>*> addSps;
    // Picture sets that share an SPS put its id in the set once, so it is added once.
    for (const std::uint32_t id : wantedSps) {
        if (unitSps.count(id) != 0) continue;
        const auto known = m_sps.find(id);
        if (known != m_sps.end()) addSps.push_back(&known->second);
    }
    if (addSps.empty() && addPps.empty()) return false;

    out->clear();
    std::size_t extra = 0;
    for (const auto* nal : addSps) extra += 4 + nal->size();
    for (const auto* nal : addPps) extra += 4 + nal->size();
    out->reserve((nals.empty() ? 0 : nals.back().end) + extra);
    // Bytes ahead of the first start code belong to no span and would otherwise be lost.
    if (!nals.empty()) out->insert(out->end(), unit, unit + nals.front().start);
    // With nothing to add, the step counts as done from the start. Sequence sets are tested first
    // in the loop, so when both go before the same slice the SPS precedes the PPS.
    bool spsDone = addSps.empty();
    bool ppsDone = addPps.empty();
    for (const NalSpan& span : nals) {
        const int type = NalType(unit, span);
        // The SPS must come before anything that refers to it: supplemental
        // information, a PPS or a slice; the PPS before the first slice.
        if (!spsDone && (type == kNalSei || type == kNalPps || IsSlice(type))) {
            for (const auto* nal : addSps) AppendNal(*nal, out);
            spsDone = true;
        }
        if (!ppsDone && IsSlice(type)) {
            for (const auto* nal : addPps) AppendNal(*nal, out);
            ppsDone = true;
        }
        out->insert(out->end(), unit + span.start, unit + span.end);
    }
    return true;
}

bool Mpeg4Configuration::Set(const std::uint8_t* data, std::size_t size) {
    // The headers must fill the whole input, so data that runs on into a picture is refused and
    // the earlier configuration stays. Empty input matches too and leaves the configuration empty.
    if (size > kMaxConfigBytes || HeaderBytes(data, size) != size) return false;
    m_config.assign(data, data + size);
    return true;
}

std::size_t Mpeg4Configuration::HeaderBytes(const std::uint8_t* frame, std::size_t size) {
    if (size < 4 || frame[0] != 0 || frame[1] != 0 || frame[2] != 1) return 0;
    bool layer = false;
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
        const std::uint8_t code = frame[i + 3];
        // The first picture or group code ends the headers. With a layer header at 0 and 00 00 01
        // B6 at 20, the result is 20; without a layer header before it, 0.
        if (code == kGroupOfVops || code == kVop) return layer ? i : 0;
        if (IsVideoObjectLayer(code)) layer = true;
        // Together with the loop's own step this moves past all four bytes of the start code.
        i += 3;
    }
    return layer ? size : 0;
}

}  // namespace streampull
