/*
 * Turns a reassembled RTP/JPEG frame into a complete JFIF picture, and reads the size and chroma
 * sampling back out of a JPEG. Rebuild decodes the RTP headers at the front of the frame, writes
 * the matching JPEG segments into m_header, then copies that header and the scan data to the
 * output and closes it with an end marker. The quantisation tables come from the frame or are
 * computed from its quality factor, while the Huffman tables are the fixed ones here.
 * ReadJpegFrameInfo stands apart and keeps no state.
 */
#include "jpeg_frame.h"

#include <algorithm>
#include <cstring>

namespace streampull {

namespace {

// JPEG Annex K.1 quantisation tables in natural (row) order.
constexpr std::uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural index of each zig-zag position.
constexpr std::uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// JPEG Annex K.3 Huffman tables: code counts per length, then the values.
constexpr std::uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

void Put(std::vector<std::uint8_t>* out, std::initializer_list<int> bytes) {
    for (int b : bytes) out->push_back(std::uint8_t(b));
}
// JPEG segment fields are big-endian, high byte first.
void Put16(std::vector<std::uint8_t>* out, int v) {
    Put(out, {(v >> 8) & 0xFF, v & 0xFF});
}

// Writes one DHT segment. The high digit of classAndId is 0 for DC and 1 for AC, the low digit is
// the table number. The length counts itself (2), the class byte (1), the 16 counts and the
// values: 31 for the 12 DC values, 181 for the 162 AC values. The counts in bits must add up to
// valueCount, or a decoder misreads what follows.
void PutHuffman(std::vector<std::uint8_t>* out, int classAndId, const std::uint8_t* bits,
                const std::uint8_t* values, int valueCount) {
    Put(out, {0xFF, 0xC4});
    Put16(out, 3 + 16 + valueCount);
    out->push_back(std::uint8_t(classAndId));
    out->insert(out->end(), bits, bits + 16);
    out->insert(out->end(), values, values + valueCount);
}

// The computed tables of a quality factor: luminance then chrominance, zig-zag order.
void MakeTables(int q, std::uint8_t* tables) {
    const int factor = std::clamp(q, 1, 99);
    // Quality 50 gives scale 100 and leaves the base tables as they are; 75 gives 50, so a base
    // value of 16 becomes (16 * 50 + 50) / 100 = 8; 25 gives 200 and doubles it.
    const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        const int luma = (kLumaQuant[kZigZag[i]] * scale + 50) / 100;
        const int chroma = (kChromaQuant[kZigZag[i]] * scale + 50) / 100;
        // A quantiser of zero is not valid and an entry has only eight bits, so both ends are
        // clamped: at quality 1 the scale is 5000 and 16 would become 800.
        tables[i] = std::uint8_t(std::clamp(luma, 1, 255));
        tables[64 + i] = std::uint8_t(std::clamp(chroma, 1, 255));
    }
}

}  // namespace

