#pragma once
// The library's one container writer: a clip file whose container follows the
// file extension (AVI, MP4, MOV, 3GP, MPEG).

#include <cstdint>
#include <string>

#include "hub/codec_table.h"

struct AVFormatContext;
struct AVStream;
struct AVPacket;
struct AVCodecParameters;

namespace vidforge {

class ContainerWriter {
public:
    ContainerWriter() = default;
    ~ContainerWriter();
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    // Order of use: Open, SetVideoInfo, optionally SetAudioInfo, WriteHeader,
    // frames, Close.
    bool Open(const char* path);
    // Opens a file in the named container (the media framework's short
    // name, such as "avi") whatever its extension.
    bool Open(const char* path, const char* containerName);
    bool SetVideoInfo(int width, int height, LibCodecId codec, float framesPerSecond);
    bool SetAudioInfo(int channels, int sampleRate, int bitRate, LibCodecId codec);
    // Streams described by the media framework's own parameters (codec, tag,
    // size, format, extradata), for callers that encode or tag their streams
    // themselves. Video is counted in frames, audio in samples.
    bool AddVideoStream(const AVCodecParameters* parameters, float framesPerSecond);
    bool AddAudioStream(const AVCodecParameters* parameters);
    bool HeaderWritten() const { return m_headerWritten; }
    bool WriteHeader();
    // The number of video packets written so far, or -1 when nothing could be
    // written.
    int WriteVideoFrame(const std::uint8_t* data, int sizeBytes, bool key);
    bool WriteAudioFrame(const std::uint8_t* data, int sizeBytes);
    void Close();

    // Longest path the writer accepts, in bytes.
    static constexpr std::size_t kMaxPathBytes = 1023;

private:
    void SetVideoRate(float framesPerSecond);
    bool WritePacket(AVStream* stream, const std::uint8_t* data, int sizeBytes, std::int64_t pts,
                     std::int64_t duration, bool key);

    AVFormatContext* m_format = nullptr;
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    AVPacket* m_packet = nullptr;
    bool WriteHeaderNow();

    bool m_headerWritten = false;
    bool m_headerDeferred = false;  // waits for the first key frame
    bool m_failed = false;          // the header could not be written
    bool m_fileOpen = false;
    std::int64_t m_videoPackets = 0;
    std::int64_t m_audioPackets = 0;
    std::int64_t m_audioSamples = 0;
    float m_framesPerSecond = 25.0f;
    std::string m_path;
};

}  // namespace vidforge
