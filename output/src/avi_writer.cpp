/*
 * Writes an AVI file from BGR pictures that it compresses itself, or from video that is already
 * compressed, with optional audio. The calls go in order: Open, then the Create methods, then the
 * writes, then Close. The first write puts out the header through StartFile, and from then on no
 * stream can be added. BGR pictures pass through the scaler into one reused YUV picture, then the
 * encoder, and Drain hands the resulting packets to the container. A non-null m_encoder marks the
 * BGR mode, so the two ways of writing video exclude each other.
 */
#include "avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdio>

#include "hub/codec_table.h"

namespace output {
namespace {

// The longest distance between key frames, in pictures. A player can start decoding only at a key
// frame, so a larger value makes seeking coarser.
constexpr int kKeyFrameInterval = 10;
constexpr int kBestQuantiser = 2;

// The encoder's parameters as a stream of the container.
struct Parameters {
    // The allocation can fail, so users check value for null before they fill it.
    Parameters() : value(avcodec_parameters_alloc()) {}
    ~Parameters() { avcodec_parameters_free(&value); }
    // A copy would free the same parameters twice.
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;
    AVCodecParameters* value;
};

struct CompressedKind {
    std::int32_t codec;
    AVCodecID id;
    std::uint32_t tag;
};

// The first character lands in the lowest byte, so the tag reads in order in a little-endian file:
// H264 gives 0x34363248. Going through unsigned char keeps a character above 127 from spreading
// its sign into the other bytes.
constexpr std::uint32_t FourCc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// Maps the program's codec numbers to the library's codec and the tag stored in the file.
// CreateCompressedStream searches it.
constexpr CompressedKind kCompressedKinds[] = {
    {CODEC_MP4V_ES, AV_CODEC_ID_MPEG4, FourCc('D', 'I', 'V', 'X')},
    {CODEC_H264, AV_CODEC_ID_H264, FourCc('H', '2', '6', '4')},
    {CODEC_JPEG, AV_CODEC_ID_MJPEG, FourCc('M', 'J', 'P', 'G')},
};

// Samples of 8 bits are unsigned and the wider ones signed, little-endian. Any other width gives
// AV_CODEC_ID_NONE, which CreateAudioStream refuses.
AVCodecID PcmCodec(int bitsPerSample) {
    switch (bitsPerSample) {
        case 8:
            return AV_CODEC_ID_PCM_U8;
        case 16:
            return AV_CODEC_ID_PCM_S16LE;
        case 24:
            return AV_CODEC_ID_PCM_S24LE;
        case 32:
            return AV_CODEC_ID_PCM_S32LE;
        default:
            return AV_CODEC_ID_NONE;
    }
}

}  // namespace

AviWriter::AviWriter() = default;

AviWriter::~AviWriter() {
    Close();
}

bool AviWriter::Open(const std::string& path) {
    // Finishes a file that is still open, so one writer can make several files in turn.
    Close();
    m_open = m_container.Open(path.c_str(), "avi");
    return m_open;
}

void AviWriter::Close() {
    // A null frame tells the encoder that no more pictures come, and Drain then collects what it
    // still holds. This must happen before the encoder is freed and the container closed, and only
    // once the header is out, as packets cannot precede it.
    if (m_encoder != nullptr && m_container.HeaderWritten()) {
        avcodec_send_frame(m_encoder, nullptr);
        Drain();
    }
    FreeEncoder();
    m_container.Close();
    m_scaler.Reset();
    m_open = m_hasVideo = m_hasAudio = false;
    m_frames = 0;
}

// The library calls accept null and set each pointer to null, so this also serves after a partial
// setup, and m_encoder can be tested afterwards.
void AviWriter::FreeEncoder() {
    avcodec_free_context(&m_encoder);
    av_frame_free(&m_picture);
    av_packet_free(&m_packet);
}

bool AviWriter::CreateVideoStream(int width, int height, float framesPerSecond) {
    // The rate is tested as "not above zero" so that NaN is refused too.
    if (!m_open || m_hasVideo || m_container.HeaderWritten() || width <= 0 || height <= 0 ||
        !(framesPerSecond > 0.0f))
        return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
    if (codec == nullptr) {
        std::fputs("[XO_] no MPEG-4 v2 encoder\n", stderr);
        return false;
    }
    m_encoder = avcodec_alloc_context3(codec);
    m_picture = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_encoder == nullptr || m_picture == nullptr || m_packet == nullptr) {
        FreeEncoder();
        return false;
    }
    // The time base is the inverse of the rate, so one tick is one picture: 25 pictures a second
    // give a tick of 1/25. WriteBgrFrame can then use a plain frame count as the timestamp.
    const AVRational rate = av_d2q(framesPerSecond, 100000);
    m_encoder->width = width;
    m_encoder->height = height;
    m_encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    m_encoder->time_base = av_inv_q(rate);
    m_encoder->framerate = rate;
    m_encoder->gop_size = kKeyFrameInterval;
    // Without B-frames, packets leave the encoder in display order. Drain relies on this, as it
    // passes no timestamps to the container.
    m_encoder->max_b_frames = 0;
    // A fixed, finest quantiser: the best quality the encoder gives.
    m_encoder->flags |= AV_CODEC_FLAG_QSCALE;
    // Quality is given in lambda units: a quantiser of 2 becomes 2 * 118 = 236.
    m_encoder->global_quality = FF_QP2LAMBDA * kBestQuantiser;
    // av_frame_get_buffer below sizes the planes from these three fields, so they must be set
    // first.
    m_picture->format = AV_PIX_FMT_YUV420P;
    m_picture->width = width;
    m_picture->height = height;
    Parameters parameters;
    // The order matters: the stream parameters are copied from the context only after the encoder
    // is open, because opening it can add data the stream needs.
    if (avcodec_open2(m_encoder, codec, nullptr) < 0 || av_frame_get_buffer(m_picture, 0) < 0 ||
        parameters.value == nullptr ||
        avcodec_parameters_from_context(parameters.value, m_encoder) < 0 ||
        !m_container.AddVideoStream(parameters.value, framesPerSecond)) {
        std::fprintf(stderr, "[XO_] cannot compress %dx%d pictures\n", width, height);
        FreeEncoder();
        return false;
    }
    m_hasVideo = true;
    return true;
}