// Each failure returns before out, m_totalLength or m_fourTwoZero is written, so they keep their
// former values; m_header may already be changed. The buffers must not overlap, because the scan
// is copied after the header has been written to out.
bool JpegHeaderBuilder::Rebuild(const std::uint8_t* frame, std::size_t size, std::uint8_t* out,
                                std::size_t maxOutBytes) {
    if (size < 8) return false;
    const std::size_t offset =
        (std::size_t(frame[1]) << 16) | (std::size_t(frame[2]) << 8) | frame[3];
    const int type = frame[4];
    const int q = frame[5];
    // Sizes travel in units of 8 pixels: 80 and 60 mean 640 x 480, and 255 gives at most 2040. A
    // zero in either byte replaces both dimensions by the defaults when those are set; otherwise
    // the zero one becomes 2048.
    int width = frame[6] * 8;
    int height = frame[7] * 8;
    if ((frame[6] == 0 || frame[7] == 0) && kDefaultWidth != 0 && kDefaultHeight != 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    if (height == 0) height = 2048;
    if (width == 0) width = 2048;
    std::size_t mainHeader = 8;
    int restartInterval = 0;
    // These types put a four-byte restart header after the main one, so tables or scan data start
    // at 12 instead of 8.
    if (type > 63) {
        if (size < 12) return false;
        restartInterval = (frame[8] << 8) | frame[9];
        mainHeader = 12;
    }
    // The offset is the fragment's place in the scan; only a frame that begins with its first
    // packet can be rebuilt.
    if (offset != 0) return false;

    std::uint8_t tables[128];
    std::size_t tableBytes = 128;
    if (q >= 128 && size >= mainHeader + 4 && frame[mainHeader] == 0) {
        // A four-byte table header comes first, with the length in its last two bytes. Both tests
        // are needed before the copy: n must fit in tables and must lie within the frame.
        const std::size_t n = (std::size_t(frame[mainHeader + 2]) << 8) | frame[mainHeader + 3];
        if (n > 128) return false;
        if (size < mainHeader + 4 + n) return false;
        if (n > 0) {
            std::memcpy(tables, frame + mainHeader + 4, n);
            tableBytes = n;
            mainHeader += 4 + n;
        } else {
            MakeTables(q, tables);
        }
    } else {
        MakeTables(q, tables);
    }

    m_header.clear();
    // Start of image and a JFIF APP0 segment. Its length field of 16 leaves out the marker, so the
    // segment takes 18 bytes, the step ReadJpegFrameInfo makes over it.
    Put(&m_header, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                    0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    // The interval must be declared when the scan has restart markers; zero means there are none,
    // so the segment is left out.
    if (restartInterval != 0) {
        Put(&m_header, {0xFF, 0xDD, 0x00, 0x04});
        Put16(&m_header, restartInterval);
    }
    // Up to 64 bytes are one table for all components. 128 bytes split into 64 for luminance and
    // 64 for chrominance, each in a segment of length 2 + 1 + 64 = 67.
    const std::size_t first = tableBytes <= 64 ? tableBytes : tableBytes / 2;
    Put(&m_header, {0xFF, 0xDB});
    Put16(&m_header, int(first + 3));
    m_header.push_back(0);
    m_header.insert(m_header.end(), tables, tables + first);
    const bool twoTables = tableBytes > 64;
    if (twoTables) {
        Put(&m_header, {0xFF, 0xDB});
        Put16(&m_header, int(tableBytes - first + 3));
        m_header.push_back(1);
        m_header.insert(m_header.end(), tables + first, tables + tableBytes);
    }
    // With one table the chroma components have to use number 0, as number 1 is never defined.
    const int chromaTable = twoTables ? 1 : 0;
    Put(&m_header, {0xFF, 0xC0, 0x00, 0x11, 0x08});
    Put16(&m_header, height);
    Put16(&m_header, width);
    // Three components, each with its id, sampling factors and quantisation table. Odd types are
    // 4:2:0, with luma sampled 2 x 2 (0x22); even ones are 4:2:2, with 2 x 1 (0x21).
    Put(&m_header, {0x03, 0x01, (type & 1) ? 0x22 : 0x21, 0x00, 0x02, 0x11, chromaTable, 0x03, 0x11,
                    chromaTable});
    // RTP/JPEG does not transmit Huffman tables, since its scans are coded with the standard ones.
    // The numbers given here must match the scan header below: 0 for luma (0x00), 1 for both
    // chroma components (0x11).
    PutHuffman(&m_header, 0x00, kDcLumaBits, kDcValues, 12);
    PutHuffman(&m_header, 0x10, kAcLumaBits, kAcLumaValues, 162);
    PutHuffman(&m_header, 0x01, kDcChromaBits, kDcValues, 12);
    PutHuffman(&m_header, 0x11, kAcChromaBits, kAcChromaValues, 162);
    Put(&m_header,
        {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});

    // Cannot wrap, because size was checked against each header before mainHeader moved past it.
    // The 2 in the total is for the end marker.
    const std::size_t scanBytes = size - mainHeader;
    const std::size_t total = m_header.size() + scanBytes + 2;
    if (total > maxOutBytes) return false;
    std::memcpy(out, m_header.data(), m_header.size());
    std::memcpy(out + m_header.size(), frame + mainHeader, scanBytes);
    out[total - 2] = 0xFF;
    out[total - 1] = 0xD9;
    m_totalLength = total;
    m_fourTwoZero = (type & 1) != 0;
    return true;
}

bool ReadJpegFrameInfo(const std::uint8_t* data, std::size_t size, JpegPictureInfo* info) {
    // Gives 0 when the length field lies past the data. A real length counts its own two bytes, so
    // callers refuse values below 2, and each step moves forward by at least 4.
    auto segmentLength = [&](std::size_t at) -> std::size_t {
        if (at + 4 > size) return 0;
        return (std::size_t(data[at + 2]) << 8) | data[at + 3];
    };
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::size_t at = 2;
    if (at + 1 < size && data[at] == 0xFF && data[at + 1] == 0xE0) at += 18;
    // Steps over APP0 to APP15 segments that come in rising order; any others are passed by the
    // general walk below.
    for (int k = 0; k < 16; ++k) {
        if (at + 1 < size && data[at] == 0xFF && data[at + 1] == 0xE0 + k) {
            const std::size_t length = segmentLength(at);
            if (length < 2) return false;
            at += 2 + length;
        }
    }
    while (at + 1 < size && data[at] == 0xFF) {
        if (data[at + 1] == 0xC0) {
            // A three-component frame header takes 19 bytes: the marker and a length of 17. Height
            // is at 5, width at 7, and the sampling bytes are at 11, 14 and 17.
            if (at + 19 > size) return false;
            info->height = (data[at + 5] << 8) | data[at + 6];
            info->width = (data[at + 7] << 8) | data[at + 8];
            const int first = data[at + 11];
            const int second = data[at + 14];
            const int third = data[at + 17];
            // Only the vertical luma factor, the low digit, is tested: 0x22 gives 2 and counts as
            // 4:2:0, 0x21 gives 1 and does not. Both chroma components must be 1 x 1.
            info->fourTwoZero = (first & 0x0F) == 2 && second == 0x11 && third == 0x11;
            return true;
        }
        const std::size_t length = segmentLength(at);
        if (length < 2) return false;
        at += 2 + length;
    }
    // No baseline frame header was found before the segments ended; info has not been touched.
    return false;
}

}  // namespace streampull
