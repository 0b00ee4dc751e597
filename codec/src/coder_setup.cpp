/*
 * Looks up a libavcodec encoder or decoder by library codec id, and allocates the context, frame
 * and packet a coder needs as one all-or-nothing step.
 */
#include "coder_setup.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "formats.h"

namespace vidforge {

const AVCodec* FindCoder(LibCodecId codec, bool encoder, AVMediaType type) {
    const AVCodecID id = ToAvCodec(codec);
    const AVCodec* coder = nullptr;
    if (id != AV_CODEC_ID_NONE)
        coder = encoder ? avcodec_find_encoder(id) : avcodec_find_decoder(id);
    // The type check also refuses a codec of the other medium: Mp2 asked for as video ends here.
    if (!coder || coder->type != type) {
        std::fputs("codec not found\n", stderr);
        return nullptr;
    }
    return coder;
}

void ReportCouldNotOpen() {
    std::fputs("could not open codec\n", stderr);
}

bool AllocateCoder(const AVCodec* coder, AVCodecContext** context, AVFrame** frame,
                   AVPacket** packet) {
    *context = avcodec_alloc_context3(coder);
    *frame = av_frame_alloc();
    *packet = av_packet_alloc();
    if (*context && *frame && *packet) return true;
    // These calls accept null and reset the caller's pointers, so a partial failure leaves all
    // three null.
    avcodec_free_context(context);
    av_frame_free(frame);
    av_packet_free(packet);
    ReportCouldNotOpen();
    return false;
}

}  // namespace vidforge
