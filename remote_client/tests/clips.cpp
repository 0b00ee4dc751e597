/*
 * Has the ffmpeg program encode a small MPEG-4 stream, cuts that stream into frames at its picture
 * start codes, and has the same program decode it to raw YUY2 pictures. MakeClip runs these steps
 * in order, and both lists come from the one file on disk, so frame i and picture i belong
 * together. A failed step leaves an empty list instead of raising an error, which is why callers
 * check the counts before comparing.
 */
#include "clips.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "test_support.h"

namespace tether::test {
namespace {

// The whole file in one read: pictures of HD video are megabytes.
Bytes ReadAll(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    Bytes bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read gives no bytes at all, so a truncated file cannot pass for a smaller clip.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return {};
    return bytes;
}

}  // namespace

std::vector<Bytes> CutPictures(const Bytes& stream) {
    static const std::uint8_t kPictureStart[] = {0, 0, 1, 0xB6};
    std::vector<std::size_t> starts;
    for (auto it = stream.begin();;) {
        it = std::search(it, stream.end(), std::begin(kPictureStart), std::end(kPictureStart));
        if (it == stream.end()) break;
        starts.push_back(static_cast<std::size_t>(it - stream.begin()));
        // Stepping past the code just found keeps the next search from finding it again without
        // end.
        it += 4;
    }
    if (starts.empty()) return {};
    // The first cut moves back to byte 0 to take in the stream headers, and the stream's end
    // closes the last picture. Codes at 40 and 900 in 1500 bytes give the frames 0 to 900 and 900
    // to 1500.
    starts.front() = 0;
    starts.push_back(stream.size());
    std::vector<Bytes> pictures;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        pictures.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                              stream.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
    return pictures;
}

std::vector<Bytes> ReferencePictures(const std::filesystem::path& stream, int width, int height) {
    std::filesystem::path raw = stream;
    raw += ".yuv";
    // Every picture once: without passthrough the program fills gaps in the
    // stream's timestamps with copies of the previous picture.
    if (!codec_test::Ffmpeg({"-i", stream.string(), "-fps_mode", "passthrough", "-f", "rawvideo",
                             "-pix_fmt", "yuyv422", raw.string()}))
        return {};
    const Bytes all = ReadAll(raw);
    // YUY2 takes two bytes a pixel: 704x576 makes 811008 bytes a picture. A remainder shorter than
    // that is dropped.
    const std::size_t size = static_cast<std::size_t>(width) * height * 2;
    std::vector<Bytes> pictures;
    for (std::size_t at = 0; at + size <= all.size(); at += size)
        pictures.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                              all.begin() + static_cast<std::ptrdiff_t>(at + size));
    return pictures;
}

Clip MakeClip(const std::filesystem::path& folder, int width, int height, int count) {
    Clip clip;
    clip.width = width;
    clip.height = height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    clip.stream = folder / (size + ".m4v");
    if (!codec_test::Ffmpeg({"-f", "lavfi", "-i",
                             "testsrc=size=" + size + ":rate=25,noise=alls=16:allf=t", "-frames:v",
                             std::to_string(count), "-c:v", "mpeg4", "-g", "5", "-q:v", "3", "-f",
                             "m4v", clip.stream.string()}))
        return clip;
    clip.frames = CutPictures(ReadAll(clip.stream));
    clip.pictures = ReferencePictures(clip.stream, width, height);
    return clip;
}

}  // namespace tether::test
