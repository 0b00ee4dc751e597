#pragma once
// Reads the sound of a RIFF WAVE file: its format from the "fmt " chunk and
// its samples from the "data" chunk. Every size is checked against the file.
// Also writes such files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audio {

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

struct WaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::vector<std::uint8_t> extra;  // the bytes after the extra size, if any
    // PCM, either plainly or as the extensible format's sub-format.
    bool IsPcm() const;
};

class WaveFile {
public:
    // False (and nothing open) for bytes that are not a whole WAVE file.
    bool OpenBytes(std::vector<std::uint8_t> bytes);
    // Reads the file; when it does not open and its name is that of the
    // siren, the siren built into the module is opened instead.
    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return m_open; }

    const WaveFormat& Format() const { return m_format; }
    std::uint32_t DataBytes() const { return m_dataBytes; }
    // Copies up to `wanted` of the bytes not yet read; 0 at the end.
    int Read(std::uint8_t* destination, int wanted);

private:
    std::vector<std::uint8_t> m_bytes;
    WaveFormat m_format;
    std::size_t m_dataOffset = 0;
    std::uint32_t m_dataBytes = 0;
    std::uint32_t m_readBytes = 0;
    bool m_open = false;
};

// Writes a RIFF WAVE file: the "RIFF" header of form "WAVE", a "fmt " chunk
// (16 bytes for PCM, else 18 and the format's extra bytes), a "fact" chunk
// and a "data" chunk that grows with every write. Close fixes the sizes of
// "data" and "RIFF" and sets the fact chunk's sample count to 0. A write
// the disk does not take whole is a failure, and so is every later write
// and the close of that file.
class WaveWriter {
public:
    WaveWriter() = default;
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Creates (or empties) the file and writes the header; false when the
    // file cannot be created or the header not written (nothing is open).
    bool Create(const std::filesystem::path& path, const WaveFormat& format);
    bool Write(const std::uint8_t* data, std::size_t bytes);
    // Fixes the sizes and closes; true only when every write went through.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    std::uint32_t DataBytes() const { return m_dataBytes; }

private:
    // Writes until all is written or the file refuses more; the count written.
    std::size_t Put(const std::uint8_t* data, std::size_t bytes);

    int m_fd = -1;
    bool m_failed = false;
    std::uint32_t m_dataBytes = 0;
    std::uint32_t m_factAt = 0;      // offset of the fact chunk's sample count
    std::uint32_t m_dataSizeAt = 0;  // offset of the data chunk's size
};

// The file name under which the built-in siren is found.
inline constexpr const char* kSirenFileName = "SIREN1.WAV";

}  // namespace audio
