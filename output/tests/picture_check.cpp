/*
 * Test helpers that decode a JPEG into packed RGB, build a YUY2 gradient, run a program for its
 * output and bind the clip writer module. The gradient gives tests a known input, and the decoder
 * gives back pixels to compare with it. Only the module binding keeps state between calls, in
 * function-local statics.
 */
#include "picture_check.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <memory>

#include "platform/dynlib.h"
#include "test_support/child_process.h"

namespace output_test {

Decoded DecodeJpeg(const std::filesystem::path& path) {
    Decoded picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return picture;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
        // Must be set after the header is read, which picks a default, and before decompression
        // starts; the buffer below counts on three bytes per pixel.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        picture.width = static_cast<int>(info.output_width);
        picture.height = static_cast<int>(info.output_height);
        picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
        while (info.output_scanline < info.output_height) {
            // libjpeg advances output_scanline with each row read, so it serves as both row index
            // and loop end.
            JSAMPROW row = picture.rgb.data() +
                           static_cast<std::size_t>(info.output_scanline) * picture.width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return picture;
}

std::vector<std::uint8_t> VerticalGradient(int width, int height) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        // For height 3 the rows get 16, 125 and 235; a single row divides by 1 and stays at 16.
        const auto luma = static_cast<std::uint8_t>(16 + (219 * y) / (height > 1 ? height - 1 : 1));
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * width + x) * 2;
            p[0] = luma;
            p[1] = 128;
        }
    }
    return frame;
}

std::string Run(const std::vector<std::string>& argv) {
    return testsupport::RunProgram(argv, 60);
}

MsgFn ClipWriter() {
    static std::unique_ptr<platform::DynamicLibrary> library;
    static OutletRecord first{};
    static OutletCallbackRecord second{};
    if (!library) {
        std::string error;
        library = platform::DynamicLibrary::Open(CLIP_WRITER_LIBRARY, &error);
        if (!library) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        auto outlet = library->Function<MsgOutletFn>("MsgOutlet");
        // Binding counts as successful only when the module returns the address of the first
        // record.
        if (outlet == nullptr || outlet(&first, &second) != &first) return nullptr;
    }
    return first.dispatcher;
}

}  // namespace output_test