bool AviWriter::CreateCompressedStream(int width, int height, float framesPerSecond,
                                       std::int32_t codec) {
    // No encoder is created here. WriteCompressedFrame takes a null m_encoder together with
    // m_hasVideo as the sign of this mode.
    if (!m_open || m_hasVideo || m_container.HeaderWritten()) return false;
    Parameters parameters;
    if (parameters.value == nullptr) return false;
    AVCodecParameters* p = parameters.value;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    // A codec the file has no tag for is written with tag 0, as raw data.
    p->codec_id = AV_CODEC_ID_RAWVIDEO;
    p->codec_tag = 0;
    for (const CompressedKind& kind : kCompressedKinds) {
        if (kind.codec == codec) {
            p->codec_id = kind.id;
            p->codec_tag = kind.tag;
        }
    }
    p->width = width;
    p->height = height;
    m_hasVideo = m_container.AddVideoStream(p, framesPerSecond);
    return m_hasVideo;
}

bool AviWriter::CreateAudioStream(int channels, int sampleRate, int bitsPerSample,
                                  std::int32_t codec) {
    if (!m_open || m_hasAudio || m_container.HeaderWritten()) return false;
    // The container sets up MPEG audio itself and bitsPerSample is not used. All other codecs are
    // treated as PCM and described below.
    if (codec == CODEC_MPA) {
        m_hasAudio = m_container.SetAudioInfo(channels, sampleRate, 0, LibCodecFor(codec));
        return m_hasAudio;
    }
    const AVCodecID id = PcmCodec(bitsPerSample);
    if (id == AV_CODEC_ID_NONE || channels < 1 || channels > 8 || sampleRate <= 0) return false;
    Parameters parameters;
    if (parameters.value == nullptr) return false;
    AVCodecParameters* p = parameters.value;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = id;
    av_channel_layout_default(&p->ch_layout, channels);
    p->sample_rate = sampleRate;
    p->bits_per_coded_sample = bitsPerSample;
    // Bytes for one sample of every channel: 2 channels of 16 bits give 4. At 44100 Hz the bit
    // rate is then 44100 * 4 * 8 = 1411200, computed in 64 bits so that a high rate cannot
    // overflow an int.
    p->block_align = channels * bitsPerSample / 8;
    p->bit_rate = static_cast<std::int64_t>(sampleRate) * p->block_align * 8;
    m_hasAudio = m_container.AddAudioStream(p);
    return m_hasAudio;
}

