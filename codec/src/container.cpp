/*
 * Muxes already encoded video and audio packets into one container file through libavformat. A
 * clip goes through Open, then at most one video and one audio stream, then WriteHeader, then the
 * frames, then Close; the calls check this order through the member pointers and flags and fail
 * when it is broken. For MPEG-4 part 2 the header may wait until the first key frame has supplied
 * its configuration. Timestamps are not passed in: they come from running counts of video packets
 * and audio samples.
 */
#include "codec/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "formats.h"

namespace vidforge {
namespace {

// Start code of an MPEG-4 part 2 picture (VOP); what comes before the first
// one in a key frame is the stream's configuration (VOS/VO/VOL headers).
constexpr std::uint8_t kVopStartCode[] = {0x00, 0x00, 0x01, 0xB6};

// Bytes of the MPEG-4 part 2 configuration at the start of a key frame, or 0.
int Mpeg4ConfigBytes(const std::uint8_t* data, int sizeBytes) {
    // The bound keeps the four compared bytes inside the buffer, so input shorter than four bytes
    // answers 0.
    for (int i = 0; i + 4 <= sizeBytes; ++i) {
        // The offset of the picture is also the length of what precedes it: a start code at byte
        // 30 means 30 configuration bytes. A start code at byte 0 answers 0, the same as none
        // found.
        if (std::memcmp(data + i, kVopStartCode, 4) == 0) return i;
    }
    return 0;
}

}  // namespace

ContainerWriter::~ContainerWriter() {
    Close();
}

bool ContainerWriter::Open(const char* path) {
    return Open(path, nullptr);
}

bool ContainerWriter::Open(const char* path, const char* containerName) {
    // Finishes a clip that is still open before its path and format are replaced. It also means
    // that a failed Open leaves the writer closed.
    Close();
    m_videoPackets = m_audioPackets = m_audioSamples = 0;
    m_framesPerSecond = 25.0f;
    if (!path || std::strlen(path) > kMaxPathBytes) return false;
    m_path = path;
    // A given container name decides alone and the path's extension is ignored; an unknown name
    // fails below without the MPEG fallback.
    const AVOutputFormat* format =
        av_guess_format(containerName, containerName ? nullptr : path, nullptr);
    if (!format && !containerName) {
        std::fputs("Could not deduce output format from file extension: using MPEG.\n", stdout);
        format = av_guess_format("mpeg", nullptr, nullptr);
    }
    if (!format) {
        std::fputs("Could not find suitable output format\n", stderr);
        return false;
    }
    if (avformat_alloc_output_context2(&m_format, format, nullptr, path) < 0 || !m_format) {
        std::fputs("Memory error\n", stderr);
        m_format = nullptr;
        return false;
    }
    // One packet serves all writes of the clip; WritePacket fills and empties it each time.
    m_packet = av_packet_alloc();
    if (!m_packet) {
        Close();
        std::fputs("Memory error\n", stderr);
        return false;
    }
    return true;
}

bool ContainerWriter::SetVideoInfo(int width, int height, LibCodecId codec, float framesPerSecond) {
    // Streams can be added only between Open and the written header, and just one of each kind.
    if (!m_format || m_headerWritten || m_video) return false;
    const AVCodecID id = ToAvCodec(codec);
    // Written as a negated comparison so that a NaN rate is refused too.
    if (id == AV_CODEC_ID_NONE || width <= 0 || height <= 0 || !(framesPerSecond > 0.0f)) {
        return false;
    }
    // The stream belongs to m_format and is freed with it in Close.
    m_video = avformat_new_stream(m_format, nullptr);
    if (!m_video) {
        std::fputs("Could not alloc stream\n", stderr);
        return false;
    }
    SetVideoRate(framesPerSecond);
    AVCodecParameters* par = m_video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    par->bit_rate = 400000;
    par->width = width;
    par->height = height;
    par->format = AV_PIX_FMT_YUV420P;
    return true;
}

void ContainerWriter::SetVideoRate(float framesPerSecond) {
    m_framesPerSecond = framesPerSecond;
    // The exact rate, also for rates like 12.5 or 7.5 frames per second.
    const AVRational rate = av_d2q(framesPerSecond, 100000);
    // One tick lasts one frame: 12.5 frames per second becomes 25/2, and the time base 2/25.
    m_video->time_base = av_inv_q(rate);
    m_video->avg_frame_rate = rate;
    m_video->r_frame_rate = rate;
}

bool ContainerWriter::SetAudioInfo(int channels, int sampleRate, int bitRate, LibCodecId codec) {
    if (!m_format || m_headerWritten || m_audio) return false;
    const AVCodecID id = ToAvCodec(codec);
    if (id == AV_CODEC_ID_NONE || channels < 1 || channels > 8 || sampleRate <= 0) return false;
    m_audio = avformat_new_stream(m_format, nullptr);
    if (!m_audio) {
        std::fputs("Could not alloc stream\n", stderr);
        return false;
    }
    AVCodecParameters* par = m_audio->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = id;
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->bit_rate = 64000;
    if (id == AV_CODEC_ID_ADPCM_G726) {
        // The bit rate determines the bits per G.726 sample, held within 2 to 5: at 8000 Hz, 16000
        // gives 2 and 32000 gives 4, while 64000 would give 8 and is cut to 5.
        par->bit_rate = bitRate > 0 ? bitRate : 16000;
        const int bits = static_cast<int>(par->bit_rate / sampleRate);
        par->bits_per_coded_sample = bits < 2 ? 2 : (bits > 5 ? 5 : bits);
        par->block_align = 1;
    } else if (id == AV_CODEC_ID_PCM_MULAW || id == AV_CODEC_ID_PCM_ALAW) {
        par->bits_per_coded_sample = 8;
        par->block_align = channels;
        // Eight bits per sample and channel: 8000 Hz mono gives 64000.
        par->bit_rate = static_cast<std::int64_t>(sampleRate) * channels * 8;
    } else if (id == AV_CODEC_ID_MP2) {
        par->frame_size = 1152;
    }
    // Audio timestamps count samples.
    m_audio->time_base = AVRational{1, sampleRate};
    return true;
}

bool ContainerWriter::AddVideoStream(const AVCodecParameters* parameters, float framesPerSecond) {
    if (!m_format || m_headerWritten || m_video || !parameters ||
        parameters->codec_type != AVMEDIA_TYPE_VIDEO || parameters->width <= 0 ||
        parameters->height <= 0 || !(framesPerSecond > 0.0f))
        return false;
    AVStream* stream = avformat_new_stream(m_format, nullptr);
    if (!stream) return false;
    // Copies the parameters with their extradata, so the caller keeps ownership of its own. A
    // stream that arrives with extradata does not need a deferred header.
    if (avcodec_parameters_copy(stream->codecpar, parameters) < 0) return false;
    m_video = stream;
    SetVideoRate(framesPerSecond);
    return true;
}

bool ContainerWriter::AddAudioStream(const AVCodecParameters* parameters) {
    if (!m_format || m_headerWritten || m_audio || !parameters ||
        parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->sample_rate <= 0 ||
        parameters->ch_layout.nb_channels < 1)
        return false;
    AVStream* stream = avformat_new_stream(m_format, nullptr);
    if (!stream) return false;
    if (avcodec_parameters_copy(stream->codecpar, parameters) < 0) return false;
    m_audio = stream;
    m_audio->time_base = AVRational{1, parameters->sample_rate};
    return true;
}

bool ContainerWriter::WriteHeader() {
    // m_fileOpen refuses a second call while the header is still deferred, which would otherwise
    // truncate the file again.
    if (!m_format || m_fileOpen || m_headerWritten) return false;
    // Formats flagged AVFMT_NOFILE do without an output file opened by the caller.
    if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
        // The clip is private whatever the umask: made 0600 here, then only
        // truncated by the library. A link in its place is not written through.
        const int fd =
            ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        bool made = fd >= 0;
        if (made) {
            // The mode given to open applies only to a file it creates; an existing one needs
            // fchmod to lose wider permissions.
            made = ::fchmod(fd, 0600) == 0;
            // close stands first in the expression so that the descriptor is released even when
            // fchmod failed.
            made = ::close(fd) == 0 && made;
        }
        if (!made || avio_open(&m_format->pb, m_path.c_str(), AVIO_FLAG_WRITE) < 0) {
            std::fprintf(stderr, "Could not open '%s'\n", m_path.c_str());
            return false;
        }
        m_fileOpen = true;
    }
    // A container that keeps the MPEG-4 part 2 decoder configuration in its
    // header gets it from the first key frame; its header waits for that frame.
    m_headerDeferred = m_video && m_video->codecpar->codec_id == AV_CODEC_ID_MPEG4 &&
                       (m_format->oformat->flags & AVFMT_GLOBALHEADER) &&
                       m_video->codecpar->extradata_size == 0;
    // True can therefore mean that the header is only postponed; WriteVideoFrame or Close then
    // writes it.
    return m_headerDeferred || WriteHeaderNow();
}

