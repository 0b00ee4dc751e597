/*
 * Parses RIFF WAVE bytes held whole in memory and hands out their samples in order, and writes
 * such files straight to a descriptor. Reading goes from Open through OpenBytes, which walks the
 * chunks and notes where the data lies, to Read, which copies from there and advances a counter.
 * Writing goes from Create, which lays down a header with provisional sizes, through Write, which
 * appends and counts, to Close, which patches the sizes in place. A failed write sets a flag that
 * refuses later writes and makes Close report failure.
 */
#include "wave_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "audio/siren.h"

namespace audio {
namespace {

// Larger files are not sounds this recorder plays.
constexpr std::uintmax_t kMaxFileBytes = 256u << 20;

// The GUID tail that every format sub-type shares after its 16-bit tag.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// WAVE numbers are little-endian; joining them byte by byte works on any host and at odd
// addresses. The bytes 0x40 0x1F give 0x1F40, which is 8000.
std::uint16_t Word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Dword(const std::uint8_t* p) {
    // The casts come before the shifts, since a byte of 0x80 or more shifted by 24 does not fit in
    // a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// Takes the 16 fixed bytes and, for a tag other than plain PCM, the 16-bit extra size with that
// many bytes. Plain PCM ignores whatever follows the first 16, so its extra stays empty.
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
    // The size is at least 18 here, so the subtraction cannot wrap.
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
    // The RIFF size leaves out its own 8-byte header but counts the 4 bytes of the form tag. Bytes
    // behind the end it gives are ignored.
    if (riffBytes < 4 || riffBytes > size - 8) return false;
    const std::size_t end = 8 + std::size_t{riffBytes};

    bool haveFormat = false;
    bool haveData = false;
    std::size_t at = 12;
    while (at + 8 <= end) {
        const std::uint32_t chunkBytes = Dword(p + at + 4);
        // The loop condition keeps this subtraction from going below zero, whereas adding a huge
        // chunk size to the offset could wrap in a 32-bit size_t.
        if (chunkBytes > end - at - 8) return false;
        const std::uint8_t* body = p + at + 8;
        // The first chunk of each kind counts, in either order; repeats and unknown chunks are
        // stepped over.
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
    // A file that is missing, too large or cannot be opened goes on to the siren check below,
    // while one that opens but reads short fails at once.
    if (!error && size <= kMaxFileBytes && in) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
            return OpenBytes(std::move(bytes));
        return false;
    }
    // The folder plays no part and neither does case: sounds/Siren1.wav matches SIREN1.WAV.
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
    // The counter never passes the data size, so the difference is what is left and becomes 0 at
    // the end.
    const std::uint32_t n =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(wanted), m_dataBytes - m_readBytes);
    std::memcpy(destination, m_bytes.data() + m_dataOffset + m_readBytes, n);
    m_readBytes += n;
    return static_cast<int>(n);
}

WaveWriter::~WaveWriter() {
    if (IsOpen()) Close();
}

// For PCM the header takes 56 bytes: the fact count lies at 44, the data size at 52, and samples
// start at 56.
bool WaveWriter::Create(const std::filesystem::path& path, const WaveFormat& format) {
    if (IsOpen()) Close();
    const bool pcm = format.formatTag == kWaveFormatPcm;
    // The extra size has a 16-bit field, so longer extra bytes could not be described.
    if (!pcm && format.extra.size() > std::numeric_limits<std::uint16_t>::max()) return false;
    std::vector<std::uint8_t> header;
    PutTag(header, "RIFF");
    PutWord(header, 0, 4);  // set below, once the header's length is known
    PutTag(header, "WAVE");
    const auto formatBytes = static_cast<std::uint32_t>(pcm ? 16 : 18 + format.extra.size());
    PutTag(header, "fmt ");
    PutWord(header, formatBytes, 4);
    PutWord(header, format.formatTag, 2);
    PutWord(header, format.channels, 2);
    PutWord(header, format.sampleRate, 4);
    PutWord(header, format.bytesPerSecond, 4);
    PutWord(header, format.blockAlign, 2);
    PutWord(header, format.bitsPerSample, 2);
    if (!pcm) {
        PutWord(header, static_cast<std::uint32_t>(format.extra.size()), 2);
        header.insert(header.end(), format.extra.begin(), format.extra.end());
        if (formatBytes % 2 == 1) header.push_back(0);
    }
    PutTag(header, "fact");
    PutWord(header, 4, 4);
    m_factAt = static_cast<std::uint32_t>(header.size());
    PutWord(header, 0xFFFFFFFFu, 4);
    PutTag(header, "data");
    m_dataSizeAt = static_cast<std::uint32_t>(header.size());
    PutWord(header, 0, 4);
    // Until the close the sizes describe a file without samples.
    const auto riffBytes = static_cast<std::uint32_t>(header.size() - 8);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(riffBytes >> (8 * i));

    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) return false;
    m_failed = false;
    m_dataBytes = 0;
    // When the header does not go out whole, the writer is left closed, but the created file stays
    // on disk.
    if (Put(header.data(), header.size()) == header.size()) return true;
    ::close(m_fd);
    m_fd = -1;
    return false;
}

std::size_t WaveWriter::Put(const std::uint8_t* data, std::size_t bytes) {
    std::size_t written = 0;
    while (written < bytes) {
        // A write may take fewer bytes than offered, so the rest is offered again; an interruption
        // by a signal is no failure.
        const ssize_t n = ::write(m_fd, data + written, bytes - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_failed = true;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
}

bool WaveWriter::Write(const std::uint8_t* data, std::size_t bytes) {
    if (!IsOpen() || m_failed) return false;
    if (bytes == 0) return true;
    if (data == nullptr) return false;
    // The RIFF size (everything behind its own 8 bytes, with a pad byte)
    // must fit in 32 bits.
    const std::uint64_t riffBytes = std::uint64_t{m_dataSizeAt} + 4 + m_dataBytes + bytes + 1 - 8;
    if (riffBytes > std::numeric_limits<std::uint32_t>::max()) {
        m_failed = true;
        return false;
    }
    // Whatever reached the file is counted, so that the sizes at the close
    // describe the file as it is.
    const std::size_t written = Put(data, bytes);
    m_dataBytes += static_cast<std::uint32_t>(written);
    return written == bytes;
}

bool WaveWriter::Close() {
    if (!IsOpen()) return false;
    bool ok = !m_failed;
    // An odd data chunk is followed by a pad byte, which the RIFF size counts.
    std::uint32_t end = m_dataSizeAt + 4 + m_dataBytes;
    if (m_dataBytes % 2 == 1) {
        const std::uint8_t pad = 0;
        const std::size_t padded = Put(&pad, 1);
        end += static_cast<std::uint32_t>(padded);
        ok = padded == 1 && ok;
    }
    // Patches four little-endian bytes at an absolute offset; pwrite needs no seek.
    auto fix = [&](std::uint32_t at, std::uint32_t value) {
        std::uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        ssize_t n;
        do {
            n = ::pwrite(m_fd, bytes, sizeof bytes, at);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(sizeof bytes);
    };
    // The call stands left of the && in these lines so that it runs even after an earlier failure;
    // the other way round, the descriptor could stay open.
    ok = fix(4, end - 8) && ok;
    ok = fix(m_dataSizeAt, m_dataBytes) && ok;
    ok = fix(m_factAt, 0) && ok;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    return ok;
}

}  // namespace audio
