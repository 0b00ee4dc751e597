#pragma once
// MPEG-4 test material for the client's tests: clips made by the ffmpeg
// program, with the program's own decoding as the reference.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tether::test {

using Bytes = std::vector<std::uint8_t>;

// A clip's frames, cut at the picture start codes (the first frame keeps the
// stream headers), and the ffmpeg program's decoding of the clip as YUY2.
struct Clip {
    int width = 0;
    int height = 0;
    std::filesystem::path stream;  // the elementary stream the frames come from
    std::vector<Bytes> frames;
    std::vector<Bytes> pictures;
};

// `count` pictures of the program's test source, a key frame every fifth.
// Grain that changes with every picture keeps neighbouring pictures far
// apart, so a picture decoded from the wrong frame cannot pass for the right
// one.
Clip MakeClip(const std::filesystem::path& folder, int width, int height, int count);

// Cuts an MPEG-4 elementary stream into its pictures.
std::vector<Bytes> CutPictures(const Bytes& stream);

// The reference: the program's decoding of `stream` as YUY2 pictures.
std::vector<Bytes> ReferencePictures(const std::filesystem::path& stream, int width, int height);

}  // namespace tether::test