bool ContainerWriter::WriteHeaderNow() {
    // Cleared before the attempt, so that Close does not repeat a header that failed.
    m_headerDeferred = false;
    if (avformat_write_header(m_format, nullptr) < 0) {
        std::fputs("Invalid output format parameters\n", stderr);
        m_failed = true;
        return false;
    }
    m_headerWritten = true;
    return true;
}

bool ContainerWriter::WritePacket(AVStream* stream, const std::uint8_t* data, int sizeBytes,
                                  std::int64_t pts, std::int64_t duration, bool key) {
    // The packet gets its own copy of the data, because the muxer may hold it back for
    // interleaving after the caller has reused the buffer.
    if (av_new_packet(m_packet, sizeBytes) < 0) return false;
    std::memcpy(m_packet->data, data, static_cast<std::size_t>(sizeBytes));
    m_packet->stream_index = stream->index;
    // Presentation and decoding time are equal, so frames must be handed over in display order.
    m_packet->pts = m_packet->dts = pts;
    m_packet->duration = duration;
    if (key) m_packet->flags |= AV_PKT_FLAG_KEY;
    // Counted in the stream's rate above; the muxer may have chosen its own
    // time base when the header was written.
    const AVRational counted = stream == m_video ? av_inv_q(av_d2q(m_framesPerSecond, 100000))
                                                 : AVRational{1, stream->codecpar->sample_rate};
    // Example: at 25 frames per second, frame 50 in a stream with time base 1/90000 gets the
    // timestamp 180000.
    av_packet_rescale_ts(m_packet, counted, stream->time_base);
    // The muxer takes over the packet's reference, also on failure, and leaves the packet blank
    // for the next write.
    const int status = av_interleaved_write_frame(m_format, m_packet);
    av_packet_unref(m_packet);
    return status >= 0;
}

