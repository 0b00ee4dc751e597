/*
 * Decodes compressed audio blocks into interleaved integer samples and encodes 16-bit samples,
 * both through libavcodec. Open must succeed first; it creates one context, frame and packet,
 * which later calls reuse until Close. Decoding sends a block as a packet, takes out the frames it
 * yields and converts each with libswresample into the caller's buffer. Encoding sends a block
 * directly as one frame or, for coders with a fixed frame length, collects samples in a FIFO and
 * sends whole frames from it.
 */
#include "audio.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "coder_setup.h"
#include "formats.h"

namespace vidforge {
namespace {

constexpr int kMaxChannels = 8;

// The interleaved format Decode writes for a decoded sample format: 8, 16 and
// 32-bit integers keep their width, anything else becomes 16-bit.
AVSampleFormat OutputFormatFor(int decoded) {
    // Planar formats are first mapped to their interleaved counterpart, so planar S32 gives S32,
    // while planar float becomes packed float and ends in the default case.
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(decoded))) {
        case AV_SAMPLE_FMT_U8:
            return AV_SAMPLE_FMT_U8;
        case AV_SAMPLE_FMT_S32:
            return AV_SAMPLE_FMT_S32;
        default:
            return AV_SAMPLE_FMT_S16;
    }
}

}  // namespace

AudioDecoder::~AudioDecoder() {
    Close();
}

int AudioDecoder::Open(LibCodecId codec, int channels, int sampleRate, int bitRate) {
    Close();
    const AVCodec* decoder = FindCoder(codec, false, AVMEDIA_TYPE_AUDIO);
    if (!decoder) return -1;
    if (channels < 1 || channels > kMaxChannels || sampleRate <= 0) {
        ReportCouldNotOpen();
        return -2;
    }
    if (!AllocateCoder(decoder, &m_context, &m_frame, &m_packet)) return -2;
    m_context->bit_rate = bitRate;
    m_context->sample_rate = sampleRate;
    av_channel_layout_default(&m_context->ch_layout, channels);
    if (codec == LibCodecId::AdpcmG726) {
        // G.726 carries 2 to 5 bits per sample: the bit rate over the rate.
        const int bits = bitRate > 0 ? bitRate / sampleRate : 2;
        // 32000 bit/s at 8000 Hz gives 4 bits; 64000 would give 8 and is held at 5. The sample
        // rate was checked above, so the division cannot be by zero.
        m_context->bits_per_coded_sample = bits < 2 ? 2 : (bits > 5 ? 5 : bits);
    }
    if (avcodec_open2(m_context, decoder, nullptr) < 0) {
        Close();
        ReportCouldNotOpen();
        return -2;
    }
    return 0;
}

// The FFmpeg free functions accept null and reset the pointers, so this may run repeatedly or on a
// decoder that was never opened.
void AudioDecoder::Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    swr_free(&m_resampler);
    // With the resampler gone, the remembered formats must match no decoded frame, so that Decode
    // builds a new one.
    m_resamplerInput = m_resamplerOutput = -1;
}

