#pragma once
// Records of the video effects module (QB_Refine): the requests that the hub's
// display agent, the settings panels and the alarm module hand it, and the
// motion grid that it shares with them.
//
// The requests are in-process records (they hold pointers); they belong to the
// caller and live for the call. Pictures are YUY2, width x height x 2 bytes.
//
// MotionGrid is the one byte-exact record here: the settings panels copy a
// channel's 152 bytes of motion cells into it, so its layout is fixed.

#include <cstddef>
#include <cstdint>

// The effects module serves up to sixteen channels, 0 to 15.
inline constexpr std::int32_t kEffectChannels = 16;

// The motion detector tests every ninth new picture of a channel against its
// reference; callers that make pictures for it follow the same count.
inline constexpr std::int32_t kMotionTestInterval = 9;

// A channel's picture size (QB_MSG_SET_FRAME_SIZE).
struct ChannelSizeRequest {
    std::int32_t channel;
    std::int32_t width;
    std::int32_t height;
};

// A picture to test for motion (QB_MSG_DETECT_MOTION). width and height are
// the picture's own: a picture whose size is not the channel's is refused.
struct MotionRequest {
    std::int32_t channel;
    std::uint8_t* pixels;
    std::int32_t frameId;
    std::int32_t sensitivity;  // filled in by the effects agent
    std::int32_t width;
    std::int32_t height;
};

// A picture to filter in place (QB_MSG_FILTER_NOISE); the size as above.
struct NoiseRequest {
    std::int32_t channel;
    std::uint8_t* pixels;
    std::int32_t frameId;
    std::int32_t width;
    std::int32_t height;
};

// A picture to deinterlace in place (QB_MSG_DEINTERLACE).
struct DeinterlaceRequest {
    std::int32_t width;
    std::int32_t height;
    std::uint8_t* pixels;
};

// A copy of a channel's motion reference picture (QB_MSG_GET_REFERENCE_FRAME).
// The module always writes width and height; it copies the picture only when
// capacityBytes holds width x height x 2 bytes, and refuses otherwise, so a
// caller learns the size it needs from a refused request.
struct ReferenceFrameRequest {
    std::uint8_t* pixels;       // the caller's buffer
    std::int32_t width;         // written by the module
    std::int32_t height;        // written by the module
    std::size_t capacityBytes;  // the size of the caller's buffer
};

// A channel's motion mask or motion result: 40 x 30 cells over the picture.
// Cell (column c, row r) is bit c + 40 r, least significant bit first.
struct MotionGrid {
    static constexpr std::int32_t kColumns = 40;
    static constexpr std::int32_t kRows = 30;
    static constexpr std::int32_t kCellBytes = 152;  // the last 2 bytes carry no cells

    std::uint8_t Cells[kCellBytes];
    std::uint8_t Unused[148];
    std::int32_t Width;   // the picture width the grid maps onto
    std::int32_t Height;  // the picture height
};

static_assert(sizeof(MotionGrid) == 308);
static_assert(offsetof(MotionGrid, Cells) == 0 && offsetof(MotionGrid, Unused) == 152);
static_assert(offsetof(MotionGrid, Width) == 300 && offsetof(MotionGrid, Height) == 304);
static_assert(MotionGrid::kColumns * MotionGrid::kRows <= MotionGrid::kCellBytes * 8);

inline bool MotionCell(const MotionGrid& grid, std::int32_t column, std::int32_t row) {
    const std::int32_t bit = column + MotionGrid::kColumns * row;
    return (grid.Cells[bit / 8] >> (bit % 8)) & 1;
}

inline void SetMotionCell(MotionGrid& grid, std::int32_t column, std::int32_t row) {
    const std::int32_t bit = column + MotionGrid::kColumns * row;
    grid.Cells[bit / 8] = static_cast<std::uint8_t>(grid.Cells[bit / 8] | (1u << (bit % 8)));
}