// Answers the number of video packets written so far, this one included, or -1.
int ContainerWriter::WriteVideoFrame(const std::uint8_t* data, int sizeBytes, bool key) {
    if (!m_video || !data || sizeBytes <= 0 || m_failed) return -1;
    if (m_headerDeferred) {
        const int configBytes = key ? Mpeg4ConfigBytes(data, sizeBytes) : 0;
        if (configBytes > 0) {
            AVCodecParameters* par = m_video->codecpar;
            // Must come from the av_malloc family because libavformat frees it with the stream;
            // the zeroed padding is required by libavcodec's readers.
            par->extradata = static_cast<std::uint8_t*>(
                av_mallocz(static_cast<std::size_t>(configBytes) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) return -1;
            std::memcpy(par->extradata, data, static_cast<std::size_t>(configBytes));
            par->extradata_size = configBytes;
        } else if (!key) {
            return -1;  // the clip must start with a key frame that carries the configuration
        }
        // A key frame without configuration bytes gets here as well, and the header is then
        // written without extradata. The packet below still carries the whole frame, configuration
        // included.
        if (!WriteHeaderNow()) return -1;
    }
    if (!m_headerWritten) return -1;
    if (!WritePacket(m_video, data, sizeBytes, m_videoPackets, 1, key)) return -1;
    // Counted only after a successful write, so a failed frame leaves no gap in the timestamps.
    ++m_videoPackets;
    return static_cast<int>(m_videoPackets);
}

bool ContainerWriter::WriteAudioFrame(const std::uint8_t* data, int sizeBytes) {
    // Audio does not trigger a deferred header: until the first video key frame has written it,
    // audio frames are refused.
    if (!m_audio || !m_headerWritten || !data || sizeBytes <= 0) return false;
    int samples = av_get_audio_frame_duration2(m_audio->codecpar, sizeBytes);
    // A frame whose duration is unknown counts as one sample, which keeps the timestamps rising.
    if (samples <= 0) samples = 1;
    if (!WritePacket(m_audio, data, sizeBytes, m_audioSamples, samples, true)) {
        std::fputs("Error while writing audio frame\n", stderr);
        return false;
    }
    m_audioSamples += samples;
    ++m_audioPackets;
    return true;
}

void ContainerWriter::Close() {
    if (m_format) {
        // The order matters: a header still owed comes first, the trailer is allowed only after a
        // written header, and the file must stay open until the trailer is out.
        if (m_headerDeferred) WriteHeaderNow();
        if (m_headerWritten) av_write_trailer(m_format);
        if (m_fileOpen) avio_closep(&m_format->pb);
        avformat_free_context(m_format);
    }
    m_format = nullptr;
    // Both streams were freed with the context, so the pointers must not outlive it. The counters
    // stay as they are until the next Open.
    m_video = m_audio = nullptr;
    av_packet_free(&m_packet);
    m_headerWritten = false;
    m_headerDeferred = false;
    m_failed = false;
    m_fileOpen = false;
}

}  // namespace vidforge