int AudioDecoder::Decode(const std::uint8_t* input, std::uint8_t* output, int inputSizeBytes) {
    if (!m_context || !input || !output || inputSizeBytes <= 0) return -1;
    // Decoders may read a little past the end of their input. The new packet has the padding for
    // that, which the caller's buffer need not have, hence the copy.
    if (av_new_packet(m_packet, inputSizeBytes) < 0) return -1;
    std::memcpy(m_packet->data, input, static_cast<std::size_t>(inputSizeBytes));
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return sent;
    int written = 0;
    // One packet may yield no frame, one or several. EAGAIN is the normal end and means that the
    // decoder wants more input.
    for (;;) {
        const int status = avcodec_receive_frame(m_context, m_frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        // Samples already written take precedence over the error, so the caller still gets them.
        if (status < 0) return written > 0 ? written : status;
        const int channels = m_frame->ch_layout.nb_channels;
        const AVSampleFormat outFormat = OutputFormatFor(m_frame->format);
        const int bytesPerFrame = av_get_bytes_per_sample(outFormat) * channels;
        // Room is counted in samples per channel: with 1000 bytes left and 16-bit stereo, 4 bytes
        // each, it is 250. The divisor falls back to 1 so that a frame without channels reaches
        // the check below without a division by zero.
        const int room = (kAudioOutputBytes - written) / (bytesPerFrame > 0 ? bytesPerFrame : 1);
        if (channels < 1 || room < m_frame->nb_samples) {
            // A frame that does not fit whole is dropped, not cut, and the loop goes on emptying
            // the decoder; a later, shorter frame may still fit.
            av_frame_unref(m_frame);
            continue;  // never written past the caller's room
        }
        // The resampler is kept between frames and rebuilt when the format, channel count or rate
        // changes. Rate and layout are the same on both sides, so it only changes the sample
        // format and interleaves.
        if (m_frame->format != m_resamplerInput || outFormat != m_resamplerOutput ||
            channels != m_resamplerChannels || m_frame->sample_rate != m_resamplerRate) {
            swr_free(&m_resampler);
            // Cleared before the attempt, so that after a failure the next frame tries again
            // instead of using a null resampler.
            m_resamplerInput = -1;
            if (swr_alloc_set_opts2(&m_resampler, &m_frame->ch_layout, outFormat,
                                    m_frame->sample_rate, &m_frame->ch_layout,
                                    static_cast<AVSampleFormat>(m_frame->format),
                                    m_frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(m_resampler) < 0) {
                swr_free(&m_resampler);
                av_frame_unref(m_frame);
                return written > 0 ? written : -1;
            }
            m_resamplerInput = m_frame->format;
            m_resamplerOutput = outFormat;
            m_resamplerChannels = channels;
            m_resamplerRate = m_frame->sample_rate;
        }
        std::uint8_t* out[1] = {output + written};
        const int converted = swr_convert(m_resampler, out, room,
                                          const_cast<const std::uint8_t**>(m_frame->extended_data),
                                          m_frame->nb_samples);
        if (converted > 0) written += converted * bytesPerFrame;
        av_frame_unref(m_frame);
    }
    return written;
}

void AudioDecoder::WaveFormat(std::int32_t* channels, std::int32_t* sampleRate,
                              std::int32_t* bits) const {
    if (!m_context) return;
    if (channels) *channels = m_context->ch_layout.nb_channels;
    if (sampleRate) *sampleRate = m_context->sample_rate;
    // Goes through OutputFormatFor because the caller receives converted samples: a float decoder
    // reports 16 bits, not 32.
    if (bits && m_context->sample_fmt != AV_SAMPLE_FMT_NONE) {
        *bits = av_get_bytes_per_sample(OutputFormatFor(m_context->sample_fmt)) * 8;
    }
}

AudioEncoder::~AudioEncoder() {
    Close();
}

// Sample rate comes before channels here, the reverse of AudioDecoder::Open; both are int, so
// swapped arguments would compile.
int AudioEncoder::Open(LibCodecId codec, int sampleRate, int channels, int bitRate) {
    Close();
    const AVCodec* encoder = FindCoder(codec, true, AVMEDIA_TYPE_AUDIO);
    if (!encoder) return -1;
    bool takesS16 = false;
    // The list ends with AV_SAMPLE_FMT_NONE. Planar S16 does not count, because Encode copies
    // interleaved samples into a single plane.
    for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
        takesS16 = takesS16 || *f == AV_SAMPLE_FMT_S16;
    }
    if (!takesS16 || channels < 1 || channels > kMaxChannels || sampleRate <= 0) {
        ReportCouldNotOpen();
        return -2;
    }
    if (!AllocateCoder(encoder, &m_context, &m_frame, &m_packet)) return -2;
    m_context->bit_rate = bitRate;
    m_context->sample_rate = sampleRate;
    m_context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&m_context->ch_layout, channels);
    if (avcodec_open2(m_context, encoder, nullptr) < 0) {
        Close();
        ReportCouldNotOpen();
        return -2;
    }
    m_channels = channels;
    const int caps = encoder->capabilities;
    // Has to follow avcodec_open2, which sets frame_size; 0 there means that the coder takes
    // frames of any length.
    m_anyFrameSize = (caps & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || m_context->frame_size == 0;
    // Coders whose frame size is only an upper bound (G.726 codes sample by
    // sample) take each block as one frame of its own length.
    m_setFrameSize = !m_anyFrameSize && (caps & AV_CODEC_CAP_SMALL_LAST_FRAME);
    if (!m_anyFrameSize && !m_setFrameSize) {
        m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels, m_context->frame_size);
        if (!m_fifo) {
            Close();
            ReportCouldNotOpen();
            return -2;
        }
    }
    return 0;
}

