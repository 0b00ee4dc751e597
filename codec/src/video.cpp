/*
 * Turns raw pictures into coded bytes and coded bytes back into pictures. The encoder brings each
 * input picture into its own frame, then passes it to x264 for H.264 or to an avcodec context for
 * the rest; a counter over the group of pictures picks the key frames, except for MJPEG. The
 * decoder keeps the newest picture in its own frame and converts it only when Write is called.
 * Both need a successful Open first, and opening again closes what was open.
 */
#include "video.h"

#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "coder_setup.h"
#include "formats.h"

namespace vidforge {
namespace {

// Copies or converts a picture laid out in 'from' into an allocated frame.
bool ToFrame(Scaler& scaler, LibPixelFormat from, const std::uint8_t* picture, AVFrame* frame) {
    PictureLayout source;
    if (!LayoutPicture(from, frame->width, frame->height, picture, &source)) return false;
    // The encoder may still hold a reference to the frame's buffers from an earlier send; this
    // gives the frame buffers of its own before they are overwritten.
    if (av_frame_make_writable(frame) < 0) return false;
    const AVPixelFormat sourceFormat = ToAvPixelFormat(from);
    const auto destinationFormat = static_cast<AVPixelFormat>(frame->format);
    if (sourceFormat == destinationFormat) {
        // Same format: copied row by row, because the frame's strides may be padded while the
        // source's are tight.
        av_image_copy(frame->data, frame->linesize, const_cast<const std::uint8_t**>(source.planes),
                      source.strides, destinationFormat, frame->width, frame->height);
        return true;
    }
    if (!scaler.Prepare(sourceFormat, destinationFormat, frame->width, frame->height)) return false;
    scaler.Run(source.planes, source.strides, frame->data, frame->linesize);
    return true;
}

}  // namespace

VideoEncoder::VideoEncoder(const X264Binding* x264, ClockMsFn clock) : m_h264(x264, clock) {}

VideoEncoder::~VideoEncoder() {
    Close();
}

int VideoEncoder::Open(LibCodecId codec, int width, int height, const EncoderSettings& settings) {
    Close();
    const AVCodec* encoder = nullptr;
    if (codec != LibCodecId::H264) {
        encoder = FindCoder(codec, true, AVMEDIA_TYPE_VIDEO);
        if (!encoder) return -1;
    }
    if (PictureSizeBytes(settings.inputFormat, width, height) == 0) {
        ReportCouldNotOpen();
        return -2;
    }
    const bool mjpeg = codec == LibCodecId::Mjpeg;
    const AVPixelFormat coderFormat = mjpeg ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV420P;
    if (codec == LibCodecId::H264) {
        H264Settings h264;
        h264.width = width;
        h264.height = height;
        h264.gopFrames = settings.gopFrames;
        h264.quality = settings.quality;
        h264.bitRate = settings.bitRate;
        if (m_h264.Open(h264) != 1) {
            ReportCouldNotOpen();
            return -2;
        }
    } else {
        m_context = avcodec_alloc_context3(encoder);
        if (!m_context) {
            ReportCouldNotOpen();
            return -2;
        }
        m_context->bit_rate = settings.bitRate;
        m_context->width = width;
        m_context->height = height;
        m_context->time_base = AVRational{1, 25};
        m_context->framerate = AVRational{25, 1};
        m_context->gop_size = settings.gopFrames;
        m_context->qmin = 1;
        // Quality 80 gives 21 - 8 x 2 = 5, and quality 100 gives 1, which meets qmin; a higher
        // quality narrows the range from above.
        m_context->qmax = MaxQuantiser(settings.quality);
        m_context->qcompress = 0.0f;
        m_context->flags |= AV_CODEC_FLAG_PASS1;
        m_context->pix_fmt = coderFormat;
        // Each picture's bytes come back from its own call (MPEG-2 would
        // otherwise hold one picture back).
        if (codec == LibCodecId::Mpeg2Video) m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (mjpeg) {
            // With this flag the encoder works at a fixed quantiser scale, taken from the quality
            // that Encode sets on each picture.
            m_context->flags |= AV_CODEC_FLAG_QSCALE;
            m_context->color_range = AVCOL_RANGE_JPEG;
        } else {
            m_context->thread_count = 1;
        }
        if (avcodec_open2(m_context, encoder, nullptr) < 0) {
            m_context->thread_count = 1;
            if (avcodec_open2(m_context, encoder, nullptr) < 0) {
                avcodec_free_context(&m_context);
                ReportCouldNotOpen();
                return -2;
            }
        }
        m_packet = av_packet_alloc();
    }
    m_picture = av_frame_alloc();
    if (m_picture) {
        m_picture->format = coderFormat;
        m_picture->width = width;
        m_picture->height = height;
    }
    // A packet is needed only beside a framework context; with x264 both stay null. Close also
    // undoes an x264 encoder opened above.
    if (!m_picture || av_frame_get_buffer(m_picture, 0) < 0 || (m_context && !m_packet)) {
        Close();
        ReportCouldNotOpen();
        return -2;
    }
    m_codec = codec;
    m_width = width;
    m_height = height;
    m_gopFrames = settings.gopFrames;
    m_inputFormat = settings.inputFormat;
    m_frameCounter = 0;
    m_forceKey = false;
    m_nextPts = 0;
    m_open = true;
    return 1;
}

void VideoEncoder::Close() {
    m_h264.Close();
    // The framework's free functions accept a null pointer and leave null behind, so Close works
    // after a partial Open and when called twice.
    avcodec_free_context(&m_context);
    av_frame_free(&m_picture);
    av_packet_free(&m_packet);
    m_scaler.Reset();
    m_open = false;
    m_codec = LibCodecId::None;
}

bool VideoEncoder::FillPicture(const std::uint8_t* picture) {
    return ToFrame(m_scaler, m_inputFormat, picture, m_picture);
}

void VideoEncoder::AdvanceCounter() {
    ++m_frameCounter;
    // With a group of 10 the counter runs from 0 to 9, so without a reset pictures 0, 10 and 20
    // are key frames. A length of 1 or less keeps it at 0 and makes each picture a key frame.
    if (m_frameCounter >= m_gopFrames) m_frameCounter = 0;
}

int VideoEncoder::Encode(const std::uint8_t* picture, std::uint8_t* output, int outputSizeBytes,
                         std::int32_t* keyFlag, int quality) {
    if (!m_open || !picture || !output || outputSizeBytes <= 0) return -1;
    if (m_codec == LibCodecId::H264) {
        if (!FillPicture(picture)) return -1;
        const bool key = m_frameCounter == 0 || m_forceKey;
        const int bytes = m_h264.Encode(m_picture->data, m_picture->linesize, key, output,
                                        outputSizeBytes, keyFlag);
        // x264 encoding also refuses a picture that comes too soon. The counter and the key
        // request then stay as they are, so a due key frame passes to the next picture taken.
        if (bytes < 0) return -1;
        m_forceKey = false;
        AdvanceCounter();
        return bytes;
    }
    if (!FillPicture(picture)) return -1;
    // One tick of the 1/25 time base per picture, counted even when the encode fails, so that
    // timestamps keep rising as the encoder needs.
    m_picture->pts = m_nextPts++;
    if (m_codec == LibCodecId::Mjpeg) {
        // Quality 80 gives 600 - 8 x 50 = 200; a lower value means finer quantising. The quality
        // argument counts only here, as the other codecs keep the one from Open.
        m_picture->quality = MjpegPictureQuality(quality);
        m_picture->pict_type = AV_PICTURE_TYPE_NONE;
        return EncodeWithFramework(output, outputSizeBytes, nullptr);
    }
    const bool key = m_frameCounter == 0 || m_forceKey;
    m_picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
    const int bytes = EncodeWithFramework(output, outputSizeBytes, keyFlag);
    if (bytes < 0) return -1;
    m_forceKey = false;
    AdvanceCounter();
    return bytes;
}

int VideoEncoder::EncodeWithFramework(std::uint8_t* output, int outputSizeBytes,
                                      std::int32_t* keyFlag) {
    if (avcodec_send_frame(m_context, m_picture) < 0) return -1;
    int written = 0;
    bool key = false;
    bool tooLarge = false;
    // Drains the encoder until it wants more input, so that no packet is left over to be taken for
    // the next picture's.
    for (;;) {
        const int status = avcodec_receive_packet(m_context, m_packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
        if (status < 0) return -1;
        // Compared with the room left: with 1000 bytes of output and 600 written, a 500-byte
        // packet exceeds the remaining 400. The loop still goes on, which empties the encoder for
        // the next picture.
        if (m_packet->size > outputSizeBytes - written) {
            tooLarge = true;
        } else {
            std::memcpy(output + written, m_packet->data, static_cast<std::size_t>(m_packet->size));
            written += m_packet->size;
            key = key || (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        }
        av_packet_unref(m_packet);
    }
    // A picture that does not fit is refused whole rather than cut short.
    if (tooLarge) return -1;
    if (keyFlag) *keyFlag = key ? 1 : 0;
    return written;
}

// Makes the next picture a key frame and starts a new group there. MJPEG does not use the counter,
// so it is left out.
void VideoEncoder::ResetFrameType() {
    if (m_codec == LibCodecId::Mjpeg) return;
    m_forceKey = true;
    m_frameCounter = 0;
}

int VideoEncoder::FrameIndex(int gopFrames) const {
    // With gopFrames 10 the result is 0 after the first picture, 8 after the ninth, and 10 after
    // the tenth, when a counter opened with that length has wrapped.
    return m_frameCounter == 0 ? gopFrames : m_frameCounter - 1;
}

VideoDecoder::~VideoDecoder() {
    Close();
}

int VideoDecoder::Open(LibCodecId codec, int width, int height, LibPixelFormat outputFormat) {
    Close();
    const AVCodec* decoder = FindCoder(codec, false, AVMEDIA_TYPE_VIDEO);
    if (!decoder) return -1;
    // The room that Decode takes its output to have: a 640 x 480 Yuyv422 picture needs 640 x 2 x
    // 480 = 614400 bytes.
    const std::size_t capacity = PictureSizeBytes(outputFormat, width, height);
    if (capacity == 0) {
        ReportCouldNotOpen();
        return -2;
    }
    if (!AllocateCoder(decoder, &m_context, &m_frame, &m_packet)) return -2;
    m_context->width = width;
    m_context->height = height;
    // Slice threads only: frame threads would hold each picture back by one
    // frame per thread, and live video wants the picture of the frame it gave.
    m_context->thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    m_context->thread_type = FF_THREAD_SLICE;
    m_context->gop_size = 60;
    if (avcodec_open2(m_context, decoder, nullptr) < 0) {
        Close();
        ReportCouldNotOpen();
        return -2;
    }
    m_codec = codec;
    m_outputFormat = outputFormat;
    m_capacityBytes = capacity;
    return 1;
}

void VideoDecoder::Close() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_scaler.Reset();
    m_capacityBytes = 0;
    m_codec = LibCodecId::None;
}

int VideoDecoder::Decode(const std::uint8_t* input, std::uint8_t* output, int inputSizeBytes) {
    if (!output) return -3;
    const int decoded = DecodeKeep(input, inputSizeBytes);
    // Non-zero means no new picture, so the output stays untouched even while an older picture is
    // kept.
    if (decoded != 0) return decoded;
    return Write(output, m_capacityBytes);
}

int VideoDecoder::DecodeKeep(const std::uint8_t* input, int inputSizeBytes) {
    if (!input || inputSizeBytes <= 0) return -4;
    if (!m_context) return -1;
    const bool mjpeg = m_codec == LibCodecId::Mjpeg;
    // The framework reads a little past the end of its input: copy into a
    // padded packet.
    if (av_new_packet(m_packet, inputSizeBytes) < 0) return -1;
    std::memcpy(m_packet->data, input, static_cast<std::size_t>(inputSizeBytes));
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return -1;
    bool havePicture = false;
    for (;;) {
        // Received into a frame of its own, so that the kept picture is
        // replaced only by a whole one; the newest wins when one packet gives
        // several.
        AVFrame* next = av_frame_alloc();
        if (!next) return -1;
        const int status = avcodec_receive_frame(m_context, next);
        if (status < 0) {
            av_frame_free(&next);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
            return -1;
        }
        av_frame_unref(m_frame);
        av_frame_move_ref(m_frame, next);
        av_frame_free(&next);
        havePicture = true;
    }
    // An MJPEG packet normally holds a whole picture, so getting none counts as an error; other
    // codecs may need more input first.
    if (!havePicture) return mjpeg ? -1 : -2;
    return 0;
}

bool VideoDecoder::HasPicture() const {
    return m_frame && m_frame->buf[0];
}

int VideoDecoder::Picture(DecodedPicture* picture) const {
    if (!picture) return -1;
    *picture = DecodedPicture{};
    picture->format = LibPixelFormat{-1};
    if (!HasPicture()) return -1;
    for (int i = 0; i < 3; ++i) {
        // Borrowed pointers into the kept frame: they hold until a later decode replaces it or
        // Open or Close drops it.
        picture->planes[i] = m_frame->data[i];
        picture->strides[i] = m_frame->linesize[i];
    }
    picture->width = m_frame->width;
    picture->height = m_frame->height;
    picture->format = FromAvPixelFormat(static_cast<AVPixelFormat>(m_frame->format));
    return 0;
}

int VideoDecoder::Write(std::uint8_t* output, std::size_t outputSizeBytes) {
    if (!output) return -3;
    if (!HasPicture()) return -1;
    // The size comes from the decoded frame, since a stream may carry another one than Open was
    // given. A 1280 x 720 Yuyv422 picture needs 1843200 bytes, so a decoder opened at 640 x 480
    // refuses it in Decode.
    const int width = m_frame->width;
    const int height = m_frame->height;
    const std::size_t needed = PictureSizeBytes(m_outputFormat, width, height);
    if (needed == 0 || needed > outputSizeBytes) return kDecodePictureTooLarge;
    PictureLayout destination;
    LayoutPicture(m_outputFormat, width, height, output, &destination);
    const auto sourceFormat = static_cast<AVPixelFormat>(m_frame->format);
    if (!m_scaler.Prepare(sourceFormat, ToAvPixelFormat(m_outputFormat), width, height)) {
        return -1;
    }
    m_scaler.Run(m_frame->data, m_frame->linesize, destination.planes, destination.strides);
    return 0;
}

void VideoDecoder::RealSize(std::int32_t* width, std::int32_t* height) const {
    // The context holds the size given to Open until the decoder learns another from the stream.
    if (width) *width = m_context ? m_context->width : 0;
    if (height) *height = m_context ? m_context->height : 0;
}

}  // namespace vidforge
