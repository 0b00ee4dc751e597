#pragma once
// FFmpeg's H.264 decoder fed frame by frame, counting what it decodes, what
// it marks as concealed and what it refuses (for the stream client benches).

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

struct DecodeCounts {
    long decoded = 0;
    long concealed = 0;  // pictures the decoder marked as damaged
    long errors = 0;     // avcodec_send_packet / avcodec_receive_frame failures
};

class H264DecodeCheck {
public:
    H264DecodeCheck() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        avcodec_open2(m_context, codec, nullptr);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~H264DecodeCheck() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }
    H264DecodeCheck(const H264DecodeCheck&) = delete;
    H264DecodeCheck& operator=(const H264DecodeCheck&) = delete;

    // One access unit in Annex B form.
    void Decode(const std::uint8_t* data, std::size_t size, DecodeCounts* counts) {
        av_packet_unref(m_packet);
        m_packet->data = const_cast<std::uint8_t*>(data);
        m_packet->size = int(size);
        if (avcodec_send_packet(m_context, m_packet) < 0) ++counts->errors;
        Receive(counts);
    }
    // The pictures the decoder still holds.
    void Flush(DecodeCounts* counts) {
        avcodec_send_packet(m_context, nullptr);
        Receive(counts);
    }

private:
    void Receive(DecodeCounts* counts) {
        for (;;) {
            const int got = avcodec_receive_frame(m_context, m_frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) {
                ++counts->errors;
                return;
            }
            ++counts->decoded;
            if (m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT))
                ++counts->concealed;
            av_frame_unref(m_frame);
        }
    }

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};