// Samples still waiting in the FIFO for a full frame are discarded with it.
void AudioEncoder::Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    if (m_fifo) av_audio_fifo_free(m_fifo);
    m_fifo = nullptr;
}

// Appends the packets for one frame at output + written and returns the new total. A coder may
// hold a frame back, in which case the total stays the same.
int AudioEncoder::EncodeFrame(AVFrame* frame, std::uint8_t* output, int written) {
    if (avcodec_send_frame(m_context, frame) < 0) return -1;
    for (;;) {
        const int status = avcodec_receive_packet(m_context, m_packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) return -1;
        std::memcpy(output + written, m_packet->data, static_cast<std::size_t>(m_packet->size));
        written += m_packet->size;
        av_packet_unref(m_packet);
    }
    return written;
}

int AudioEncoder::Encode(const std::int16_t* samples, std::uint8_t* output, int sampleCount) {
    if (!m_context || !samples || !output || sampleCount <= 0) return -1;
    // Counts samples per channel: 2304 values in stereo are 1152. Fewer values than channels give
    // 0.
    const int frames = sampleCount / m_channels;
    if (frames <= 0) return 0;
    auto fill = [&](int nbSamples) -> bool {
        // Each frame gets a fresh buffer, since the encoder may still hold a reference to the
        // previous one. Format, length and layout must be set before av_frame_get_buffer, which
        // sizes the buffer from them.
        av_frame_unref(m_frame);
        m_frame->format = AV_SAMPLE_FMT_S16;
        m_frame->sample_rate = m_context->sample_rate;
        m_frame->nb_samples = nbSamples;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout) < 0) return false;
        return av_frame_get_buffer(m_frame, 0) >= 0;
    };
    if (!m_fifo) {
        if (!fill(frames)) return -1;
        std::memcpy(m_frame->data[0], samples,
                    static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels) * 2);
        // libavcodec checks a frame's length against frame_size, so it is set to this block's
        // length before sending.
        if (m_setFrameSize) m_context->frame_size = frames;
        return EncodeFrame(m_frame, output, 0);
    }
    // The FIFO interface takes non-const pointers but only reads from them when writing into the
    // FIFO.
    void* planes[1] = {const_cast<std::int16_t*>(samples)};
    if (av_audio_fifo_write(m_fifo, planes, frames) < frames) return -1;
    int written = 0;
    const int frameSize = m_context->frame_size;
    // With a frame size of 1152 and 1000 samples per channel in each call, the first call returns
    // 0; the second finds 2000, encodes one frame and leaves 848 for the next.
    while (av_audio_fifo_size(m_fifo) >= frameSize) {
        if (!fill(frameSize)) return -1;
        void* into[1] = {m_frame->data[0]};
        av_audio_fifo_read(m_fifo, into, frameSize);
        written = EncodeFrame(m_frame, output, written);
        if (written < 0) return -1;
    }
    return written;
}

}  // namespace vidforge
