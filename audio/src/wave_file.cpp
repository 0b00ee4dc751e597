#include "wave_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "siren.h"

namespace audio {
namespace {

// Larger files are not sounds this recorder plays.
constexpr std::uintmax_t kMaxFileBytes = 256u << 20;

// The GUID tail that every format sub-type shares after its 16-bit tag.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t Word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Dword(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool ParseFormat(const std::uint8_t* p, std::uint32_t size, WaveFormat& format) {
    if (size < 16) return false;
    format.formatTag = Word(p);
    format.channels = Word(p + 2);
    format.sampleRate = Dword(p + 4);
    format.bytesPerSecond = Dword(p + 8);
    format.blockAlign = Word(p + 12);
    format.bitsPerSample = Word(p + 14);
    format.extra.clear();
    if (format.formatTag == kWaveFormatPcm) return true;
    if (size < 18) return false;
    const std::uint16_t extraBytes = Word(p + 16);
    if (extraBytes > size - 18) return false;
    format.extra.assign(p + 18, p + 18 + extraBytes);
    return format.formatTag != kWaveFormatExtensible || extraBytes >= 22;
}

}  // namespace

bool WaveFormat::IsPcm() const {
    if (formatTag == kWaveFormatPcm) return true;
    // Extensible: valid bits (2), channel mask (4), then the sub-format GUID.
    return formatTag == kWaveFormatExtensible && extra.size() >= 22 && Word(&extra[6]) == 1 &&
           std::memcmp(&extra[8], kSubFormatTail, sizeof kSubFormatTail) == 0;
}

bool WaveFile::OpenBytes(std::vector<std::uint8_t> bytes) {
    Close();
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return false;
    const std::uint32_t riffBytes = Dword(p + 4);
    if (riffBytes < 4 || riffBytes > size - 8) return false;
    const std::size_t end = 8 + std::size_t{riffBytes};

    bool haveFormat = false;
    bool haveData = false;
    std::size_t at = 12;
    while (at + 8 <= end) {
        const std::uint32_t chunkBytes = Dword(p + at + 4);
        if (chunkBytes > end - at - 8) return false;
        const std::uint8_t* body = p + at + 8;
        if (std::memcmp(p + at, "fmt ", 4) == 0 && !haveFormat) {
            if (!ParseFormat(body, chunkBytes, m_format)) return false;
            haveFormat = true;
        } else if (std::memcmp(p + at, "data", 4) == 0 && !haveData) {
            m_dataOffset = at + 8;
            m_dataBytes = chunkBytes;
            haveData = true;
        }
        // Chunks start on even offsets: an odd size is followed by a pad byte.
        at += 8 + std::size_t{chunkBytes} + (chunkBytes & 1u);
    }
    if (!haveFormat || !haveData) return false;
    m_bytes = std::move(bytes);
    m_readBytes = 0;
    m_open = true;
    return true;
}

bool WaveFile::Open(const std::filesystem::path& path) {
    Close();
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (!error && size <= kMaxFileBytes && in) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
            return OpenBytes(std::move(bytes));
        return false;
    }
    std::string name = path.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name == kSirenFileName && OpenBytes(MakeSirenWave());
}

void WaveFile::Close() {
    m_bytes.clear();
    m_format = {};
    m_dataOffset = 0;
    m_dataBytes = m_readBytes = 0;
    m_open = false;
}

int WaveFile::Read(std::uint8_t* destination, int wanted) {
    if (!m_open || destination == nullptr || wanted <= 0) return 0;
    const std::uint32_t n =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(wanted), m_dataBytes - m_readBytes);
    std::memcpy(destination, m_bytes.data() + m_dataOffset + m_readBytes, n);
    m_readBytes += n;
    return static_cast<int>(n);
}

}  // namespace audio
