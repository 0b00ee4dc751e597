#pragma once
// What every coder of a slot does when it opens: find the framework's coder
// for a library codec id, allocate its context, frame and packet, and report
// failures with the library's two texts on the standard error stream.

#include "hub/codec_table.h"

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vidforge {

// The framework's encoder or decoder of that media type for the id; null,
// with "codec not found" written, when there is none.
const AVCodec* FindCoder(LibCodecId codec, bool encoder, AVMediaType type);

// Writes "could not open codec".
void ReportCouldNotOpen();

// Allocates a context for the coder with a frame and a packet. On failure
// nothing stays allocated and the open failure is reported.
bool AllocateCoder(const AVCodec* coder, AVCodecContext** context, AVFrame** frame,
                   AVPacket** packet);

}  // namespace vidforge
