// The JFIF file rebuilt from one RTP/JPEG frame (its headers, quantisation
// tables and scan data), and the picture size read out of a JPEG picture.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_frame.h"

using namespace streampull;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JpegHeaderBuilder builder;
    // Room for the frame and the largest header, as the channel gives it,
    // and a buffer the file cannot fit.
    std::vector<std::uint8_t> out(size + 2048);
    if (builder.Rebuild(data, size, out.data(), out.size())) {
        if (builder.TotalLength() > out.size()) __builtin_trap();
        JpegPictureInfo info;
        ReadJpegFrameInfo(out.data(), builder.TotalLength(), &info);
    }
    std::vector<std::uint8_t> small(size / 2);
    builder.Rebuild(data, size, small.data(), small.size());

    JpegPictureInfo info;
    ReadJpegFrameInfo(data, size, &info);
    return 0;
}
