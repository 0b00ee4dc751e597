#pragma once
// Frame records that cross library boundaries: the hub hands encoded video
// frames and audio blocks to the store, the display, the network server and
// playback in these layouts. StoreTime and the first 40 bytes of AudioBlock are
// also stored in the recording files, so their layout is fixed byte for byte
// (little-endian, natural alignment, no pointers).

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "frame and store records are kept in little-endian byte order");

// Local time of the PC, year to millisecond (no day-of-week word).
struct StoreTime {
    std::uint16_t year;    // four digits
    std::uint16_t month;   // 1..12
    std::uint16_t day;     // 1..31
    std::uint16_t hour;    // 0..23
    std::uint16_t minute;  // 0..59
    std::uint16_t second;  // 0..59
    std::uint16_t millisecond;
};
static_assert(sizeof(StoreTime) == 14 && alignof(StoreTime) == 2);

// Header of an encoded (or decoded) video frame.
struct FrameHeader {
    std::uint8_t keyFrame;  // 1 = key frame
    std::uint8_t pad1[3];
    std::uint32_t dataLength;  // bytes of coded data
    std::uint16_t width;
    std::uint16_t height;
    StoreTime time;
    std::uint8_t pad2[2];
    std::int32_t codec;       // MediaCodecId
    std::int32_t jpegType;    // 1 = JPEG 4:2:0, 2 = JPEG 4:2:2, 0 otherwise
    std::uint8_t reserved36;  // 0 from the hub; the store keeps it
    std::uint8_t reserved37;  // 0 from the hub; the store keeps it
    std::uint8_t pad3[2];
    std::int32_t reserved40;  // not written by the hub; the store keeps it
    std::uint8_t gopIndex;    // position in the group of pictures, 0 = key frame
    std::uint8_t pad4[3];
    std::uint32_t sequence;  // ring sequence of the source frame
};
static_assert(sizeof(FrameHeader) == 52);
static_assert(offsetof(FrameHeader, keyFrame) == 0 && offsetof(FrameHeader, dataLength) == 4);
static_assert(offsetof(FrameHeader, width) == 8 && offsetof(FrameHeader, height) == 10);
static_assert(offsetof(FrameHeader, time) == 12 && offsetof(FrameHeader, codec) == 28);
static_assert(offsetof(FrameHeader, jpegType) == 32 && offsetof(FrameHeader, reserved36) == 36);
static_assert(offsetof(FrameHeader, reserved37) == 37 && offsetof(FrameHeader, reserved40) == 40);
static_assert(offsetof(FrameHeader, gopIndex) == 44 && offsetof(FrameHeader, sequence) == 48);

// A frame header and its pixels or coded bytes (lent for the call only).
struct VideoFrame {
    FrameHeader header;
    const std::uint8_t* data;
};

// A 4:2:0 picture of limited range in three planes, as a decoder holds it
// (lent for the call only): luma width x height, each chroma plane
// (width + 1) / 2 x (height + 1) / 2. The header as for a VideoFrame, with
// dataLength 0.
struct PlanarVideoFrame {
    FrameHeader header;
    const std::uint8_t* planes[3];  // Y, Cb, Cr
    std::int32_t strides[3];        // bytes from row to row of each plane
};

// One audio block as recorded: also the store's audio index record, written
// as is into the audio index files.
struct AudioIndexRecord {
    std::uint16_t payloadLength;  // bytes
    StoreTime time;               // local time of recording
    std::uint32_t dataOffset;     // offset of the payload in the data file (0 from the hub)
    std::int32_t codec;           // MediaCodecId: 0 raw PCM or 1001..1007
    std::int32_t channel;         // 0..3
    std::int32_t sampleRate;      // Hz
    std::int32_t rate;            // kbit/s for compressed audio, bits per sample for PCM
    std::int32_t extra;           // 16 for capture-board audio, else 0
};
static_assert(sizeof(AudioIndexRecord) == 40);
static_assert(offsetof(AudioIndexRecord, time) == 2 &&
              offsetof(AudioIndexRecord, dataOffset) == 16);
static_assert(offsetof(AudioIndexRecord, codec) == 20 && offsetof(AudioIndexRecord, channel) == 24);
static_assert(offsetof(AudioIndexRecord, sampleRate) == 28 &&
              offsetof(AudioIndexRecord, rate) == 32);
static_assert(offsetof(AudioIndexRecord, extra) == 36);

// An audio block on its way to the store: the record, then its payload
// (memory only; the pointer makes the record 48 bytes on 64-bit).
struct AudioBlock {
    AudioIndexRecord record;
    const std::uint8_t* data;
};
static_assert(offsetof(AudioBlock, data) == 40);
