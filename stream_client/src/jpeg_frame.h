#pragma once
// JPEG helpers of the stream client: the JFIF file rebuilt from one RTP/JPEG
// frame, and the picture size and sampling read out of a JPEG picture.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace streampull {

class JpegHeaderBuilder {
public:
    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 480;

    // frame: the first packet's RTP/JPEG headers, then the scan data of all
    // packets. Writes the JFIF file into out (at most maxOutBytes); false when
    // the frame cannot be rebuilt or the file would not fit.
    bool Rebuild(const std::uint8_t* frame, std::size_t size, std::uint8_t* out,
                 std::size_t maxOutBytes);
    std::size_t TotalLength() const { return m_totalLength; }
    std::size_t HeaderLength() const { return m_header.size(); }
    bool IsFourTwoZero() const { return m_fourTwoZero; }

private:
    std::vector<std::uint8_t> m_header;
    std::size_t m_totalLength = 0;
    bool m_fourTwoZero = false;
};

struct JpegPictureInfo {
    int width = 0;
    int height = 0;
    bool fourTwoZero = false;  // first component 2x2, the other two 1x1
};

// Finds SOF0 in a JPEG picture; false when there is none within its bytes.
bool ReadJpegFrameInfo(const std::uint8_t* data, std::size_t size, JpegPictureInfo* info);

}  // namespace streampull