// Delaying the header until the first write leaves time to add both video and audio. It fails
// while there is no stream at all, and later calls just return true.
bool AviWriter::StartFile() {
    if (m_container.HeaderWritten()) return true;
    return (m_hasVideo || m_hasAudio) && m_container.WriteHeader();
}

bool AviWriter::WriteBgrFrame(const std::uint8_t* bgr, int width, int height, int strideBytes) {
    // StartFile comes last, so a refused picture does not write the header and close the door on
    // further streams. The stride must cover 3 bytes a pixel, at least 2112 for a width of 704,
    // which also rules out negative strides.
    if (m_encoder == nullptr || bgr == nullptr || width != m_encoder->width ||
        height != m_encoder->height || strideBytes < width * 3 || !StartFile())
        return false;
    // The encoder may still hold a reference to the previous picture's buffer. This call gives
    // m_picture a buffer of its own in that case, so scaling does not overwrite data in use.
    if (av_frame_make_writable(m_picture) < 0 ||
        !m_scaler.Prepare(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P, width, height))
        return false;
    const unsigned char* planes[] = {bgr};
    const int strides[] = {strideBytes};
    m_scaler.Run(planes, strides, m_picture->data, m_picture->linesize);
    m_picture->pts = m_frames++;
    // Draining after every picture keeps the encoder's output from filling up and blocking the
    // next send.
    return avcodec_send_frame(m_encoder, m_picture) >= 0 && Drain();
}

// Writes every packet the encoder has ready.
bool AviWriter::Drain() {
    for (;;) {
        const int status = avcodec_receive_packet(m_encoder, m_packet);
        // EAGAIN means the encoder needs another picture first, and EOF that the flush from Close
        // is complete. Both are normal ends.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) return false;
        const bool written =
            m_container.WriteVideoFrame(m_packet->data, m_packet->size,
                                        (m_packet->flags & AV_PKT_FLAG_KEY) != 0) > 0;
        // The packet is released before the result is tested, so a failed write does not leave its
        // data held.
        av_packet_unref(m_packet);
        if (!written) return false;
    }
}

bool AviWriter::WriteCompressedFrame(const std::uint8_t* data, int sizeBytes, bool key) {
    // Refused in BGR mode, where the stream is described by the encoder's own parameters and other
    // data would not match them.
    if (!m_hasVideo || m_encoder != nullptr || data == nullptr || sizeBytes <= 0 || !StartFile())
        return false;
    return m_container.WriteVideoFrame(data, sizeBytes, key) > 0;
}

bool AviWriter::WriteAudio(const std::uint8_t* data, int sizeBytes) {
    // Audio may be the first thing written. It then starts the file, and a video stream can no
    // longer be added.
    if (!m_hasAudio || data == nullptr || sizeBytes <= 0 || !StartFile()) return false;
    return m_container.WriteAudioFrame(data, sizeBytes);
}

}  // namespace output
