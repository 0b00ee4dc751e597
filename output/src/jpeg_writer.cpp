/*
 * Compresses a 24-bit picture in memory with libjpeg and then writes the finished bytes to a file.
 * SaveJpeg calls EncodeJpeg, which checks the picture and runs Encode; the path is opened only
 * once the bytes exist. A libjpeg error travels by longjmp from OnError back into Encode, becomes
 * an empty vector in EncodeJpeg and false in SaveJpeg.
 */
#include "jpeg_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace output {
namespace {

struct ErrorManager {
    // Must stay the first member: OnError casts the jpeg_error_mgr pointer that libjpeg holds back
    // to ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

// Replaces libjpeg's default handler, which ends the process. It must not return, because the
// library cannot go on after a fatal error.
[[noreturn]] void OnError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    std::fprintf(stderr, "[XO_] JPEG: %s\n", text);
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

void OnMessage(j_common_ptr) {}

// Runs the encoder; *out receives a malloc'd block the caller frees. Only
// plain values live in this frame, so leaving it by longjmp skips no
// destructor.
bool Encode(const std::uint8_t* bgr, int width, int height, int strideBytes, int quality,
            unsigned char** out, unsigned long* outBytes) {
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.output_message = OnMessage;
    // An error in any libjpeg call below lands here with a non-zero value.
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // The memory destination grows its block as the picture needs.
    jpeg_mem_dest(&info, out, outBytes);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    // Has to be set before jpeg_set_defaults, which derives its settings from the input colour
    // space.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    // Luma at full resolution, both chroma planes halved in each direction.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is therefore both the loop counter and
    // the row index.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(bgr + static_cast<std::size_t>(strideBytes) * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    // write may take fewer bytes than asked, so the loop goes on with the rest; a call interrupted
    // by a signal is repeated.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* bgr, int width, int height,
                                     int strideBytes, int quality) {
    // The stride is tested last, when width is already bounded and width * 3 cannot overflow. A
    // picture 640 pixels wide needs rows at least 1920 bytes apart.
    if (bgr == nullptr || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION || strideBytes < width * 3)
        return {};
    unsigned char* block = nullptr;
    unsigned long blockBytes = 0;
    const bool ok = Encode(bgr, width, height, strideBytes, quality, &block, &blockBytes);
    std::vector<std::uint8_t> bytes;
    if (ok && block != nullptr) bytes.assign(block, block + blockBytes);
    std::free(block);
    return bytes;
}

bool SaveJpeg(const std::string& path, const std::uint8_t* bgr, int width, int height,
              int strideBytes, int quality) {
    if (path.empty()) return false;
    const std::vector<std::uint8_t> bytes = EncodeJpeg(bgr, width, height, strideBytes, quality);
    if (bytes.empty()) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes.data(), bytes.size());
    // close can report a write error that came late, so its failure also removes the file.
    const bool closed = ::close(fd) == 0;
    if (written && closed) return true;
    ::unlink(path.c_str());
    return false;
}

}  // namespace output
