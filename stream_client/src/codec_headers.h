#pragma once
// The headers a video key frame needs to decode on its own, and the means to
// put them in front when the camera sent them elsewhere (in the SDP, or in a
// packet that was lost).
//
// H.264: the stream's latest sequence and picture parameter sets by id, from
// the SDP first and then from the stream itself (the newest wins); an IDR
// access unit gets the ones its slices refer to where it lacks them.
// MPEG-4 part 2: the configuration headers (visual object sequence, visual
// object, video object layer), from the SDP's config= or from a key frame
// that carried them; a key frame without a video object layer header gets
// them in front.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace streampull {

// The Annex B start code in front of every NAL unit, and the H.264 NAL unit
// types the stream client looks at.
inline constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
inline constexpr int kNalIdr = 5;
inline constexpr int kNalSei = 6;
inline constexpr int kNalSps = 7;
inline constexpr int kNalPps = 8;

// Reads unsigned Exp-Golomb codes and plain bits out of the payload of one
// NAL unit (after its header byte), skipping the emulation prevention bytes.
// Every read past the end fails and leaves the reader failed.
class RbspBitReader {
public:
    RbspBitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Bits(int count, std::uint32_t* value);
    bool UnsignedGolomb(std::uint32_t* value);

private:
    bool Bit(std::uint32_t* bit);

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_byte = 0;  // the byte being read
    int m_bit = 0;           // bits of it already read
    int m_zeros = 0;         // zero bytes just before m_byte
    bool m_failed = false;
};

// The ids in the first bytes of an H.264 NAL unit (nal points at its header
// byte); false when the unit is too short or the value is out of range.
bool SpsIdOf(const std::uint8_t* nal, std::size_t size, std::uint32_t* spsId);
bool PpsIdsOf(const std::uint8_t* nal, std::size_t size, std::uint32_t* ppsId,
              std::uint32_t* spsId);
bool SlicePpsIdOf(const std::uint8_t* nal, std::size_t size, std::uint32_t* ppsId);

// Where one NAL unit lies in an Annex B buffer: its start code at 'start',
// its header byte at 'nal', its end at 'end'.
struct NalSpan {
    std::size_t start;
    std::size_t nal;
    std::size_t end;
};

// The NAL units of an Annex B buffer (3- or 4-byte start codes).
std::vector<NalSpan> SplitAnnexB(const std::uint8_t* data, std::size_t size);

class H264ParameterSets {
public:
    // A larger parameter set is no parameter set.
    static constexpr std::size_t kMaxSetBytes = 4096;

    void Clear();
    // Keeps an SPS or PPS (any other unit, or one whose ids do not read, is
    // ignored); the one kept last under an id replaces the earlier one.
    void Note(const std::uint8_t* nal, std::size_t size);
    // Every SPS and PPS of an Annex B buffer, in order.
    void NoteAll(const std::uint8_t* data, std::size_t size);

    // The access unit 'unit' (Annex B, NAL units as 'nals' gives them) with
    // the parameter sets that its IDR slices refer to and that it lacks put
    // in front of where they are needed: an SPS before the first SEI, PPS or
    // slice, a PPS before the first slice. False when nothing was missing or
    // nothing known could be added (out untouched).
    bool Complete(const std::uint8_t* unit, const std::vector<NalSpan>& nals,
                  std::vector<std::uint8_t>* out) const;

private:
    struct Pps {
        std::vector<std::uint8_t> nal;
        std::uint32_t spsId;
    };
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_sps;
    std::map<std::uint32_t, Pps> m_pps;
    bool m_anyPps = false;
    std::uint32_t m_newestPps = 0;
};

// MPEG-4 part 2 configuration headers.
class Mpeg4Configuration {
public:
    static constexpr std::size_t kMaxConfigBytes = 4096;

    void Clear() { m_config.clear(); }
    // The SDP's config (or a key frame's headers): kept when it holds a
    // video object layer header and is not too large.
    bool Set(const std::uint8_t* data, std::size_t size);
    const std::vector<std::uint8_t>& Bytes() const { return m_config; }

    // How many leading bytes of a frame are configuration headers that end
    // with a video object layer header (0 when the frame does not begin so):
    // everything before its first group-of-VOPs or VOP start code.
    static std::size_t HeaderBytes(const std::uint8_t* frame, std::size_t size);

private:
    std::vector<std::uint8_t> m_config;
};

}  // namespace streampull
